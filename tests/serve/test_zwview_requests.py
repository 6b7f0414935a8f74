"""zwview against a plain HTTP client: what a request changes reaches the
camera as asked, and every request that is not well formed, not allowed or
out of range is answered with a clear status and reaches no camera."""
import http.client
import os
import subprocess
import json
import socket
import struct
import time
import urllib.parse

import pytest

CHANGES = ("AGCControl", "AECControl", "ADCControl", "SetSnapMode", "SoftTriggerSnap",
           "SetResolution", "SetHBlanking")


def request(url, method, path, headers=None, timeout=10):
    u = urllib.parse.urlsplit(url)
    conn = http.client.HTTPConnection(u.hostname, u.port, timeout=timeout)
    try:
        conn.request(method, path, headers=headers or {})
        r = conn.getresponse()
        return r.status, r.getheader("Content-Type", ""), r.read()
    finally:
        conn.close()


def raw_exchange(url, data, timeout=10):
    """Sends bytes as they are and reads the answer until the server closes;
    a server that closes before it has read everything ends the sending."""
    u = urllib.parse.urlsplit(url)
    got = b""
    with socket.create_connection((u.hostname, u.port), timeout=timeout) as s:
        try:
            s.sendall(data)
            s.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        try:
            while len(got) < 1 << 20:
                chunk = s.recv(65536)
                if not chunk:
                    break
                got += chunk
        except ConnectionResetError:
            pass
    return got


POST = {"X-Zwview-Token": ""}

BAD = [
    # method, path, headers, status, words of the error
    ("POST", "/api/cam/0/control?name=gain&value=64", POST, 400, "gain=64: gain takes 0 to 63, not 64."),
    ("POST", "/api/cam/0/control?name=gain&value=-1", POST, 400, "gain takes 0 to 63, not -1."),
    ("POST", "/api/cam/0/control?name=gain&value=8.5", POST, 400, "gain takes 0 to 63, not 8.5."),
    ("POST", "/api/cam/0/control?name=gain&value=99999999999999999999999", POST, 400, "gain takes 0 to 63"),
    ("POST", "/api/cam/0/control?name=exposure&value=11s", POST, 400, "exposure takes 1 to 10000000us, not 11s."),
    ("POST", "/api/cam/0/control?name=exposure&value=10min", POST, 400, "exposure takes 1 to 10000000us"),
    ("POST", "/api/cam/0/control?name=trigger&value=sometimes", POST, 400, "trigger takes continuous, soft, edge or level, not sometimes."),
    ("POST", "/api/cam/0/control?name=gian&value=8", POST, 400, "unknown control 'gian'"),
    ("POST", "/api/cam/0/control?name=gain", POST, 400, "give name and value"),
    ("POST", "/api/cam/0/control?name=gain&value=1&value=2", POST, 400, "given twice"),
    ("POST", "/api/cam/0/control?name=gain&value=8&file=/etc/passwd", POST, 400, "unknown parameter 'file'"),
    ("POST", "/api/cam/0/control?name=gain&value=" + "9" * 5000, POST, 400, "longer than 256 bytes"),
    ("POST", "/api/cam/0/control?name=gain&value=%00", POST, 400, ""),
    ("POST", "/api/cam/0/view?colour=maybe", POST, 400, "colour takes on or off"),
    ("POST", "/api/cam/0/view?method=../../x", POST, 400, "method takes pattern"),
    ("POST", "/api/cam/0/view", POST, 400, "give colour"),
    ("POST", "/api/cam/1/control?name=gain&value=8", POST, 400, "no camera '1' here; served: 0"),
    ("POST", "/api/cam/-1/trigger", POST, 400, "no camera '-1'"),
    ("POST", "/api/cam/x/trigger", POST, 400, "no camera 'x'"),
    ("POST", "/api/cam/99999999999999999999/trigger", POST, 400, "no camera"),
    ("GET", "/api/cam/0/control?name=gain&value=8", {}, 405, "control takes POST"),
    ("POST", "/api/cam/0/control?name=gain&value=8", {}, 403, "X-Zwview-Token"),
    ("POST", "/api/cam/0/trigger", {}, 403, "X-Zwview-Token"),
    ("POST", "/api/cam/0/trigger", {"Host": "camera.example:80", **POST}, 403, "loopback"),
    ("GET", "/api/cam/0/state", {"Host": "attacker.example"}, 403, "loopback"),
    ("GET", "/../../../../etc/passwd", {}, 404, "no such page"),
    ("GET", "/api/cam/0/../../../../etc/passwd", {}, 404, ""),
    ("GET", "/%2e%2e/%2e%2e/etc/passwd", {}, 404, ""),
    ("GET", "/api/cam/0/snapshot.png/../../../../etc/passwd", {}, 404, ""),
    ("GET", "/etc/passwd", {}, 404, "no such page"),
    ("GET", "/api/cam/0/nothing", {}, 404, "no such request"),
    ("GET", "/api/cam/0/state?%zz=1", {}, 400, ""),
]


def test_bad_requests_get_a_clear_status_and_reach_no_camera(serve):
    s = serve("zwview", ["--listen", "127.0.0.1:0"])
    for method, path, headers, status, words in BAD:
        got, ctype, body = request(s.url, method, path, headers)
        assert got == status, (method, path, got, body[:200])
        assert b"root:" not in body, path
        if ctype.startswith("application/json"):
            assert words in json.loads(body)["error"], (path, body)
        else:
            assert words == "", (path, ctype, body[:200])
    # a request line that is no request, and headers far too large
    assert raw_exchange(s.url, b"GARBAGE\r\n\r\n").split(b" ")[1] == b"400"
    huge = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + b"a" * (1 << 20) + b"\r\n\r\n"
    answer = raw_exchange(s.url, huge)
    assert answer == b"" or answer.split(b" ")[1] in (b"400", b"413", b"431"), answer[:100]
    assert s.journal_lines_of(CHANGES) == []
    # and it still serves
    assert request(s.url, "GET", "/api/cameras")[0] == 200


def test_changes_reach_the_camera_and_read_back(serve):
    s = serve("zwview", ["--listen", "127.0.0.1:0"])
    cases = [
        ("gain", "8", "zw_ioctl_AGCControl ctrl=2 value=8 -> 0", "8"),
        ("exposure", "2.5ms", "zw_ioctl_AECControl unit=0 value=2500 -> 0", "2500us"),
        ("exposure", "20ms", "zw_ioctl_AECControl unit=0 value=20000 -> 0", "20000us"),
        ("trigger", "continuous", "zw_ioctl_SetSnapMode value=0 -> 0", "continuous"),
        ("black-level-blue", "255", "zw_ioctl_ADCControl ctrl=19 active=0 value=255 level=0 -> 0", "255"),
        ("vblank", "4095", "zw_ioctl_SetVBlanking value=4095 -> 0", "4095"),
    ]
    for name, value, line, back in cases:
        status, _, body = request(s.url, "POST", f"/api/cam/0/control?name={name}&value={value}", POST)
        assert status == 200, body
        assert json.loads(body)["value"] == back
        assert s.journal(line)[-1:] == ["cam0 " + line]
    controls = state(s)["controls"]
    assert controls["gain"] == "8"
    assert controls["exposure"] == "20000us"
    assert controls["hblank"] is None  # never set: the camera API reads nothing back
    assert request(s.url, "POST", "/api/cam/0/trigger", POST)[0] == 200
    assert s.journal("zw_ioctl_SoftTriggerSnap value=1 -> 0")


def test_a_token_is_asked_of_every_change_and_of_nothing_else(serve):
    s = serve("zwview", ["--listen", "127.0.0.1:0", "--token", "s3cret-token"])
    assert s.url.endswith("/?token=s3cret-token")
    for headers in ({}, {"X-Zwview-Token": ""}, {"X-Zwview-Token": "s3cret-tokeN"},
                    {"X-Zwview-Token": "s3cret-token-and-more"}):
        status, _, body = request(s.url, "POST", "/api/cam/0/control?name=gain&value=8", headers)
        assert status == 403 and b"token" in body, (headers, body)
    assert s.journal("AGCControl") == []
    assert request(s.url, "GET", "/api/cam/0/state")[0] == 200
    ok = request(s.url, "POST", "/api/cam/0/control?name=gain&value=8", {"X-Zwview-Token": "s3cret-token"})
    assert ok[0] == 200, ok
    assert s.wait_journal("AGCControl ctrl=2 value=8")


def state(s):
    status, _, body = request(s.url, "GET", "/api/cam/0/state")
    assert status == 200, body
    return json.loads(body)


def wait_frames(s, count, timeout=20):
    deadline = time.monotonic() + timeout
    while state(s)["frames"] < count:
        assert time.monotonic() < deadline, f"fewer than {count} frames in {timeout} s"
        time.sleep(0.05)


def png_size(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    return width, height, depth, colour


def test_snapshots_are_the_full_frame(serve):
    s = serve("zwview", ["--listen", "127.0.0.1:0"])
    wait_frames(s, 2)
    status, ctype, pgm = request(s.url, "GET", "/api/cam/0/snapshot.pgm")
    assert status == 200 and ctype == "image/x-portable-graymap"
    head = b"P5\n1280 1024\n255\n"
    assert pgm.startswith(head) and len(pgm) == len(head) + 1280 * 1024
    seq = struct.unpack("<I", pgm[len(head):len(head) + 4])[0]
    assert seq >= 1 and s.journal(f"seq={seq} ")  # a frame the camera delivered
    status, ctype, png = request(s.url, "GET", "/api/cam/0/snapshot.png")
    assert status == 200 and ctype == "image/png"
    assert png_size(png) == (1280, 1024, 8, 2)  # colour
    request(s.url, "POST", "/api/cam/0/view?colour=off", POST)
    assert png_size(request(s.url, "GET", "/api/cam/0/snapshot.png")[2]) == (1280, 1024, 8, 0)


def test_usage_errors_say_what_to_do(serve):
    zwview = os.path.join(os.environ["ZW_BIN_DIR"], "zwview")
    for args, words in [
        (["-d", "16"], "give a camera number from 0 to 15"),
        (["-d", "0", "-d", "0"], "given twice"),
        (["--listen", "127.0.0.1"], "give ADDR:PORT"),
        (["--listen", "127.0.0.1:70000"], "give ADDR:PORT"),
        (["--listen", "example.com:80"], "give a numeric address"),
        (["--token", "short"], "give 8 to 128 letters"),
        (["--token", "bad token with blanks"], "give 8 to 128 letters"),
        (["--layout", "XY"], "give GB, GR, BG or RG"),
        (["extra"], "takes no arguments"),
        (["--bogus"], "unknown option --bogus; see zwview --help"),
        (["--token"], "--token needs a value; see zwview --help"),
    ]:
        r = subprocess.run([zwview, *args], capture_output=True, text=True, timeout=30)
        assert r.returncode == 2 and words in r.stderr, (args, r.stderr)
    r = subprocess.run([zwview, "--token", "ok-token-1", "--help"], capture_output=True,
                       text=True, timeout=30)
    assert (r.returncode, r.stderr) == (0, "") and r.stdout.startswith("usage: zwview")
