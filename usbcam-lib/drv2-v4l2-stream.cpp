// V4L2 driver: the ring of mapped buffers and the frames taken from it, or
// frames read() from a device without streaming. A buffer the program holds
// is queued to the device again at the next wait after its release; a buffer
// the device flags as bad is queued again at once and counted, never handed
// out. Nothing is allocated per frame on the streaming path.
#include "drv2-v4l2.h"
#include "drv-wait.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

namespace {

bool held(ng_video_buf *buf)
{
    pthread_mutex_lock(&buf->lock);
    bool h = buf->refcount != 0;
    pthread_mutex_unlock(&buf->lock);
    return h;
}

void take(ng_video_buf *buf)
{
    pthread_mutex_lock(&buf->lock);
    buf->refcount++;
    pthread_mutex_unlock(&buf->lock);
}

// release callback of ring buffers: a wait for a free buffer wakes up
void released(ng_video_buf *buf)
{
    v4l2_handle *h = static_cast<v4l2_handle *>(buf->priv);
    pthread_mutex_lock(&h->lock);
    pthread_cond_broadcast(&h->released);
    pthread_mutex_unlock(&h->lock);
}

// a mapped capture buffer's record, for QUERYBUF, QBUF and DQBUF
struct v4l2_buffer buffer_record(unsigned int index)
{
    struct v4l2_buffer b;
    memset(&b, 0, sizeof(b));
    b.index = index;
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    return b;
}

int request_buffers(v4l2_handle *h, unsigned int count)
{
    struct v4l2_requestbuffers req;
    memset(&req, 0, sizeof(req));
    req.count = count;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (v4l2_xioctl(h, VIDIOC_REQBUFS, &req) != 0)
        return -1;
    return (int)req.count;
}

int alloc_ring(v4l2_handle *h, unsigned int count)
{
    int got = request_buffers(h, count);
    if (got < 0)
        return -1;
    if (got == 0) {
        v4l2_set_why(h, "the camera gave no buffers");
        errno = ENOMEM;
        return -1;
    }
    unsigned int n = got > V4L2_RING_MAX ? V4L2_RING_MAX : (unsigned int)got;
    for (unsigned int i = 0; i < n; i++) {
        struct v4l2_buffer b = buffer_record(i);
        if (v4l2_xioctl(h, VIDIOC_QUERYBUF, &b) != 0)
            goto fail;
        // every frame is read from the mapping alone, never past it
        if (b.length < h->sizeimage) {
            v4l2_set_why(h, "the camera's buffer %u of %u bytes cannot hold a frame of %u", i,
                         b.length, h->sizeimage);
            errno = ERANGE;
            goto fail;
        }
        void *p = mmap(NULL, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, h->fd, b.m.offset);
        if (p == MAP_FAILED) {
            v4l2_set_why(h, "the camera's buffer %u of %u bytes cannot be mapped (%s)", i,
                         b.length, strerror(errno));
            goto fail;
        }
        v4l2_slot *s = &h->slot[i];
        s->start = static_cast<unsigned char *>(p);
        s->length = b.length;
        s->queued = 0;
        ng_video_buf *buf = &h->buf[i];
        ng_init_video_buf(buf);
        buf->fmt = h->fmt;
        buf->data = s->start;
        buf->size = h->sizeimage;
        buf->release = released;
        buf->priv = h;
        h->nbuf = i + 1;
    }
    return 0;
fail:
    int err = errno;
    v4l2_free_ring(h);
    errno = err;
    return -1;
}

// Hand every buffer that is neither in the device nor held back to the
// device: 0, or -1 when the device refused one.
int queue_free(v4l2_handle *h)
{
    for (unsigned int i = 0; i < h->nbuf; i++) {
        if (h->slot[i].queued || held(&h->buf[i]))
            continue;
        struct v4l2_buffer b = buffer_record(i);
        if (v4l2_xioctl(h, VIDIOC_QBUF, &b) != 0)
            return -1;
        h->slot[i].queued = 1;
    }
    return 0;
}

bool any_queued(const v4l2_handle *h)
{
    for (unsigned int i = 0; i < h->nbuf; i++)
        if (h->slot[i].queued)
            return true;
    return false;
}

// Wait until the program gives a held buffer back: 0, or -1 at the deadline.
int wait_for_release(v4l2_handle *h, int64_t deadline)
{
    struct timespec at = {(time_t)(deadline / 1000000000), (long)(deadline % 1000000000)};
    pthread_mutex_lock(&h->lock);
    int rc = 0;
    for (;;) {
        bool any_free = false;
        for (unsigned int i = 0; i < h->nbuf && !any_free; i++)
            any_free = !held(&h->buf[i]);
        if (any_free)
            break;
        if (deadline == ZW_NO_DEADLINE)
            pthread_cond_wait(&h->released, &h->lock);
        else if (pthread_cond_timedwait(&h->released, &h->lock, &at) == ETIMEDOUT) {
            rc = -1;
            break;
        }
    }
    pthread_mutex_unlock(&h->lock);
    return rc;
}

// The device and the ring no longer agree on which buffers the device holds
// (it gave back one the ring did not hand it, or refused one the ring took
// for free): switching the stream off gives every buffer back, and it goes on
// again with the free ones queued, unless a stop came.
void restart_ring(v4l2_handle *h)
{
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    v4l2_xioctl(h, VIDIOC_STREAMOFF, &type);
    for (unsigned int i = 0; i < h->nbuf; i++)
        h->slot[i].queued = 0;
    if (__atomic_load_n(&h->off_sent, __ATOMIC_RELAXED) || queue_free(h) != 0 ||
        v4l2_xioctl(h, VIDIOC_STREAMON, &type) != 0)
        return;
    // a stop that came meanwhile switched off before our switch on
    if (__atomic_load_n(&h->off_sent, __ATOMIC_RELAXED))
        v4l2_xioctl(h, VIDIOC_STREAMOFF, &type);
}

int64_t timeval_ns(const struct timeval *tv)
{
    return (int64_t)tv->tv_sec * 1000000000 + (int64_t)tv->tv_usec * 1000;
}

ng_video_buf *read_frame(v4l2_handle *h, int64_t deadline, int *err)
{
    if (deadline != ZW_NO_DEADLINE) {
        int ready = zw_drv_poll_until(h->fd, deadline);
        if (ready <= 0) {
            *err = ready == 0 ? ETIMEDOUT : EINTR;
            return NULL;
        }
    }
    ng_video_buf *buf = ng_malloc_video_buf(&h->fmt, (int)h->sizeimage);
    if (buf == NULL) {
        *err = ENOMEM;
        return NULL;
    }
    ssize_t n = read(h->fd, buf->data, h->sizeimage);
    if (n <= 0) {
        *err = n < 0 ? errno : EIO;
        ng_release_video_buf(buf);
        return NULL;
    }
    buf->size = (size_t)n;
    return buf;
}

ng_video_buf *next_until(v4l2_handle *h, int64_t deadline, int *err, int64_t *mono_ns)
{
    *err = 0;
    *mono_ns = 0;
    h->why[0] = '\0'; // a sentence is this wait's own
    if (!h->streaming) {
        if (ng_debug)
            fprintf(stderr, "v4l2: nextframe: not streaming\n");
        return NULL;
    }
    ng_video_buf *buf = NULL;
    if (h->use_read) {
        buf = read_frame(h, deadline, err);
        if (buf == NULL)
            return NULL;
    } else {
        for (;;) {
            if (queue_free(h) != 0) {
                *err = errno;
                if (*err == EINVAL)
                    restart_ring(h);
                return NULL;
            }
            if (!any_queued(h)) {
                // every buffer is held: only a release makes progress
                if (wait_for_release(h, deadline) != 0) {
                    *err = ETIMEDOUT;
                    return NULL;
                }
                continue;
            }
            if (deadline != ZW_NO_DEADLINE) {
                int ready = zw_drv_poll_until(h->fd, deadline);
                if (ready <= 0) {
                    *err = ready == 0 ? ETIMEDOUT : EINTR;
                    return NULL;
                }
            }
            struct v4l2_buffer b = buffer_record(0);
            if (v4l2_xioctl(h, VIDIOC_DQBUF, &b) != 0) {
                if (errno == EAGAIN)
                    continue;
                *err = errno;
                return NULL;
            }
            if (b.index >= h->nbuf || !h->slot[b.index].queued) {
                // never taken as a frame: its memory is not the frame's, or
                // not ours at all
                v4l2_set_why(h, "the camera gave back buffer %u, which the ring of %u did "
                                "not hand it", b.index, h->nbuf);
                restart_ring(h);
                *err = EIO;
                return NULL;
            }
            h->slot[b.index].queued = 0;
            if (b.flags & V4L2_BUF_FLAG_ERROR) {
                h->bad_frames++;
                continue;
            }
            buf = &h->buf[b.index];
            take(buf);
            // compressed frames are as long as the device filled them; the
            // length an earlier frame of this buffer had is not this one's
            buf->size = h->sizeimage;
            if (b.bytesused != 0 && b.bytesused <= h->slot[b.index].length)
                buf->size = b.bytesused;
            buf->info.seq = (int)b.sequence;
            if ((b.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC)
                *mono_ns = timeval_ns(&b.timestamp);
            break;
        }
    }
    buf->info.ts = ng_get_timestamp() - h->start;
    buf->info.twice = 0;
    return buf;
}

} // namespace

extern "C" {

void v4l2_free_ring(v4l2_handle *h)
{
    if (h->nbuf == 0)
        return;
    for (unsigned int i = 0; i < h->nbuf; i++) {
        munmap(h->slot[i].start, h->slot[i].length);
        pthread_cond_destroy(&h->buf[i].cond);
        pthread_mutex_destroy(&h->buf[i].lock);
    }
    memset(h->slot, 0, sizeof(h->slot));
    h->nbuf = 0;
    request_buffers(h, 0);
}

int v4l2_startvideo(void *handle, int fps, unsigned int buffers)
{
    v4l2_handle *h = static_cast<v4l2_handle *>(handle);
    (void)fps;
    h->why[0] = '\0';
    if (h->pixfmt == 0) {
        v4l2_set_why(h, "no format set");
        errno = EINVAL;
        return -1;
    }
    if (h->streaming)
        v4l2_stopvideo(h);
    if (!h->use_read) {
        unsigned int want = buffers == 0 ? 1 : buffers > V4L2_RING_MAX ? V4L2_RING_MAX : buffers;
        if (h->nbuf != want) {
            v4l2_free_ring(h);
            if (alloc_ring(h, want) != 0)
                return -1;
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        __atomic_store_n(&h->off_sent, 0, __ATOMIC_RELAXED);
        if (queue_free(h) != 0 || v4l2_xioctl(h, VIDIOC_STREAMON, &type) != 0) {
            int err = errno;
            v4l2_stopvideo(h);
            errno = err;
            return -1;
        }
    }
    h->start = ng_get_timestamp();
    h->streaming = 1;
    return 0;
}

void v4l2_stopvideo(void *handle)
{
    v4l2_handle *h = static_cast<v4l2_handle *>(handle);
    if (!h->use_read) {
        // the stream switch of the camera API may have sent it already
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (!__atomic_exchange_n(&h->off_sent, 1, __ATOMIC_RELAXED))
            v4l2_xioctl(h, VIDIOC_STREAMOFF, &type);
        // the device gave every buffer back; held ones stay mapped
        for (unsigned int i = 0; i < h->nbuf; i++)
            h->slot[i].queued = 0;
    }
    h->streaming = 0;
}

// The camera API's stream switch. Off may come from another thread while a
// wait runs: it only asks the device, which ends that wait; the ring's
// bookkeeping is the stop's.
int v4l2_set_stream(void *handle, int on)
{
    v4l2_handle *h = static_cast<v4l2_handle *>(handle);
    if (h->use_read)
        return 0;
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (on) // the ring's start switched it on already
        return h->streaming ? 0 : v4l2_xioctl(h, VIDIOC_STREAMON, &type);
    __atomic_store_n(&h->off_sent, 1, __ATOMIC_RELAXED);
    return v4l2_xioctl(h, VIDIOC_STREAMOFF, &type);
}

struct ng_video_buf *v4l2_nextframe_wait(void *handle, int timeout_ms, int *err, int64_t *mono_ns)
{
    int why;
    int64_t mono;
    ng_video_buf *buf =
        next_until(static_cast<v4l2_handle *>(handle), zw_drv_deadline(timeout_ms), &why, &mono);
    if (err != NULL)
        *err = why;
    if (mono_ns != NULL)
        *mono_ns = mono;
    return buf;
}

struct ng_video_buf *v4l2_nextframe(void *handle)
{
    return v4l2_nextframe_wait(handle, -1, NULL, NULL);
}

// One frame without a running stream, in a buffer of its own.
struct ng_video_buf *v4l2_getimage(void *handle)
{
    v4l2_handle *h = static_cast<v4l2_handle *>(handle);
    if (h->streaming || v4l2_startvideo(h, 0, 1) != 0)
        return NULL;
    ng_video_buf *frame = v4l2_nextframe(h);
    ng_video_buf *copy = frame;
    if (frame != NULL && !h->use_read) {
        // a ring buffer goes back to the device: the caller gets a copy
        copy = ng_malloc_video_buf(&frame->fmt, (int)frame->size);
        if (copy != NULL)
            memcpy(copy->data, frame->data, frame->size);
        ng_release_video_buf(frame);
    }
    v4l2_stopvideo(h);
    return copy;
}

} // extern "C"
