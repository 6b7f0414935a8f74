"""A small PNG writer (8-bit grey or RGB) on numpy and zlib, so that saving a
picture needs nothing beyond the kit."""
import os
import struct
import tempfile
import zlib

import numpy as np


def _chunk(kind, payload):
    body = kind + payload
    return struct.pack(">I", len(payload)) + body + struct.pack(">I", zlib.crc32(body))


def save_png(path, image):
    """Write an (H, W) grey or (H, W, 3) RGB uint8 array to path as PNG. The
    file appears complete or not at all (written beside it, then renamed)."""
    if not isinstance(image, np.ndarray) or image.dtype != np.uint8:
        raise ValueError("image must be a uint8 numpy array")
    if image.ndim == 2:
        colour = 0
    elif image.ndim == 3 and image.shape[2] == 3:
        colour = 2
    else:
        raise ValueError("image must have shape (height, width) or (height, width, 3), not %s"
                         % (image.shape,))
    height, width = image.shape[:2]
    if height == 0 or width == 0:
        raise ValueError("image has no pixels")
    rows = np.ascontiguousarray(image).reshape(height, -1)
    raw = np.hstack([np.zeros((height, 1), np.uint8), rows]).tobytes()  # filter 0 per row
    data = (b"\x89PNG\r\n\x1a\n"
            + _chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour, 0, 0, 0))
            + _chunk(b"IDAT", zlib.compress(raw, 6)) + _chunk(b"IEND", b""))
    folder = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(prefix=".zwcam-", suffix=".png", dir=folder)
    try:
        with os.fdopen(fd, "wb") as out:
            out.write(data)
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise
