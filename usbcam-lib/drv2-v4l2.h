/* V4L2 capture driver: the per-device record and the module's internal calls.
 * Operations are reached through the table v4l2_driver (grab-ng.h) and the
 * camera API's interface record zw_v4l2_iface (v4l-access.h). */
#ifndef ZW_DRV2_V4L2_H
#define ZW_DRV2_V4L2_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "grab-ng.h"
#include "v4l-access.h"
#include "v4l2.h"

#define ZW_V4L2_HIDDEN __attribute__((visibility("hidden")))
#define V4L2_RING_MAX 32 /* frames of a ring, as the camera API holds at most */
#define V4L2_FORMATS_MAX 32

/* One frame of the ring: its mapping and whether the device has it. */
typedef struct v4l2_slot {
    unsigned char *start;
    size_t length;
    int queued;
} v4l2_slot;

typedef struct v4l2_handle {
    int fd;
    char card[33];
    char bus[33];
    uint32_t caps; /* the node's capabilities */

    /* pixel formats the device offers, in its order */
    uint32_t offered[V4L2_FORMATS_MAX];
    int noffered;

    /* the window asked for, applied with the format */
    int win_x, win_y;
    /* the format set */
    struct ng_video_fmt fmt;
    uint32_t pixfmt; /* 0: none set */
    uint32_t sizeimage; /* bytes of a frame: its lines, or a compressed image's size */

    /* capture */
    int use_read;
    int streaming;
    int off_sent; /* the stream switch went off (another thread may set it) */
    int64_t start;
    unsigned int nbuf;
    v4l2_slot slot[V4L2_RING_MAX];
    struct ng_video_buf buf[V4L2_RING_MAX];
    /* a wait for a held frame sleeps on this, woken by every release */
    pthread_mutex_t lock;
    pthread_cond_t released;
    unsigned int bad_frames; /* buffers the device flagged, queued again, since open */

    char why[128]; /* what the device offers instead, after a refusal */
} v4l2_handle;

#ifdef __cplusplus
extern "C" {
#endif

/* request wrapper: errno tells why a request failed; a trace at ng_debug >= 2 */
ZW_V4L2_HIDDEN int v4l2_xioctl(const v4l2_handle *h, unsigned long req, void *arg);
ZW_V4L2_HIDDEN void v4l2_set_why(v4l2_handle *h, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

/* pixel formats (drv2-v4l2-format.cpp) */
ZW_V4L2_HIDDEN void v4l2_list_formats(v4l2_handle *h);
ZW_V4L2_HIDDEN int v4l2_setformat(void *handle, struct ng_video_fmt *fmt);
ZW_V4L2_HIDDEN int v4l2_min_size(void *handle, int *width, int *height);
ZW_V4L2_HIDDEN int v4l2_set_window(void *handle, int x, int y, int width, int height);
ZW_V4L2_HIDDEN int v4l2_colour_filter(void *handle, const char **name);
ZW_V4L2_HIDDEN int v4l2_caps(void *handle, struct kq_caps *caps);

/* the ring (drv2-v4l2-stream.cpp) */
ZW_V4L2_HIDDEN void v4l2_free_ring(v4l2_handle *h);
ZW_V4L2_HIDDEN int v4l2_startvideo(void *handle, int fps, unsigned int buffers);
ZW_V4L2_HIDDEN void v4l2_stopvideo(void *handle);
ZW_V4L2_HIDDEN int v4l2_set_stream(void *handle, int on);
ZW_V4L2_HIDDEN struct ng_video_buf *v4l2_nextframe(void *handle);
ZW_V4L2_HIDDEN struct ng_video_buf *v4l2_nextframe_wait(void *handle, int timeout_ms, int *err,
                                                        int64_t *mono_ns);
ZW_V4L2_HIDDEN struct ng_video_buf *v4l2_getimage(void *handle);

/* controls, frame rate and identity (drv2-v4l2-ctrl.cpp) */
ZW_V4L2_HIDDEN int v4l2_set_control(void *handle, enum zw_ctl ctl, int64_t value);
ZW_V4L2_HIDDEN int v4l2_get_control(void *handle, enum zw_ctl ctl, int64_t *value);
ZW_V4L2_HIDDEN int v4l2_control_range(void *handle, enum zw_ctl ctl, int64_t *min, int64_t *max,
                                      int *reads);
ZW_V4L2_HIDDEN int v4l2_frame_interval(void *handle, unsigned int *numerator,
                                       unsigned int *denominator);
ZW_V4L2_HIDDEN int v4l2_usb_ids(void *handle, zw_usb_ids *ids);

/* opening a node whose descriptor answered VIDIOC_QUERYCAP (drv2-v4l2.cpp) */
ZW_V4L2_HIDDEN void *v4l2_open_fd(int fd, const struct v4l2_capability *cap);

#ifdef __cplusplus
}
#endif

#endif
