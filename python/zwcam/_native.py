"""The two C libraries of the kit, loaded once, with their call signatures.

Where the libraries are: the generated module ``_paths`` names the folder the
build or the installation put them in; ``ZWCAM_LIBDIR`` overrides it; failing
both, the dynamic loader's own search path is used.
"""
import ctypes
import os

try:
    from ._paths import LIBDIR as _BUILT_LIBDIR
except ImportError:  # a copy of the sources that was never configured
    _BUILT_LIBDIR = None

c_int = ctypes.c_int
c_uint = ctypes.c_uint
c_double = ctypes.c_double
c_ubyte_p = ctypes.POINTER(ctypes.c_ubyte)


class KqFrame(ctypes.Structure):
    """The library's frame record (kqux_def.h: kq_frame)."""
    _fields_ = [
        ("data", ctypes.c_void_p),  # unsigned char *, read as an address
        ("size", ctypes.c_size_t),
        ("width", c_int),
        ("height", c_int),
        ("bytesperline", c_int),
        ("format", c_int),
        ("sequence", ctypes.c_uint64),
        ("timestamp", ctypes.c_int64),
        ("priv", ctypes.c_void_p),
    ]


class KqCamInfo(ctypes.Structure):
    """The camera's ids and name (kqux_def.h: kq_cam_info)."""
    _fields_ = [
        ("idproduct", ctypes.c_int32),
        ("idvendor", ctypes.c_int32),
        ("cam_name", ctypes.c_ubyte * 16),
    ]


class KqCapsControl(ctypes.Structure):
    """A catalogue control on one camera (kqux_def.h: kq_caps_control)."""
    _fields_ = [
        ("flags", ctypes.c_uint32),
        ("min", ctypes.c_int32),
        ("max", ctypes.c_int32),
    ]


KQ_CAPS_MAX_CONTROLS = 32


class KqCaps(ctypes.Structure):
    """What a camera offers (kqux_def.h: kq_caps); `size` is set by the caller."""
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("interface", ctypes.c_uint32),
        ("name", ctypes.c_char * 32),
        ("bus", ctypes.c_char * 32),
        ("min_width", ctypes.c_int32),
        ("min_height", ctypes.c_int32),
        ("max_width", ctypes.c_int32),
        ("max_height", ctypes.c_int32),
        ("step_width", ctypes.c_int32),
        ("step_height", ctypes.c_int32),
        ("nformats", ctypes.c_uint32),
        ("formats", ctypes.c_int32 * 16),
        ("colour_filter", ctypes.c_char * 8),
        ("ncontrols", ctypes.c_uint32),
        ("controls", KqCapsControl * KQ_CAPS_MAX_CONTROLS),
    ]


class KqStats(ctypes.Structure):
    """Statistics of a capture (kqux_def.h: kq_stats); `size` is set by the caller."""
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("flags", ctypes.c_uint32),
        ("delivered", ctypes.c_uint64),
        ("dropped", ctypes.c_uint64),
        ("skipped", ctypes.c_uint64),
        ("bad", ctypes.c_uint64),
        ("timeouts", ctypes.c_uint64),
        ("reconnects", ctypes.c_uint64),
        ("fps", c_double),
    ]


class KqFrameMeta(ctypes.Structure):
    """What the library knows of a frame held (kqux_def.h: kq_frame_meta)."""
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("flags", ctypes.c_uint32),
        ("device_sequence", ctypes.c_uint64),
        ("mono_ns", ctypes.c_int64),
        ("realtime_ns", ctypes.c_int64),
        ("exposure_us", ctypes.c_int32),
        ("gain", ctypes.c_int32),
        ("trigger", ctypes.c_int32),
        ("reserved", ctypes.c_int32),
    ]


class KqControl(ctypes.Structure):
    """One control of the library's catalogue (kqux_def.h: kq_control)."""
    _fields_ = [
        ("name", ctypes.c_char_p),
        ("kind", ctypes.c_int32),
        ("unit", ctypes.c_char_p),
        ("min", ctypes.c_int32),
        ("max", ctypes.c_int32),
        ("def", ctypes.c_int32),
        ("menu", ctypes.POINTER(ctypes.c_char_p)),
        ("call", ctypes.c_char_p),
        ("v4l2_id", ctypes.c_uint32),
        ("v4l2_name", ctypes.c_char_p),
        ("description", ctypes.c_char_p),
    ]


# Constants of kqux_def.h and grab-ng.h by their C names; a test compiles the
# headers and holds every KQ_ and NG_VFMT_ name here, and every record above,
# to what C makes of them.
KQ_IFACE_V4L1 = 1
KQ_IFACE_V4L2 = 2
KQ_STATS_DROPS_KNOWN = 1
KQ_META_DEVICE_SEQUENCE = 1
KQ_META_DEVICE_TIME = 2
KQ_GRAB_EVERY = 0
KQ_GRAB_NEWEST = 1
KQ_CTL_INTEGER = 1
KQ_CTL_MENU = 2
KQ_CTL_BUTTON = 3
KQ_CAPS_CTL_HAS = 1
KQ_CAPS_CTL_PRIVATE = 2
KQ_CAPS_CTL_READS = 4
NG_VFMT_GRAY8 = 2
NG_VFMT_BGR24 = 7
NG_VFMT_BGR32 = 8
NG_VFMT_RGB24 = 9
NG_VFMT_RGB32 = 10
NG_VFMT_YUYV = 13
NG_VFMT_MJPEG = 16
NG_VFMT_JPEG = 17
NG_VFMT_UYVY = 18
# the C records of the test's comparison, by their C names
RECORDS = {"kq_frame": KqFrame, "kq_cam_info": KqCamInfo, "kq_caps": KqCaps,
           "kq_caps_control": KqCapsControl,
           "kq_stats": KqStats, "kq_frame_meta": KqFrameMeta, "kq_control": KqControl}


def _load(stem):
    """The library; errno is kept after every call, for ctypes.get_errno()."""
    name = "lib%s.so.1" % stem
    for folder in (os.environ.get("ZWCAM_LIBDIR"), _BUILT_LIBDIR):
        if folder and os.path.exists(os.path.join(folder, name)):
            return ctypes.CDLL(os.path.join(folder, name), use_errno=True)
    return ctypes.CDLL(name, use_errno=True)


# (name, result type, argument types)
_CAM_CALLS = [
    ("KQGetErrInfo", ctypes.c_char_p, []),
    ("KQOpenVideo", c_int, [c_int]),
    ("KQCloseVideo", c_int, [c_int]),
    ("KQGetCamInfo", c_int, [c_int, ctypes.POINTER(KqCamInfo)]),
    ("KQGetCaps", c_int, [c_int, ctypes.POINTER(KqCaps)]),
    ("KQMSetCaptureFormat", c_int, [c_int, c_int, c_int, c_int, c_int, c_int]),
    ("KQMStartCapture", c_int, [c_int, c_uint]),
    ("KQMStopCapture", c_int, [c_int]),
    ("KQMGetFrame", c_int, [c_int, c_int, ctypes.POINTER(KqFrame)]),
    ("KQMReleaseFrame", c_int, [c_int, ctypes.POINTER(KqFrame)]),
    ("KQMGetColourFilter", c_int, [c_int, ctypes.c_char_p, ctypes.c_size_t]),
    ("KQMGetStats", c_int, [c_int, ctypes.POINTER(KqStats)]),
    ("KQMResetStats", c_int, [c_int]),
    ("KQMGetFrameMeta", c_int, [c_int, ctypes.POINTER(KqFrame), ctypes.POINTER(KqFrameMeta)]),
    ("KQMSetGrabStrategy", c_int, [c_int, c_int]),
    ("KQMGetGrabStrategy", c_int, [c_int]),
    ("KQSetReconnect", c_int, [c_int, c_int]),
    ("KQGetControl", ctypes.POINTER(KqControl), [c_int]),
    ("KQParseControl", c_int, [ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(c_int)]),
    ("KQSetControl", c_int, [c_int, ctypes.c_char_p, c_int]),
    ("KQFormatName", ctypes.c_char_p, [c_int]),
    ("KQSaveSettings", c_int, [c_int, ctypes.c_char_p]),
    ("KQLoadSettings", c_int, [c_int, ctypes.c_char_p]),
    ("KQMGetCaptureFormat", c_int, [c_int] + [ctypes.POINTER(c_int)] * 5),
    ("KQFormatId", c_int, [ctypes.c_char_p]),
]

_PIX_CALLS = [
    ("ConvertBayer2Rgb", None, [c_ubyte_p, c_ubyte_p, c_int, c_int, c_int,
                                c_ubyte_p, c_ubyte_p, c_ubyte_p, c_int, c_int]),
    ("ConvertBayer2Pixels", c_int, [c_ubyte_p, c_int, c_ubyte_p, c_int, c_int, c_int,
                                    c_ubyte_p, c_ubyte_p, c_ubyte_p, c_int, c_int, c_int]),
    ("GetWBalanceRatio", c_int, [c_ubyte_p, c_int, c_int, ctypes.POINTER(c_double),
                                 ctypes.POINTER(c_double), ctypes.POINTER(c_double)]),
    ("SetGammaLut", None, [c_ubyte_p, c_double]),
    ("JpegBufGetInfo", c_int, [c_ubyte_p, c_int, ctypes.POINTER(c_int),
                               ctypes.POINTER(c_int), ctypes.POINTER(c_int)]),
    ("JpegBufToRGBBounded", c_ubyte_p, [c_ubyte_p, ctypes.c_uint32, c_ubyte_p, c_int,
                                        ctypes.POINTER(c_int), ctypes.POINTER(c_int)]),
]


def _bind(lib, calls):
    for name, restype, argtypes in calls:
        fn = getattr(lib, name)
        fn.restype = restype
        fn.argtypes = argtypes
    return lib


_cam = None
_pix = None


def cam():
    """libzwcam, loaded on first use."""
    global _cam
    if _cam is None:
        _cam = _bind(_load("zwcam"), _CAM_CALLS)
    return _cam


def pix():
    """libzwpix, loaded on first use."""
    global _pix
    if _pix is None:
        _pix = _bind(_load("zwpix"), _PIX_CALLS)
    return _pix


_check_signals = ctypes.pythonapi.PyErr_CheckSignals
_check_signals.restype = c_int
_check_signals.argtypes = []


def run_signal_handlers():
    """Run the Python handlers of signals that arrived (in the main thread;
    elsewhere nothing), as the interpreter does after an interrupted system
    call: an exception a handler raises, KeyboardInterrupt for Ctrl-C, comes
    out of here."""
    _check_signals()


def last_error():
    """The camera library's last error text, without its line end."""
    text = cam().KQGetErrInfo()
    return (text or b"").decode("utf-8", "replace").strip()
