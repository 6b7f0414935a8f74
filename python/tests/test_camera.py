import re
import signal
import threading
import time

import numpy as np
import pytest

import zwcam


def sequence_stamp(frame):
    # the simulated camera writes each frame's sequence number over its first 4 bytes
    return int.from_bytes(frame.array.reshape(-1)[:4].tobytes(), "little")


def test_missing_camera_raises_with_the_library_text(sim):
    sim.configure("cameras=0")
    with pytest.raises(zwcam.CameraError, match="Error: zw_OpenVideo."):
        zwcam.Camera(3)


def test_info_and_controls_reach_the_camera(sim):
    sim.configure("product=0x1234 vendor=0x5a57")
    with zwcam.Camera(0) as cam:
        assert cam.info == {"product": 0x1234, "vendor": 0x5a57, "name": cam.info["name"]}
        sim.journal()
        cam.exposure_ms = 10
        cam.exposure_us = 500
        cam.gain = 8
        cam.set_gain(5, "blue")
        cam.resolution = 2
        cam.snap_speed = "high"
        cam.trigger_mode = "soft"
        cam.trigger_polarity = "low"
        cam.strobe_polarity = 1
        cam.adc_bits = "level2"
        cam.black_level_calibration = True
        cam.set_black_level("red", 7)
        cam.h_blanking = 100
        cam.v_blanking = 20
        cam.set("exposure", "1.5ms")   # the catalogue's names and the tools' texts
        cam.set("gain-green1", 63)
        cam.trigger()
        assert (cam.exposure_us, cam.exposure_ms) == (1500, 1.5)
        assert (cam.trigger_mode, cam.strobe_polarity, cam.adc_bits) == ("soft", 1, "level2")
        assert cam.black_level_calibration is True and cam.gain == 8
    assert sim.journal()[:17] == [
        "zw_ioctl_AECControl unit=0 value=10000 -> 0",
        "zw_ioctl_AECControl unit=0 value=500 -> 0",
        "zw_ioctl_AGCControl ctrl=2 value=8 -> 0",
        "zw_ioctl_AGCControl ctrl=19 value=5 -> 0",
        "zw_ioctl_SetResolution value=2 -> 0",
        "zw_ioctl_SetSnapSpeed value=1 -> 0",
        "zw_ioctl_SetSnapMode value=1 -> 0",
        "zw_ioctl_SetTriggerPolarity value=0 -> 0",
        "zw_ioctl_SetStrobePolarity value=1 -> 0",
        "zw_ioctl_ADCControl ctrl=0 active=0 value=0 level=2 -> 0",
        "zw_ioctl_ADCControl ctrl=1 active=1 value=0 level=0 -> 0",
        "zw_ioctl_ADCControl ctrl=16 active=0 value=7 level=0 -> 0",
        "zw_ioctl_SetHBlanking value=100 -> 0",
        "zw_ioctl_SetVBlanking value=20 -> 0",
        "zw_ioctl_AECControl unit=0 value=1500 -> 0",
        "zw_ioctl_AGCControl ctrl=17 value=63 -> 0",
        "zw_ioctl_SoftTriggerSnap value=1 -> 0",
    ]


def test_a_refused_control_raises_the_library_text(sim):
    sim.configure("fault=zw_ioctl_AGCControl:EIO:0")
    with zwcam.Camera(0) as cam, pytest.raises(zwcam.CameraError,
                                               match=r"Error: zw_ioctl_AGCControl\."):
        cam.gain = 3


# (what is set, the value, the error and its text): the catalogue's refusals
# come in the library's words
@pytest.mark.parametrize("name, value, error, text", [
    ("trigger_mode", "software", ValueError,
     "Error: trigger takes continuous, soft, edge or level, not software."),
    ("gain", 64, ValueError, "Error: gain takes 0 to 63, not 64."),
    ("gain", 2**31, ValueError, "Error: gain takes 0 to 63, not 2147483648."),
    ("exposure_ms", -1, ValueError, "Error: exposure takes 1 to 10000000us, not -1.0ms."),
    ("exposure_ms", 0.0001, ValueError, "Error: exposure takes whole microseconds"),
    ("exposure_us", "10 parsecs", ValueError, "Error: exposure takes 1 to 10000000us"),
    ("resolution", 4, ValueError, "Error: resolution takes mode0, mode1, mode2 or mode3, not 4."),
    ("h_blanking", 4096, ValueError, "Error: hblank takes 0 to 4095, not 4096."),
    ("exposure_ms", "10", TypeError, "exposure_ms takes a number"),
    ("adc_bits", 2.0, TypeError, "adc-bits takes an int or text"),
    ("gain", True, TypeError, "gain takes an int or text"),
    ("window", (0, 0, 640), ValueError, "window must be"),
    ("window", "0,0,640,480", ValueError, "window must be"),
    ("pixel_format", "jpeg2000", ValueError, "pixel_format must be one of"),
    ("grab_strategy", "oldest", ValueError, "grab_strategy must be one of 'every', 'newest'"),
    ("layout", "gbbg", ValueError, "layout must be None or one of"),
])
def test_bad_values_are_refused_before_the_camera_sees_them(sim, name, value, error, text):
    with zwcam.Camera(0) as cam:
        sim.journal()
        with pytest.raises(error) as refused:
            setattr(cam, name, value)
        assert str(refused.value).startswith(text)
        assert sim.journal() == []


@pytest.mark.parametrize("call, text", [
    (lambda cam: cam.set("brightness", 3), "Error: no control named brightness."),
    (lambda cam: cam.set_gain(3, "purple"), "Error: no control named gain-purple."),
    (lambda cam: cam.set_black_level("blue", 256),
     "Error: black-level-blue takes 0 to 255, not 256."),
])
def test_unknown_controls_and_channels_are_refused_by_the_library(sim, call, text):
    with zwcam.Camera(0) as cam:
        sim.journal()
        with pytest.raises(ValueError, match="^%s$" % re.escape(text)):
            call(cam)
        assert sim.journal() == []


def test_window_and_format_give_the_frame_shape(sim):
    with zwcam.Camera(0) as cam:
        cam.pixel_format = "gray8"
        cam.window = (8, 4, 640, 480)
        assert "VIDIOCSWIN x=8 y=4 width=640 height=480 chromakey=0 flags=0 clipcount=0 -> 0" \
            in sim.journal()
        cam.start(buffers=2)
        with cam.grab(timeout=2) as frame:
            assert frame.array.shape == (480, 640) and frame.array.dtype == np.uint8
            assert frame.pixel_format == "gray8" and (frame.width, frame.height) == (640, 480)
        cam.stop()
    with zwcam.Camera(0) as cam, pytest.raises(zwcam.CameraError, match="Multiple of 4"):
        cam.window = (1, 0, 640, 480)


def test_hundred_frames_in_order_with_rising_time_stamps(sim):
    with zwcam.Camera(0) as cam:
        cam.window = (0, 0, 320, 240)
        cam.start(buffers=4)
        seen = [(f.sequence, sequence_stamp(f), f.timestamp) for f in cam.frames(100, timeout=2)]
        cam.stop()
    assert [s for s, _, _ in seen] == list(range(100))
    stamps = [st for _, st, _ in seen]
    assert stamps == list(range(stamps[0], stamps[0] + 100))
    times = [t for _, _, t in seen]
    assert all(b >= a for a, b in zip(times, times[1:]))


def test_grab_on_a_triggered_camera_times_out_then_gets_the_triggered_frame(sim):
    with zwcam.Camera(0) as cam:
        cam.window = (0, 0, 320, 240)
        cam.trigger_mode = "soft"
        cam.start(buffers=2)
        t0 = time.monotonic()
        with pytest.raises(zwcam.CameraError, match=r"Error: no frame within 50 ms\."):
            cam.grab(timeout=0.05)
        assert time.monotonic() - t0 < 2
        threading.Timer(0.05, cam.trigger).start()
        with cam.grab(timeout=5) as frame:
            assert frame.array.shape == (240, 320)
        cam.stop()


def test_use_after_release_raises(sim):
    with zwcam.Camera(0) as cam:
        cam.window = (0, 0, 320, 240)
        cam.start(buffers=2)
        frame = cam.grab(timeout=2)
        kept = frame.copy()
        frame.release()
        frame.release()  # a second release does nothing
        assert frame.released
        for use in (lambda: frame.array, frame.copy):
            with pytest.raises(zwcam.FrameReleasedError):
                use()
        with cam.grab(timeout=2) as frame2:
            pass
        with pytest.raises(zwcam.FrameReleasedError):
            frame2.array
        assert kept.shape == (240, 320)
        cam.stop()


def test_several_frames_held_and_released_out_of_order(sim):
    with zwcam.Camera(0) as cam:
        cam.window = (0, 0, 64, 32)
        cam.start(buffers=4)
        frames = [cam.grab(timeout=2) for _ in range(3)]
        stamps = [sequence_stamp(f) for f in frames]
        assert stamps == sorted(stamps) and len(set(stamps)) == 3
        frames[1].release()
        frames[0].release()
        frames[2].release()
        with cam.grab(timeout=2) as f:
            assert f.sequence == 3
        cam.stop()


def test_a_dropped_frame_goes_back_to_the_ring(sim):
    with zwcam.Camera(0) as cam:
        cam.window = (0, 0, 64, 32)
        cam.start(buffers=1)
        for _ in range(5):  # a ring of one would block on a frame never given back
            cam.grab(timeout=2)
        cam.stop()


def test_closed_camera_refuses_calls(sim):
    cam = zwcam.Camera(0)
    cam.close()
    cam.close()
    with pytest.raises(zwcam.CameraError, match="closed"):
        cam.gain = 1


@pytest.mark.parametrize("options, shape", [
    ("", (1024, 1280)),
    ("max=642x481", (480, 640)),                  # sides off the window alignment
    ("max=320x240 min=320x240", (240, 320)),      # one size only
    ("api=v4l2 max=642x481", (480, 640)),
])
def test_start_without_a_window_reads_out_the_whole_sensor(sim, options, shape):
    sim.configure(options)
    with zwcam.Camera(0) as cam:
        cam.start(buffers=2)
        assert cam.window == (0, 0, shape[1], shape[0])
        with cam.grab(timeout=2) as frame:
            assert frame.array.shape == shape
        cam.stop()


def test_start_without_a_window_on_a_camera_that_tells_no_size_asks_for_one(sim):
    sim.configure("lie_max=0x0")
    with zwcam.Camera(0) as cam, pytest.raises(zwcam.CameraError, match="set cam.window"):
        cam.start(buffers=2)


@pytest.mark.parametrize("timeout", [float("nan"), -1, -0.001, "1", b"1", [1]],
                         ids=["nan", "negative", "just-below-0", "str", "bytes", "list"])
def test_a_bad_timeout_is_refused_by_name(sim, timeout):
    with zwcam.Camera(0) as cam:
        cam.window = (0, 0, 64, 32)
        cam.start(buffers=2)
        with pytest.raises(ValueError, match="timeout"):
            cam.grab(timeout)
        cam.stop()


def test_an_infinite_timeout_waits_for_the_frame(sim):
    with zwcam.Camera(0) as cam:
        cam.window = (0, 0, 64, 32)
        cam.trigger_mode = "soft"
        cam.start(buffers=2)
        threading.Timer(0.2, cam.trigger).start()
        with cam.grab(float("inf")) as frame:
            assert frame.array.shape == (32, 64)
        cam.stop()


class Interrupted(Exception):
    pass


@pytest.mark.parametrize("timeout", [3, None])
def test_a_signal_ends_the_wait_at_once_and_its_handler_runs(sim, timeout):
    def handler(signum, stack):
        raise Interrupted()

    previous = signal.signal(signal.SIGINT, handler)
    main = threading.main_thread().ident
    with zwcam.Camera(0) as cam:
        cam.window = (0, 0, 64, 32)
        cam.trigger_mode = "soft"  # no frame comes unless the rescue below sends one
        cam.start(buffers=2)
        interrupt = threading.Timer(0.2, signal.pthread_kill, (main, signal.SIGINT))
        rescue = threading.Timer(6, cam.trigger)  # a wait the signal did not end ends here
        try:
            rescue.start()
            t0 = time.monotonic()
            with pytest.raises(Interrupted):
                interrupt.start()
                cam.grab(timeout)
            assert time.monotonic() - t0 < 2
        finally:
            interrupt.join()
            rescue.cancel()
            signal.signal(signal.SIGINT, previous)
        cam.stop()


def test_a_signal_whose_handler_returns_leaves_the_wait_going(sim):
    with zwcam.Camera(0) as cam:
        cam.window = (0, 0, 64, 32)
        cam.trigger_mode = "soft"
        cam.start(buffers=2)
        triggers = []

        def handler(signum, stack):  # the frame comes only after the handler ran
            triggers.append(threading.Timer(0.2, cam.trigger))
            triggers[-1].start()

        previous = signal.signal(signal.SIGINT, handler)
        interrupt = threading.Timer(0.2, signal.pthread_kill,
                                    (threading.main_thread().ident, signal.SIGINT))
        try:
            interrupt.start()
            with cam.grab(timeout=5) as frame:
                assert frame.array.shape == (32, 64)
            assert len(triggers) == 1
        finally:
            interrupt.join()
            for t in triggers:
                t.join()
            signal.signal(signal.SIGINT, previous)
        cam.stop()


def test_settings_saved_by_one_camera_load_into_another(sim, tmp_path):
    sim.configure("cameras=0,1 max=640x480")
    path = tmp_path / "cam.txt"
    with zwcam.Camera(0) as a:
        a.set("trigger", "soft")
        a.set("gain-red", 12)
        a.window = (16, 8, 320, 240)
        a.save_settings(path)
    text = path.read_text()
    assert "\ntrigger=soft\n" in text and "\ngain-red=12\n" in text
    assert "\nwindow=16,8,320x240\nformat=gray8\n" in text
    with zwcam.Camera(1) as b:
        sim.journal()
        b.load_settings(path)
        lines = [l for l in sim.journal() if l.startswith("cam1 ")]
        assert any("zw_ioctl_SetSnapMode value=1" in l for l in lines), lines
        assert b.window == (16, 8, 320, 240)
        path.write_text("gain=99\n")
        with pytest.raises(zwcam.CameraError, match=r":1: gain takes 0 to 63, not 99\."):
            b.load_settings(path)
