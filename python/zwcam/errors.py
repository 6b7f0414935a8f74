"""Exceptions of the package."""


class CameraError(RuntimeError):
    """A call of the camera library failed; the message is the library's own
    error text (``KQGetErrInfo``) where it left one."""


class FrameReleasedError(CameraError):
    """A frame was used after it went back to the camera's ring."""
