// V4L2 driver: the device handle (open, close, capabilities), the request
// wrapper, the operation table v4l2_driver, the camera API's interface record,
// and the choice between V4L2 and V4L1 for a node.
#include "drv2-v4l2.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

extern "C" {

// Opens a V4L2 capture node and wraps it in a v4l2_handle, which the driver's other calls take as
// their opaque handle. zw_open_node queries the node first: an answer leads to v4l2_open_fd, while
// ENOTTY or EINVAL sends the path to the V4L1 open, and the interface record it returns tells
// which calls fit the handle. On success the handle owns the descriptor until v4l2_close; when
// v4l2_open_fd returns NULL, closing it stays with the caller. Failures travel in errno, so it is
// saved around calls that may overwrite it.
int v4l2_xioctl(const v4l2_handle *h, unsigned long req, void *arg)
{
    int rc = ioctl(h->fd, req, arg);
    if (ng_debug >= 2) {
        int err = errno;
        fprintf(stderr, "v4l2: request 0x%08lx: %s\n", req, rc == 0 ? "ok" : strerror(err));
        errno = err;
    }
    return rc;
}

void v4l2_set_why(v4l2_handle *h, const char *fmt, ...)
{
    // Formatting may change errno, so it is put back: a caller can note the reason and still
    // return with the request's errno. Text beyond 127 characters is cut.
    int err = errno;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(h->why, sizeof(h->why), fmt, ap);
    va_end(ap);
    errno = err;
}

/* A node is a camera for us when it captures video and hands frames over by
 * streaming or read(); a UVC camera's metadata node does neither. */
static uint32_t node_caps(const struct v4l2_capability *cap)
{
    // capabilities covers the whole device, device_caps this node alone. A metadata node beside a
    // camera's video node can show V4L2_CAP_VIDEO_CAPTURE in the first but not in the second, so
    // the first counts only when the driver fills in no device_caps.
    return (cap->capabilities & V4L2_CAP_DEVICE_CAPS) ? cap->device_caps : cap->capabilities;
}

static int captures(const struct v4l2_capability *cap)
{
    uint32_t caps = node_caps(cap);
    return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & (V4L2_CAP_STREAMING | V4L2_CAP_READWRITE));
}

void *v4l2_open_fd(int fd, const struct v4l2_capability *cap)
{
    if (!captures(cap)) {
        errno = ENODEV;
        return NULL;
    }
    // The zeroed record is a valid start: no format set, no frames in the ring, and an empty why,
    // which v4l2_why reports as NULL.
    v4l2_handle *h = static_cast<v4l2_handle *>(calloc(1, sizeof(*h)));
    if (h == NULL) {
        errno = ENOMEM;
        return NULL;
    }
    h->fd = fd;
    h->caps = node_caps(cap);
    memcpy(h->card, cap->card, sizeof(cap->card));
    h->card[sizeof(h->card) - 1] = '\0';
    memcpy(h->bus, cap->bus_info, sizeof(cap->bus_info));
    h->bus[sizeof(h->bus) - 1] = '\0';
    // captures() has let the node through, so one without streaming is certain to offer read().
    h->use_read = !(h->caps & V4L2_CAP_STREAMING);
    pthread_mutex_init(&h->lock, NULL);
    pthread_condattr_t mono;
    pthread_condattr_init(&mono);
    // A timed wait on released must take its deadline from CLOCK_MONOTONIC; setting the wall clock
    // then neither shortens nor stretches it.
    pthread_condattr_setclock(&mono, CLOCK_MONOTONIC);
    pthread_cond_init(&h->released, &mono);
    pthread_condattr_destroy(&mono);
    v4l2_list_formats(h);
    if (ng_debug)
        fprintf(stderr, "v4l2: open: %s, %d formats, %s\n", h->card, h->noffered,
                h->use_read ? "read()" : "streaming");
    return h;
}

static void *v4l2_open(char *device)
{
    int fd = open(device, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return NULL;
    struct v4l2_capability cap;
    memset(&cap, 0, sizeof(cap));
    void *h = NULL;
    if (ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0)
        h = v4l2_open_fd(fd, &cap);
    if (h == NULL) {
        int err = errno;
        close(fd);
        errno = err;
    }
    return h;
}

static int v4l2_close(void *handle)
{
    v4l2_handle *h = static_cast<v4l2_handle *>(handle);
    if (ng_debug)
        fprintf(stderr, "v4l2: close\n");
    // The ring is released while the descriptor is still open. No thread may be waiting on
    // released or holding the lock by now, as both are destroyed below.
    v4l2_free_ring(h);
    close(h->fd);
    pthread_cond_destroy(&h->released);
    pthread_mutex_destroy(&h->lock);
    free(h);
    return 0;
}

static char *v4l2_devname(void *handle)
{
    return static_cast<v4l2_handle *>(handle)->card;
}

static int v4l2_flags(void *handle)
{
    (void)handle;
    return NG_CAP_CAPTURE;
}

static struct ng_attribute *v4l2_attrs(void *handle)
{
    (void)handle;
    return NULL;
}

/* a capture camera: no overlay, no tuner */
static int v4l2_setupfb(void *, struct ng_video_fmt *, void *)
{
    return -1;
}

static int v4l2_overlay(void *, struct ng_video_fmt *, int, int, struct OVERLAY_CLIP *, int, int)
{
    return -1;
}

static unsigned long v4l2_getfreq(void *)
{
    return 0;
}

static void v4l2_setfreq(void *, unsigned long) {}

static int v4l2_tuned(void *)
{
    return 0;
}

static int v4l2_fd(void *handle)
{
    return static_cast<const v4l2_handle *>(handle)->fd;
}

static void v4l2_set_fd(void *handle, int fd)
{
    // Changes the number alone; zw_open_node_onto has already duplicated and closed the
    // descriptors when it calls this.
    static_cast<v4l2_handle *>(handle)->fd = fd;
}

static unsigned int v4l2_bad_frames(void *handle)
{
    return static_cast<const v4l2_handle *>(handle)->bad_frames;
}

static const char *v4l2_why(void *handle)
{
    const v4l2_handle *h = static_cast<const v4l2_handle *>(handle);
    // The text lives in the handle: the next v4l2_set_why rewrites it and v4l2_close frees it.
    return h->why[0] ? h->why : NULL;
}

// The initialisers are positional, so their order must follow struct ng_vid_driver. The table is
// not const because registering it writes its list link.
struct ng_vid_driver v4l2_driver = {
    /* name         */ "v4l2",
    /* open         */ v4l2_open,
    /* close        */ v4l2_close,
    /* get_devname  */ v4l2_devname,
    /* capabilities */ v4l2_flags,
    /* list_attrs   */ v4l2_attrs,
    /* setupfb      */ v4l2_setupfb,
    /* overlay      */ v4l2_overlay,
    /* setformat    */ v4l2_setformat,
    /* startvideo   */ v4l2_startvideo,
    /* stopvideo    */ v4l2_stopvideo,
    /* nextframe    */ v4l2_nextframe,
    /* getimage     */ v4l2_getimage,
    /* getfreq      */ v4l2_getfreq,
    /* setfreq      */ v4l2_setfreq,
    /* is_tuned     */ v4l2_tuned,
    /* list         */ {NULL, NULL},
};

const zw_capture_iface zw_v4l2_iface = {
    /* name           */ "V4L2",
    /* flags          */ ZW_IFACE_NUMBERS_FRAMES,
    /* ops            */ &v4l2_driver,
    /* fd             */ v4l2_fd,
    /* nextframe_wait */ v4l2_nextframe_wait,
    /* min_size       */ v4l2_min_size,
    /* set_window     */ v4l2_set_window,
    /* set_stream     */ v4l2_set_stream,
    /* set_control    */ v4l2_set_control,
    /* frame_interval */ v4l2_frame_interval,
    /* usb_ids        */ v4l2_usb_ids,
    /* colour_filter  */ v4l2_colour_filter,
    /* why            */ v4l2_why,
    /* bad_frames     */ v4l2_bad_frames,
    /* set_fd         */ v4l2_set_fd,
    /* caps           */ v4l2_caps,
    /* get_control    */ v4l2_get_control,
    /* control_range  */ v4l2_control_range,
};

const zw_capture_iface *zw_open_node(const char *path, void **handle)
{
    *handle = NULL;
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return NULL;
    struct v4l2_capability cap;
    memset(&cap, 0, sizeof(cap));
    if (ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
        *handle = v4l2_open_fd(fd, &cap);
        if (*handle != NULL)
            return &zw_v4l2_iface;
        // The node speaks V4L2 but was refused, so V4L1 is not tried on it.
        int err = errno;
        close(fd);
        errno = err;
        return NULL;
    }
    int err = errno;
    close(fd);
    // no V4L2 request set: a V4L1 device opens the node on its own terms
    if (err != ENOTTY && err != EINVAL) {
        errno = err;
        return NULL;
    }
    *handle = v4l_open_quiet(const_cast<char *>(path));
    if (*handle == NULL) {
        if (errno == ENOTTY || errno == EINVAL)
            errno = ENODEV; // answers neither request set
        return NULL;
    }
    return &zw_v4l1_iface;
}

const zw_capture_iface *zw_open_node_onto(const char *path, int fd, void **handle)
{
    const zw_capture_iface *iface = zw_open_node(path, handle);
    if (iface == NULL)
        return NULL;
    int opened = iface->fd(*handle);
    // With opened 7 and fd 3, dup2 makes 3 refer to the same open device in place of whatever it
    // was, 7 is closed and the handle is told to use 3. If the open already gave 3, closing it
    // would take the handle's own descriptor away.
    if (opened != fd) {
        if (dup2(opened, fd) < 0) {
            int err = errno;
            iface->ops->close(*handle);
            *handle = NULL;
            errno = err;
            return NULL;
        }
        close(opened);
        iface->set_fd(*handle, fd);
    }
    return iface;
}

} // extern "C"
