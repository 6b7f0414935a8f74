// V4L1 driver: the device handle (open, close, capabilities), the request
// wrapper, the SIGALRM handler and the operation table v4l_driver.
#include "drv1-v4l.h"
#include "v4l-access.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

extern "C" {

/* ------------------------------------------------------------------ */
/* constant tables                                                     */

const unsigned short format2palette[NG_VFMT_COUNT] = {
    0,                     /* NONE */
    VIDEO_PALETTE_HI240,   /* PSEUDO8 */
    VIDEO_PALETTE_GREY,    /* GRAY8 */
    VIDEO_PALETTE_RGB555,  /* RGB15LE */
    VIDEO_PALETTE_RGB565,  /* RGB16LE */
    0,                     /* RGB15BE */
    0,                     /* RGB16BE */
    VIDEO_PALETTE_RGB24,   /* BGR24 */
    VIDEO_PALETTE_RGB32,   /* BGR32 */
    0,                     /* RGB24 */
    0,                     /* RGB32 */
    0,                     /* LUT16 */
    0,                     /* LUT32 */
    VIDEO_PALETTE_YUV422,  /* YUYV */
    VIDEO_PALETTE_YUV422P, /* YUV422P */
    VIDEO_PALETTE_YUV420P, /* YUV420P */
    0,                     /* MJPEG */
    0,                     /* JPEG */
    VIDEO_PALETTE_UYVY,    /* UYVY */
};

/* names of the capability bits 0..8, in bit order */
const char *const device_cap[] = {
    "capture", "tuner", "teletext", "overlay", "chromakey",
    "clipping", "frameram", "scales", "monochrome", NULL,
};

unsigned short v4l_palette_of(unsigned int fmtid)
{
    return fmtid < NG_VFMT_COUNT ? format2palette[fmtid] : 0;
}

/* ------------------------------------------------------------------ */
/* request wrapper                                                     */

void v4l_warn(const v4l_handle *h, const char *fmt, ...)
{
    if (h->quiet && ng_debug < 1)
        return;
    int err = errno;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    errno = err;
}

int xioctl(const v4l_handle *h, unsigned long cmd, void *arg)
{
    int rc = ioctl(h->fd, cmd, arg);
    int err = errno;
    if (rc != 0)
        v4l_warn(h, ": %s\n", strerror(err));
    else if (ng_debug >= 2)
        fprintf(stderr, ": ok\n");
    errno = err; /* callers look at why the request failed */
    return rc;
}

/* ------------------------------------------------------------------ */
/* SIGALRM: a blocked device call fails with EINTR instead of the      */
/* process ending                                                      */

static void sigalarm(int)
{
    static const char msg[] = "v4l: timeout (got SIGALRM), hardware/driver problems?\n";
    /* write(2) is async-signal-safe, stdio is not */
    ssize_t rc = write(STDERR_FILENO, msg, sizeof(msg) - 1);
    (void)rc;
}

static void siginit(void)
{
    struct sigaction act, old;

    memset(&act, 0, sizeof(act));
    act.sa_handler = sigalarm;
    sigemptyset(&act.sa_mask);
    act.sa_flags = 0; /* no SA_RESTART: interrupted requests must fail */
    sigaction(SIGALRM, &act, &old);
}

/* ------------------------------------------------------------------ */
/* ring arrays                                                         */

/* The arrays hold mbuf.frames entries, whatever nbuf was lowered to later. */
static void v4l_free_ring(v4l_handle *h)
{
    if (h->buf_me != NULL) {
        for (int i = 0; i < h->mbuf.frames; i++) {
            pthread_cond_destroy(&h->buf_me[i].cond);
            pthread_mutex_destroy(&h->buf_me[i].lock);
        }
    }
    free(h->buf_me);
    free(h->buf_v4l);
    h->buf_me = NULL;
    h->buf_v4l = NULL;
}

/* One capture request and one frame record per device frame. */
static int v4l_alloc_ring(v4l_handle *h)
{
    unsigned int n = h->nbuf;

    if (n == 0)
        return 0;
    h->buf_v4l = static_cast<video_mmap *>(calloc(n, sizeof(*h->buf_v4l)));
    h->buf_me = static_cast<ng_video_buf *>(calloc(n, sizeof(*h->buf_me)));
    if (h->buf_v4l == NULL || h->buf_me == NULL) {
        free(h->buf_me); /* records not initialised yet: nothing to destroy */
        free(h->buf_v4l);
        h->buf_me = NULL;
        h->buf_v4l = NULL;
        return -1;
    }
    /* a timed wait for a held frame counts on the monotonic clock, which
     * setting the time of day does not move */
    pthread_condattr_t mono;
    pthread_condattr_init(&mono);
    pthread_condattr_setclock(&mono, CLOCK_MONOTONIC);
    for (unsigned int i = 0; i < n; i++) {
        ng_init_video_buf(&h->buf_me[i]);
        pthread_cond_destroy(&h->buf_me[i].cond);
        pthread_cond_init(&h->buf_me[i].cond, &mono);
        h->buf_me[i].release = ng_wakeup_video_buf;
    }
    pthread_condattr_destroy(&mono);
    return 0;
}

static int v4l_is_mapped(const v4l_handle *h)
{
    return h->mmap != NULL && h->mmap != MAP_FAILED;
}

/* ------------------------------------------------------------------ */
/* open and close                                                      */

static void v4l_print_caps(const v4l_handle *h)
{
    fprintf(stderr, "  capabilities: ");
    for (int i = 0; device_cap[i] != NULL; i++)
        if (h->capability.type & (1 << i))
            fprintf(stderr, " %s", device_cap[i]);
    fprintf(stderr, "\n");
    fprintf(stderr, "  size    : %dx%d => %dx%d\n",
            h->capability.minwidth, h->capability.minheight,
            h->capability.maxwidth, h->capability.maxheight);
}

/* Map the device's frame memory and build the ring; -1 sends the caller to
 * read() mode, -2 means the ring arrays could not be allocated. */
static int v4l_setup_mmap(v4l_handle *h)
{
    if (xioctl(h, VIDIOCGMBUF, &h->mbuf) != 0) {
        /* read() mode: mmap holds the failure value, as after a refused mapping */
        h->mmap = static_cast<unsigned char *>(MAP_FAILED);
        return -1;
    }
    if (ng_debug)
        fprintf(stderr, "  mbuf: size=%d frames=%d\n", h->mbuf.size, h->mbuf.frames);

    void *p = mmap(NULL, (size_t)h->mbuf.size, PROT_READ | PROT_WRITE, MAP_SHARED, h->fd, 0);
    h->mmap = static_cast<unsigned char *>(p);
    if (p == MAP_FAILED) {
        v4l_warn(h, "mmap: %s\n", strerror(errno));
        return -1;
    }
    if (ng_debug)
        fprintf(stderr, "  v4l: using mapped buffers for capture\n");

    /* only VIDEO_MAX_FRAME offsets exist; a negative count means no ring */
    if (h->mbuf.frames > VIDEO_MAX_FRAME)
        h->mbuf.frames = VIDEO_MAX_FRAME;
    if (h->mbuf.frames < 0)
        h->mbuf.frames = 0;
    h->use_read = 0;
    h->nbuf = (unsigned int)h->mbuf.frames;
    if (v4l_alloc_ring(h) != 0) {
        munmap(h->mmap, (size_t)h->mbuf.size);
        h->mmap = NULL;
        return -2;
    }
    return 0;
}

static void *v4l_open_as(char *device, int quiet)
{
    v4l_handle *h = static_cast<v4l_handle *>(calloc(1, sizeof(*h)));
    if (h == NULL)
        return NULL;
    h->quiet = quiet;

    h->fd = open(device, O_RDWR);
    if (h->fd == -1) {
        v4l_warn(h, "v4l: open %s: %s\n", device, strerror(errno));
        free(h);
        return NULL;
    }
    if (ioctl(h->fd, VIDIOCGCAP, &h->capability) == -1) {
        close(h->fd);
        free(h);
        return NULL;
    }
    if (ng_debug)
        fprintf(stderr, "v4l: open: %s (%.*s)\n", device, (int)sizeof(h->capability.name),
                h->capability.name);
    fcntl(h->fd, F_SETFD, FD_CLOEXEC);
    siginit();
    if (ng_debug)
        v4l_print_caps(h);

    if (!(h->capability.type & VID_TYPE_CAPTURE))
        return h; /* no capture: no ring, mmap null */

    switch (v4l_setup_mmap(h)) {
    case 0:
        return h;
    case -2:
        close(h->fd);
        free(h);
        return NULL;
    default:
        break;
    }
    if (ng_debug)
        fprintf(stderr, "  v4l: using read() for capture\n");
    h->use_read = 1;
    return h;
}

static void *v4l_open(char *device)
{
    return v4l_open_as(device, 0);
}

void *v4l_open_quiet(char *device)
{
    int err = 0;
    void *h = v4l_open_as(device, 1);
    if (h == NULL)
        err = errno;
    errno = err;
    return h;
}

static int v4l_close(void *handle)
{
    v4l_handle *h = static_cast<v4l_handle *>(handle);

    if (ng_debug)
        fprintf(stderr, "v4l: close\n");
    if (v4l_is_mapped(h))
        munmap(h->mmap, (size_t)h->mbuf.size);
    close(h->fd);
    v4l_free_ring(h);
    free(h->win.clips);
    free(h);
    return 0;
}

/* ------------------------------------------------------------------ */
/* device description                                                  */

/* A device may fill all 32 characters of the name without a terminator;
 * every VIDIOCGCAP can bring such a name back, so terminate it here. */
static char *v4l_devname(void *handle)
{
    v4l_handle *h = static_cast<v4l_handle *>(handle);
    h->capability.name[sizeof(h->capability.name) - 1] = '\0';
    return h->capability.name;
}

static int v4l_flags(void *handle)
{
    const v4l_handle *h = static_cast<v4l_handle *>(handle);
    int type = h->capability.type;
    int ret = 0;

    if (type & VID_TYPE_OVERLAY)
        ret |= NG_CAP_OVERLAY;
    if ((type & VID_TYPE_CAPTURE) && !h->ov_error)
        ret |= NG_CAP_CAPTURE;
    if (type & VID_TYPE_TUNER)
        ret |= NG_CAP_TUNE;
    if (type & VID_TYPE_CHROMAKEY)
        ret |= NG_CAP_CHROMAKEY;
    return ret;
}

/* ------------------------------------------------------------------ */
/* frame size                                                          */

/* Read the device's sizes again, limit fmt to its maximum and compute the
 * line length. A device reporting sizes no camera can have (a maximum of 0
 * or less, a negative minimum, a minimum above the maximum), or a line that
 * does not fit 32 bits, cannot be trusted with a format: -1. */
int v4l_fit_format(v4l_handle *h, struct ng_video_fmt *fmt)
{
    xioctl(h, VIDIOCGCAP, &h->capability);
    const struct video_capability *cap = &h->capability;
    if (cap->maxwidth <= 0 || cap->maxheight <= 0 || cap->minwidth < 0 || cap->minheight < 0 ||
        cap->minwidth > cap->maxwidth || cap->minheight > cap->maxheight) {
        fprintf(stderr, "v4l: Huh? setformat: device sizes %dx%d => %dx%d\n", cap->minwidth,
                cap->minheight, cap->maxwidth, cap->maxheight);
        return -1;
    }
    if (fmt->width > (unsigned int)cap->maxwidth)
        fmt->width = (unsigned int)cap->maxwidth;
    if (fmt->height > (unsigned int)cap->maxheight)
        fmt->height = (unsigned int)cap->maxheight;
    uint64_t bpl = (uint64_t)ng_vfmt_to_depth[fmt->fmtid] * fmt->width / 8;
    if (bpl > UINT32_MAX)
        return -1;
    fmt->bytesperline = (uint32_t)bpl;
    return 0;
}

static struct ng_attribute *v4l_attrs(void *handle)
{
    return static_cast<v4l_handle *>(handle)->attr;
}

int v4l_fd(void *handle)
{
    return static_cast<const v4l_handle *>(handle)->fd;
}

int v4l_min_size(void *handle, int *width, int *height)
{
    const v4l_handle *h = static_cast<const v4l_handle *>(handle);
    if (!(h->capability.type & VID_TYPE_CAPTURE) || h->capability.minwidth < 0 ||
        h->capability.minheight < 0)
        return -1;
    *width = h->capability.minwidth;
    *height = h->capability.minheight;
    return 0;
}

/* ------------------------------------------------------------------ */

struct ng_vid_driver v4l_driver = {
    /* name         */ "v4l",
    /* open         */ v4l_open,
    /* close        */ v4l_close,
    /* get_devname  */ v4l_devname,
    /* capabilities */ v4l_flags,
    /* list_attrs   */ v4l_attrs,
    /* setupfb      */ v4l_setupfb,
    /* overlay      */ v4l_overlay,
    /* setformat    */ v4l_setformat,
    /* startvideo   */ v4l_startvideo,
    /* stopvideo    */ v4l_stopvideo,
    /* nextframe    */ v4l_nextframe,
    /* getimage     */ v4l_getimage,
    /* getfreq      */ v4l_getfreq,
    /* setfreq      */ v4l_setfreq,
    /* is_tuned     */ v4l_tuned,
    /* list         */ {NULL, NULL},
};

} // extern "C"
