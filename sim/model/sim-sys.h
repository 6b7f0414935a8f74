/* System calls of the simulator itself. The interposer takes the C library's
 * syscall() too (some programs reach a device only through it), so the
 * simulator's own calls on its descriptors and memory go straight to the
 * kernel here, never back into the interposer. Same contract as syscall():
 * the result, or -1 with errno. */
#ifndef ZWCAMSIM_SIM_SYS_H
#define ZWCAMSIM_SIM_SYS_H

long sim_sys(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0,
             long f = 0);

/* the same, as the kernel answers: the result or -errno */
long sim_sys_raw(long number, long a, long b, long c, long d, long e, long f);

#ifdef __cplusplus
#include <stdint.h>
template <class T> inline long sim_sys_arg(T v) { return (long)v; }
template <class T> inline long sim_sys_arg(T *p) { return (long)(uintptr_t)p; }
/* sim_syscall(SYS_x, any integers or pointers...) */
template <class... A> inline long sim_syscall(long number, A... args)
{
    return sim_sys(number, sim_sys_arg(args)...);
}

#include <sys/syscall.h>
#include <sys/types.h>
/* mmap straight to the kernel: where the old call takes its arguments in
 * memory (32-bit x86), the one with the offset in pages */
inline void *sim_mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset)
{
#ifdef SYS_mmap2
    return (void *)sim_syscall(SYS_mmap2, addr, length, prot, flags, fd,
                               (unsigned long)(offset / 4096));
#else
    return (void *)sim_syscall(SYS_mmap, addr, length, prot, flags, fd, offset);
#endif
}
#endif

#endif
