// The interposer's calls on the device node by name and on descriptors made
// from ours: the stat family and access see /dev/video<N> as the character
// device the model describes; fopen opens it as open does; dup, dup2, dup3
// and fcntl's F_DUPFD make descriptors of the same open file. Everything else
// passes on to the next definition.
#undef _FORTIFY_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "sim-interpose.h"
#include "sim-sys.h"

using namespace simi;

namespace {

template <class S> void fill_stat(S *st, const sim_node &n)
{
    memset(st, 0, sizeof *st);
    st->st_dev = makedev(n.dev_major, n.dev_minor);
    st->st_ino = n.ino;
    st->st_mode = n.mode;
    st->st_nlink = 1;
    st->st_uid = n.uid;
    st->st_gid = n.gid;
    st->st_rdev = makedev(n.major, n.minor);
    st->st_blksize = 4096;
}

void fill_stat(struct statx *st, const sim_node &n)
{
    memset(st, 0, sizeof *st);
    st->stx_mask = STATX_BASIC_STATS;
    st->stx_blksize = 4096;
    st->stx_nlink = 1;
    st->stx_uid = n.uid;
    st->stx_gid = n.gid;
    st->stx_mode = (uint16_t)n.mode;
    st->stx_ino = n.ino;
    st->stx_rdev_major = n.major;
    st->stx_rdev_minor = n.minor;
    st->stx_dev_major = n.dev_major;
    st->stx_dev_minor = n.dev_minor;
}

/* The camera a stat-family call is about: by path (an absolute device path
 * of ours), or by descriptor (an empty path with AT_EMPTY_PATH, or fstat).
 * *by_fd tells the open descriptor apart, which has its node whatever the
 * configuration says now. -1: not ours. */
int cam_of(int dirfd, const char *path, int flags, bool *by_fd)
{
    *by_fd = false;
    int cam = sim_video_number(path);
    if (cam >= 0)
        return cam;
    sim_fd d;
    if (path && path[0] == '\0' && (flags & AT_EMPTY_PATH) && fd_find(dirfd, false, &d)) {
        *by_fd = true;
        return d.cam;
    }
    return -1;
}

template <class S> int stat_node(int cam, bool by_fd, S *st)
{
    sim_node n;
    int r = sim_dev_node(cam, &n);
    if (r != 0 && !by_fd) {
        errno = -r;
        return -1;
    }
    fill_stat(st, n);
    return 0;
}

int fd_cam(int fd)
{
    sim_fd d;
    return fd_find(fd, false, &d) ? d.cam : -1;
}

/* The access flags fopen's mode stands for, or -1 for a mode it refuses. */
int fopen_flags(const char *mode)
{
    static const int first[3] = {O_RDONLY, O_WRONLY | O_CREAT | O_TRUNC,
                                 O_WRONLY | O_CREAT | O_APPEND};
    const char *kinds = "rwa";
    const char *k = mode[0] ? strchr(kinds, mode[0]) : NULL;
    if (!k)
        return -1;
    int flags = first[k - kinds];
    for (const char *m = mode + 1; *m; m++) {
        if (*m == '+')
            flags = (flags & ~O_ACCMODE) | O_RDWR;
        else if (*m == 'e')
            flags |= O_CLOEXEC;
        else if (*m == 'x')
            flags |= O_EXCL;
    }
    return flags;
}

/* A stream on the device calls the interposed read, write and close, as a
 * stream on a driver reaches the driver; the device cannot seek. */
ssize_t stream_read(void *cookie, char *buf, size_t n) { return read((int)(intptr_t)cookie, buf, n); }
ssize_t stream_write(void *cookie, const char *buf, size_t n)
{
    ssize_t r = write((int)(intptr_t)cookie, buf, n);
    return r < 0 ? 0 : r;  /* a cookie writer tells failure by writing nothing */
}
int stream_close(void *cookie) { return close((int)(intptr_t)cookie); }

FILE *open_stream(const char *path, const char *mode, void **slot, const char *name)
{
    const char *file;
    if (sysfs_path(path, &file) >= 0) {
        /* a file of the simulated sysfs node: a plain stream on its text */
        int flags = fopen_flags(mode);
        int fd = flags < 0 ? -1 : open_ours(path, flags);
        if (flags < 0)
            errno = EINVAL;
        FILE *f = fd >= 0 ? fdopen(fd, mode) : NULL;
        if (fd >= 0 && !f)
            sim_syscall(SYS_close, fd);
        return f;
    }
    int cam = sim_video_number(path);
    if (cam < 0) {
        typedef FILE *(*fn)(const char *, const char *);
        fn next = (fn)next_fn(slot, name);
        if (!next)
            errno = ENOSYS;
        return next ? next(path, mode) : NULL;
    }
    int flags = fopen_flags(mode);
    if (flags < 0) {
        errno = EINVAL;
        return NULL;
    }
    int fd = sim_open(cam, flags);
    if (fd < 0)
        return NULL;
    cookie_io_functions_t io = {stream_read, stream_write, NULL, stream_close};
    FILE *f = fopencookie((void *)(intptr_t)fd, mode, io);
    if (!f) {
        int err = errno;
        close(fd);
        errno = err;
        return NULL;
    }
    fd_set_stream(fd, f);
    return f;
}

}  // namespace

/* the next definition, or ENOSYS while the next one is being looked up */
#define PASS(name, ...)                            \
    do {                                           \
        typedef decltype(&::name) name##_fn;       \
        NEXT(name##_fn, name);                     \
        if (!next_##name) {                        \
            errno = ENOSYS;                        \
            return -1;                             \
        }                                          \
        return next_##name(__VA_ARGS__);           \
    } while (0)

extern "C" {

/* stat, lstat (the node is no symbolic link: it sees what stat sees) and
 * fstatat, on a record of type S */
#define STAT_PATH(name, S)                                         \
    ZWSIM_EXPORT int name(const char *path, S *st) noexcept        \
    {                                                              \
        bool by_fd;                                                \
        int cam = cam_of(AT_FDCWD, path, 0, &by_fd);               \
        if (cam >= 0)                                              \
            return stat_node(cam, by_fd, st);                      \
        PASS(name, path, st);                                      \
    }
#define STAT_FD(name, S)                                           \
    ZWSIM_EXPORT int name(int fd, S *st) noexcept                  \
    {                                                              \
        int cam = fd_cam(fd);                                      \
        if (cam >= 0)                                              \
            return stat_node(cam, true, st);                       \
        PASS(name, fd, st);                                        \
    }
#define STAT_AT(name, S)                                                       \
    ZWSIM_EXPORT int name(int dirfd, const char *path, S *st, int flags) noexcept \
    {                                                                          \
        bool by_fd;                                                            \
        int cam = cam_of(dirfd, path, flags, &by_fd);                          \
        if (cam >= 0)                                                          \
            return stat_node(cam, by_fd, st);                                  \
        PASS(name, dirfd, path, st, flags);                                    \
    }

STAT_PATH(stat, struct stat)
STAT_PATH(stat64, struct stat64)
STAT_PATH(lstat, struct stat)
STAT_PATH(lstat64, struct stat64)
STAT_FD(fstat, struct stat)
STAT_FD(fstat64, struct stat64)
STAT_AT(fstatat, struct stat)
STAT_AT(fstatat64, struct stat64)

ZWSIM_EXPORT int statx(int dirfd, const char *path, int flags, unsigned mask,
                       struct statx *st) noexcept
{
    bool by_fd;
    int cam = cam_of(dirfd, path, flags, &by_fd);
    if (cam >= 0)
        return stat_node(cam, by_fd, st);
    PASS(statx, dirfd, path, flags,
         mask, st);
}

ZWSIM_EXPORT int access(const char *path, int mode) noexcept
{
    int cam = sim_video_number(path);
    if (cam >= 0) {
        int r = sim_dev_access(cam, mode);
        errno = r ? -r : errno;
        return r ? -1 : 0;
    }
    PASS(access, path, mode);
}

ZWSIM_EXPORT int faccessat(int dirfd, const char *path, int mode, int flags) noexcept
{
    int cam = sim_video_number(path);
    if (cam >= 0) {
        int r = sim_dev_access(cam, mode);
        errno = r ? -r : errno;
        return r ? -1 : 0;
    }
    PASS(faccessat, dirfd, path, mode, flags);
}

ZWSIM_EXPORT FILE *fopen(const char *path, const char *mode)
{
    static void *slot;
    return open_stream(path, mode, &slot, "fopen");
}

ZWSIM_EXPORT FILE *fopen64(const char *path, const char *mode)
{
    static void *slot;
    return open_stream(path, mode, &slot, "fopen64");
}

/* a stream on the device answers with its descriptor */
ZWSIM_EXPORT int fileno(FILE *stream) noexcept
{
    int fd = fd_of_stream(stream);
    if (fd >= 0)
        return fd;
    PASS(fileno, stream);
}

ZWSIM_EXPORT int fileno_unlocked(FILE *stream) noexcept
{
    int fd = fd_of_stream(stream);
    if (fd >= 0)
        return fd;
    PASS(fileno_unlocked, stream);
}

ZWSIM_EXPORT int dup(int fd) noexcept
{
    typedef int (*fn)(int);
    NEXT(fn, dup);
    int r = next_dup ? next_dup(fd) : (int)sim_syscall(SYS_dup, fd);
    if (r >= 0)
        release(fd_dup(fd, r));
    return r;
}

ZWSIM_EXPORT int dup2(int fd, int to) noexcept
{
    typedef int (*fn)(int, int);
    NEXT(fn, dup2);
    int r = next_dup2 ? next_dup2(fd, to) : (int)sim_syscall(SYS_dup3, fd, to, 0);
    if (r >= 0 && fd != to)
        release(fd_dup(fd, r));
    return r;
}

ZWSIM_EXPORT int dup3(int fd, int to, int flags) noexcept
{
    typedef int (*fn)(int, int, int);
    NEXT(fn, dup3);
    int r = next_dup3 ? next_dup3(fd, to, flags) : (int)sim_syscall(SYS_dup3, fd, to, flags);
    if (r >= 0)
        release(fd_dup(fd, r));
    return r;
}

}  // extern "C"

namespace {

/* fcntl and fcntl64: the argument is passed on as the C library takes it,
 * and a new descriptor from F_DUPFD joins the open file */
int route_fcntl(void **slot, const char *name, int fd, int cmd, void *arg)
{
    typedef int (*fn)(int, int, ...);
    fn next = (fn)next_fn(slot, name);
    int r = next ? next(fd, cmd, arg) : (int)sim_syscall(SYS_fcntl, fd, cmd, arg);
    if (r >= 0 && (cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC))
        release(fd_dup(fd, r));
    return r;
}

}  // namespace

#define FCNTL_ARG(cmd)             \
    va_list ap;                    \
    va_start(ap, cmd);             \
    void *arg = va_arg(ap, void *); \
    va_end(ap)

extern "C" {

ZWSIM_EXPORT int fcntl(int fd, int cmd, ...)
{
    FCNTL_ARG(cmd);
    static void *slot;
    return route_fcntl(&slot, "fcntl", fd, cmd, arg);
}

ZWSIM_EXPORT int fcntl64(int fd, int cmd, ...)
{
    FCNTL_ARG(cmd);
    static void *slot;
    return route_fcntl(&slot, "fcntl64", fd, cmd, arg);
}

}  // extern "C"
