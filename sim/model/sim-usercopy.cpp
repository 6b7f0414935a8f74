// Checked copies of the calling program's memory. A driver never touches a
// program's memory directly: it copies with checks, and a bad address makes
// the request fail with EFAULT. The model does the same by asking the kernel
// to copy: process_vm_readv/writev on its own process, or, where those are
// not allowed, a write into and a read out of a pipe. Either way the kernel
// reports an unmapped (or, for writing, read-only) address instead of
// faulting.
#include "sim-device.h"
#include "sim-sys.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define SIM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIM_ASAN 1
#endif
#endif

#ifdef SIM_ASAN
/* the checks the sanitizer's own read() interception would make */
extern "C" void __asan_loadN(void *addr, size_t size);
extern "C" void __asan_storeN(void *addr, size_t size);
#endif

namespace {

int g_use_pipe;  /* process_vm_* refused once: pipes from then on */

/* 0, -EFAULT, or -ENOSYS/-EPERM when the calls are not allowed here */
int vm_copy(void *dst, const void *src, size_t n, bool to_user)
{
    long pid = sim_syscall(SYS_getpid);
    size_t done = 0;
    while (done < n) {
        iovec mine = {to_user ? (void *)((const char *)src + done) : (char *)dst + done, n - done};
        iovec theirs = {to_user ? (char *)dst + done : (void *)((const char *)src + done),
                        n - done};
        long r = sim_syscall(to_user ? SYS_process_vm_writev : SYS_process_vm_readv, pid, &mine, 1UL,
                         &theirs, 1UL, 0UL);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return errno == ENOSYS || errno == EPERM ? -errno : -EFAULT;
        if (r == 0)
            return -EFAULT;
        done += (size_t)r;
    }
    return 0;
}

int checked_copy(void *dst, const void *src, size_t n, bool to_user)
{
    if (n == 0)
        return 0;
    const int saved_errno = errno;
    int r = -ENOSYS;
    if (!__atomic_load_n(&g_use_pipe, __ATOMIC_RELAXED))
        r = vm_copy(dst, src, n, to_user);
    if (r == -ENOSYS || r == -EPERM) {
        /* the refusal is ours to hide: a request that succeeds leaves the
         * program's errno as the kernel would, untouched */
        errno = saved_errno;
        __atomic_store_n(&g_use_pipe, 1, __ATOMIC_RELAXED);
        r = sim_pipe_copy(dst, src, n);
    }
#ifdef SIM_ASAN
    /* the memory is mapped: let the sanitizer see the program's object */
    if (r == 0 && to_user)
        __asan_storeN(dst, n);
    else if (r == 0)
        __asan_loadN(const_cast<void *>(src), n);
#endif
    return r;
}

}  // namespace

int sim_pipe_copy(void *dst, const void *src, size_t n)
{
    int p[2];
    if (sim_syscall(SYS_pipe2, p, O_CLOEXEC) != 0)
        return -EFAULT;  /* no pipe to copy through: the copy cannot be made */
    /* a pipe holds at least one page, so a page-sized piece never blocks */
    const size_t piece = 4096;
    int r = 0;
    for (size_t done = 0; done < n && r == 0;) {
        size_t len = n - done < piece ? n - done : piece;
        long in = sim_syscall(SYS_write, p[1], (const char *)src + done, len);
        long out = in > 0 ? sim_syscall(SYS_read, p[0], (char *)dst + done, (size_t)in) : -1;
        if (in <= 0 || out != in)
            r = -EFAULT;
        else
            done += (size_t)in;
    }
    sim_syscall(SYS_close, p[0]);
    sim_syscall(SYS_close, p[1]);
    return r;
}

int sim_copy_from_user(void *dst, const void *user_src, size_t n)
{
    return checked_copy(dst, user_src, n, false);
}

int sim_copy_to_user(void *user_dst, const void *src, size_t n)
{
    return checked_copy(user_dst, src, n, true);
}

long sim_request_fetch(uint32_t code, const void *user, void *rec, size_t cap, sim_call *k)
{
    size_t size = _IOC_SIZE(code);
    if (size > cap)
        return -ENOTTY;  /* no record of ours is that large */
    /* a request that only reads starts from a blank record */
    memset(rec, 0, size);
    if ((_IOC_DIR(code) & _IOC_WRITE) && sim_copy_from_user(rec, user, size) != 0)
        return -EFAULT;
    k->arg = rec;
    k->more = NULL;
    return 0;
}

long sim_request_store(uint32_t code, void *user, const void *rec)
{
    if (!(_IOC_DIR(code) & _IOC_READ))
        return 0;
    return sim_copy_to_user(user, rec, _IOC_SIZE(code));
}
