// The C library's syscall(): some programs and libraries reach a device only
// through it (SYS_openat, SYS_ioctl, SYS_mmap, SYS_close, ...). The calls on
// paths and descriptors of ours go where the C library's wrappers would take
// them; every other number goes straight to the kernel. It is called very
// early and very often (futex waits of threads, from constructors that run
// before anything of ours): nothing here is resolved or allocated before a
// simulated descriptor exists.
#undef _FORTIFY_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "sim-interpose.h"
#include "sim-sys.h"

using namespace simi;

namespace {

/* An open by path: ours, or -2. */
long open_path(long dirfd, const char *path, long flags)
{
    (void)dirfd;  /* our paths are absolute */
    return open_ours(path, (int)flags);
}

long dup_of(long oldfd, long r)
{
    if (r >= 0)
        release(fd_dup((int)oldfd, (int)r));
    return r;
}

}  // namespace

extern "C" {

ZWSIM_EXPORT long syscall(long number, ...)
{
    va_list ap;
    va_start(ap, number);
    long a[6];
    for (long &v : a)
        v = va_arg(ap, long);
    va_end(ap);

    bool ours = false;
    long r = 0;
    switch (number) {
#ifdef SYS_open
    case SYS_open:
        r = open_path(AT_FDCWD, (const char *)a[0], a[1]);
        ours = r != -2;
        break;
#endif
    case SYS_openat:
        r = open_path(a[0], (const char *)a[1], a[2]);
        ours = r != -2;
        break;
    case SYS_ioctl:
        r = dev_ioctl((int)a[0], (unsigned long)a[1], (void *)a[2], &ours);
        break;
#ifdef SYS_mmap
    case SYS_mmap:
        r = (long)dev_mmap((void *)a[0], (size_t)a[1], (int)a[2], (int)a[3], (int)a[4],
                           (off_t)a[5], &ours);
        break;
#endif
#ifdef SYS_mmap2
    case SYS_mmap2:  /* the offset in pages */
        r = (long)dev_mmap((void *)a[0], (size_t)a[1], (int)a[2], (int)a[3], (int)a[4],
                           (off_t)a[5] * 4096, &ours);
        break;
#endif
    case SYS_munmap: {
        int cam, map;
        unsigned epoch;
        if (map_take((void *)a[0], &cam, &epoch, &map)) {
            r = sim_sys(SYS_munmap, a[0], a[1]);
            int err = errno;
            sim_dev_munmapped(cam, epoch, map, (int)r, err);
            errno = err;
            return r;
        }
        break;
    }
    case SYS_read:
        r = dev_read((int)a[0], (void *)a[1], (size_t)a[2], &ours);
        break;
    case SYS_write:
        r = dev_write((int)a[0], (size_t)a[2], &ours);
        break;
    case SYS_close: {
        sim_fd d;
        bool last = false;
        if (fd_find((int)a[0], true, &d, &last)) {
            r = sim_sys(SYS_close, a[0]);
            dev_closed(d, last, (int)r, errno);
            return r;
        }
        break;
    }
    case SYS_dup:
        return dup_of(a[0], sim_sys(SYS_dup, a[0]));
#ifdef SYS_dup2
    case SYS_dup2:
        r = sim_sys(SYS_dup2, a[0], a[1]);
        return a[0] == a[1] ? r : dup_of(a[0], r);
#endif
    case SYS_dup3:
        return dup_of(a[0], sim_sys(SYS_dup3, a[0], a[1], a[2]));
    case SYS_fcntl:
        r = sim_sys(SYS_fcntl, a[0], a[1], a[2]);
        return a[1] == F_DUPFD || a[1] == F_DUPFD_CLOEXEC ? dup_of(a[0], r) : r;
    default:
        break;
    }
    if (ours)
        return r;
    return sim_sys(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

}  // extern "C"
