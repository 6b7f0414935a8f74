"""Image conversions of the image library, on numpy arrays.

Every array is checked (type, dtype, shape, contiguity, size) before any C
call, so a wrong array is a ValueError or TypeError, never a crash."""
import ctypes

import numpy as np

from . import _native

# sensor layouts: the colours of the first two pixels of row 0
LAYOUTS = {"gb": 1, "gr": 2, "bg": 3, "rg": 4,
           "gbrg": 1, "grbg": 2, "bggr": 3, "rggb": 4}
METHODS = {"neighbour": 1, "pattern": 3, "quality": 10}
# output layouts: the library's pixel format and the channels of a pixel
# (grey arrays have no channel axis)
FORMATS = {"RGB": (0, 3), "BGR": (1, 3), "RGBX": (2, 4), "BGRX": (3, 4), "GRAY": (4, 1)}
_MIN_SIDE = 4  # the converters refuse sides of 3 or less and odd sides
_MAX_PIXELS = (2**31 - 1) // 3


def _u8p(array):
    return array.ctypes.data_as(ctypes.POINTER(ctypes.c_ubyte))


def _check_array(a, name, ndim, channels=None):
    if not isinstance(a, np.ndarray):
        raise TypeError("%s must be a numpy array, not %s" % (name, type(a).__name__))
    if a.dtype != np.uint8:
        raise ValueError("%s must have dtype uint8, not %s" % (name, a.dtype))
    expected = "(height, width)" if ndim == 2 else "(height, width, %d)" % channels
    if a.ndim != ndim or (channels is not None and a.shape[2] != channels):
        raise ValueError("%s must have shape %s, not %s" % (name, expected, a.shape))
    if a.shape[0] * a.shape[1] > _MAX_PIXELS:
        raise ValueError("%s is too large: %d x %d pixels" % (name, a.shape[1], a.shape[0]))
    return np.ascontiguousarray(a)


def _gamma_table(gamma):
    if gamma is None:
        return None
    if isinstance(gamma, bool) or not isinstance(gamma, (int, float, np.floating, np.integer)):
        raise TypeError("gamma must be a number, not %s" % type(gamma).__name__)
    if not 0.1 <= float(gamma) <= 10.0:
        raise ValueError("gamma must lie in 0.1..10, not %r" % (gamma,))
    table = np.empty(256, np.uint8)
    _native.pix().SetGammaLut(_u8p(table), float(gamma))
    return table


def demosaic(raw, layout=None, method="pattern", gamma=None, flip=False, format="RGB"):
    """Bayer mosaic (H, W) uint8 -> colour image (H, W, C) uint8.

    raw: an array, or a held zwcam.Frame, whose own layout (the camera's
    colour filter, or the one set on the camera) is taken when none is given.
    layout: 'gb', 'gr', 'bg', 'rg' (or 'gbrg', 'grbg', 'bggr', 'rggb'): the
    colours of the first two pixels of row 0; given, it overrides the
    frame's. method: 'pattern' (edge-aware), 'neighbour' (faster, coarser) or
    'quality' (gradient-corrected: sharper, less false colour). gamma: the
    exponent of a gamma table applied to every channel (below 1 brightens),
    or None. flip: the image is upside down. format: 'RGB' or 'BGR' (C = 3),
    'RGBX' or 'BGRX' (C = 4, the fourth byte 255), or 'GRAY' ((H, W), the
    BT.601 grey of the colour pixel), written by the library itself, as fast
    as RGB."""
    from .camera import Frame  # the camera module imports this one
    if isinstance(raw, Frame):
        if layout is None:
            layout = raw.layout
            if layout is None:
                raise ValueError("frame %d has no colour layout: its camera names none for "
                                 "its format; give layout= or set the camera's layout"
                                 % raw.sequence)
        raw = raw.array
    elif layout is None:
        raise ValueError("demosaic of an array needs its layout: gb, gr, bg or rg")
    raw = _check_array(raw, "raw", 2)
    height, width = raw.shape
    if height < _MIN_SIDE or width < _MIN_SIDE or height % 2 or width % 2:
        raise ValueError("raw must have even sides of at least %d, not %d x %d"
                         % (_MIN_SIDE, width, height))
    code = LAYOUTS.get(layout.lower() if isinstance(layout, str) else None)
    if code is None:
        raise ValueError("layout must be one of gb, gr, bg, rg, not %r" % (layout,))
    if method not in METHODS:
        raise ValueError("method must be 'pattern', 'neighbour' or 'quality', not %r" % (method,))
    fmt = FORMATS.get(format.upper() if isinstance(format, str) else None)
    if fmt is None:
        raise ValueError("format must be one of RGB, BGR, RGBX, BGRX, GRAY, not %r" % (format,))
    table = _gamma_table(gamma)
    lut = _u8p(table) if table is not None else None
    shape = (height, width) if fmt[1] == 1 else (height, width, fmt[1])
    out = np.zeros(shape, np.uint8)
    if not _native.pix().ConvertBayer2Pixels(_u8p(out), 0, _u8p(raw), width, height,
                                             METHODS[method], lut, lut, lut, 1 if flip else 0,
                                             code, fmt[0]):
        raise MemoryError("the image library could not convert a %d x %d mosaic"
                          % (width, height))
    return out


def white_balance_ratios(rgb):
    """Grey-world ratios (red, green, blue) of the centre of an RGB image."""
    rgb = _check_array(rgb, "rgb", 3, 3)
    height, width = rgb.shape[:2]
    if height < _MIN_SIDE or width < _MIN_SIDE or height % 2 or width % 2:
        raise ValueError("rgb must have even sides of at least %d, not %d x %d"
                         % (_MIN_SIDE, width, height))
    r, g, b = ctypes.c_double(), ctypes.c_double(), ctypes.c_double()
    if not _native.pix().GetWBalanceRatio(_u8p(rgb), width, height,
                                          ctypes.byref(r), ctypes.byref(g), ctypes.byref(b)):
        raise ValueError("the image library refused the image for white balance")
    return r.value, g.value, b.value


def white_balance(rgb):
    """A grey-world balanced copy of an RGB image (H, W, 3) uint8."""
    ratios = white_balance_ratios(rgb)
    levels = np.arange(256, dtype=np.float64)
    out = np.empty_like(rgb)
    for c, ratio in enumerate(ratios):
        if not np.isfinite(ratio):
            ratio = 1.0
        table = np.minimum(levels * ratio, 255.0).astype(np.uint8)
        out[..., c] = table[rgb[..., c]]
    return out


def decode_jpeg(data):
    """JPEG bytes -> RGB (H, W, 3) uint8 (grey images widened to three equal bytes)."""
    if not isinstance(data, (bytes, bytearray, memoryview)):
        raise TypeError("data must be bytes, not %s" % type(data).__name__)
    buf = np.frombuffer(bytes(data), np.uint8)
    if not 0 < buf.size < 2**31:
        raise ValueError("data must hold 1 to 2**31-1 bytes, not %d" % buf.size)
    pix = _native.pix()
    w, h, comps = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
    src = _u8p(buf)
    if not pix.JpegBufGetInfo(src, buf.size, ctypes.byref(w), ctypes.byref(h), ctypes.byref(comps)):
        raise ValueError("data is not a decodable JPEG image")
    if comps.value not in (1, 3):
        raise ValueError("JPEG with %d colour components cannot be turned into RGB" % comps.value)
    if w.value * h.value > _MAX_PIXELS:
        raise ValueError("JPEG of %d x %d pixels is too large" % (w.value, h.value))
    rgb = np.zeros((h.value, w.value, 3), np.uint8)
    out = pix.JpegBufToRGBBounded(_u8p(rgb), rgb.nbytes, src, buf.size,
                                  ctypes.byref(w), ctypes.byref(h))
    if not out:
        raise ValueError("JPEG data cannot be decoded")
    return rgb
