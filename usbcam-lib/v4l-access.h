/* Capture drivers: what the camera API needs of them beyond the operation
 * tables v4l_driver and v4l2_driver. Not a public header: the names are
 * exported only so that the camera API's own object (zw-ioctl.o) links
 * against the library. */
#ifndef ZW_V4L_ACCESS_H
#define ZW_V4L_ACCESS_H

#include <stdint.h>

#include "grab-ng.h"
#include "kqux_def.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Descriptor of the device a handle of v4l_driver.open has open. */
ZW_API int v4l_fd(void *handle);

/* v4l_driver.open for the camera API: the driver prints no failure lines
 * unless ng_debug asks (>= 1), as the caller reports failures itself; NULL
 * with errno saying why the device could not be opened. */
ZW_API void *v4l_open_quiet(char *device);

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

/* Controls the camera API can reach without the family's private requests,
 * through a driver that offers controls of its own (V4L2). */
enum zw_ctl {
    ZW_CTL_RESOLUTION,
    ZW_CTL_READOUT_SPEED,
    ZW_CTL_TRIGGER_MODE,
    ZW_CTL_TRIGGER_POL,
    ZW_CTL_STROBE_POL,
    ZW_CTL_GAIN,
    ZW_CTL_GAIN_RED,
    ZW_CTL_GAIN_GREEN1,
    ZW_CTL_GAIN_GREEN2,
    ZW_CTL_GAIN_BLUE,
    ZW_CTL_ADC_BITS,
    ZW_CTL_BLACK_CAL,
    ZW_CTL_BLACK_RED,
    ZW_CTL_BLACK_GREEN1,
    ZW_CTL_BLACK_GREEN2,
    ZW_CTL_BLACK_BLUE,
    ZW_CTL_EXPOSURE_US, /* value in microseconds */
    ZW_CTL_HBLANK,
    ZW_CTL_VBLANK,
    ZW_CTL_SOFT_TRIGGER,
    ZW_CTL_COUNT
};

/* USB identity of a camera, for its information record. */
typedef struct zw_usb_ids {
    int32_t vendor;
    int32_t product;
    char name[16]; /* terminated */
} zw_usb_ids;

/* One kind of capture device node, as the camera API drives it. Calls that
 * can fail give -1 with errno saying why; why() then may hold a sentence
 * naming what the device offers instead (or NULL). */
#define ZW_IFACE_NUMBERS_FRAMES 1u /* frames carry the device's sequence (info.seq) */

typedef struct zw_capture_iface {
    const char *name; /* "V4L1", "V4L2" */
    unsigned int flags;
    struct ng_vid_driver *ops;
    int (*fd)(void *handle);
    struct ng_video_buf *(*nextframe_wait)(void *handle, int timeout_ms, int *err,
                                           int64_t *mono_ns);
    int (*min_size)(void *handle, int *width, int *height);
    /* the capture window, sent before the format */
    int (*set_window)(void *handle, int x, int y, int width, int height);
    /* the stream switch; off also ends a wait of another thread */
    int (*set_stream)(void *handle, int on);
    /* NULL where the device has no controls but the private requests */
    int (*set_control)(void *handle, enum zw_ctl ctl, int64_t value);
    int (*frame_interval)(void *handle, unsigned int *numerator, unsigned int *denominator);
    int (*usb_ids)(void *handle, zw_usb_ids *ids);
    /* colour filter of the pixel format set ("bggr", ...; "" for none) */
    int (*colour_filter)(void *handle, const char **name);
    const char *(*why)(void *handle);
    /* frames the device flagged as bad and the driver captured again, since open */
    unsigned int (*bad_frames)(void *handle);
    /* the descriptor the handle uses from now on (-1: none, so that closing
     * the handle leaves the descriptor it had to its new owner) */
    void (*set_fd)(void *handle, int fd);
    /* what the device offers, into a whole kq_caps (size set by the caller) */
    int (*caps)(void *handle, struct kq_caps *caps);
    /* a control's value as the camera reports it, in the units of ctl; NULL
     * where the device reads nothing back */
    int (*get_control)(void *handle, enum zw_ctl ctl, int64_t *value);
    /* the range of the device's control that stands for ctl, in the units of
     * ctl; *reads: the device reports its value. 0, or -1 with ENOTTY for a
     * control it has not. NULL where the device has no controls of its own. */
    int (*control_range)(void *handle, enum zw_ctl ctl, int64_t *min, int64_t *max, int *reads);
} zw_capture_iface;

extern ZW_API const zw_capture_iface zw_v4l1_iface;
extern ZW_API const zw_capture_iface zw_v4l2_iface;

/* Open a capture node quietly with the driver its interface needs: a node
 * that answers VIDIOC_QUERYCAP with video capture gets V4L2, one that answers
 * VIDIOCGCAP V4L1. The interface, its handle in *handle; NULL with errno
 * (ENODEV for a node that is no capture device). */
ZW_API const zw_capture_iface *zw_open_node(const char *path, void **handle);

/* zw_open_node onto descriptor fd, which keeps its number: the file open
 * there (a camera that went away) is replaced by the node opened anew. NULL
 * with errno (ENOENT or ENODEV while the node is away), fd untouched. */
ZW_API const zw_capture_iface *zw_open_node_onto(const char *path, int fd, void **handle);

#ifdef __cplusplus
}
#endif

#endif
