// V4L1 driver: capture into the device's mapped frame memory through a ring of
// slots, and the five capture operations (read() branches in drv1-v4l-read.cpp).
//
// Counts: `queue` frames handed to the device, `waiton` frames waited for since
// the last clear; the slot of a count is count % nbuf. A ring of size 0 (no
// capture, or startvideo with 0 buffers) must never reach that modulo, so every
// helper refuses first.
#include "drv1-v4l.h"
#include "drv-wait.h"
#include "v4l-access.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

extern "C" {

/* ------------------------------------------------------------------ */
/* ring                                                                */

static int mm_held(struct ng_video_buf *buf)
{
    pthread_mutex_lock(&buf->lock);
    int held = buf->refcount != 0;
    pthread_mutex_unlock(&buf->lock);
    return held;
}

static void mm_take(struct ng_video_buf *buf)
{
    pthread_mutex_lock(&buf->lock);
    buf->refcount++;
    pthread_mutex_unlock(&buf->lock);
}

static int mm_ring_ok(const v4l_handle *h)
{
    return h->nbuf > 0 && h->buf_v4l != NULL && h->buf_me != NULL;
}

/* Deadlines are nanoseconds on CLOCK_MONOTONIC; NO_DEADLINE waits for ever. */
static const int64_t NO_DEADLINE = ZW_NO_DEADLINE;

/* Wait until nobody holds buf: 0, or -1 when the deadline came first. The
 * ring's frames wait on CLOCK_MONOTONIC (see v4l_alloc_ring). */
static int mm_wait_free(struct ng_video_buf *buf, int64_t deadline)
{
    if (deadline == NO_DEADLINE) {
        ng_waiton_video_buf(buf);
        return 0;
    }
    struct timespec at;
    at.tv_sec = (time_t)(deadline / 1000000000);
    at.tv_nsec = (long)(deadline % 1000000000);
    pthread_mutex_lock(&buf->lock);
    while (buf->refcount != 0)
        if (pthread_cond_timedwait(&buf->cond, &buf->lock, &at) == ETIMEDOUT)
            break;
    int free_now = buf->refcount == 0;
    pthread_mutex_unlock(&buf->lock);
    return free_now ? 0 : -1;
}

static int mm_queue_until(v4l_handle *h, int64_t deadline)
{
    if (!mm_ring_ok(h))
        return -1;
    unsigned int slot = h->queue % h->nbuf;
    struct ng_video_buf *buf = &h->buf_me[slot];

    if (mm_held(buf)) {
        /* with frames in the device the caller gets those first; with none,
         * only a release can make progress */
        if (h->queue != h->waiton)
            return -1;
        v4l_warn(h, "v4l: waiting for a free buffer\n");
        if (mm_wait_free(buf, deadline) != 0)
            return -1;
    }
    int rc = xioctl(h, VIDIOCMCAPTURE, &h->buf_v4l[slot]);
    if (rc != 0 && errno == EBUSY) {
        /* The device still holds this frame: a wait for it failed but the
         * device kept it queued. Collect it, then queue it again, so one
         * failed wait does not stall the ring for good. */
        xioctl(h, VIDIOCSYNC, &h->buf_v4l[slot]);
        rc = xioctl(h, VIDIOCMCAPTURE, &h->buf_v4l[slot]);
    }
    if (rc == 0)
        h->queue++;
    return rc;
}

int mm_queue(v4l_handle *h)
{
    return mm_queue_until(h, NO_DEADLINE);
}

int mm_waiton(v4l_handle *h)
{
    if (h->waiton == h->queue || !mm_ring_ok(h))
        return -1;
    unsigned int slot = h->waiton % h->nbuf;
    h->waiton++; /* a failed wait still uses up its count */
    /* VIDIOCSYNC takes the frame number, the first member of video_mmap */
    if (xioctl(h, VIDIOCSYNC, &h->buf_v4l[slot]) < 0)
        return -1;
    return (int)slot;
}

static void mm_queue_all_until(v4l_handle *h, int64_t deadline)
{
    while (h->queue - h->waiton < h->nbuf)
        if (mm_queue_until(h, deadline) != 0)
            break;
}

void mm_queue_all(v4l_handle *h)
{
    mm_queue_all_until(h, NO_DEADLINE);
}

void mm_clear(v4l_handle *h)
{
    while (h->queue != h->waiton && mm_ring_ok(h))
        mm_waiton(h);
    h->queue = 0;
    h->waiton = 0;
}

/* ------------------------------------------------------------------ */
/* format set-up                                                       */

int mm_probe(v4l_handle *h, unsigned int fmtid)
{
    if (fmtid >= NG_VFMT_COUNT)
        return 0;
    if (!mm_ring_ok(h)) {
        mm_clear(h);
        return 0; /* nothing to capture into; the format is not judged */
    }
    if (h->probe[fmtid] == V4L_PROBE_UNKNOWN) {
        if (ng_debug)
            fprintf(stderr, "v4l: capture probe %s...\n", ng_vfmt_to_desc[fmtid]);
        struct video_mmap *req = &h->buf_v4l[0];
        req->frame = 0;
        req->width = h->capability.minwidth;
        req->height = h->capability.minheight;
        req->format = v4l_palette_of(fmtid);
        if (req->width == 32)
            req->width = 48;

        int ok = req->format != 0 && mm_queue(h) == 0 && mm_waiton(h) != -1;
        if (ng_debug)
            fprintf(stderr, ok ? "ok\n" : "failed\n");
        h->probe[fmtid] = ok ? V4L_PROBE_OK : V4L_PROBE_FAILED;
    }
    mm_clear(h);
    return h->probe[fmtid] == V4L_PROBE_OK;
}

/* Every frame of the format must lie inside the memory that open mapped:
 * a device reporting offsets or a memory size it does not have would
 * otherwise hand out foreign memory, or none, as frame data. */
static int mm_frames_inside(const v4l_handle *h, const struct ng_video_fmt *fmt)
{
    const uint64_t size = (uint64_t)fmt->bytesperline * fmt->height;
    for (int i = 0; i < h->mbuf.frames; i++) {
        const int off = h->mbuf.offsets[i];
        if (off < 0 || h->mbuf.size < 0 || (uint64_t)off + size > (uint64_t)h->mbuf.size) {
            fprintf(stderr, "v4l: Huh? setformat: frame %d (offset %d, %llu bytes) lies outside the "
                    "frame memory (%d bytes)\n",
                    i, off, (unsigned long long)size, h->mbuf.size);
            return 0;
        }
    }
    return 1;
}

int mm_setparams(v4l_handle *h, struct ng_video_fmt *fmt)
{
    if (h->mbuf.frames <= 0 || h->buf_v4l == NULL || h->buf_me == NULL)
        return -1;

    if (v4l_fit_format(h, fmt) != 0 || !mm_frames_inside(h, fmt))
        return -1;

    /* The probe runs on the device's full ring: a ring lowered to 0 by
     * startvideo would otherwise mark a working format as failed for good
     * and no setformat could ever restore it. */
    unsigned int lowered = h->nbuf;
    h->nbuf = (unsigned int)h->mbuf.frames;
    if (!mm_probe(h, fmt->fmtid)) {
        h->nbuf = lowered;
        return -1;
    }

    unsigned short palette = v4l_palette_of(fmt->fmtid);
    size_t size = (size_t)fmt->bytesperline * fmt->height;
    for (unsigned int i = 0; i < h->nbuf; i++) {
        h->buf_v4l[i].frame = i;
        h->buf_v4l[i].height = (int)fmt->height;
        h->buf_v4l[i].width = (int)fmt->width;
        h->buf_v4l[i].format = palette;
        h->buf_me[i].fmt = *fmt;
        h->buf_me[i].data = h->mmap + h->mbuf.offsets[i];
        h->buf_me[i].size = size;
    }
    return 0;
}

/* ------------------------------------------------------------------ */
/* capture operations                                                  */

int v4l_setformat(void *handle, struct ng_video_fmt *fmt)
{
    v4l_handle *h = static_cast<v4l_handle *>(handle);

    if (ng_debug)
        fprintf(stderr, "v4l: setformat\n");
    /* the probe states and the core's format tables have NG_VFMT_COUNT entries */
    if (fmt->fmtid >= NG_VFMT_COUNT)
        return -1;

    if (h->use_read) {
        v4l_overlay_set(h, 0);
        int rc = read_setformat(h, fmt);
        v4l_overlay_set(h, h->ov_enabled);
        return rc;
    }

    if (h->queue != h->waiton)
        fprintf(stderr, "v4l: Huh? setformat: found queued buffers (%d %d)\n",
                (int)h->queue, (int)h->waiton);
    mm_clear(h);
    return mm_setparams(h, fmt);
}

int v4l_startvideo(void *handle, int fps, unsigned int buffers)
{
    v4l_handle *h = static_cast<v4l_handle *>(handle);

    if (ng_debug)
        fprintf(stderr, "v4l: startvideo\n");
    if (h->fps != 0)
        fprintf(stderr, "v4l: Huh? start: fps != 0\n");

    if (!h->use_read && mm_ring_ok(h)) {
        /* Frames still in the device were counted modulo the old size;
         * drain them so the new ring starts at slot 0. */
        if (h->queue != h->waiton)
            mm_clear(h);
        /* each start gets the ring it asks for, up to the device's frames */
        unsigned int frames = (unsigned int)h->mbuf.frames;
        h->nbuf = buffers < frames ? buffers : frames;
        mm_queue_all(h);
        if (h->nbuf > 0 && h->queue == h->waiton) {
            /* the device took no frame: a start that could never deliver one */
            int err = errno;
            mm_clear(h);
            errno = err;
            return -1;
        }
    }
    h->start = ng_get_timestamp();
    h->fps = fps;
    return 0;
}

void v4l_stopvideo(void *handle)
{
    v4l_handle *h = static_cast<v4l_handle *>(handle);

    if (ng_debug)
        fprintf(stderr, "v4l: stopvideo\n");
    if (h->fps == 0)
        fprintf(stderr, "v4l: Huh? stop: fps == 0\n");
    if (!h->use_read)
        mm_clear(h);
    h->fps = 0;
}

static struct ng_video_buf *v4l_read_frame(v4l_handle *h)
{
    v4l_overlay_set(h, 0);
    struct ng_video_buf *buf = read_getframe(h);
    v4l_overlay_set(h, h->ov_enabled);
    return buf;
}

/* The next frame, waiting until the deadline; *err says why when the result
 * is NULL (see v4l-access.h). */
static struct ng_video_buf *v4l_nextframe_until(v4l_handle *h, int64_t deadline, int *err)
{
    struct ng_video_buf *buf;

    *err = 0;
    if (ng_debug >= 2)
        fprintf(stderr, "v4l: getimage\n");
    if (h->fps == 0) {
        v4l_warn(h, "v4l: nextframe: fps == 0\n");
        return NULL;
    }

    if (h->use_read) {
        if (deadline != NO_DEADLINE) {
            int ready = zw_drv_poll_until(h->fd, deadline);
            if (ready <= 0) {
                *err = ready == 0 ? ETIMEDOUT : EINTR;
                return NULL;
            }
        }
        errno = 0;
        buf = v4l_read_frame(h);
        if (buf == NULL) {
            *err = errno;
            return NULL;
        }
    } else {
        mm_queue_all_until(h, deadline);
        if (deadline != NO_DEADLINE && mm_ring_ok(h)) {
            /* nothing in the device: its next slot is still held */
            if (h->queue == h->waiton) {
                *err = mm_held(&h->buf_me[h->queue % h->nbuf]) ? ETIMEDOUT : 0;
                return NULL;
            }
            int ready = zw_drv_poll_until(h->fd, deadline);
            if (ready <= 0) {
                *err = ready == 0 ? ETIMEDOUT : EINTR;
                return NULL;
            }
        }
        errno = 0; /* nothing queued is no device failure */
        int slot = mm_waiton(h);
        if (slot == -1) {
            *err = errno;
            return NULL;
        }
        buf = &h->buf_me[slot];
        mm_take(buf);
    }
    memset(&buf->info, 0, sizeof(buf->info));
    buf->info.ts = ng_get_timestamp() - h->start;
    return buf;
}

struct ng_video_buf *v4l_nextframe(void *handle)
{
    int err;
    return v4l_nextframe_until(static_cast<v4l_handle *>(handle), NO_DEADLINE, &err);
}

struct ng_video_buf *v4l_nextframe_wait(void *handle, int timeout_ms, int *err)
{
    int64_t deadline = zw_drv_deadline(timeout_ms);
    int why;
    struct ng_video_buf *buf =
        v4l_nextframe_until(static_cast<v4l_handle *>(handle), deadline, &why);
    if (err != NULL)
        *err = why;
    return buf;
}

struct ng_video_buf *v4l_getimage(void *handle)
{
    v4l_handle *h = static_cast<v4l_handle *>(handle);

    if (ng_debug)
        fprintf(stderr, "v4l: getimage\n");
    if (h->fps != 0) {
        v4l_warn(h, "v4l: getimage: fps != 0\n");
        return NULL;
    }

    if (h->use_read)
        return v4l_read_frame(h);
    mm_queue(h);
    int slot = mm_waiton(h);
    if (slot == -1)
        return NULL;
    mm_take(&h->buf_me[slot]);
    return &h->buf_me[slot];
}

} // extern "C"
