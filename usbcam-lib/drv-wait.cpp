// Waiting on a capture device: the monotonic clock and a poll with a deadline.
#include "drv-wait.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <time.h>

extern "C" {

// Turns a time-out in milliseconds into an absolute monotonic deadline and polls a descriptor
// against it, so further rounds do not extend the total wait.
int64_t zw_drv_mono_now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

int64_t zw_drv_deadline(int timeout_ms)
{
    return timeout_ms < 0 ? ZW_NO_DEADLINE : zw_drv_mono_now() + (int64_t)timeout_ms * 1000000;
}

int zw_drv_poll_until(int fd, int64_t deadline)
{
    for (;;) {
        int64_t left = deadline == ZW_NO_DEADLINE ? -1 : deadline - zw_drv_mono_now();
        // Rounding up avoids a busy loop just before the deadline: 1 ns left gives 1 ms. A passed
        // deadline gives 0, so one last look still finds a ready frame.
        int64_t ms = left < 0 ? (deadline == ZW_NO_DEADLINE ? -1 : 0) : (left + 999999) / 1000000;
        struct pollfd p = {fd, POLLIN, 0};
        int rc = poll(&p, 1, ms > INT_MAX ? INT_MAX : (int)ms);
        if (rc > 0 || (rc < 0 && errno != EINTR))
            return 1;
        if (rc < 0)
            return -1;
        if (left <= 0)
            return 0;
    }
}

} // extern "C"
