/* Waiting on a capture device, shared by the V4L1 and V4L2 drivers. */
#ifndef ZW_DRV_WAIT_H
#define ZW_DRV_WAIT_H

#include <stdint.h>

#define ZW_DRV_HIDDEN __attribute__((visibility("hidden")))

/* Deadlines are nanoseconds on CLOCK_MONOTONIC; ZW_NO_DEADLINE waits for ever. */
#define ZW_NO_DEADLINE ((int64_t)-1)

#ifdef __cplusplus
extern "C" {
#endif

ZW_DRV_HIDDEN int64_t zw_drv_mono_now(void);

/* The deadline of a time-out in milliseconds (negative: none). */
ZW_DRV_HIDDEN int64_t zw_drv_deadline(int timeout_ms);

/* Wait until the device says it has a frame, or the deadline: 1, 0 at the
 * deadline, or -1 with errno EINTR once a signal handler ran, so that the
 * program can act on the signal at once (an untimed wait in the device ends
 * the same way). An error or hang-up counts as ready: the wait that follows
 * reports it. */
ZW_DRV_HIDDEN int zw_drv_poll_until(int fd, int64_t deadline);

#ifdef __cplusplus
}
#endif

#endif
