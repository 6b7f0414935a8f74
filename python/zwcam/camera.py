"""Cameras and their frames over the camera library's C interface.

Threads: a Camera may be shared by threads. Its capture calls (``window``,
``pixel_format``, ``start``, ``grab``, ``frames``) run one at a time, a second
caller waiting for the first: a lock per camera, held through a grab's wait.
``stop()`` and ``close()`` do not wait for that lock before they end a wait in
progress: the waiting ``grab()`` raises CameraError saying that the camera was
stopped or closed, and then they complete. Controls (``exposure_ms``,
``gain``, ``trigger()``, ``info``, ...) and giving frames back may come from
any thread at any time, also while another thread waits in ``grab()``: a
software trigger from a second thread is how a triggered grab gets its frame.
Different cameras are independent of each other.

Memory: ``Frame.array`` shows the driver's frame memory without a copy, through
a second mapping of it that the package owns. When the frame goes back to the
ring (``release()``, the end of its ``with`` block, the Frame being dropped,
``stop()``, ``close()``), every array still looking at it first gets a private
copy of the frame in place, so it keeps showing that frame, never a later one,
and its memory lives as long as the array, also after the camera is closed.
Where the frame memory cannot be mapped a second time (cameras captured
through read(), drivers whose memory the kernel will not map again) each
frame is copied when it is grabbed.
"""
import collections
import ctypes
import datetime
import errno
import math
import numbers
import os
import threading
import time
import weakref

import numpy as np

from . import _memory, _native, controls
from .errors import CameraError, FrameReleasedError
from .image import LAYOUTS

# video format ids of the capture core (grab-ng.h) that frames are arrays of,
# by the library's names of them (KQFormatName)
PIXEL_FORMATS = {"gray8": _native.NG_VFMT_GRAY8, "bgr24": _native.NG_VFMT_BGR24,
                 "bgr32": _native.NG_VFMT_BGR32, "rgb24": _native.NG_VFMT_RGB24,
                 "rgb32": _native.NG_VFMT_RGB32, "yuyv": _native.NG_VFMT_YUYV,
                 "uyvy": _native.NG_VFMT_UYVY}
_FORMAT_NAMES = {v: k for k, v in PIXEL_FORMATS.items()}
# bytes per pixel of the formats handed out as (height, width[, channels]) arrays
_PIXEL_BYTES = {PIXEL_FORMATS[name]: n for name, n in (
    ("gray8", 1), ("bgr24", 3), ("bgr32", 4), ("rgb24", 3), ("rgb32", 4), ("yuyv", 2),
    ("uyvy", 2))}
_STRATEGIES = {"every": _native.KQ_GRAB_EVERY, "newest": _native.KQ_GRAB_NEWEST}
_INTERFACES = {_native.KQ_IFACE_V4L1: "v4l1", _native.KQ_IFACE_V4L2: "v4l2"}
_INT_MIN, _INT_MAX = -2**31, 2**31 - 1
# windows start at multiples of these and have sides of multiples of them
_WIDTH_STEP, _HEIGHT_STEP = 4, 2
_EPOCH = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)


def _format_name(fmt):
    """The library's name of a video format id, or the id where it has none."""
    name = _FORMAT_NAMES.get(fmt)
    if name is None:
        name = _native.cam().KQFormatName(fmt)
        name = name.decode("latin-1") if name else fmt
    return name


def __getattr__(name):
    # the trigger menu of the library's catalogue, read when first asked for
    if name == "TRIGGER_MODES":
        trigger = controls.catalogue()["trigger"]
        return {label: trigger.min + i for i, label in enumerate(trigger.menu)}
    raise AttributeError("module %r has no attribute %r" % (__name__, name))


def _choice(table, value, what):
    try:
        return table[value]
    except (KeyError, TypeError):
        names = ", ".join(repr(k) for k in table)
        raise ValueError("%s must be one of %s, not %r" % (what, names, value)) from None


def _int_arg(value, what, lo=_INT_MIN, hi=_INT_MAX):
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise TypeError("%s must be an int, not %s" % (what, type(value).__name__))
    if not lo <= int(value) <= hi:
        raise ValueError("%s must lie in %d..%d, not %d" % (what, lo, hi, value))
    return int(value)


def _timeout_ms(timeout):
    """The wait of grab(timeout) in ms for the library: -1 for ever (None or
    infinity), else the seconds given (0 = only a frame already there), at
    most 2**31 - 1 ms (24.8 days)."""
    if timeout is None:
        return -1
    if type(timeout) is not float and (isinstance(timeout, bool)
                                       or not isinstance(timeout, numbers.Real)):
        raise ValueError("timeout must be None or a number of seconds, not %r" % (timeout,))
    seconds = float(timeout)
    if math.isnan(seconds) or seconds < 0:
        raise ValueError("timeout must be None or at least 0 seconds, not %r" % (timeout,))
    if math.isinf(seconds):
        return -1
    return min(int(round(seconds * 1000)), _INT_MAX)


class _View:
    """Exposes frame memory the package mapped to numpy; every array on it
    keeps the mapping alive."""

    __slots__ = ("__array_interface__", "pages", "__weakref__")

    def __init__(self, pages, shape, strides):
        self.pages = pages
        self.__array_interface__ = {"shape": shape, "strides": strides, "typestr": "|u1",
                                    "version": 3, "data": (pages.data, False)}


def _layout(record):
    """Shape and strides of the array of a frame record."""
    bpl, height, width = int(record.bytesperline), int(record.height), int(record.width)
    if height <= 0 or bpl <= 0 or not record.data or record.size < bpl * height:
        raise CameraError("the camera delivered a frame of %d bytes for %d rows of %d bytes"
                          % (record.size, height, bpl))
    per_pixel = _PIXEL_BYTES.get(int(record.format))
    if per_pixel is None or width * per_pixel > bpl:
        return (height, bpl), (bpl, 1)
    if per_pixel == 1:
        return (height, width), (bpl, 1)
    return (height, width, per_pixel), (bpl, per_pixel, 1)


class Caps(collections.namedtuple(
        "Caps", "interface name bus min_size max_size step formats colour_filter controls")):
    """What a camera offers (``Camera.caps``)."""

    __slots__ = ()


class ControlRange(collections.namedtuple("ControlRange", "min max private reads")):
    """A catalogue control on one camera (``Caps.controls``): the values it
    takes there (numbers, as ``Camera.set`` sends them), whether the family's
    private request sets it (else a control of the camera's own), and whether
    the camera reports its value."""

    __slots__ = ()


class FrameMeta(collections.namedtuple(
        "FrameMeta", "sequence time time_ns monotonic_ns exposure_us gain trigger "
                     "device_sequence device_time")):
    """What the camera library knows of a frame (``Frame.meta``).

    sequence: the device's number of the frame where it numbers them
    (``device_sequence`` True; V4L2), else frames since the start.
    time: the capture instant as a ``datetime`` in UTC; time_ns: the same in
    ns since 1970 UTC; monotonic_ns: the same on CLOCK_MONOTONIC. The time
    is the device's where it tells it (``device_time`` True), else the
    delivery time; the system clock is mapped once per run, so times within
    a run never jump. exposure_us, gain and trigger (the catalogue's name of
    the trigger mode, e.g. 'continuous' or 'soft'): the settings in effect
    when the frame was captured, as this program made them; None where not
    known (never set since the camera was opened, or changed many times
    since the frame)."""

    __slots__ = ()


class Frame:
    """A frame the program holds. ``array`` shows it without a copy until
    ``release()`` or the end of a ``with`` block; an array taken from it
    that lives on keeps the frame as it was (see the module's notes on
    memory). ``copy()`` gives an array of its own. Every use of the frame
    after its release raises FrameReleasedError. A frame that is dropped
    goes back to the ring at once.

    Also: ``sequence`` (frames since start, from 0), ``timestamp`` (ns,
    CLOCK_MONOTONIC, when delivered), ``width``, ``height``,
    ``pixel_format``, ``layout`` (the colour filter of a raw frame, e.g.
    'gbrg', as ``Camera.layout`` gave it at the grab; None where unknown or
    without one, so that ``zwcam.demosaic(frame)`` knows its colours) and
    ``meta`` (a FrameMeta)."""

    __slots__ = ("_camera", "_record", "_array", "_view", "_slot", "_held", "_meta", "sequence",
                 "timestamp", "width", "height", "pixel_format", "layout", "__weakref__")

    def __init__(self, camera, record, array, view, slot, layout):
        self._camera = camera
        self._record = record
        self._array = array
        self._view = view  # weak reference to the _View of a mapped frame, or None
        self._slot = slot
        self._held = True
        self._meta = None
        self.sequence = int(record.sequence)
        self.timestamp = int(record.timestamp)  # ns, CLOCK_MONOTONIC
        self.width = int(record.width)
        self.height = int(record.height)
        self.pixel_format = _format_name(int(record.format))
        self.layout = layout

    @property
    def meta(self):
        """The frame's FrameMeta, asked of the library once while the frame
        is held."""
        if not self._held:
            raise FrameReleasedError("frame %d was released; read its meta while it is held"
                                     % self.sequence)
        if self._meta is None:
            self._meta = self._camera._meta_of(self)
        return self._meta

    @property
    def released(self):
        return not self._held

    @property
    def array(self):
        array = self._array
        if array is None or not self._held:
            raise FrameReleasedError("frame %d was released; keep frame.copy() to use it later"
                                     % self.sequence)
        return array

    def copy(self):
        return self.array.copy()

    def release(self):
        """Give the frame back to the ring; a second release does nothing."""
        self._camera._give_back(self)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.release()

    def __del__(self):
        if self._held:
            try:
                self.release()
            except Exception:
                pass


def _control_property(name, doc):
    """A property for a control of the catalogue: setting it is set(name, v);
    reading it gives the last value set, as given (cameras do not report
    their settings back)."""
    def get(self):
        return self._settings.get(name, (None,))[0]

    def put(self, value):
        self.set(name, value)

    return property(get, put, doc="%s: the catalogue's '%s' (see Camera.controls); "
                                  "reads the last value set, None before" % (doc, name))


class Camera:
    """One camera, opened by number: ``with zwcam.Camera(0) as cam: ...``.

    Controls: ``set(name, value)`` with a name of the library's catalogue
    (``controls``: names, ranges, units, menus), or the properties that
    stand for the common ones. A value is an int or text as the kit's tools
    take it (a menu name such as 'soft'; for exposure a time such as
    '1.5ms'); one the catalogue refuses raises ValueError with the library's
    text before anything reaches the camera.

    Capture: ``window`` and ``pixel_format``, then ``start()``; ``grab()``
    or ``frames()`` give Frames. ``grab_strategy`` ('every' frame in order,
    or only the 'newest') and ``reconnect`` (a grab rides out an unplug)
    may be given to the constructor or set at any time; both apply from the
    next grab on. ``stats`` tells how the stream fares, ``caps`` what the
    camera offers, ``layout`` the colour filter of its raw frames.

    See the module's notes on threads and memory."""

    def __init__(self, index=0, grab_strategy="every", reconnect=False):
        self._handle = None
        self.index = _int_arg(index, "camera index")
        strategy = _choice(_STRATEGIES, grab_strategy, "grab_strategy")
        self._lib = _native.cam()
        # capture calls, one at a time; a grab holds it through its wait
        self._calls = threading.RLock()
        # the fields below, and every library call that never waits for a
        # frame, so that the handle cannot be closed during one
        self._state = threading.RLock()
        self._closing = False
        self._running = False
        self._waiting = False  # a grab is in the library's wait (or about to enter it)
        self._ended = "was stopped"  # what ended the last run, for a grab it interrupted
        self._runs = 0
        self._frames = {}  # id -> weak reference of each frame of this run not given back yet
        self._slots = {}  # (address, bytes) of a ring slot -> its second mapping, for this run
        self._remap = None  # whether this run's frames can be mapped a second time
        self._window = None
        self._pixel_format = PIXEL_FORMATS["gray8"]
        self._settings = {}  # catalogue name -> (value as given, number sent)
        self._layout = None  # the program's colour filter, over the camera's
        self._run_filter = None  # the camera's colour filter for the run's format
        self._reconnect = False
        self._reconnects = 0  # the library's count of reconnects, as last seen
        handle = self._lib.KQOpenVideo(self.index)
        if handle < 0:
            raise CameraError(_native.last_error() or "camera %d cannot be opened" % self.index)
        self._handle = handle
        try:
            self._request(self._lib.KQMSetGrabStrategy, "grab strategy", strategy)
            self.reconnect = reconnect
        except BaseException:
            self.close()
            raise

    # ------------------------------------------------------------ life
    def close(self):
        """Close the camera, from any thread; a grab waiting in another thread
        raises CameraError, and arrays of frames keep their memory. A second
        close does nothing."""
        with self._state:
            if self._handle is None or self._closing:
                return
            self._closing = True
            handle, was_running = self._handle, self._running
            waiting = self._end_run_locked("was closed")
        if waiting:
            self._lib.KQMStopCapture(handle)  # ends that wait at once
        with self._calls, self._state:
            if was_running and not waiting:
                self._lib.KQMStopCapture(handle)
            self._handle = None
            if self._lib.KQCloseVideo(handle) < 0:
                raise CameraError(_native.last_error())

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass

    @property
    def handle(self):
        """The library's handle of the open camera, for calls of its own."""
        if self._handle is None or self._closing:
            raise CameraError("camera %d is closed" % self.index)
        return self._handle

    def _request(self, call, what, *args):
        """One library call that never waits for a frame, with the camera's
        handle first: its result, or CameraError with the library's text."""
        with self._state:
            rc = call(self.handle, *args)
            if rc < 0:
                raise CameraError(_native.last_error() or "%s refused" % what)
            return rc

    def _set(self, key, call, *args):
        self._request(call, key, *args)
        self._settings[key] = args[-1]

    # ------------------------------------------------------------ controls
    @property
    def info(self):
        """The camera's USB product and vendor ids and its name."""
        rec = _native.KqCamInfo()
        self._request(self._lib.KQGetCamInfo, "camera information", ctypes.byref(rec))
        name = bytes(rec.cam_name).split(b"\0", 1)[0].decode("latin-1")
        return {"product": rec.idproduct, "vendor": rec.idvendor, "name": name}

    @property
    def controls(self):
        """The library's control catalogue: name -> zwcam.Control (kind,
        unit, min, max, default, menu, call, description)."""
        return controls.catalogue()

    def set(self, name, value):
        """Set the control of the catalogue called name ('gain', 'trigger',
        'exposure', 'gain-red', ...) to value: an int, or text as the kit's
        tools take it ('soft', '10ms'). The library judges the value first
        (ValueError with its text: 'Error: gain takes 0 to 63, not 64.'),
        then sends it; a camera that refuses it raises CameraError."""
        if not isinstance(name, str):
            raise TypeError("a control's name is text, not %s" % type(name).__name__)
        number = controls.parse(name, value)
        self._request(self._lib.KQSetControl, name, name.encode(), number)
        self._settings[name] = (value, number)

    def save_settings(self, path):
        """Write the settings in force to a settings file (name=value lines,
        as zwctl set takes them): what the camera reports where it reads a
        control back, else what was set, else the default, marked so; the
        window and format where set. The file appears whole or not at all."""
        self._request(self._lib.KQSaveSettings, "save settings", os.fsencode(path))

    def load_settings(self, path):
        """Apply a settings file: every line is checked first and nothing is
        applied if one is bad (CameraError naming the file and line); then
        the controls in the file's order, and the window and format last."""
        with self._calls:
            self._request(self._lib.KQLoadSettings, "load settings", os.fsencode(path))
            got = [ctypes.c_int() for _ in range(5)]
            if self._lib.KQMGetCaptureFormat(self.handle, *[ctypes.byref(v) for v in got]) == 0:
                self._window = tuple(v.value for v in got[:4])
                self._pixel_format = got[4].value

    gain = _control_property("gain", "global gain")
    resolution = _control_property("resolution", "sensor resolution mode")
    snap_speed = _control_property("speed", "readout speed")
    trigger_mode = _control_property("trigger",
                                     "'continuous', or a frame per 'soft' trigger(), "
                                     "trigger 'edge' or 'level'")
    trigger_polarity = _control_property("trigger-polarity",
                                         "active level of the trigger input")
    strobe_polarity = _control_property("strobe-polarity",
                                        "active level of the strobe output")
    adc_bits = _control_property("adc-bits", "converter bits delivered")
    h_blanking = _control_property("hblank", "horizontal blanking")
    v_blanking = _control_property("vblank", "vertical blanking")

    @property
    def exposure_us(self):
        """Exposure time in microseconds: an int, or text with its unit
        ('1.5ms'); reads the last value set, None before."""
        return self._settings.get("exposure", (None, None))[1]

    @exposure_us.setter
    def exposure_us(self, value):
        self.set("exposure", value)

    @property
    def exposure_ms(self):
        """Exposure time in milliseconds (whole microseconds, e.g. 2.5);
        reads the last exposure set, in ms, None before."""
        us = self.exposure_us
        return None if us is None else us / 1000

    @exposure_ms.setter
    def exposure_ms(self, value):
        if isinstance(value, bool) or not isinstance(value, numbers.Real):
            raise TypeError("exposure_ms takes a number, not %s" % type(value).__name__)
        # the library reads the time with its unit, and refuses it in those words
        self.set("exposure", "%rms" % float(value))

    @property
    def black_level_calibration(self):
        """Automatic black level calibration on (True) or off; reads the last
        value set, None before."""
        setting = self._settings.get("black-level-cal")
        return None if setting is None else bool(setting[1])

    @black_level_calibration.setter
    def black_level_calibration(self, on):
        self.set("black-level-cal", 1 if on else 0)

    def set_gain(self, value, channel=None):
        """Global gain, or one channel's: 'red', 'green1', 'green2', 'blue'
        (the catalogue's 'gain-<channel>')."""
        self.set("gain" if channel is None else "gain-%s" % channel, value)

    def set_black_level(self, channel, value):
        """Black level of one channel: 'red', 'green1', 'green2', 'blue'
        (the catalogue's 'black-level-<channel>')."""
        self.set("black-level-%s" % channel, value)

    def trigger(self):
        """Software trigger: one frame in the 'soft' trigger mode."""
        self._request(self._lib.KQSetControl, "software trigger", b"soft-trigger", 0)

    # ------------------------------------------------------------ stream health
    @property
    def stats(self):
        """How the capture fares since start() or reset_stats(): frames
        'delivered' to the program, 'dropped' (numbered by the device but
        never delivered; counted only where 'drops_known'), 'skipped' (given
        back unseen by the 'newest' strategy), 'bad' (flagged by the device
        and captured again), 'timeouts' (grabs that got no frame in time),
        'reconnects', and 'fps' delivered over the run."""
        rec = self._stats_record()
        return {"delivered": rec.delivered, "dropped": rec.dropped, "skipped": rec.skipped,
                "bad": rec.bad, "timeouts": rec.timeouts, "reconnects": rec.reconnects,
                "fps": rec.fps, "drops_known": bool(rec.flags & _native.KQ_STATS_DROPS_KNOWN)}

    def _stats_record(self):
        rec = _native.KqStats(size=ctypes.sizeof(_native.KqStats))
        self._request(self._lib.KQMGetStats, "statistics", ctypes.byref(rec))
        return rec

    def reset_stats(self):
        """Count from now on."""
        with self._state:
            self._request(self._lib.KQMResetStats, "statistics reset")
            self._reconnects = 0

    @property
    def grab_strategy(self):
        """'every' frame in order (the default), or only the 'newest' the
        camera completed, older ones given back unseen (lowest latency for
        a slow consumer). Applies from the next grab on."""
        with self._state:
            code = self._request(self._lib.KQMGetGrabStrategy, "grab strategy")
        return {v: k for k, v in _STRATEGIES.items()}.get(code, code)

    @grab_strategy.setter
    def grab_strategy(self, name):
        self._request(self._lib.KQMSetGrabStrategy, "grab strategy",
                      _choice(_STRATEGIES, name, "grab_strategy"))

    @property
    def reconnect(self):
        """True: a grab rides out an unplug (within its timeout), the camera
        opened again with the settings made again in the order made, the
        window and the capture; frames held from before are let go (their
        arrays keep them). False (the default): every call on an unplugged
        camera raises CameraError ('Error: camera 0 was unplugged.').
        Applies from the next grab on."""
        return self._reconnect

    @reconnect.setter
    def reconnect(self, on):
        with self._state:
            self._request(self._lib.KQSetReconnect, "reconnect", 1 if on else 0)
            self._reconnect = bool(on)

    # ------------------------------------------------------------ what it offers
    @property
    def caps(self):
        """What the camera offers (a Caps): interface ('v4l1' or 'v4l2'),
        name, bus, min_size and max_size (width, height) of the window,
        step (width, height) its sides grow in, formats (pixel format
        names, or ids without one) and colour_filter of its raw format
        ('gbrg', ...; '' for none; None where it does not tell), and controls:
        name -> ControlRange for each control of the catalogue the camera
        has (finding out may ask the camera for its information record)."""
        rec = self._caps_record(controls=True)
        fmts = tuple(_format_name(f) for f in rec.formats[:min(rec.nformats, 16)])
        filt = rec.colour_filter.decode("latin-1")
        has = {}
        for i in range(min(rec.ncontrols, _native.KQ_CAPS_MAX_CONTROLS)):
            on = rec.controls[i]
            control = self._lib.KQGetControl(i)
            if control and on.flags & _native.KQ_CAPS_CTL_HAS:
                has[control.contents.name.decode()] = ControlRange(
                    on.min, on.max, bool(on.flags & _native.KQ_CAPS_CTL_PRIVATE),
                    bool(on.flags & _native.KQ_CAPS_CTL_READS))
        return Caps(_INTERFACES.get(rec.interface, rec.interface),
                    rec.name.decode("utf-8", "replace"), rec.bus.decode("utf-8", "replace"),
                    (rec.min_width, rec.min_height), (rec.max_width, rec.max_height),
                    (rec.step_width, rec.step_height), fmts, None if filt == "?" else filt,
                    has)

    def _caps_record(self, controls=False):
        """The caps record; the controls part only when asked, as finding
        it out may send the camera a request."""
        size = ctypes.sizeof(_native.KqCaps) if controls else _native.KqCaps.ncontrols.offset
        rec = _native.KqCaps(size=size)
        self._request(self._lib.KQGetCaps, "camera capabilities", ctypes.byref(rec))
        return rec

    @property
    def layout(self):
        """The colour filter of the raw frames ('gbrg', 'grbg', 'bggr',
        'rggb', or the short 'gb', ...): the one set here, else the one the
        camera names for the format set (V4L2 cameras with a Bayer format),
        else None (a V4L1 camera, which does not tell; frames without one).
        Set it for a camera that does not tell, or to override it; None goes
        back to the camera's. Frames take it when grabbed."""
        return self._layout if self._layout is not None else self._camera_filter()

    @layout.setter
    def layout(self, name):
        if name is not None and (not isinstance(name, str) or name.lower() not in LAYOUTS):
            raise ValueError("layout must be None or one of %s, not %r"
                             % (", ".join(sorted(LAYOUTS)), name))
        self._layout = None if name is None else name.lower()

    def _camera_filter(self):
        """The colour filter the camera names for its format, or None."""
        name = ctypes.create_string_buffer(8)
        with self._state:
            if self._lib.KQMGetColourFilter(self.handle, name, len(name)) < 0:
                return None
        return name.value.decode("latin-1") or None

    # ------------------------------------------------------------ capture
    @property
    def window(self):
        """(x, y, width, height) read out; None until set, or until start()
        takes the whole sensor."""
        return self._window

    @window.setter
    def window(self, window):
        try:
            x, y, w, h = (_int_arg(v, "window value") for v in window)
        except (TypeError, ValueError) as e:
            raise ValueError("window must be (x, y, width, height) of ints: %s" % e) from None
        with self._calls:
            self._apply_format((x, y, w, h), self._pixel_format)

    @property
    def pixel_format(self):
        """The format frames come in: a name of PIXEL_FORMATS ('gray8', the
        raw frames, by default) or a video format id."""
        return _format_name(self._pixel_format)

    @pixel_format.setter
    def pixel_format(self, name):
        fmt = _choice(PIXEL_FORMATS, name, "pixel_format") if isinstance(name, str) else \
            _int_arg(name, "pixel_format", 0, 18)
        with self._calls:
            if self._window is None:
                self._pixel_format = fmt  # applied with the window
            else:
                self._apply_format(self._window, fmt)

    def _apply_format(self, window, fmt):
        self._request(self._lib.KQMSetCaptureFormat, "capture format", *window, fmt)
        self._window, self._pixel_format = tuple(window), fmt

    def _whole_sensor(self):
        """The window of the whole sensor, as the library tells its size, on
        the window alignment."""
        caps = self._caps_record()
        width = caps.max_width // _WIDTH_STEP * _WIDTH_STEP
        height = caps.max_height // _HEIGHT_STEP * _HEIGHT_STEP
        if width <= 0 or height <= 0:
            raise CameraError("camera %d does not tell its sensor size (%d x %d); set cam.window"
                              % (self.index, caps.max_width, caps.max_height))
        return 0, 0, width, height

    def start(self, buffers=4):
        """Start capturing into a ring of `buffers` frames; without a window
        set, the whole sensor is read out."""
        buffers = _int_arg(buffers, "buffers", 1, 32)
        with self._calls:
            if self._window is None:
                self._apply_format(self._whole_sensor(), self._pixel_format)
            with self._state:
                self._request(self._lib.KQMStartCapture, "start", buffers)
                self._running = True
                self._runs += 1
                # the library's count goes on over runs; reset_stats() zeroes it
                self._reconnects = self._stats_record().reconnects
                self._run_filter = self._camera_filter()

    def stop(self):
        """Stop capturing, from any thread: frames still held go back to the
        ring (their arrays keep a copy), and a grab waiting in another thread
        raises CameraError."""
        with self._state:
            handle = self.handle
            run = self._runs
            waiting = self._end_run_locked("was stopped")
        if waiting:
            self._lib.KQMStopCapture(handle)  # ends that wait at once
        with self._calls, self._state:
            if self._handle is None or self._closing or (waiting and self._runs == run):
                return  # stopped by the call above, or closed meanwhile
            self._end_run_locked("was stopped")
            self._request(self._lib.KQMStopCapture, "stop")

    def _end_run_locked(self, how):
        """The run ends (the library's stop or close gives its frames back):
        frames still held let go of the ring, arrays on them keep a copy.
        True when a grab waits in the library, which only the library's stop
        ends."""
        self._running = False
        self._ended = how
        self._let_go_all_locked()
        return self._waiting

    def _let_go_all_locked(self):
        """Every frame still held leaves the ring, whose memory goes too."""
        for ref in list(self._frames.values()):
            frame = ref()
            if frame is not None:
                self._let_go_locked(frame)
        self._frames.clear()
        self._slots.clear()
        self._remap = None

    def _let_go_locked(self, frame):
        """The frame leaves the ring: arrays still on it get a copy in place."""
        frame._held = False
        frame._array = None
        self._frames.pop(id(frame), None)
        view = frame._view() if frame._view is not None else None
        if view is not None:
            if self._slots.get(frame._slot) is view.pages:
                del self._slots[frame._slot]  # the slot's next frame gets a mapping of its own
            view.pages.keep()

    def _give_back(self, frame):
        with self._state:
            if not frame._held:
                return
            self._let_go_locked(frame)
            if self._lib.KQMReleaseFrame(self._handle, ctypes.byref(frame._record)) < 0:
                raise CameraError(_native.last_error() or "frame release refused")

    def grab(self, timeout=None):
        """The next frame, waiting at most ``timeout`` seconds (None or
        infinity: for ever; 0: only a frame already captured). A signal
        that arrives during the wait has its Python handler run at once (so
        Ctrl-C raises KeyboardInterrupt), and the wait goes on with the time
        left if the handler returns."""
        wait_ms = _timeout_ms(timeout)
        deadline = time.monotonic() + wait_ms / 1000 if wait_ms >= 0 else None
        with self._calls:
            while True:
                record = _native.KqFrame()
                with self._state:
                    handle = self.handle
                    if not self._running:
                        raise CameraError("camera %d is not capturing: call start() first"
                                          % self.index)
                    self._waiting = True
                try:
                    rc = self._lib.KQMGetFrame(handle, wait_ms, ctypes.byref(record))
                    err = ctypes.get_errno()
                except BaseException:
                    with self._state:
                        self._waiting = False
                    raise
                with self._state:
                    self._waiting = False
                    if not self._running:
                        # a frame it brought went back with the run
                        raise CameraError("camera %d %s while grab() waited for a frame"
                                          % (self.index, self._ended))
                    if rc == 0:
                        if self._reconnect:
                            self._after_reconnect_locked()
                        return self._hold_locked(record)
                    text = _native.last_error()
                if err != errno.EINTR:
                    raise CameraError(text or "no frame")
                _native.run_signal_handlers()
                if deadline is not None:
                    wait_ms = max(0, math.ceil((deadline - time.monotonic()) * 1000))

    def _after_reconnect_locked(self):
        """A reconnect gave every frame held back and the ring is the new
        device's: the frames held let go, as at a stop."""
        try:
            count = self._stats_record().reconnects
        except CameraError:
            return
        if count != self._reconnects:
            self._reconnects = count
            self._let_go_all_locked()

    def _meta_of(self, frame):
        rec = _native.KqFrameMeta(size=ctypes.sizeof(_native.KqFrameMeta))
        with self._state:
            if not frame._held:
                raise FrameReleasedError("frame %d was released; read its meta while it is held"
                                         % frame.sequence)
            self._request(self._lib.KQMGetFrameMeta, "frame metadata", ctypes.byref(frame._record),
                          ctypes.byref(rec))
        trigger = None if rec.trigger < 0 else controls.catalogue()["trigger"].name_of(rec.trigger)
        return FrameMeta(rec.device_sequence,
                         _EPOCH + datetime.timedelta(microseconds=rec.realtime_ns // 1000),
                         rec.realtime_ns, rec.mono_ns,
                         None if rec.exposure_us < 0 else rec.exposure_us,
                         None if rec.gain < 0 else rec.gain, trigger,
                         bool(rec.flags & _native.KQ_META_DEVICE_SEQUENCE),
                         bool(rec.flags & _native.KQ_META_DEVICE_TIME))

    def _hold_locked(self, record):
        """The Frame of a record just taken from the library."""
        try:
            shape, strides = _layout(record)
            address = record.data
            size = shape[0] * strides[0]
            slot = (address, size)
            if self._remap is None:
                self._remap = _memory.shared(address)
            pages = self._slots.get(slot) if self._remap else None
            if pages is None and self._remap:
                pages = _memory.duplicate(address, size)
                if pages is None:
                    self._remap = False  # the rest of the run is copied
                else:
                    self._slots[slot] = pages
            if pages is None:
                copy = np.empty(size, np.uint8)
                ctypes.memmove(copy.ctypes.data, address, size)
                array, view = np.ndarray(shape, np.uint8, copy, 0, strides), None
            else:
                mapped = _View(pages, shape, strides)
                array, view = np.asarray(mapped), weakref.ref(mapped)
        except BaseException:
            self._lib.KQMReleaseFrame(self._handle, ctypes.byref(record))
            raise
        layout = self._layout if self._layout is not None else self._run_filter
        frame = Frame(self, record, array, view, slot, layout)
        self._frames[id(frame)] = weakref.ref(frame)
        return frame

    def frames(self, n=None, timeout=None):
        """Yield n frames (None: for ever), each released when the next is asked for."""
        count = 0
        while n is None or count < n:
            with self.grab(timeout) as frame:
                yield frame
            count += 1
