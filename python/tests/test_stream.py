"""Cameras on either interface: what they offer, the colours of their raw
frames, how the stream fares (statistics, per-frame metadata, grab
strategies) and riding out an unplug."""
import datetime
import time

import numpy as np
import pytest

import zwcam

FLAT = "scene=flat:200,100,30 max=320x240"  # one colour everywhere: (200, 100, 30) in RGB


# (options, interface, formats, the colour filter caps tell, the frame's layout)
@pytest.mark.parametrize("options, interface, formats, told, layout", [
    ("api=v4l2 layout=RG", "v4l2", ("gray8",), "rggb", "rggb"),
    ("api=v4l2 layout=BG private=0", "v4l2", ("gray8",), "bggr", "bggr"),
    ("api=v4l2 formats=YUYV,MJPG private=0", "v4l2", ("yuyv", "mjpeg"), "", None),
    ("layout=GR", "v4l1", ("gray8",), None, None),
])
def test_caps_and_the_layout_frames_take_from_the_camera(sim, options, interface, formats,
                                                         told, layout):
    sim.configure(options + " " + FLAT)
    with zwcam.Camera(0) as cam:
        caps = cam.caps
        assert (caps.interface, caps.formats, caps.colour_filter) == (interface, formats, told)
        assert (caps.min_size, caps.max_size) == ((32, 32), (320, 240))
        assert caps.name == "ZW Simulated Camera"
        if "yuyv" in formats:
            cam.pixel_format = "yuyv"
        cam.start(buffers=2)
        with cam.grab(timeout=2) as frame:
            assert frame.layout == cam.layout == layout
            if layout is None:
                with pytest.raises(ValueError, match="give layout="):
                    zwcam.demosaic(frame)
            else:
                assert zwcam.demosaic(frame)[120, 160].tolist() == [200, 100, 30]
            if frame.pixel_format == "gray8":  # an explicit layout wins over the camera's
                wrong = "bg" if layout != "bggr" else "rg"
                assert (zwcam.demosaic(frame, wrong) ==
                        zwcam.demosaic(frame.array, wrong)).all()
        cam.stop()


# which controls a camera has, and their range there: all of them through
# the family's requests, else those the camera's own controls stand for
@pytest.mark.parametrize("options, has, lacks", [
    ("api=v4l1", {"exposure": (1, 10000000, True, False), "gain-red": (0, 63, True, False)}, ()),
    ("api=v4l2 private=0 channel_ctrls=0",
     {"exposure": (100, 10000000, False, True), "trigger": (0, 3, False, True)},
     ("gain-red", "black-level-blue")),
])
def test_caps_say_which_controls_the_camera_has(sim, options, has, lacks):
    sim.configure(options)
    with zwcam.Camera(0) as cam:
        controls = cam.caps.controls
    for name, want in has.items():
        assert controls[name] == zwcam.ControlRange(*want), name
    assert not set(lacks) & set(controls)
    assert set(controls) <= set(zwcam.controls.catalogue())


def test_a_layout_set_on_the_camera_overrides_what_it_tells(sim):
    sim.configure("api=v4l2 layout=RG " + FLAT)
    with zwcam.Camera(0) as cam:
        cam.layout = "GB"   # as if the camera named its filter wrongly
        cam.start(buffers=2)
        with cam.grab(timeout=2) as frame:
            assert frame.layout == "gb"
            assert zwcam.demosaic(frame)[120, 160].tolist() != [200, 100, 30]
        cam.layout = None
        assert cam.layout == "rggb"
        cam.stop()


@pytest.mark.parametrize("strategy", ["every", "newest"])
def test_counts_add_up_for_a_slow_consumer(sim, strategy):
    sim.configure("api=v4l2 clock=sensor fps=200 max=320x240")
    with zwcam.Camera(0, grab_strategy=strategy) as cam:
        assert cam.grab_strategy == strategy
        cam.window = (0, 0, 320, 240)
        cam.exposure_us = 3000
        cam.start(buffers=3)
        for _ in range(8):
            with cam.grab(timeout=5) as frame:
                meta = frame.meta
                time.sleep(0.025)   # five sensor frames pass meanwhile
        stats = cam.stats
        assert stats["delivered"] == 8 and stats["drops_known"]
        assert stats["dropped"] > 0, "the sensor outran a ring of 3"
        assert (stats["skipped"] > 0) == (strategy == "newest")
        # every frame the device numbered up to the last one delivered is
        # delivered, dropped or skipped
        assert meta.device_sequence
        assert stats["delivered"] + stats["dropped"] + stats["skipped"] == meta.sequence + 1
        assert stats["fps"] > 0 and stats["timeouts"] == 0
        cam.reset_stats()
        assert cam.stats["delivered"] == 0
        cam.stop()


@pytest.mark.parametrize("strategy", ["every", "newest"])
def test_after_a_pause_newest_gives_the_latest_frame(sim, strategy):
    sim.configure("api=v4l2 clock=sensor fps=100 max=320x240")
    with zwcam.Camera(0) as cam:
        cam.grab_strategy = strategy   # set on the camera, between runs
        cam.start(buffers=4)
        with cam.grab(timeout=5) as frame:
            before = frame.meta.sequence
        time.sleep(0.1)                # ten captures: the ring of 4 fills
        cam.reset_stats()
        with cam.grab(timeout=5) as frame:
            after = frame.meta.sequence
        stats = cam.stats
        if strategy == "every":
            assert after == before + 1 and stats["skipped"] == 0
        else:
            assert stats["skipped"] >= 2, "the completed frames were taken, the latest kept"
            assert after >= before + 1 + stats["skipped"]
        cam.stop()


@pytest.mark.parametrize("face", ["", "api=v4l2"], ids=["v4l1", "v4l2"])
def test_frame_meta_tells_time_and_the_settings_of_the_capture(sim, face):
    sim.configure(face + " max=320x240")
    with zwcam.Camera(0) as cam:
        cam.start(buffers=3)
        with cam.grab(timeout=2) as first:
            assert (first.meta.exposure_us, first.meta.gain, first.meta.trigger) == \
                (None, None, None)   # never set since the open
        cam.exposure_ms = 5
        cam.gain = 7
        cam.trigger_mode = "continuous"
        frame = cam.grab(timeout=2)
        meta = frame.meta
        assert (meta.exposure_us, meta.gain, meta.trigger) == (5000, 7, "continuous")
        assert meta.monotonic_ns == frame.timestamp
        assert meta.time.tzinfo == datetime.timezone.utc
        now = datetime.datetime.now(datetime.timezone.utc)
        assert datetime.timedelta(0) <= now - meta.time < datetime.timedelta(seconds=5)
        assert meta.time_ns // 1000 == int(meta.time.timestamp()) * 10**6 + meta.time.microsecond
        assert meta.device_sequence == meta.device_time == (face == "api=v4l2")
        frame.release()
        with pytest.raises(zwcam.FrameReleasedError):
            frame.meta
        cam.stop()


def stamp(array):
    # the simulated camera writes each frame's sequence number over its first 4 bytes
    return int.from_bytes(array.reshape(-1)[:4].tobytes(), "little")


# (face, reconnect set by keyword or attribute, a frame held across the unplug)
@pytest.mark.parametrize("face, how, hold", [
    ("", "keyword", False),
    ("api=v4l2", "attribute", False),
    ("api=v4l2", "keyword", True),
    ("", "keyword", True),
], ids=["v4l1", "v4l2", "v4l2-held", "v4l1-held"])
def test_reconnect_delivers_frames_across_an_unplug(sim, face, how, hold):
    # the V4L1 driver's format probe takes that face's first frame, so the
    # unplug comes one frame later there to follow the program's fourth
    sim.configure(face + " max=320x240 replug=50 unplug=%d:1" % (4 if face else 5))
    cam = zwcam.Camera(0, reconnect=True) if how == "keyword" else zwcam.Camera(0)
    with cam:
        if how == "attribute":
            cam.reconnect = True
        cam.window = (0, 0, 64, 32)
        cam.gain = 9
        cam.start(buffers=2)
        for _ in cam.frames(3, timeout=5):
            pass
        held = cam.grab(timeout=5)   # the last frame before the unplug
        kept = held.array
        first = stamp(kept)
        if not hold:
            held.release()
        shapes = [f.array.shape for f in cam.frames(10, timeout=5)]
        assert shapes == [(32, 64)] * 10
        stats = cam.stats
        assert (stats["reconnects"], stats["delivered"]) == (1, 14)
        # a frame held across it was given back; its array keeps the frame
        assert held.released and stamp(kept) == first
        held.release()
        with cam.grab(timeout=5) as frame:
            assert frame.meta.gain == 9, "the settings were made again"
        cam.stop()


@pytest.mark.parametrize("face", ["", "api=v4l2"], ids=["v4l1", "v4l2"])
def test_without_reconnect_an_unplug_raises_the_library_text(sim, face):
    sim.configure(face + " max=320x240 unplug=3")
    with pytest.raises(zwcam.CameraError, match=r"^Error: camera 0 was unplugged\.$"):
        with zwcam.Camera(0) as cam:
            assert cam.reconnect is False
            cam.start(buffers=2)
            for _ in range(4):
                with cam.grab(timeout=2) as frame:
                    assert np.asarray(frame.array).size
