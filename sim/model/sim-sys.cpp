// Straight system calls, bypassing every syscall() that may be interposed in
// front of the C library's (ours included).
#include "sim-sys.h"

#include <dlfcn.h>
#include <errno.h>

#if !defined(__x86_64__)
namespace {
typedef long (*syscall_fn)(long, ...);
__thread int t_resolving;
}  // namespace
#endif

long sim_sys_raw(long n, long a, long b, long c, long d, long e, long f)
{
#if defined(__x86_64__)
    long ret;
    register long r10 __asm__("r10") = d;
    register long r8 __asm__("r8") = e;
    register long r9 __asm__("r9") = f;
    __asm__ volatile("syscall"
                     : "=a"(ret)
                     : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
                     : "rcx", "r11", "memory");
    return ret;
#else
    /* the definition after ours in the search order: the C library's */
    static syscall_fn next;
    syscall_fn fn = __atomic_load_n(&next, __ATOMIC_ACQUIRE);
    if (!fn && !t_resolving) {
        t_resolving = 1;
        fn = (syscall_fn)dlsym(RTLD_NEXT, "syscall");
        t_resolving = 0;
        __atomic_store_n(&next, fn, __ATOMIC_RELEASE);
    }
    if (!fn)
        return -ENOSYS;
    int saved = errno;
    long r = fn(n, a, b, c, d, e, f);
    long out = r == -1 ? -errno : r;
    errno = saved;
    return out;
#endif
}

long sim_sys(long n, long a, long b, long c, long d, long e, long f)
{
    long r = sim_sys_raw(n, a, b, c, d, e, f);
    if (r < 0 && r > -4096) {
        errno = (int)-r;
        return -1;
    }
    return r;
}
