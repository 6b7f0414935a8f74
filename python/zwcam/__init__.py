"""The camera kit from Python: cameras, frames as numpy arrays, conversions.

    import zwcam
    with zwcam.Camera(0) as cam:
        cam.set("exposure", "10ms")
        cam.window = (0, 0, 1280, 1024)
        cam.start(buffers=4)
        with cam.grab(timeout=1.0) as frame:
            rgb = zwcam.demosaic(frame)   # colours as the camera names them
            print(frame.meta.time, cam.stats["dropped"])

The controls, their ranges and menus are the camera library's catalogue
(``zwcam.controls.catalogue()``, ``Camera.controls``), the same as the kit's
tools use.
"""
from . import controls
from .camera import Camera, Caps, ControlRange, Frame, FrameMeta, PIXEL_FORMATS
from .controls import Control
from .errors import CameraError, FrameReleasedError
from .png import save_png
from .image import LAYOUTS, METHODS, decode_jpeg, demosaic, white_balance, white_balance_ratios

__all__ = ["Camera", "Caps", "ControlRange", "Frame", "FrameMeta", "Control", "CameraError",
           "FrameReleasedError", "demosaic", "white_balance", "white_balance_ratios",
           "decode_jpeg", "LAYOUTS", "METHODS", "PIXEL_FORMATS", "TRIGGER_MODES", "save_png"]


def __getattr__(name):
    # TRIGGER_MODES: the trigger menu of the library's catalogue, read on first use
    if name == "TRIGGER_MODES":
        from . import camera
        return camera.TRIGGER_MODES
    raise AttributeError("module %r has no attribute %r" % (__name__, name))
