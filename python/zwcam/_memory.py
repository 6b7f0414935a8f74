"""Frame memory the package owns, so that no array ever points at memory that
the camera library may take away.

The library hands frames out in the device's frame memory, a shared mapping of
the device that closing the camera unmaps. Linux maps the same pages a second
time with ``mremap(address, 0, length, MREMAP_MAYMOVE)``; such a mapping
belongs to a ``Pages`` object here and stays until the last reference to that
object goes, whatever the library does meanwhile. Where no second mapping can
be made (a frame in private memory, as the heap buffers of read() capture; a
device mapping the kernel will not duplicate) the caller copies instead.

When a frame goes back to the ring while arrays still look at it, ``keep()``
puts a private copy of the pages in place of the shared ones in one step
(``mremap`` with ``MREMAP_FIXED`` over them), so those arrays keep the frame
they were given instead of showing the ring's next use of that memory, and
hold nothing of the device any more.
"""
import ctypes
import mmap

PAGE = mmap.PAGESIZE
_PROT_RW = mmap.PROT_READ | mmap.PROT_WRITE
_MAP_PRIVATE_ANON = mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS | mmap.MAP_POPULATE
_MREMAP_MAYMOVE, _MREMAP_FIXED = 1, 2
_MAP_FAILED = ctypes.c_void_p(-1).value

_libc = ctypes.CDLL(None, use_errno=True)
_mmap = _libc.mmap
_mmap.restype = ctypes.c_void_p
_mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                  ctypes.c_long]
# variadic in C (the fifth argument only with MREMAP_FIXED); every argument is
# an integer or a pointer, which the 64-bit Linux calling conventions pass alike
_mremap = _libc.mremap
_mremap.restype = ctypes.c_void_p
_mremap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_size_t, ctypes.c_int,
                    ctypes.c_void_p]
_munmap = _libc.munmap
_munmap.restype = ctypes.c_int
_munmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t]


def _mapped(address):
    return address is not None and address != _MAP_FAILED


class Pages:
    """Whole pages mapped by this package; ``data`` is the address of the
    frame's first byte in them. Unmapped when the object goes."""

    __slots__ = ("address", "length", "data")

    def __init__(self, address, length, data):
        self.address = address
        self.length = length
        self.data = data

    def keep(self):
        """Make the pages private memory holding what they hold now, without
        a moment in which a reader could see anything else. False when the
        system had no memory for the copy: the pages stay shared then."""
        copy = _mmap(None, self.length, _PROT_RW, _MAP_PRIVATE_ANON, -1, 0)
        if not _mapped(copy):
            return False
        ctypes.memmove(copy, self.address, self.length)
        moved = _mremap(copy, self.length, self.length, _MREMAP_MAYMOVE | _MREMAP_FIXED,
                        self.address)
        if not _mapped(moved):
            _munmap(copy, self.length)
            return False
        return True

    def __del__(self):
        if self.address:
            _munmap(self.address, self.length)
            self.address = 0


def shared(address):
    """Whether address lies in a shared mapping, the only kind that can be
    mapped a second time (trying it on private memory costs a line in the
    kernel's log)."""
    try:
        with open("/proc/self/maps") as maps:
            for line in maps:
                span, perms = line.split(None, 2)[:2]
                low, high = span.split("-")
                if int(low, 16) <= address < int(high, 16):
                    return perms[3] == "s"
    except OSError:
        pass
    return False


def duplicate(address, size):
    """The pages holding [address, address + size) of a shared mapping, mapped
    a second time: a Pages, or None where the memory cannot be mapped again."""
    start = address - address % PAGE
    length = -(-(address + size - start) // PAGE) * PAGE
    copy = _mremap(start, 0, length, _MREMAP_MAYMOVE, None)
    if not _mapped(copy):
        return None
    return Pages(copy, length, copy + (address - start))
