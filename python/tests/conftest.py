"""Fixtures: the simulated camera (preloaded by the zwcamsim launcher that
runs pytest) steered through its own calls, and its request journal."""
import ctypes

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
