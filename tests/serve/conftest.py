"""Fixtures of the serving tools' tests: a tool run under the simulated
camera on a free loopback port, its address, its request journal, and a
clean end (exit status 0, no sanitizer report)."""
import os
import select
import signal
import subprocess
import tempfile
import time

import pytest

BIN = os.environ.get("ZW_BIN_DIR", "")
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:")


class Served:
    """A serving tool under the simulator. `urls` are the addresses it
    printed, one a line, before it served."""

    def __init__(self, tool, args, sim="fps=15", wait=20):
        self.folder = tempfile.TemporaryDirectory(prefix="zwserve-")
        self.journal_path = os.path.join(self.folder.name, "journal.txt")
        self.err_path = os.path.join(self.folder.name, "stderr.txt")
        self.err = open(self.err_path, "wb")
        cmd = [os.path.join(BIN, "zwcamsim"), *sim.split(), "journal=" + self.journal_path,
               "--", os.path.join(BIN, tool), *args]
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=self.err)
        self.urls = []
        self.stopped = False
        self._read_urls(wait)

    def _read_urls(self, wait):
        deadline = time.monotonic() + wait
        out = b""
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.proc.stdout], [], [], 0.2)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 4096)
                if not chunk:
                    break
                out += chunk
                lines = out.decode().splitlines()
                if out.endswith(b"\n") and lines:
                    self.urls = [line.split()[1] for line in lines]
                    return
            elif self.proc.poll() is not None:
                break
        err = self.stderr()
        self.stop(expect=None)
        pytest.fail("the tool printed no address: " + err)

    @property
    def url(self):
        return self.urls[0]

    def journal(self, what=""):
        """The journal's lines holding `what`."""
        try:
            with open(self.journal_path) as f:
                return [line.rstrip("\n") for line in f if what in line]
        except FileNotFoundError:
            return []

    def journal_lines_of(self, names):
        """The journal's lines of any of these requests."""
        return [line for line in self.journal() if any(n in line for n in names)]

    def wait_journal(self, what, count=1, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            lines = self.journal(what)
            if len(lines) >= count:
                return lines
            time.sleep(0.05)
        return self.journal(what)

    def stderr(self):
        self.err.flush()
        with open(self.err_path, errors="replace") as f:
            return f.read()

    def stop(self, expect=0):
        """Ends the tool with SIGTERM; checks its exit status and that no
        sanitizer spoke. Once only."""
        if self.stopped:
            return
        self.stopped = True
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                pytest.fail("the tool did not end within 30 s of SIGTERM")
        self.proc.stdout.close()
        err = self.stderr()
        self.err.close()
        self.folder.cleanup()
        if expect is not None:
            assert not any(m in err for m in SANITIZER_MARKS), err
            assert self.proc.returncode == expect, err


@pytest.fixture(scope="session", autouse=True)
def gst_registry():
    """A GStreamer registry of this run's own: a shared one may remember the
    build's plugin from another build (a sanitized one cannot be loaded
    without its runtime) and not look at it again."""
    with tempfile.TemporaryDirectory(prefix="zwserve-gst-") as folder:
        os.environ["GST_REGISTRY_1_0"] = os.path.join(folder, "registry.bin")
        yield


@pytest.fixture
def serve():
    """serve(tool, args, sim=...) -> Served; every one is stopped and checked
    at the end of the test."""
    started = []

    def start(tool, args, sim="fps=15"):
        s = Served(tool, args, sim)
        started.append(s)
        return s

    yield start
    for s in started:
        s.stop()
