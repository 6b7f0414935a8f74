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
import ctypes
import errno
import math
import numbers
import threading
import time
import weakref

import numpy as np

from . import _memory, _native
from .errors import CameraError, FrameReleasedError

# video format ids of the capture core, by the names users type
PIXEL_FORMATS = {"gray8": 2, "bgr24": 7, "bgr32": 8, "rgb24": 9, "rgb32": 10,
                 "yuyv": 13, "uyvy": 18}
_FORMAT_NAMES = {v: k for k, v in PIXEL_FORMATS.items()}
# bytes per pixel of the formats handed out as (height, width[, channels]) arrays
_PIXEL_BYTES = {2: 1, 7: 3, 8: 4, 9: 3, 10: 4, 13: 2, 18: 2}

TRIGGER_MODES = {"free-run": 0, "software": 1, "edge": 2, "level": 3}
POLARITIES = {"low": 0, "high": 1}
SPEEDS = {"normal": 0, "high": 1}
GAIN_CHANNELS = {None: 2, "red": 16, "green1": 17, "green2": 18, "blue": 19}
BLACK_LEVEL_CHANNELS = {"red": 16, "green1": 17, "green2": 18, "blue": 19}
_SHUTTER_US, _SHUTTER_MS = 0, 1
_ADC_BITS, _ADC_BLKLEVEL_CAL = 0, 1
_INT_MIN, _INT_MAX = -2**31, 2**31 - 1
# windows start at multiples of these and have sides of multiples of them
_WIDTH_STEP, _HEIGHT_STEP = 4, 2


def _choice(table, value, what):
    try:
        return table[value]
    except (KeyError, TypeError):
        names = ", ".join(repr(k) for k in table if k is not None)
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


class Frame:
    """A frame the program holds. ``array`` shows it without a copy until
    ``release()`` or the end of a ``with`` block; an array taken from it
    that lives on keeps the frame as it was (see the module's notes on
    memory). ``copy()`` gives an array of its own. Every use of the frame
    after its release raises FrameReleasedError. A frame that is dropped
    goes back to the ring at once."""

    __slots__ = ("_camera", "_record", "_array", "_view", "_slot", "_held", "sequence",
                 "timestamp", "width", "height", "pixel_format", "__weakref__")

    def __init__(self, camera, record, array, view, slot):
        self._camera = camera
        self._record = record
        self._array = array
        self._view = view  # weak reference to the _View of a mapped frame, or None
        self._slot = slot
        self._held = True
        self.sequence = int(record.sequence)
        self.timestamp = int(record.timestamp)  # ns, CLOCK_MONOTONIC
        self.width = int(record.width)
        self.height = int(record.height)
        self.pixel_format = _FORMAT_NAMES.get(int(record.format), int(record.format))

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


class Camera:
    """One camera, opened by number: ``with zwcam.Camera(0) as cam: ...``.
    See the module's notes on threads and memory."""

    def __init__(self, index=0):
        self._handle = None
        self.index = _int_arg(index, "camera index")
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
        self._settings = {}
        handle = self._lib.KQOpenVideo(self.index)
        if handle < 0:
            raise CameraError(_native.last_error() or "camera %d cannot be opened" % self.index)
        self._handle = handle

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
        rec = _native.KqCamInfo()
        self._request(self._lib.KQGetCamInfo, "camera information", ctypes.byref(rec))
        name = bytes(rec.cam_name).split(b"\0", 1)[0].decode("latin-1")
        return {"product": rec.idproduct, "vendor": rec.idvendor, "name": name}

    def _setting(key):
        return property(lambda self: self._settings.get(key),
                        doc="last value set (cameras do not report it back)")

    exposure_us = _setting("exposure_us")
    exposure_ms = _setting("exposure_ms")
    gain = _setting("gain")
    resolution = _setting("resolution")
    snap_speed = _setting("snap_speed")
    trigger_mode = _setting("trigger_mode")
    trigger_polarity = _setting("trigger_polarity")
    strobe_polarity = _setting("strobe_polarity")
    adc_bits = _setting("adc_bits")
    black_level_calibration = _setting("black_level_calibration")
    h_blanking = _setting("h_blanking")
    v_blanking = _setting("v_blanking")
    del _setting

    @exposure_us.setter
    def exposure_us(self, value):
        self._set("exposure_us", self._lib.KQAECControl, _SHUTTER_US,
                  _int_arg(value, "exposure_us", 0))

    @exposure_ms.setter
    def exposure_ms(self, value):
        self._set("exposure_ms", self._lib.KQAECControl, _SHUTTER_MS,
                  _int_arg(value, "exposure_ms", 0))

    @gain.setter
    def gain(self, value):
        self.set_gain(value)

    def set_gain(self, value, channel=None):
        """Global gain, or one channel's: 'red', 'green1', 'green2', 'blue'."""
        code = _choice(GAIN_CHANNELS, channel, "gain channel")
        value = _int_arg(value, "gain")
        self._request(self._lib.KQAGCControl, "gain", code, value)
        self._settings["gain" if channel is None else "gain_" + channel] = value

    @resolution.setter
    def resolution(self, mode):
        self._set("resolution", self._lib.KQSetResolution, _int_arg(mode, "resolution mode", 0, 3))

    def _set_named(self, key, call, table, name):
        """A control whose values have names: the name is kept, its code sent."""
        self._request(call, key.replace("_", " "), _choice(table, name, key))
        self._settings[key] = name

    @snap_speed.setter
    def snap_speed(self, name):
        self._set_named("snap_speed", self._lib.KQSetSnapSpeed, SPEEDS, name)

    @trigger_mode.setter
    def trigger_mode(self, name):
        self._set_named("trigger_mode", self._lib.KQSetSnapMode, TRIGGER_MODES, name)

    @trigger_polarity.setter
    def trigger_polarity(self, name):
        self._set_named("trigger_polarity", self._lib.KQSetTriggerPolarity, POLARITIES, name)

    @strobe_polarity.setter
    def strobe_polarity(self, name):
        self._set_named("strobe_polarity", self._lib.KQSetStrobePolarity, POLARITIES, name)

    @adc_bits.setter
    def adc_bits(self, level):
        self._set("adc_bits", self._lib.KQADCControl, _ADC_BITS, _int_arg(level, "adc_bits", 0, 3))

    @black_level_calibration.setter
    def black_level_calibration(self, on):
        self._set("black_level_calibration", self._lib.KQADCControl, _ADC_BLKLEVEL_CAL,
                  1 if on else 0)

    def set_black_level(self, channel, value):
        """Black level of one channel: 'red', 'green1', 'green2', 'blue'."""
        code = _choice(BLACK_LEVEL_CHANNELS, channel, "black level channel")
        self._set("black_level_" + channel, self._lib.KQADCControl, code,
                  _int_arg(value, "black level"))

    @h_blanking.setter
    def h_blanking(self, value):
        self._set("h_blanking", self._lib.KQSetHBlanking, _int_arg(value, "h_blanking"))

    @v_blanking.setter
    def v_blanking(self, value):
        self._set("v_blanking", self._lib.KQSetVBlanking, _int_arg(value, "v_blanking"))

    def trigger(self):
        """Software trigger: one frame in the 'software' trigger mode."""
        self._request(self._lib.KQSoftTriggerSnap, "software trigger")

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
        return _FORMAT_NAMES.get(self._pixel_format, self._pixel_format)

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
        caps = _native.KqCaps(size=ctypes.sizeof(_native.KqCaps))
        self._request(self._lib.KQGetCaps, "camera capabilities", ctypes.byref(caps))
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
        for ref in list(self._frames.values()):
            frame = ref()
            if frame is not None:
                self._let_go_locked(frame)
        self._frames.clear()
        self._slots.clear()
        self._remap = None
        return self._waiting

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
                        return self._hold_locked(record)
                    text = _native.last_error()
                if err != errno.EINTR:
                    raise CameraError(text or "no frame")
                _native.run_signal_handlers()
                if deadline is not None:
                    wait_ms = max(0, math.ceil((deadline - time.monotonic()) * 1000))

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
        frame = Frame(self, record, array, view, slot)
        self._frames[id(frame)] = weakref.ref(frame)
        return frame

    def frames(self, n=None, timeout=None):
        """Yield n frames (None: for ever), each released when the next is asked for."""
        count = 0
        while n is None or count < n:
            with self.grab(timeout) as frame:
                yield frame
            count += 1
