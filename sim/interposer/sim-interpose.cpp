// The interposer: the C library's device calls, taken over for the simulated
// cameras' descriptors and mappings and passed on for everything else. It
// keeps only the tables of simulated descriptors and mappings; every answer
// comes from the model. The calls on the device node by name, and on
// descriptors made from ours, are in sim-interpose-node.cpp.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "sim-interpose.h"
#include "sim-v4l1.h"
#include "sim-v4l2.h"
#include "sim-sys.h"

namespace simi {

namespace {
// Size of each table. When no descriptor slot is free, sim_open undoes the open and fails with
// EMFILE.
const int k_slots = 256;

struct fd_entry {
    // Kept as the descriptor plus one, so a zero-filled static table starts out all free and
    // descriptor 0 still has a value of its own, 1.
    int fd_plus1;  /* 0: free */
    int cam;
    unsigned epoch;
    // Compared among entries to tell whether a closed descriptor was the last one. The number is
    // counted here and is separate from the model's own below.
    unsigned file;  /* the open file: descriptors made by dup share it */
    unsigned model_file;  /* the model's open file (V4L2 face), 0 none */
    FILE *stream;   /* the stream fopen made on it, if any */
};

struct map_entry {
    uintptr_t addr;  /* 0: free */
    int cam;
    unsigned epoch;
    int map;        /* which memory, as the model said */
};

// Initialised statically, so the lock is usable even by calls made before this library's
// constructors have run.
pthread_mutex_t g_tab = PTHREAD_MUTEX_INITIALIZER;
fd_entry g_fds[k_slots];
map_entry g_maps[k_slots];
// Changed only with the lock held, but read without it, hence the atomic operations.
int g_used;  /* entries in both tables; 0 lets every call pass untouched */
unsigned g_files;  /* open files made so far */

/* The tables are used with every signal held back, so a signal handler that
 * calls close, read or ioctl never finds the lock taken by its own thread. */
struct table_lock {
    sigset_t old;

    // Signals are blocked before the lock is taken. The other way round, a handler could run
    // between the two steps and wait for a lock its own thread holds.
    table_lock()
    {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &old);
        pthread_mutex_lock(&g_tab);
    }
    // The reverse order of the constructor: a signal that was held back is delivered as the mask
    // is restored, and by then its handler can take the lock.
    ~table_lock()
    {
        pthread_mutex_unlock(&g_tab);
        pthread_sigmask(SIG_SETMASK, &old, NULL);
    }
};

// Copies `like` into the first free slot, false when there is none. The caller holds the lock. The
// stream is not copied, since it belongs to the one descriptor fopen made it on and a duplicate
// must not be found through it.
bool fd_add_locked(int fd, fd_entry like)
{
    for (fd_entry &e : g_fds)
        if (!e.fd_plus1) {
            e = like;
            e.fd_plus1 = fd + 1;
            e.stream = NULL;
            __atomic_add_fetch(&g_used, 1, __ATOMIC_RELEASE);
            return true;
        }
    return false;
}

/* a descriptor of a new open file */
bool fd_add(int fd, int cam, unsigned epoch, unsigned model_file)
{
    table_lock held;
    // The lock is already held here, so ++g_files gives each new open file its own number,
    // starting at 1.
    return fd_add_locked(fd, {0, cam, epoch, ++g_files, model_file, NULL});
}

// The caller holds the lock for as long as it uses the returned pointer. fd must not be negative:
// -1 would look for 0 and match a free slot.
fd_entry *fd_slot_locked(int fd)
{
    for (fd_entry &e : g_fds)
        if (e.fd_plus1 == fd + 1)
            return &e;
    return NULL;
}

/* Forget descriptor fd; true when it was the last of its open file. */
bool fd_remove_locked(fd_entry *e)
{
    // The entry is freed before the scan so that it cannot find itself. With descriptors 5 and 7
    // on one open file, removing 5 still finds 7 and gives false; removing 7 afterwards finds
    // nobody and gives true.
    e->fd_plus1 = 0;
    __atomic_sub_fetch(&g_used, 1, __ATOMIC_RELEASE);
    for (const fd_entry &o : g_fds)
        if (o.fd_plus1 && o.file == e->file)
            return false;
    return true;
}

// The quick test in front of the lock: while nothing simulated is open or mapped, calls pass
// without touching the mutex or the signal mask.
bool any_used(void) { return __atomic_load_n(&g_used, __ATOMIC_ACQUIRE) != 0; }

}  // namespace

// Copies the entry out, so the caller works on its own copy after the lock is dropped. With
// `remove`, lookup and removal happen under one lock, so of two threads closing the same
// descriptor only one gets true. *last is written only on a removal; callers set it beforehand.
bool fd_find(int fd, bool remove, sim_fd *out, bool *last)
{
    if (fd < 0 || !any_used())
        return false;
    table_lock held;
    fd_entry *e = fd_slot_locked(fd);
    if (!e)
        return false;
    *out = {e->cam, e->epoch, e->model_file};
    if (remove) {
        bool was_last = fd_remove_locked(e);
        if (last)
            *last = was_last;
    }
    return true;
}

// Follows a duplication the kernel has already done. What newfd stood for before is handed back
// instead of being reported here, so the model is called by release() after the table lock has
// been dropped.
released fd_dup(int oldfd, int newfd)
{
    released gone;
    if (!any_used())
        return gone;
    table_lock held;
    fd_entry *was = fd_slot_locked(newfd);
    // dup2 and dup3 close the target silently, with no call to close(), so this is where an entry
    // left under that number is dropped.
    if (was) {
        gone.cam = was->cam;
        gone.epoch = was->epoch;
        gone.file = was->model_file;
        // Other descriptors still share that open file, so release() must not tell the model it
        // was closed.
        if (!fd_remove_locked(was))
            gone.cam = -1;
    }
    // When oldfd is not ours, newfd just loses its old entry and becomes an ordinary descriptor.
    if (fd_entry *from = fd_slot_locked(oldfd))
        fd_add_locked(newfd, *from);
    return gone;
}

void release(const released &gone)
{
    // A negative cam means there is nothing to report. The zeros stand for a close that succeeded,
    // as an implicit close has no result of its own.
    if (gone.cam >= 0)
        sim_dev_closed(gone.cam, gone.epoch, gone.file, 0, 0);
}

namespace {

// Remembers where a mapping starts, which is all munmap has to recognise it by.
void map_add(void *addr, int cam, unsigned epoch, int map)
{
    table_lock held;
    for (map_entry &m : g_maps)
        if (!m.addr) {
            m = {(uintptr_t)addr, cam, epoch, map};
            __atomic_add_fetch(&g_used, 1, __ATOMIC_RELEASE);
            break;
        }
}

}  // namespace

bool map_take(void *addr, int *cam, unsigned *epoch, int *map)
{
    // A null address is refused first because 0 marks a free slot and would match one.
    if (!addr || __atomic_load_n(&g_used, __ATOMIC_ACQUIRE) == 0)
        return false;
    table_lock held;
    // Only the exact start address matches; an address inside a mapping is not recognised. The
    // entry is removed in the same step, so one mapping is reported to the model once.
    for (map_entry &m : g_maps)
        if (m.addr == (uintptr_t)addr) {
            *cam = m.cam;
            *epoch = m.epoch;
            *map = m.map;
            m.addr = 0;
            __atomic_sub_fetch(&g_used, 1, __ATOMIC_RELEASE);
            return true;
        }
    return false;
}

namespace {

// Per thread, so a lookup in one thread does not push the others onto the direct system calls.
__thread int t_resolving;

}  // namespace

/* While dlsym itself runs, null: the caller then issues the system call
 * directly. */
void *next_fn(void **slot, const char *name)
{
    void *f = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (f || t_resolving)
        return f;
    // dlsym may itself call functions interposed here. The flag makes those nested calls return
    // null from next_fn instead of entering dlsym again without end.
    t_resolving = 1;
    f = dlsym(RTLD_NEXT, name);
    t_resolving = 0;
    // Two threads may both get here and store the same pointer, so no lock is needed. A failed
    // lookup stores null and is tried again on the next call.
    __atomic_store_n(slot, f, __ATOMIC_RELEASE);
    return f;
}

void fd_set_stream(int fd, FILE *stream)
{
    table_lock held;
    if (fd_entry *e = fd_slot_locked(fd))
        e->stream = stream;
}

int fd_of_stream(FILE *stream)
{
    // A null stream has to be refused, since entries without a stream hold NULL and would match
    // it.
    if (!stream || !any_used())
        return -1;
    table_lock held;
    for (const fd_entry &e : g_fds)
        if (e.fd_plus1 && e.stream == stream)
            return e.fd_plus1 - 1;
    return -1;
}

/* A device path of ours: hand it to the model. */
int sim_open(int cam, int flags)
{
    unsigned epoch, file;
    int fd = sim_dev_open(cam, flags, &epoch, &file);
    // The model answers with a descriptor or a negated errno value.
    if (fd < 0) {
        errno = -fd;
        return -1;
    }
    // No free slot: the open is undone on both sides, kernel and model. The close is a direct
    // system call because the descriptor never entered the table, and errno is set last so that
    // neither call can overwrite it.
    if (!fd_add(fd, cam, epoch, file)) {
        sim_syscall(SYS_close, fd);
        sim_dev_closed(cam, epoch, file, 0, 0);
        errno = EMFILE;
        return -1;
    }
    return fd;
}

// Three kinds of answer: a descriptor, -1 with errno set for a path of ours that failed, and -2
// for a path that is not ours. Callers must test for -2 before treating a negative value as an
// error.
int open_ours(const char *path, int flags)
{
    int cam = sim_video_number(path);
    if (cam >= 0)
        return sim_open(cam, flags);
    const char *name;
    cam = sysfs_path(path, &name);
    if (cam < 0)
        return -2;
    /* a sysfs file: its text in memory of its own, read-only */
    char text[256];
    // Asked before the access mode is checked, so a name the model refuses reports the model's
    // error and not EACCES.
    long n = sim_dev_sysfs(cam, name, text, sizeof text);
    if (n < 0) {
        errno = (int)-n;
        return -1;
    }
    if ((flags & O_ACCMODE) != O_RDONLY) {
        errno = EACCES;
        return -1;
    }
    // This descriptor is not entered in the table, so later reads and closes on it go to the
    // kernel as for any ordinary file.
    int fd = (int)sim_syscall(SYS_memfd_create, "zwcamsim-sysfs",
                              (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0);
    if (fd < 0)
        return -1;
    // The write leaves the offset at the end, where a reader would see an empty file, hence the
    // seek back to the start. A short write counts as a failure too.
    if (sim_syscall(SYS_write, fd, text, n) != n || sim_syscall(SYS_lseek, fd, 0L, SEEK_SET) != 0) {
        int err = errno;
        sim_syscall(SYS_close, fd);
        errno = err;
        return -1;
    }
    return fd;
}

int sysfs_path(const char *path, const char **name)
{
    static const char prefix[] = "/sys/dev/char/81:";
    // For "/sys/dev/char/81:3/name" the result is 3 and *name points at "name", inside the
    // caller's string.
    if (!path || strncmp(path, prefix, sizeof prefix - 1) != 0)
        return -1;
    const char *d = path + sizeof prefix - 1;
    size_t n = strspn(d, "0123456789");
    // One or two digits followed by a slash, without a leading zero: "0/" and "12/" pass, "03/"
    // and "123/" do not. The limit also keeps atoi far from overflow.
    if (n == 0 || n > 2 || d[n] != '/' || (d[0] == '0' && n > 1))
        return -1;
    int cam = atoi(d);
    *name = d + n + 1;
    return cam < SIM_MAX_CAMS ? cam : -1;
}

long dev_ioctl(int fd, unsigned long request, void *arg, bool *ours)
{
    sim_fd d;
    *ours = fd_find(fd, false, &d);
    // The 0 means nothing here; callers look at *ours first.
    if (!*ours)
        return 0;
    /* callers may pass a sign-extended int: the code is its low 32 bits */
    long r = sim_api() == SIM_API_V4L2
                 ? sim_v4l2_ioctl(d.cam, d.epoch, d.file, fd, (uint32_t)request, arg)
                 : sim_v4l1_ioctl(d.cam, d.epoch, fd, (uint32_t)request, arg);
    if (r < 0) {
        errno = (int)-r;
        return -1;
    }
    return r;
}

void *dev_mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset, bool *ours)
{
    // An anonymous mapping has no file behind it, so its descriptor is ignored even if the number
    // happens to be one of ours.
    sim_fd d;
    *ours = !(flags & MAP_ANONYMOUS) && fd_find(fd, false, &d);
    if (!*ours)
        return MAP_FAILED;
    int err, map;
    void *p = sim_dev_mmap(d.cam, d.epoch, d.file, fd, addr, length, prot, flags, offset, &err,
                           &map);
    if (!p) {
        errno = err;
        return MAP_FAILED;
    }
    // Recorded so that munmap, which is given only an address, can find the camera again.
    map_add(p, d.cam, d.epoch, map);
    return p;
}

long dev_read(int fd, void *buf, size_t count, bool *ours)
{
    sim_fd d;
    *ours = fd_find(fd, false, &d);
    if (!*ours)
        return 0;
    long r = sim_dev_read(d.cam, d.epoch, d.file, fd, buf, count);
    if (r < 0) {
        errno = (int)-r;
        return -1;
    }
    return r;
}

long dev_write(int fd, size_t count, bool *ours)
{
    sim_fd d;
    *ours = fd_find(fd, false, &d);
    if (!*ours)
        return 0;
    // Writing never succeeds on a simulated descriptor: the model's answer is taken as a negated
    // errno value, and the data is not even passed along.
    errno = (int)-sim_dev_write(d.cam, d.file, fd, count);
    return -1;
}

void dev_closed(const sim_fd &d, bool last, int rc, int err)
{
    // The model hears of a close only when the last descriptor of the open file goes. errno is put
    // back afterwards, since the model's work may have changed it.
    if (last) {
        sim_dev_closed(d.cam, d.epoch, d.file, rc, err);
        errno = err;
    }
}

namespace {

// O_TMPFILE includes the O_DIRECTORY bit, so all its bits are compared; a plain O_DIRECTORY open
// carries no mode, and fetching an absent argument is undefined.
bool wants_mode(int flags) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE; }

/* the four shapes of the open family */
enum open_kind { OPEN_PLAIN, OPEN_AT, OPEN_CHECKED, OPEN_AT_CHECKED };
// The variadic and the fixed forms are kept apart so that each function is called through its real
// type.
typedef int (*open_fn)(const char *, int, ...);
typedef int (*openat_fn)(int, const char *, int, ...);
typedef int (*open2_fn)(const char *, int);
typedef int (*openat2_fn)(int, const char *, int);

/* A device path of ours goes to the model, any other path on to `name`. */
int route_open(open_kind kind, void **slot, const char *name, int dirfd, const char *path,
               int flags, mode_t mode)
{
    int fd = open_ours(path, flags);
    if (fd != -2)
        return fd;
    void *f = next_fn(slot, name);
    // Without a next definition the switch goes to default. The direct openat there serves all
    // four kinds, because those without a directory are called with AT_FDCWD.
    switch (f ? kind : -1) {
    case OPEN_PLAIN: return ((open_fn)f)(path, flags, mode);
    case OPEN_AT: return ((openat_fn)f)(dirfd, path, flags, mode);
    case OPEN_CHECKED: return ((open2_fn)f)(path, flags);
    case OPEN_AT_CHECKED: return ((openat2_fn)f)(dirfd, path, flags);
    default: return (int)sim_syscall(SYS_openat, dirfd, path, flags, (unsigned long)mode);
    }
}

}  // namespace

}  // namespace simi

using namespace simi;

/* the mode argument, present only when the flags create a file */
#define OPEN_MODE(flags)                     \
    mode_t mode = 0;                         \
    if (wants_mode(flags)) {                 \
        va_list ap;                          \
        va_start(ap, flags);                 \
        mode = va_arg(ap, mode_t);           \
        va_end(ap);                          \
    }

// The static slot belongs to the function the macro is expanded in, so open and open64 each
// remember their own next definition.
#define ROUTE_OPEN(kind, name, dirfd, path, flags, mode) \
    static void *slot;                                   \
    return route_open(kind, &slot, name, dirfd, path, flags, mode)

extern "C" {

ZWSIM_EXPORT int open(const char *path, int flags, ...)
{
    OPEN_MODE(flags);
    ROUTE_OPEN(OPEN_PLAIN, "open", AT_FDCWD, path, flags, mode);
}

ZWSIM_EXPORT int open64(const char *path, int flags, ...)
{
    OPEN_MODE(flags);
    ROUTE_OPEN(OPEN_PLAIN, "open64", AT_FDCWD, path, flags, mode);
}

ZWSIM_EXPORT int openat(int dirfd, const char *path, int flags, ...)
{
    OPEN_MODE(flags);
    ROUTE_OPEN(OPEN_AT, "openat", dirfd, path, flags, mode);
}

ZWSIM_EXPORT int openat64(int dirfd, const char *path, int flags, ...)
{
    OPEN_MODE(flags);
    ROUTE_OPEN(OPEN_AT, "openat64", dirfd, path, flags, mode);
}

/* the checked variants that fortified callers use */
ZWSIM_EXPORT int __open_2(const char *path, int flags)
{
    // The checked variants take no mode argument, so 0 stands in its place.
    ROUTE_OPEN(OPEN_CHECKED, "__open_2", AT_FDCWD, path, flags, 0);
}

ZWSIM_EXPORT int __open64_2(const char *path, int flags)
{
    ROUTE_OPEN(OPEN_CHECKED, "__open64_2", AT_FDCWD, path, flags, 0);
}

ZWSIM_EXPORT int __openat_2(int dirfd, const char *path, int flags)
{
    ROUTE_OPEN(OPEN_AT_CHECKED, "__openat_2", dirfd, path, flags, 0);
}

ZWSIM_EXPORT int __openat64_2(int dirfd, const char *path, int flags)
{
    ROUTE_OPEN(OPEN_AT_CHECKED, "__openat64_2", dirfd, path, flags, 0);
}

ZWSIM_EXPORT int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    bool ours;
    long r = dev_ioctl(fd, request, arg, &ours);
    if (ours)
        return (int)r;
    typedef int (*fn)(int, unsigned long, ...);
    NEXT(fn, ioctl);
    return next_ioctl ? next_ioctl(fd, request, arg)
                      : (int)sim_syscall(SYS_ioctl, fd, request, arg);
}

ZWSIM_EXPORT void *mmap(void *addr, size_t length, int prot, int flags, int fd,
                        off_t offset) noexcept
{
    bool ours;
    void *p = dev_mmap(addr, length, prot, flags, fd, offset, &ours);
    // A failed mapping of ours also returns here, with MAP_FAILED and errno set; it must not be
    // tried again on the C library.
    if (ours)
        return p;
    typedef void *(*fn)(void *, size_t, int, int, int, off_t);
    NEXT(fn, mmap);
    return next_mmap ? next_mmap(addr, length, prot, flags, fd, offset)
                     : sim_mmap(addr, length, prot, flags, fd, offset);
}

ZWSIM_EXPORT void *mmap64(void *addr, size_t length, int prot, int flags, int fd,
                          off64_t offset) noexcept
{
    bool ours;
    void *p = dev_mmap(addr, length, prot, flags, fd, (off_t)offset, &ours);
    if (ours)
        return p;
    typedef void *(*fn)(void *, size_t, int, int, int, off64_t);
    NEXT(fn, mmap64);
    return next_mmap64 ? next_mmap64(addr, length, prot, flags, fd, offset)
                       : sim_mmap(addr, length, prot, flags, fd, offset);
}

ZWSIM_EXPORT int munmap(void *addr, size_t length) noexcept
{
    int cam, map;
    unsigned epoch;
    // Taken out before the unmapping. Once the range is free, another thread's mmap may get the
    // same address, and its new entry must not be mistaken for this one.
    bool ours = map_take(addr, &cam, &epoch, &map);
    typedef int (*fn)(void *, size_t);
    NEXT(fn, munmap);
    int rc = next_munmap ? next_munmap(addr, length) : (int)sim_syscall(SYS_munmap, addr, length);
    if (ours) {
        // The caller must see the errno of the unmapping, not one left by the model.
        int err = errno;
        sim_dev_munmapped(cam, epoch, map, rc, err);
        errno = err;
    }
    return rc;
}

ZWSIM_EXPORT ssize_t read(int fd, void *buf, size_t count)
{
    bool ours;
    long r = dev_read(fd, buf, count, &ours);
    if (ours)
        return r;
    typedef ssize_t (*fn)(int, void *, size_t);
    NEXT(fn, read);
    return next_read ? next_read(fd, buf, count) : sim_syscall(SYS_read, fd, buf, count);
}

ZWSIM_EXPORT ssize_t __read_chk(int fd, void *buf, size_t count, size_t buflen)
{
    if (count > buflen)
        __builtin_trap();  /* what the checked read does on an overflow */
    // Goes through the read above, so fortified callers reach simulated descriptors as well.
    return read(fd, buf, count);
}

ZWSIM_EXPORT ssize_t write(int fd, const void *buf, size_t count)
{
    bool ours;
    long r = dev_write(fd, count, &ours);
    if (ours)
        return r;
    typedef ssize_t (*fn)(int, const void *, size_t);
    NEXT(fn, write);
    return next_write ? next_write(fd, buf, count) : sim_syscall(SYS_write, fd, buf, count);
}

ZWSIM_EXPORT int close(int fd)
{
    sim_fd d;
    bool last = false;
    // Removed before the real close for the same reason as in munmap: the kernel may give the
    // number to another thread at once, and a late removal would drop that thread's entry.
    bool ours = fd_find(fd, true, &d, &last);
    typedef int (*fn)(int);
    NEXT(fn, close);
    int rc = next_close ? next_close(fd) : (int)sim_syscall(SYS_close, fd);
    if (ours)
        dev_closed(d, last, rc, errno);
    return rc;
}

}  // extern "C"
