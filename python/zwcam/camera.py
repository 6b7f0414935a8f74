"""Cameras and their frames over the camera library's C interface."""
import ctypes
import weakref

import numpy as np

from . import _native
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
    """None waits for ever; seconds otherwise (0 = only a frame already there)."""
    if timeout is None:
        return -1
    if timeout < 0:
        raise ValueError("timeout must be None or at least 0 seconds, not %r" % (timeout,))
    return min(int(round(timeout * 1000)), _INT_MAX)


class _Lease:
    """The hold on one frame of the ring: given back by release(), or when
    the frame and every array viewing it are gone."""

    def __init__(self, camera, record):
        self.camera = camera
        self.record = record
        self.active = True
        camera._leases.add(self)

    def release(self):
        if not self.active:
            return
        self.active = False
        self.camera._give_back(self)

    def __del__(self):
        try:
            self.release()
        except Exception:
            pass


class _View:
    """Exposes the frame memory to numpy and keeps the lease alive with it."""

    def __init__(self, lease, shape, strides):
        self.lease = lease
        self.__array_interface__ = {
            "shape": shape, "strides": strides, "typestr": "|u1", "version": 3,
            "data": (ctypes.addressof(lease.record.data.contents), False)}


class Frame:
    """A frame the program holds. ``array`` is a numpy view on the driver's
    frame memory (no copy), valid until ``release()`` or the end of a ``with``
    block; ``copy()`` gives an array of its own. Every use of the frame after
    its release raises FrameReleasedError. A frame that is dropped goes back
    to the ring once no array views it any more."""

    def __init__(self, camera, record):
        self._lease = _Lease(camera, record)
        try:
            self._array = _frame_view(self._lease)
        except CameraError:
            self._lease.release()
            raise
        self.sequence = int(record.sequence)
        self.timestamp = int(record.timestamp)  # ns, CLOCK_MONOTONIC
        self.width = int(record.width)
        self.height = int(record.height)
        self.pixel_format = _FORMAT_NAMES.get(int(record.format), int(record.format))

    @property
    def released(self):
        return not self._lease.active

    @property
    def array(self):
        if not self._lease.active:
            raise FrameReleasedError("frame %d was released; keep frame.copy() to use it later"
                                     % self.sequence)
        return self._array

    def copy(self):
        return self.array.copy()

    def release(self):
        """Give the frame back to the ring; a second release does nothing."""
        self._array = None
        self._lease.release()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.release()


def _frame_view(lease):
    record = lease.record
    bpl, height, width = int(record.bytesperline), int(record.height), int(record.width)
    if height <= 0 or bpl <= 0 or not record.data or record.size < bpl * height:
        raise CameraError("the camera delivered a frame of %d bytes for %d rows of %d bytes"
                          % (record.size, height, bpl))
    per_pixel = _PIXEL_BYTES.get(int(record.format))
    if per_pixel is None or width * per_pixel > bpl:
        return np.asarray(_View(lease, (height, bpl), (bpl, 1)))
    if per_pixel == 1:
        return np.asarray(_View(lease, (height, width), (bpl, 1)))
    return np.asarray(_View(lease, (height, width, per_pixel), (bpl, per_pixel, 1)))


class Camera:
    """One camera, opened by number: ``with zwcam.Camera(0) as cam: ...``."""

    def __init__(self, index=0):
        self.index = _int_arg(index, "camera index")
        self._lib = _native.cam()
        self._leases = weakref.WeakSet()
        self._running = False
        self._window = None
        self._pixel_format = PIXEL_FORMATS["gray8"]
        self._settings = {}
        handle = self._lib.KQOpenVideo(self.index)
        if handle < 0:
            raise CameraError(_native.last_error() or "camera %d cannot be opened" % self.index)
        self._handle = handle

    # ------------------------------------------------------------ life
    def close(self):
        if self._handle is None:
            return
        if self._running:
            self.stop()
        handle, self._handle = self._handle, None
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
        if self._handle is None:
            raise CameraError("camera %d is closed" % self.index)
        return self._handle

    def _check(self, rc, what):
        if rc < 0:
            raise CameraError(_native.last_error() or "%s refused" % what)
        return rc

    def _set(self, key, call, *args):
        self._check(call(self.handle, *args), key)
        self._settings[key] = args[-1]

    # ------------------------------------------------------------ controls
    @property
    def info(self):
        rec = _native.KqCamInfo()
        self._check(self._lib.KQGetCamInfo(self.handle, ctypes.byref(rec)), "camera information")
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
        self._check(self._lib.KQAGCControl(self.handle, code, value), "gain")
        self._settings["gain" if channel is None else "gain_" + channel] = value

    @resolution.setter
    def resolution(self, mode):
        self._set("resolution", self._lib.KQSetResolution, _int_arg(mode, "resolution mode", 0, 3))

    def _set_named(self, key, call, table, name):
        """A control whose values have names: the name is kept, its code sent."""
        self._check(call(self.handle, _choice(table, name, key)), key.replace("_", " "))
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
        self._check(self._lib.KQSoftTriggerSnap(self.handle), "software trigger")

    # ------------------------------------------------------------ capture
    @property
    def window(self):
        return self._window

    @window.setter
    def window(self, window):
        try:
            x, y, w, h = (_int_arg(v, "window value") for v in window)
        except (TypeError, ValueError) as e:
            raise ValueError("window must be (x, y, width, height) of ints: %s" % e) from None
        self._apply_format((x, y, w, h), self._pixel_format)

    @property
    def pixel_format(self):
        return _FORMAT_NAMES.get(self._pixel_format, self._pixel_format)

    @pixel_format.setter
    def pixel_format(self, name):
        fmt = _choice(PIXEL_FORMATS, name, "pixel_format") if isinstance(name, str) else \
            _int_arg(name, "pixel_format", 0, 18)
        if self._window is None:
            self._pixel_format = fmt  # applied with the window
        else:
            self._apply_format(self._window, fmt)

    def _apply_format(self, window, fmt):
        self._check(self._lib.KQMSetCaptureFormat(self.handle, *window, fmt), "capture format")
        self._window, self._pixel_format = tuple(window), fmt

    def start(self, buffers=4):
        buffers = _int_arg(buffers, "buffers", 1, 32)
        self._check(self._lib.KQMStartCapture(self.handle, buffers), "start")
        self._running = True

    def stop(self):
        """Stop capturing; frames still held are released first."""
        for lease in list(self._leases):
            lease.release()
        self._running = False
        self._check(self._lib.KQMStopCapture(self.handle), "stop")

    def grab(self, timeout=None):
        """The next frame, waiting at most ``timeout`` seconds (None: for ever)."""
        record = _native.KqFrame()
        rc = self._lib.KQMGetFrame(self.handle, _timeout_ms(timeout), ctypes.byref(record))
        self._check(rc, "frame")
        return Frame(self, record)

    def frames(self, n=None, timeout=None):
        """Yield n frames (None: for ever), each released when the next is asked for."""
        count = 0
        while n is None or count < n:
            with self.grab(timeout) as frame:
                yield frame
            count += 1

    def _give_back(self, lease):
        self._leases.discard(lease)
        if self._handle is None:
            return
        self._check(self._lib.KQMReleaseFrame(self._handle, ctypes.byref(lease.record)),
                    "frame release")
