// The interposer's poll(): the simulated descriptors' readiness comes from
// the model. A set of simulated descriptors only waits in the model, woken as
// a blocked VIDIOCSYNC is; in a set mixing them with other descriptors, the
// others are polled by the C library in slices of 10 ms while the model is
// asked in between.
#undef _FORTIFY_SOURCE
#include <errno.h>
#include <poll.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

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
