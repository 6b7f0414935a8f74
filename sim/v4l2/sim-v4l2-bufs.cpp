// The V4L2 face's buffers: the requests of a mapped-memory buffer queue
// (REQBUFS, CREATE_BUFS, QUERYBUF, QBUF, DQBUF, PREPARE_BUF, EXPBUF,
// STREAMON, STREAMOFF) over the model's queue (sim-stream.cpp). Only memory
// mapped from the device is offered; user pointers and DMA buffers of the
// program are refused with EINVAL.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>

#include "sim-sys.h"
#include "sim-v4l2-face.h"

namespace v2 {

namespace {

bool capture_type(uint32_t type) { return type == V4L2_BUF_TYPE_VIDEO_CAPTURE; }

const uint32_t k_buf_caps = V4L2_BUF_CAP_SUPPORTS_MMAP;

/* the record of buffer i as QUERYBUF and DQBUF give it */
void describe(const cam_state *c, int i, v4l2_buffer *b)
{
    // Callers must pass an index already checked against st.count. The memset wipes whatever the
    // program put in b, so type is saved first and the index arrives by value.
    const queued_frame *q = &c->q[i];
    uint32_t type = b->type;
    memset(b, 0, sizeof *b);
    b->index = (uint32_t)i;
    b->type = type;
    b->memory = V4L2_MEMORY_MMAP;
    b->m.offset = q->offset;
    b->length = (uint32_t)q->length;
    b->field = V4L2_FIELD_NONE;
    b->flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | V4L2_BUF_FLAG_TSTAMP_SRC_EOF;
    if (q->maps)
        b->flags |= V4L2_BUF_FLAG_MAPPED;
    if (q->queued)
        b->flags |= V4L2_BUF_FLAG_QUEUED;
    if (q->prepared)
        b->flags |= V4L2_BUF_FLAG_PREPARED;
    sim_lie_buffer(b, false);
}

/* the size a buffer of the format in force needs */
size_t image_size(const cam_state *c)
{
    return sim_frame_bytes(c->st.palette, c->st.width, c->st.height);
}

}  // namespace

// Shows the count as the program sent it; act_reqbufs overwrites that field, so this has to run
// before it.
void log_reqbufs(const sim_call &k)
{
    const v4l2_requestbuffers *r = arg_of<v4l2_requestbuffers>(k);
    sim_line_add(k.ln, "count=%u type=%u memory=%u", r->count, r->type, r->memory);
}

long act_reqbufs(const sim_call &k)
{
    v4l2_requestbuffers *r = arg_of<v4l2_requestbuffers>(k);
    cam_state *c = k.c;
    if (!capture_type(r->type) || r->memory != V4L2_MEMORY_MMAP ||
        g_sim_cfg.mode != SIM_MODE_MMAP)
        return -EINVAL;
    // Owner 0 means that no open file holds the buffers, so the first file to allocate gets
    // through and others are refused while it is the owner.
    if (c->st.owner && c->st.owner != k.file)
        return -EBUSY;  /* another open file has the buffers */
    // The cap is applied while the count is still unsigned: 4294967295 cast straight to int would
    // be -1, here it becomes 1000. A count of 0 passes owner 0, so no file is named as the holder.
    int made = sim_stream_alloc(c, (int)(r->count > 1000 ? 1000 : r->count), image_size(c),
                                r->count ? k.file : 0);
    if (made < 0)
        return made;
    r->count = (uint32_t)made;
    r->capabilities = k_buf_caps;
    r->flags = 0;  /* no cache hints: memory is coherent */
    memset(r->reserved, 0, sizeof r->reserved);
    sim_line_add(k.ln, "-> count=%u", r->count);
    return 0;
}

void log_create_bufs(const sim_call &k)
{
    const v4l2_create_buffers *cb = arg_of<v4l2_create_buffers>(k);
    sim_line_add(k.ln, "count=%u memory=%u sizeimage=%u", cb->count, cb->memory,
                 cb->format.fmt.pix.sizeimage);
}

long act_create_bufs(const sim_call &k)
{
    v4l2_create_buffers *cb = arg_of<v4l2_create_buffers>(k);
    cam_state *c = k.c;
    if (!capture_type(cb->format.type) || cb->memory != V4L2_MEMORY_MMAP ||
        g_sim_cfg.mode != SIM_MODE_MMAP)
        return -EINVAL;
    if (c->st.owner && c->st.owner != k.file)
        return -EBUSY;
    // These answers are filled in before count is looked at, so a query with count 0 gets them
    // too: with 4 buffers present it returns index 4 and adds nothing.
    cb->capabilities = k_buf_caps;
    cb->flags = 0;
    memset(cb->reserved, 0, sizeof cb->reserved);
    cb->index = (uint32_t)c->st.count;
    if (cb->count == 0)
        return 0;  /* asks only where new buffers would start */
    /* a frame of the format in force must fit; larger buffers are fine */
    size_t need = image_size(c);
    // Of the format passed in, type and sizeimage are what counts; its width, height and pixel
    // format are not compared with those in force.
    if (cb->format.fmt.pix.sizeimage < need)
        return -EINVAL;
    int made = 0;
    int first = sim_stream_add(c, (int)(cb->count > 1000 ? 1000 : cb->count),
                               cb->format.fmt.pix.sizeimage, k.file, &made);
    if (first < 0)
        return first;
    cb->index = (uint32_t)first;
    cb->count = (uint32_t)made;
    sim_line_add(k.ln, "-> index=%u count=%u", cb->index, cb->count);
    return 0;
}

void log_querybuf(const sim_call &k)
{
    const v4l2_buffer *b = arg_of<v4l2_buffer>(k);
    sim_line_add(k.ln, "index=%u type=%u", b->index, b->type);
}

long act_querybuf(const sim_call &k)
{
    v4l2_buffer *b = arg_of<v4l2_buffer>(k);
    // The comparison is unsigned, so a huge index cannot pass as a negative one, and with no
    // buffers even index 0 fails.
    if (!capture_type(b->type) || b->index >= (uint32_t)k.c->st.count)
        return -EINVAL;
    describe(k.c, (int)b->index, b);
    sim_line_add(k.ln, "offset=%u length=%u", b->m.offset, b->length);
    return 0;
}

void log_qbuf(const sim_call &k)
{
    const v4l2_buffer *b = arg_of<v4l2_buffer>(k);
    sim_line_add(k.ln, "index=%u type=%u memory=%u", b->index, b->type, b->memory);
}

long act_qbuf(const sim_call &k)
{
    v4l2_buffer *b = arg_of<v4l2_buffer>(k);
    cam_state *c = k.c;
    if (!capture_type(b->type) || b->memory != V4L2_MEMORY_MMAP ||
        b->index >= (uint32_t)c->st.count)
        return -EINVAL;
    // Queue first and describe after, so that the record shows the buffer's flags as they are once
    // it is queued.
    int r = sim_stream_queue(c, (int)b->index);
    if (r == 0)
        describe(c, (int)b->index, b);
    return r;
}

void log_dqbuf(const sim_call &k)
{
    const v4l2_buffer *b = arg_of<v4l2_buffer>(k);
    sim_line_add(k.ln, "type=%u memory=%u", b->type, b->memory);
}

long act_dqbuf(const sim_call &k)
{
    v4l2_buffer *b = arg_of<v4l2_buffer>(k);
    cam_state *c = k.c;
    if (!capture_type(b->type) || b->memory != V4L2_MEMORY_MMAP)
        return -EINVAL;
    // One return value carries both outcomes: 0 or more is the buffer's index, below 0 an errno
    // passed on unchanged. The index the program left in b plays no part.
    int i = sim_stream_dequeue(c, k.epoch, k.nonblock);
    if (i < 0)
        return i;
    const queued_frame *q = &c->q[i];
    // This clears b, so bytesused, sequence and timestamp have to be set after it.
    describe(c, i, b);
    b->bytesused = (uint32_t)q->used;
    // Counts from 0 relative to seq_base: with seq_base 40, the frame with seq 41 gets sequence 0
    // and seq 43 gets 2.
    b->sequence = q->seq - c->st.seq_base - 1;
    // Splits nanoseconds into seconds and whole microseconds, dropping the rest: 5250000999 gives
    // 5 s and 250000 us.
    b->timestamp.tv_sec = (time_t)(q->ts_ns / 1000000000LL);
    b->timestamp.tv_usec = (suseconds_t)(q->ts_ns % 1000000000LL / 1000);
    sim_lie_buffer(b, true);
    sim_line_add(k.ln, "index=%u bytesused=%u sequence=%u seq=%u", b->index, b->bytesused,
                 b->sequence, q->seq);
    return 0;
}

void log_prepare_buf(const sim_call &k) { log_qbuf(k); }

long act_prepare_buf(const sim_call &k)
{
    v4l2_buffer *b = arg_of<v4l2_buffer>(k);
    cam_state *c = k.c;
    // The index test must stand before the two reads of c->q, since || stops there and keeps an
    // index past the end out of the array.
    if (!capture_type(b->type) || b->memory != V4L2_MEMORY_MMAP ||
        b->index >= (uint32_t)c->st.count || c->q[b->index].queued || c->q[b->index].prepared)
        return -EINVAL;
    c->q[b->index].prepared = 1;
    describe(c, (int)b->index, b);
    return 0;
}

void log_expbuf(const sim_call &k)
{
    const v4l2_exportbuffer *e = arg_of<v4l2_exportbuffer>(k);
    sim_line_add(k.ln, "index=%u plane=%u flags=0x%x", e->index, e->plane, e->flags);
}

long act_expbuf(const sim_call &k)
{
    v4l2_exportbuffer *e = arg_of<v4l2_exportbuffer>(k);
    cam_state *c = k.c;
    if (!capture_type(e->type) || e->index >= (uint32_t)c->st.count || e->plane != 0 ||
        (e->flags & ~(uint32_t)(O_CLOEXEC | O_ACCMODE)))
        return -EINVAL;
    /* the buffer's own memory, opened anew with the access asked for: the
     * program maps it at offset 0 */
    char path[64];
    // Opening through /proc makes a new file description with an access mode of its own, which a
    // duplicate of memfd could not have.
    snprintf(path, sizeof path, "/proc/self/fd/%d", c->q[e->index].memfd);
    long fd = sim_syscall(SYS_openat, AT_FDCWD, path, (long)(e->flags & (O_CLOEXEC | O_ACCMODE)));
    // Fallback, for instance when /proc is not mounted: a duplicate still reaches the same memory,
    // but with the access mode of memfd and not the one in flags.
    if (fd < 0)
        fd = sim_syscall(SYS_fcntl, c->q[e->index].memfd,
                         (e->flags & O_CLOEXEC) ? F_DUPFD_CLOEXEC : F_DUPFD, 0L);
    if (fd < 0)
        return -errno;
    e->fd = (int32_t)fd;
    sim_line_add(k.ln, "fd=%d", e->fd);
    return 0;
}

void log_streamon(const sim_call &k) { sim_line_add(k.ln, "type=%d", *arg_of<int>(k)); }
void log_streamoff(const sim_call &k) { log_streamon(k); }

long act_streamon(const sim_call &k)
{
    // The argument is a bare int holding the buffer type, not a record.
    if (!capture_type((uint32_t)*arg_of<int>(k)))
        return -EINVAL;
    return sim_stream_on(k.c);
}

long act_streamoff(const sim_call &k)
{
    if (!capture_type((uint32_t)*arg_of<int>(k)))
        return -EINVAL;
    sim_stream_off(k.c);
    return 0;
}

}  // namespace v2
