"""The camera kit from Python: cameras, frames as numpy arrays, conversions.

    import zwcam
    with zwcam.Camera(0) as cam:
        cam.exposure_ms = 10
        cam.window = (0, 0, 1280, 1024)
        cam.start(buffers=4)
        with cam.grab(timeout=1.0) as frame:
            rgb = zwcam.demosaic(frame.array, "gb")
"""
from .camera import Camera, Frame, PIXEL_FORMATS, TRIGGER_MODES
from .errors import CameraError, FrameReleasedError
from .png import save_png
from .image import LAYOUTS, METHODS, decode_jpeg, demosaic, white_balance, white_balance_ratios

__all__ = ["Camera", "Frame", "CameraError", "FrameReleasedError", "demosaic", "white_balance",
           "white_balance_ratios", "decode_jpeg", "LAYOUTS", "METHODS", "PIXEL_FORMATS",
           "TRIGGER_MODES", "save_png"]
