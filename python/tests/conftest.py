"""Fixtures: the simulated camera (preloaded by the zwcamsim launcher that
runs pytest) steered through its own calls, and its request journal; and
Python children of their own for what could crash the interpreter."""
import ctypes
import signal
import subprocess
import sys
import textwrap

import pytest

_sim = ctypes.CDLL(None)
_sim.zwsim_configure.argtypes = [ctypes.c_char_p]
_sim.zwsim_journal_take.restype = ctypes.c_void_p
_libc = ctypes.CDLL(None)


class Sim:
    def configure(self, options=""):
        assert _sim.zwsim_configure(options.encode()) == 0, options

    def journal(self):
        """Lines recorded since the last call, without the 'cam0 ' prefix."""
        ptr = _sim.zwsim_journal_take()
        text = ctypes.string_at(ptr).decode() if ptr else ""
        _libc.free(ctypes.c_void_p(ptr))
        return [line[5:] if line.startswith("cam0 ") else line for line in text.splitlines()]


@pytest.fixture
def sim():
    s = Sim()
    s.configure()
    s.journal()
    yield s
    s.configure()


# what every child starts with: the package, and the simulated camera it
# inherits from the launcher steered as the fixture above steers it
_CHILD_PRELUDE = """\
import ctypes, random, sys, threading, time
import numpy as np
import zwcam
_sim = ctypes.CDLL(None)
_sim.zwsim_configure.argtypes = [ctypes.c_char_p]
def configure(options=""):
    assert _sim.zwsim_configure(options.encode()) == 0, options
def stamp(array):
    # the simulated camera writes each frame's sequence number over its first 4 bytes
    return int.from_bytes(array.reshape(-1)[:4].tobytes(), "little")
"""


def run_child(code, timeout=120):
    """Run code in a Python process of its own, so that a crash fails the test
    instead of ending the run: its standard output, once it exited with 0."""
    proc = subprocess.run([sys.executable, "-c", _CHILD_PRELUDE + textwrap.dedent(code)],
                          capture_output=True, text=True, timeout=timeout)
    if proc.returncode < 0:
        ending = "was killed by %s" % signal.Signals(-proc.returncode).name
    else:
        ending = "exited with %d" % proc.returncode
    assert proc.returncode == 0, "the child %s\n%s%s" % (ending, proc.stdout, proc.stderr)
    return proc.stdout


@pytest.fixture
def child():
    return run_child
