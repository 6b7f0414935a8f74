// V4L1 driver as the camera API drives it: the window and stream requests go
// straight to the camera on its descriptor, and the device tells neither its
// frame rate, nor its colour filter, nor its USB identity.
#include "drv1-v4l.h"
#include "v4l-access.h"

#include <errno.h>
#include <string.h>
#include <sys/ioctl.h>

namespace {

int v1_set_window(void *handle, int x, int y, int width, int height)
{
    struct video_window win;
    memset(&win, 0, sizeof(win));
    win.x = (uint32_t)x;
    win.y = (uint32_t)y;
    win.width = (uint32_t)width;
    win.height = (uint32_t)height;
    return ioctl(v4l_fd(handle), VIDIOCSWIN, &win);
}

int v1_set_stream(void *handle, int on)
{
    int stream = on;
    return ioctl(v4l_fd(handle), VIDIOCCAPTURE, &stream);
}

struct ng_video_buf *v1_nextframe_wait(void *handle, int timeout_ms, int *err, int64_t *mono_ns)
{
    *mono_ns = 0; // the device gives no time of capture: the caller takes the time of delivery
    return v4l_nextframe_wait(handle, timeout_ms, err);
}

int v1_not_told(void *)
{
    errno = ENOTTY;
    return -1;
}

int v1_frame_interval(void *handle, unsigned int *, unsigned int *)
{
    return v1_not_told(handle);
}

int v1_usb_ids(void *handle, zw_usb_ids *)
{
    return v1_not_told(handle);
}

int v1_colour_filter(void *handle, const char **)
{
    return v1_not_told(handle);
}

const char *v1_why(void *)
{
    return NULL;
}

void v1_set_fd(void *handle, int fd)
{
    static_cast<v4l_handle *>(handle)->fd = fd;
}

// A V4L1 device tells its name and sizes; it lists no palettes, and gives
// the camera's raw frames as grey.
int v1_caps(void *handle, kq_caps *caps)
{
    const v4l_handle *h = static_cast<const v4l_handle *>(handle);
    const struct video_capability *c = &h->capability;
    if (!(c->type & VID_TYPE_CAPTURE)) {
        errno = ENODEV;
        return -1;
    }
    caps->interface = KQ_IFACE_V4L1;
    memcpy(caps->name, c->name, sizeof(caps->name) - 1);
    caps->min_width = c->minwidth;
    caps->min_height = c->minheight;
    caps->max_width = c->maxwidth;
    caps->max_height = c->maxheight;
    caps->step_width = 4;
    caps->step_height = 2;
    caps->nformats = 1;
    caps->formats[0] = NG_VFMT_GRAY8;
    memcpy(caps->colour_filter, "?", 2);
    return 0;
}

unsigned int v1_bad_frames(void *)
{
    return 0; // a V4L1 device does not flag frames
}

} // namespace

extern "C" {

const zw_capture_iface zw_v4l1_iface = {
    /* name           */ "V4L1",
    /* flags          */ 0,
    /* ops            */ &v4l_driver,
    /* fd             */ v4l_fd,
    /* nextframe_wait */ v1_nextframe_wait,
    /* min_size       */ v4l_min_size,
    /* set_window     */ v1_set_window,
    /* set_stream     */ v1_set_stream,
    /* set_control    */ NULL,
    /* frame_interval */ v1_frame_interval,
    /* usb_ids        */ v1_usb_ids,
    /* colour_filter  */ v1_colour_filter,
    /* why            */ v1_why,
    /* bad_frames     */ v1_bad_frames,
    /* set_fd         */ v1_set_fd,
    /* caps           */ v1_caps,
    /* get_control    */ NULL,
    /* control_range  */ NULL,
};

} // extern "C"
