"""Arrays of frames against the memory under them: no array ever points at
memory the camera took back, and an array kept past its frame's release
keeps that frame."""
import re

import pytest

import zwcam


def stamp(array):
    # the simulated camera writes each frame's sequence number over its first 4 bytes
    return int.from_bytes(array.reshape(-1)[:4].tobytes(), "little")


@pytest.mark.parametrize("options", ["mode=mmap", "mode=read", "api=v4l2"])
def test_arrays_outlive_close_and_keep_their_frames(child, options):
    out = child("""
        configure("%s")
        cam = zwcam.Camera(0)
        cam.window = (0, 0, 64, 32)
        cam.start(buffers=4)
        a = cam.grab(1).array                 # its frame dropped at once
        b = cam.grab(1).array[::2, 4:]        # a view of a view
        with cam.grab(1) as frame:
            c = frame.array                   # kept past the with block
        held = cam.grab(1)                    # still held at close
        d = held.array
        before = [x.copy() for x in (a, b, c, d)]
        cam.close()
        # the device is let go: nothing of its memory stays mapped
        assert not [l for l in open("/proc/self/maps") if "memfd:zwcamsim" in l]
        for x, y in zip((a, b, c, d), before):
            assert (x == y).all()
        print([stamp(x) for x in (a, c, d)], int(a.sum()))
    """ % options)
    stamps = [int(s) for s in re.findall(r"\d+", out.splitlines()[-1])][:3]
    assert stamps == sorted(stamps) and len(set(stamps)) == 3


@pytest.mark.parametrize("mapped", [True, False], ids=["mapped", "copied"])
def test_an_array_kept_past_release_shows_its_frame_not_the_next_one(sim, monkeypatch, mapped):
    tries = []
    if not mapped:  # as on a driver whose memory the kernel will not map a second time
        monkeypatch.setattr(zwcam._memory, "duplicate", lambda *a: tries.append(a))
    with zwcam.Camera(0) as cam:
        cam.window = (0, 0, 64, 32)
        cam.start(buffers=2)
        with cam.grab(timeout=2) as frame:
            kept = frame.array
            first = stamp(kept)
        later = []
        for _ in range(6):  # a ring of two: the kept frame's slot is filled again
            with cam.grab(timeout=2) as frame:
                later.append(stamp(frame.array))
        assert stamp(kept) == first
        assert later == list(range(first + 1, first + 7))
        cam.stop()
        assert stamp(kept) == first
    assert len(tries) == (0 if mapped else 1)  # one failure: the rest of the run is copied
