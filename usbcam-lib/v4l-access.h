/* V4L1 driver: the two calls the camera API needs beyond the operation table
 * v4l_driver. Not a public header: the names are exported only so that the
 * camera API's own object (zw-ioctl.o) links against the library. */
#ifndef ZW_V4L_ACCESS_H
#define ZW_V4L_ACCESS_H

#include "grab-ng.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Descriptor of the device a handle of v4l_driver.open has open. */
ZW_API int v4l_fd(void *handle);

/* v4l_driver.nextframe with a time-out in milliseconds: 0 takes only a frame
 * the device has captured already, a negative time-out waits as nextframe
 * does. NULL when no frame came; *timed_out is then 1 when the time ran out
 * (waiting for the device, or for a held frame whose slot comes next) and 0
 * for any other failure. The wait polls the descriptor and installs no
 * signal handler and no timer. */
ZW_API struct ng_video_buf *v4l_nextframe_wait(void *handle, int timeout_ms, int *timed_out);

#ifdef __cplusplus
}
#endif

#endif
