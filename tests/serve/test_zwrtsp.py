"""zwrtsp on a loopback port under the simulated camera: RTSP clients get
decodable frames, two at once share one capture, and the server ends
cleanly, letting go of its port."""
import os
import shutil
import socket
import subprocess
import time
import urllib.parse

import pytest

GST_LAUNCH = shutil.which("gst-launch-1.0")
if GST_LAUNCH is None:
    pytest.skip("gstreamer1.0-tools not installed", allow_module_level=True)


def client(url, frames):
    """gst-launch-1.0 receiving `frames` decoded frames, then ending."""
    return subprocess.Popen(
        [GST_LAUNCH, "rtspsrc", "location=" + url, "protocols=tcp", "!", "decodebin", "!",
         "video/x-raw", "!", "fakesink", "num-buffers=%d" % frames, "sync=false"],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def finish(proc, timeout=60):
    try:
        out, _ = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, _ = proc.communicate()
        pytest.fail("the RTSP client did not get its frames in %d s: %s" % (timeout, out))
    return proc.returncode, out.decode(errors="replace")


def got_all(result):
    """The client ended after its frames (end of stream) with no error before
    that. A failure of its teardown once the frames are in (the server busy
    under a sanitizer closing the connection first) does not count."""
    code, out = result
    eos = out.find("Got EOS from element")
    error = out.find("ERROR")
    return eos >= 0 and (error < 0 or error > eos), out


def codecs():
    have_h264 = subprocess.run(["gst-inspect-1.0", "x264enc"], capture_output=True).returncode == 0
    return ["mjpeg", "h264"] if have_h264 else ["mjpeg"]


@pytest.mark.parametrize("codec", codecs())
def test_two_clients_share_one_capture_and_the_server_ends_cleanly(serve, codec):
    s = serve("zwrtsp", ["--port", "0", "--codec", codec])
    assert s.urls == [s.url] and s.url.endswith("/cam0")
    first = client(s.url, 60)
    until_streaming = time.monotonic() + 30
    while not s.journal("VIDIOCSYNC"):
        assert time.monotonic() < until_streaming and first.poll() is None, finish(first)
        time.sleep(0.05)
    second = client(s.url, 10)
    ok, out = got_all(finish(second))
    assert ok, out
    assert first.poll() is None, "the first client ended before the second was done"
    ok, out = got_all(finish(first))
    assert ok, out
    # one capture for both: the stream was switched on once
    assert len(s.journal("VIDIOCCAPTURE on=1")) == 1

    port = urllib.parse.urlsplit(s.url).port
    s.stop()
    with socket.socket() as sock:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind(("127.0.0.1", port))  # free again


def test_refusals_say_what_to_do(serve):
    zwrtsp = os.path.join(os.environ["ZW_BIN_DIR"], "zwrtsp")
    zwcamsim = os.path.join(os.environ["ZW_BIN_DIR"], "zwcamsim")
    for args, status, words in [
        (["--codec", "vp9"], 2, "give h264, mjpeg"),
        (["--port", "65536"], 2, "give a port from 0 to 65535"),
        (["--address", "example.com"], 2, "give a numeric address"),
        (["-d", "3"], 1, "camera 3: cannot open /dev/video3"),
        (["-x"], 2, "unknown option -x; see zwrtsp --help"),
        (["--port"], 2, "--port needs a value; see zwrtsp --help"),
    ]:
        r = subprocess.run([zwcamsim, "--", zwrtsp, *args], capture_output=True, text=True,
                           timeout=60)
        assert r.returncode == status and words in r.stderr, (args, r.stderr)
