"""Per-frame overhead of zwcam's grab() against the same loop in C, measured
in one run on the simulated camera (64 x 32 grey frames, 4 buffers); and the
same loop keeping each frame's array past its release, which copies it.
Run under the launcher: zwcamsim -- python3 grab_bench.py GRAB_LOOP [N]."""
import statistics
import subprocess
import sys
import time

import zwcam


def python_loop(n, keep=False):
    runs = []
    with zwcam.Camera(0) as cam:
        cam.window = (0, 0, 64, 32)
        cam.start(buffers=4)
        for _ in range(5):
            t0 = time.perf_counter_ns()
            for _ in range(n):
                with cam.grab(timeout=1.0) as frame:
                    if keep:
                        kept = frame.array  # noqa: F841 (outlives the frame)
            runs.append((time.perf_counter_ns() - t0) / n)
        cam.stop()
    return sorted(runs)


def main():
    loop, n = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    c_med, c_lo, c_hi = map(float, subprocess.run([loop, str(n)], check=True, capture_output=True,
                                                  text=True).stdout.split())
    py = python_loop(n)
    kept = python_loop(n, keep=True)
    print("C loop       %8.0f ns/frame (min %.0f, max %.0f)" % (c_med, c_lo, c_hi))
    print("Python grab  %8.0f ns/frame (min %.0f, max %.0f)" % (statistics.median(py), py[0], py[-1]))
    print("overhead     %8.0f ns/frame, ratio %.2f" % (statistics.median(py) - c_med,
                                                      statistics.median(py) / c_med))
    print("array kept   %8.0f ns/frame (min %.0f, max %.0f), ratio %.2f to Python grab"
          % (statistics.median(kept), kept[0], kept[-1],
             statistics.median(kept) / statistics.median(py)))


if __name__ == "__main__":
    main()
