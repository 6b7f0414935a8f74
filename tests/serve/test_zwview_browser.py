"""zwview in a real headless Chromium under the simulated camera: the
picture lives, the controls reach the camera, the trigger button lets one
frame through, the snapshot downloads, a bad value is refused, and neither a
second browser nor a client that stops reading holds the first one up."""
import base64
import json
import os
import shutil
import socket
import struct
import tempfile
import time
import urllib.parse
import urllib.request

import pytest

webdriver = pytest.importorskip("selenium.webdriver", reason="python3-selenium not installed")
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import Select  # noqa: E402

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
DRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"
if not (os.access(CHROMIUM, os.X_OK) and os.access(DRIVER, os.X_OK)):
    pytest.skip("chromium and chromium-driver not installed", allow_module_level=True)

FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--window-size=1400,1000"]


@pytest.fixture(scope="module")
def browsers():
    """browsers() -> a new Chromium with a fresh profile; all quit at the end."""
    made = []

    def new():
        profile = tempfile.TemporaryDirectory(prefix="zwview-chromium-")
        opts = webdriver.ChromeOptions()
        opts.binary_location = CHROMIUM
        for f in FLAGS + ["--user-data-dir=" + profile.name]:
            opts.add_argument(f)
        d = webdriver.Chrome(service=Service(DRIVER), options=opts)
        d.set_page_load_timeout(30)
        made.append((d, profile))
        return d

    yield new
    for d, profile in made:
        d.quit()
        profile.cleanup()


def until(what, check, timeout=20, step=0.1):
    deadline = time.monotonic() + timeout
    while True:
        got = check()
        if got:
            return got
        assert time.monotonic() < deadline, "waited %d s for %s" % (timeout, what)
        time.sleep(step)


def state(s):
    with urllib.request.urlopen(s.url + "api/cam/0/state", timeout=10) as r:
        return json.loads(r.read())


def open_page(d, s):
    d.get(s.url)
    until("the live picture", lambda: d.execute_script(
        "const i = document.getElementById('picture'); return i.complete && i.naturalWidth;") == 1280)


def corner(d):
    """The picture's top left corner, where the camera stamps each frame's
    number, as the browser shows it at full size."""
    r = d.execute_script(
        "const b = document.getElementById('picture').getBoundingClientRect();"
        "return [b.left + scrollX, b.top + scrollY];")
    shot = d.execute_cdp_cmd("Page.captureScreenshot", {
        "format": "png", "clip": {"x": r[0], "y": r[1], "width": 32, "height": 16, "scale": 1}})
    return base64.b64decode(shot["data"])


def picture_changes(d):
    first = corner(d)
    return until("a new frame in the picture", lambda: corner(d) != first, timeout=10, step=0.2)


def full_size(d):
    d.find_element(By.ID, "frame").click()
    until("the picture at full size", lambda: d.execute_script(
        "return document.getElementById('picture').getBoundingClientRect().width") == 1280)


def stalled_viewer(s):
    """A client that asks for the live picture and then never reads."""
    u = urllib.parse.urlsplit(s.url)
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.connect((u.hostname, u.port))
    sock.sendall(b"GET /api/cam/0/stream.mjpg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    return sock


def test_picture_lives_beside_a_second_browser_and_a_stalled_client(serve, browsers):
    s = serve("zwview", ["--listen", "127.0.0.1:0"])
    first = browsers()
    open_page(first, s)
    # the camera's samples as they are: the demosaic's border copies would
    # cover the stamp in colour
    Select(first.find_element(By.ID, "view-colour")).select_by_value("off")
    until("the grey picture", lambda: state(s)["view"]["colour"] is False)
    full_size(first)
    picture_changes(first)

    second = browsers()
    open_page(second, s)
    stalled = stalled_viewer(s)
    try:
        until("three viewers", lambda: state(s)["viewers"] == 3)
        until("frames dropped for the stalled client", lambda: state(s)["viewer_dropped"] > 0)
        before = state(s)["frames"]
        picture_changes(first)
        picture_changes(second)
        assert state(s)["frames"] > before
    finally:
        stalled.close()


def test_exposure_slider_reaches_the_camera(serve, browsers):
    s = serve("zwview", ["--listen", "127.0.0.1:0"])
    d = browsers()
    open_page(d, s)
    d.find_element(By.ID, "ctl-exposure").send_keys(Keys.ARROW_RIGHT)
    line = until("the exposure in the journal", lambda: s.journal("zw_ioctl_AECControl"))[-1]
    shown = until("the exposure read back", lambda: d.find_element(By.ID, "val-exposure")
                  .get_attribute("value"))
    number, unit = float(shown.rstrip("mus")), shown.lstrip("0123456789.")
    us = round(number * {"us": 1, "ms": 1000, "s": 1000000}[unit])
    sent = dict(f.split("=") for f in line.split()[2:4])
    assert int(sent["value"]) * (1, 1000, 1000000)[int(sent["unit"])] == us, (line, shown)
    assert line.endswith("-> 0")


def test_trigger_button_lets_one_frame_through(serve, browsers):
    s = serve("zwview", ["--listen", "127.0.0.1:0"])
    d = browsers()
    open_page(d, s)
    Select(d.find_element(By.ID, "ctl-trigger")).select_by_value("soft")
    until("trigger mode", lambda: s.journal("zw_ioctl_SetSnapMode value=1 -> 0"))

    def settled():
        a = state(s)["frames"]
        time.sleep(0.6)
        return a if state(s)["frames"] == a else None

    frames = until("the frames to stop", settled)
    d.find_element(By.ID, "trigger").click()
    until("the triggered frame", lambda: state(s)["frames"] > frames)
    time.sleep(1)
    assert state(s)["frames"] == frames + 1
    assert len(s.journal("zw_ioctl_SoftTriggerSnap value=1 -> 0")) == 1


def test_snapshot_downloads_the_full_frame_as_png(serve, browsers):
    s = serve("zwview", ["--listen", "127.0.0.1:0"])
    d = browsers()
    with tempfile.TemporaryDirectory(prefix="zwview-download-") as folder:
        d.execute_cdp_cmd("Browser.setDownloadBehavior",
                          {"behavior": "allow", "downloadPath": folder})
        open_page(d, s)
        d.find_element(By.ID, "snap-png").click()
        name = until("the download", lambda: [n for n in os.listdir(folder) if n.endswith(".png")])[0]
        assert name.startswith("cam0-")
        with open(os.path.join(folder, name), "rb") as f:
            png = f.read()
    assert png[:8] == b"\x89PNG\r\n\x1a\n" and png[12:16] == b"IHDR"
    assert struct.unpack(">IIBB", png[16:26]) == (1280, 1024, 8, 2)


def test_a_bad_value_gets_the_error_and_reaches_no_camera(serve, browsers):
    s = serve("zwview", ["--listen", "127.0.0.1:0"])
    d = browsers()
    open_page(d, s)
    box = d.find_element(By.ID, "val-gain")
    box.clear()
    box.send_keys("64", Keys.ENTER)
    status = d.find_element(By.ID, "status")
    until("the error on the page", lambda: status.get_attribute("class") == "error")
    assert status.text == "gain=64: gain takes 0 to 63, not 64."
    # the same from the page's own script: 400 with the reason in JSON
    answer = d.execute_async_script(
        "const done = arguments[0];"
        "fetch('/api/cam/0/control?name=gain&value=64', {method: 'POST',"
        " headers: {'X-Zwview-Token': ''}})"
        ".then(r => r.json().then(j => done([r.status, j.error])));")
    assert answer == [400, "gain=64: gain takes 0 to 63, not 64."]
    assert s.journal("AGCControl") == []
