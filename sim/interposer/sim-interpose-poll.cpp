// The interposer's poll(): the simulated descriptors' readiness comes from
// the model. A set of simulated descriptors only waits in the model, woken as
// a blocked VIDIOCSYNC is; in a set mixing them with other descriptors, the
// others are polled by the C library in slices of 10 ms while the model is
// asked in between.
#undef _FORTIFY_SOURCE
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "sim-clock.h"
#include "sim-interpose.h"
#include "sim-sys.h"

namespace {

const int k_poll_max = 256;   /* larger sets are passed on untouched */
const int k_poll_sims = 64;   /* simulated entries looked at per call */
const int k_slice_ms = 10;

int poll_passed_on(struct pollfd *fds, nfds_t nfds, int timeout)
{
    typedef int (*fn)(struct pollfd *, nfds_t, int);
    NEXT(fn, poll);
    if (next_poll)
        return next_poll(fds, nfds, timeout);
    timespec ts = {timeout / 1000, (long)(timeout % 1000) * 1000000};
    return (int)sim_syscall(SYS_ppoll, fds, nfds, timeout < 0 ? (timespec *)NULL : &ts,
                        (void *)NULL, 0UL);
}

/* the other descriptors, with the simulated ones hidden (poll skips negative
 * descriptors and reports 0 for them) */
int poll_others(struct pollfd *fds, nfds_t nfds, const int *is_sim, int timeout)
{
    int saved[k_poll_max];
    for (nfds_t i = 0; i < nfds; i++)
        if (is_sim[i] >= 0) {
            saved[i] = fds[i].fd;
            fds[i].fd = -1;
        }
    int r = poll_passed_on(fds, nfds, timeout);
    int err = errno;
    for (nfds_t i = 0; i < nfds; i++)
        if (is_sim[i] >= 0)
            fds[i].fd = saved[i];
    errno = err;
    return r;
}

}  // namespace

extern "C" {

ZWSIM_EXPORT int poll(struct pollfd *fds, nfds_t nfds, int timeout)
{
    sim_poll sims[k_poll_sims];
    int is_sim[k_poll_max];  /* index into sims, or -1 */
    int n = 0;
    bool others = false;
    if (fds && nfds <= (nfds_t)k_poll_max)
        for (nfds_t i = 0; i < nfds; i++) {
            simi::sim_fd d;
            is_sim[i] = -1;
            if (n < k_poll_sims && simi::fd_find(fds[i].fd, false, &d)) {
                sims[n] = {d.cam, d.epoch, d.file, fds[i].events, 0};
                is_sim[i] = n++;
            } else {
                others |= fds[i].fd >= 0;
            }
        }
    if (n == 0)
        return poll_passed_on(fds, nfds, timeout);

    long long left = timeout;  /* ms; negative: no limit */
    int ready;
    for (;;) {
        int slice = !others ? timeout : left < 0 || left > k_slice_ms ? k_slice_ms : (int)left;
        int r = sim_dev_poll(sims, n, others ? 0 : slice);
        if (r < 0) {
            errno = -r;
            return -1;
        }
        int o = others ? poll_others(fds, nfds, is_sim, r > 0 ? 0 : slice) : 0;
        if (o < 0)
            return -1;
        ready = r + o;
        if (ready > 0 || !others || left == 0)
            break;
        if (left > 0)
            left = left > slice ? left - slice : 0;
    }
    for (nfds_t i = 0; i < nfds; i++)
        if (is_sim[i] >= 0)
            fds[i].revents = sims[is_sim[i]].revents;
    return ready;
}

ZWSIM_EXPORT int __poll_chk(struct pollfd *fds, nfds_t nfds, int timeout, size_t fdslen)
{
    if (fdslen / sizeof(*fds) < nfds)
        __builtin_trap();  /* what the checked poll does on an overflow */
    return poll(fds, nfds, timeout);
}

}  // extern "C"

// select() and pselect() with a simulated descriptor in a set: the sets go
// through the poll above, so the model answers for its descriptors
// (exceptional condition: an event to dequeue), and the others are polled by
// the C library. Sets without one of ours pass on untouched.
namespace {

/* whether any descriptor below nfds in the sets is ours */
bool sets_have_ours(int nfds, fd_set *r, fd_set *w, fd_set *e)
{
    for (int fd = 0; fd < nfds && fd < FD_SETSIZE; fd++) {
        bool in = (r && FD_ISSET(fd, r)) || (w && FD_ISSET(fd, w)) || (e && FD_ISSET(fd, e));
        simi::sim_fd d;
        if (in && simi::fd_find(fd, false, &d))
            return true;
    }
    return false;
}

/* the sets as poll entries, polled, and the answers back in the sets */
int select_by_poll(int nfds, fd_set *r, fd_set *w, fd_set *e, int timeout_ms)
{
    struct pollfd p[k_poll_max];
    int n = 0;
    for (int fd = 0; fd < nfds && fd < FD_SETSIZE; fd++) {
        short ev = (short)((r && FD_ISSET(fd, r) ? POLLIN : 0) | (w && FD_ISSET(fd, w) ? POLLOUT : 0) |
                           (e && FD_ISSET(fd, e) ? POLLPRI : 0));
        if (!ev)
            continue;
        if (n == k_poll_max) {
            errno = EINVAL;
            return -1;
        }
        p[n++] = {fd, ev, 0};
    }
    int ready = poll(p, (nfds_t)n, timeout_ms);
    if (ready < 0)
        return -1;
    int bits = 0;
    for (int i = 0; i < n; i++) {
        int fd = p[i].fd;
        short rev = p[i].revents;
        if (rev & POLLNVAL) {
            errno = EBADF;
            return -1;
        }
        bool rd = rev & (POLLIN | POLLHUP | POLLERR), wr = rev & (POLLOUT | POLLERR),
             ex = rev & POLLPRI;
        if (r && FD_ISSET(fd, r) && !rd)
            FD_CLR(fd, r);
        if (w && FD_ISSET(fd, w) && !wr)
            FD_CLR(fd, w);
        if (e && FD_ISSET(fd, e) && !ex)
            FD_CLR(fd, e);
        bits += (r && FD_ISSET(fd, r)) + (w && FD_ISSET(fd, w)) + (e && FD_ISSET(fd, e));
    }
    return bits;
}

int ms_of(const struct timespec *ts)
{
    if (!ts)
        return -1;
    long long ms = (long long)ts->tv_sec * 1000 + (ts->tv_nsec + 999999) / 1000000;
    return ms > 0x7fffffff ? 0x7fffffff : (int)ms;
}

}  // namespace

extern "C" {

ZWSIM_EXPORT int select(int nfds, fd_set *r, fd_set *w, fd_set *e, struct timeval *tv)
{
    if (nfds > 0 && sets_have_ours(nfds, r, w, e)) {
        struct timespec ts;
        if (tv)
            ts = {tv->tv_sec, (long)tv->tv_usec * 1000};
        long long start = sim_now_ns();
        int rc = select_by_poll(nfds, r, w, e, ms_of(tv ? &ts : NULL));
        if (tv) {
            /* as the kernel does, the time left */
            long long left = (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec - (sim_now_ns() - start);
            if (left < 0)
                left = 0;
            tv->tv_sec = (time_t)(left / 1000000000LL);
            tv->tv_usec = (suseconds_t)(left % 1000000000LL / 1000);
        }
        return rc;
    }
    typedef int (*fn)(int, fd_set *, fd_set *, fd_set *, struct timeval *);
    NEXT(fn, select);
    if (next_select)
        return next_select(nfds, r, w, e, tv);
    errno = ENOSYS;
    return -1;
}

ZWSIM_EXPORT int pselect(int nfds, fd_set *r, fd_set *w, fd_set *e, const struct timespec *ts,
                         const sigset_t *mask)
{
    if (nfds > 0 && sets_have_ours(nfds, r, w, e)) {
        sigset_t old;
        if (mask)
            pthread_sigmask(SIG_SETMASK, mask, &old);
        int rc = select_by_poll(nfds, r, w, e, ms_of(ts));
        if (mask) {
            int err = errno;
            pthread_sigmask(SIG_SETMASK, &old, NULL);
            errno = err;
        }
        return rc;
    }
    typedef int (*fn)(int, fd_set *, fd_set *, fd_set *, const struct timespec *,
                      const sigset_t *);
    NEXT(fn, pselect);
    if (next_pselect)
        return next_pselect(nfds, r, w, e, ts, mask);
    errno = ENOSYS;
    return -1;
}

}  // extern "C"
