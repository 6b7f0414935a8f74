/* V4L1 driver: the two calls the camera API needs beyond the operation table
 * v4l_driver. Not a public header: the names are exported only so that the
 * camera API's own object (zw-ioctl.o) links against the library. */
#ifndef ZW_V4L_ACCESS_H
#define ZW_V4L_ACCESS_H

#include "grab-ng.h"

#ifdef __cplusplus
extern "C" {
#endif

/* v4l_driver.open for the camera API: the driver prints no failure lines
 * unless ng_debug asks (>= 1), as the caller reports failures itself; NULL
 * with errno saying why the device could not be opened. */
ZW_API void *v4l_open_quiet(char *device);

/* Descriptor of the device a handle of v4l_driver.open has open. */
ZW_API int v4l_fd(void *handle);

/* v4l_driver.nextframe with a time-out in milliseconds: 0 takes only a frame
 * the device has captured already, a negative time-out waits as nextframe
 * does. NULL when no frame came; *err then says why: ETIMEDOUT when the time
 * ran out (waiting for the device, or for a held frame whose slot comes
 * next), EINTR when a signal handler ran during a timed wait, the device's
 * errno when a request failed (an untimed wait the device interrupted gives
 * its EINTR too), or 0 when there was nothing to wait for (capture not
 * started). The wait polls the descriptor and installs no signal handler and
 * no timer. A wait in the device ends when the stream is switched off. */
ZW_API struct ng_video_buf *v4l_nextframe_wait(void *handle, int timeout_ms, int *err);

/* The smallest window the device captures: 0, or -1 when it does not say. */
ZW_API int v4l_min_size(void *handle, int *width, int *height);

#ifdef __cplusplus
}
#endif

#endif
