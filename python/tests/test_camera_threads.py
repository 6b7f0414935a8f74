"""One camera used from several threads. What could crash the interpreter
runs in a child process of its own."""
import pytest


@pytest.mark.parametrize("end, timeout", [("close", None), ("close", 30), ("stop", None)])
def test_close_or_stop_ends_a_grab_waiting_in_another_thread(child, end, timeout):
    child("""
        cam = zwcam.Camera(0)
        cam.window = (0, 0, 64, 32)
        cam.trigger_mode = "soft"       # no frame comes without a trigger
        cam.start(buffers=2)
        failures = []
        def wait():
            try:
                cam.grab(timeout=%r)
            except zwcam.CameraError as e:
                failures.append(str(e))
        waiter = threading.Thread(target=wait)
        waiter.start()
        time.sleep(0.2)
        t0 = time.monotonic()
        cam.%s()
        waiter.join(10)
        assert not waiter.is_alive(), "the grab still waits"
        assert time.monotonic() - t0 < 5
        assert failures == ["camera 0 was %s while grab() waited for a frame"], failures
        cam.close()
    """ % (timeout, end, {"close": "closed", "stop": "stopped"}[end]))


def test_close_at_random_moments_while_another_thread_grabs(child):
    child("""
        rng = random.Random(20240)
        endings = set()
        for round in range(200):
            cam = zwcam.Camera(0)
            cam.window = (0, 0, 64, 32)
            cam.start(buffers=3)
            kept = []
            def grab_until_closed():
                try:
                    while True:
                        with cam.grab(timeout=5) as frame:
                            kept.append(frame.array)   # arrays that outlive their frames
                            del kept[:-3]
                except zwcam.FrameReleasedError:
                    # the close gave back the frame just grabbed, before its array
                    endings.add("frame released by the close")
                except zwcam.CameraError as e:
                    endings.add(str(e))
            grabber = threading.Thread(target=grab_until_closed)
            grabber.start()
            time.sleep(rng.random() * 0.003)
            cam.close()
            grabber.join(10)
            assert not grabber.is_alive(), "round %d: the grab still waits" % round
            for array in kept:
                assert array.shape == (32, 64) and array.sum() > 0
        assert endings <= {"camera 0 is closed",
                           "camera 0 was closed while grab() waited for a frame",
                           "frame released by the close"}, endings
    """)


def test_four_threads_grab_from_one_camera(child):
    out = child("""
        cam = zwcam.Camera(0)
        cam.window = (0, 0, 64, 32)
        cam.start(buffers=4)
        got, failures = [], []
        def grab_many():
            for _ in range(250):
                try:
                    with cam.grab(timeout=5) as frame:
                        got.append((frame.sequence, stamp(frame.array)))
                except zwcam.CameraError as e:
                    failures.append(str(e))
        threads = [threading.Thread(target=grab_many) for _ in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        assert not any(t.is_alive() for t in threads)
        cam.close()
        print(len(failures), failures[:3])
        got.sort()
        assert [s for s, _ in got] == list(range(1000))
        first = got[0][1]
        assert [st for _, st in got] == list(range(first, first + 1000))
    """)
    assert out.startswith("0 []"), out
