/* V4L1 capture driver: the per-device record and the module's internal calls.
 * Operations are reached only through the table v4l_driver (grab-ng.h). */
#ifndef ZW_DRV1_V4L_H
#define ZW_DRV1_V4L_H

#include "grab-ng.h"
#include "v4l1.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZW_V4L_HIDDEN __attribute__((visibility("hidden")))

/* probe[] states, per video format id */
#define V4L_PROBE_UNKNOWN 0
#define V4L_PROBE_OK      1
#define V4L_PROBE_FAILED  2

typedef struct v4l_handle {
    int fd;
    int quiet; /* failure lines only at ng_debug >= 1 (v4l_open_quiet) */

    /* device description */
    struct video_capability capability;
    struct video_channel *channels;
    struct video_tuner tuner;
    struct video_audio audio;
    struct video_picture pict;

    /* attributes (none offered) */
    int nattr;
    struct ng_attribute *attr;
    int input;
    int audio_mode;

    /* overlay */
    struct video_buffer fbuf;
    struct video_window win;
    int ov_error;
    unsigned int ov_fmtid;
    int ov_enabled;
    int ov_on;

    /* capture */
    int use_read;
    struct ng_video_fmt fmt;
    int64_t start;
    int fps;

    /* read() path */
    struct ng_video_fmt rd_fmt;
    struct video_window rd_win;
    unsigned int rd_fmtid;

    /* mapped ring */
    struct video_mbuf mbuf;
    unsigned char *mmap;
    unsigned int nbuf;
    unsigned int queue;
    unsigned int waiton;
    int probe[NG_VFMT_COUNT];
    struct video_mmap *buf_v4l;
    struct ng_video_buf *buf_me;
} v4l_handle;

/* constant tables */
extern ZW_V4L_HIDDEN const unsigned short format2palette[NG_VFMT_COUNT];
extern ZW_V4L_HIDDEN const char *const device_cap[];

/* palette of a video format id; 0 (cannot be requested) for ids above 18 */
ZW_V4L_HIDDEN unsigned short v4l_palette_of(unsigned int fmtid);

/* A failure line on standard error: always for a handle of v4l_driver.open,
 * only at ng_debug >= 1 for a quiet one, whose caller reports the reason
 * itself (the camera API, in its error text). */
ZW_V4L_HIDDEN void v4l_warn(const v4l_handle *h, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

/* request wrapper on the handle's device: prints ": <error>" on failure (see
 * v4l_warn), ": ok" at ng_debug >= 2; errno tells why a request failed */
ZW_V4L_HIDDEN int xioctl(const v4l_handle *h, unsigned long cmd, void *arg);

/* VIDIOCGCAP again, fmt limited to the device maximum, bytesperline set;
 * -1 when the device's sizes cannot be trusted */
ZW_V4L_HIDDEN int v4l_fit_format(v4l_handle *h, struct ng_video_fmt *fmt);

/* mapped ring (drv1-v4l-mmap.cpp) */
ZW_V4L_HIDDEN int mm_queue(v4l_handle *h);
ZW_V4L_HIDDEN int mm_waiton(v4l_handle *h);
ZW_V4L_HIDDEN void mm_clear(v4l_handle *h);
ZW_V4L_HIDDEN void mm_queue_all(v4l_handle *h);
ZW_V4L_HIDDEN int mm_probe(v4l_handle *h, unsigned int fmtid);
ZW_V4L_HIDDEN int mm_setparams(v4l_handle *h, struct ng_video_fmt *fmt);

/* capture operations (drv1-v4l-mmap.cpp, read branches in drv1-v4l-read.cpp) */
ZW_V4L_HIDDEN int v4l_setformat(void *handle, struct ng_video_fmt *fmt);
ZW_V4L_HIDDEN int v4l_startvideo(void *handle, int fps, unsigned int buffers);
ZW_V4L_HIDDEN void v4l_stopvideo(void *handle);
ZW_V4L_HIDDEN struct ng_video_buf *v4l_nextframe(void *handle);
ZW_V4L_HIDDEN struct ng_video_buf *v4l_getimage(void *handle);

/* read() path (drv1-v4l-read.cpp) */
ZW_V4L_HIDDEN int read_setformat(v4l_handle *h, struct ng_video_fmt *fmt);
ZW_V4L_HIDDEN struct ng_video_buf *read_getframe(v4l_handle *h);

/* overlay and tuner (drv1-v4l-overlay.cpp) */
ZW_V4L_HIDDEN void v4l_overlay_set(v4l_handle *h, int state);
ZW_V4L_HIDDEN int v4l_setupfb(void *handle, struct ng_video_fmt *fmt, void *base);
ZW_V4L_HIDDEN int v4l_overlay(void *handle, struct ng_video_fmt *fmt, int x, int y,
                              struct OVERLAY_CLIP *oc, int count, int aspect);
ZW_V4L_HIDDEN int v4l_tuned(void *handle);
ZW_V4L_HIDDEN unsigned long v4l_getfreq(void *handle);
ZW_V4L_HIDDEN void v4l_setfreq(void *handle, unsigned long freq);

#ifdef __cplusplus
}
#endif

#endif
