// Streaming with buffers the program asks for, as the V4L2 face offers it:
// each buffer is memory of its own (a memfd, so it can be exported and
// mapped on its own), queued and dequeued in order. A dequeue is a wait for
// the oldest queued buffer's frame under the same rules as every wait of the
// model: the software trigger in a trigger mode, the frame rate, and with
// clock=sensor the sensor's own schedule (sim-sensor.cpp fills queued
// buffers as it captures).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "sim-device.h"
#include "sim-sys.h"

namespace {

void free_buffer(queued_frame *q)
{
    if (q->mem && q->memfd >= 0)
        sim_syscall(SYS_munmap, q->mem, q->length);
    if (q->memfd >= 0)
        sim_syscall(SYS_close, q->memfd);
    memset(q, 0, sizeof *q);
    q->memfd = -1;
}

void free_buffers(cam_state *c)
{
    for (int i = 0; i < c->st.count; i++)
        free_buffer(&c->q[i]);
    c->st.count = 0;
    c->nframes = 0;
    c->st.next_offset = 0;
    c->st.owner = 0;
}

/* buffer i: `length` bytes (whole pages) of memory of its own: 0 or -errno */
int make_buffer(cam_state *c, int i, size_t length)
{
    queued_frame *q = &c->q[i];
    memset(q, 0, sizeof *q);
    q->memfd = -1;
    long page = sysconf(_SC_PAGESIZE);
    length = (length + (size_t)page - 1) / (size_t)page * (size_t)page;
    int fd = (int)sim_syscall(SYS_memfd_create, "zwcamsim-buffer", MFD_CLOEXEC);
    if (fd < 0)
        return -errno;
    void *p = MAP_FAILED;
    if (sim_syscall(SYS_ftruncate, fd, (off_t)length) == 0)
        p = sim_mmap((void *)NULL, length, PROT_READ | PROT_WRITE,
                                MAP_SHARED, fd, (off_t)0);
    if (p == MAP_FAILED) {
        int err = errno;
        sim_syscall(SYS_close, fd);
        return -err;
    }
    q->memfd = fd;
    q->mem = (unsigned char *)p;
    q->length = length;
    q->offset = c->st.next_offset;
    c->st.next_offset += (uint32_t)length;
    return 0;
}

bool any_mapped(const cam_state *c)
{
    for (int i = 0; i < c->st.count; i++)
        if (c->q[i].maps)
            return true;
    return false;
}

/* the queued buffer queued first (filled ones only, when `filled`), or -1 */
int oldest_queued(const cam_state *c, bool filled)
{
    int best = -1;
    for (int i = 0; i < c->st.count; i++)
        if (c->q[i].queued && (!filled || c->q[i].filled) &&
            (best < 0 || c->q[i].order < c->q[best].order))
            best = i;
    return best;
}

long long period_ns(void) { return g_sim_cfg.fps ? 1000000000LL / g_sim_cfg.fps : 0; }

/* demand clock: when the next frame may come (now or later), or -1 while it
 * waits for a trigger */
long long demand_due(const cam_state *c)
{
    if (c->snap != 0 && c->triggers == 0)
        return -1;
    long long now = sim_now_ns();
    if (!g_sim_cfg.fps || !c->have_last)
        return now;
    long long due = c->last_ns + period_ns();
    return due < now ? now : due;
}

int take(cam_state *c, int i)
{
    c->q[i].queued = 0;
    c->q[i].filled = 0;
    sim_delivered(c);
    sim_stream_changed(c);
    return i;
}

}  // namespace

void sim_stream_reset(cam_state *c)
{
    stream_state *st = &c->st;
    for (int i = 0; i < st->count; i++)
        free_buffer(&c->q[i]);
    memset(st, 0, sizeof *st);
    st->pixelformat = g_sim_cfg.formats[0];
    st->palette = sim_format_palette(st->pixelformat, g_sim_cfg.layout);
    st->width = (unsigned)g_sim_cfg.maxw;
    st->height = (unsigned)g_sim_cfg.maxh;
}

int sim_stream_alloc(cam_state *c, int count, size_t length, unsigned owner)
{
    if (c->st.streaming || any_mapped(c))
        return -EBUSY;
    free_buffers(c);
    if (count > SIM_MAX_FRAMES)
        count = SIM_MAX_FRAMES;
    int made = 0;
    int r = sim_stream_add(c, count, length, owner, &made);
    return r < 0 ? r : made;
}

int sim_stream_add(cam_state *c, int count, size_t length, unsigned owner, int *made)
{
    int first = c->st.count;
    *made = 0;
    if (count > SIM_MAX_FRAMES - first)
        count = SIM_MAX_FRAMES - first;
    for (int i = 0; i < count; i++) {
        int r = make_buffer(c, first + i, length);
        if (r < 0) {
            if (i == 0)
                return r;
            break;
        }
        c->st.count = c->nframes = first + i + 1;
        (*made)++;
    }
    if (c->st.count)
        c->st.owner = owner;
    return first;
}

int sim_stream_queue(cam_state *c, int i)
{
    if (i < 0 || i >= c->st.count || c->q[i].queued)
        return -EINVAL;
    queued_frame *q = &c->q[i];
    q->queued = 1;
    q->filled = 0;
    q->prepared = 0;
    q->order = ++c->clk.queued;
    q->palette = c->st.palette;
    q->width = c->st.width;
    q->height = c->st.height;
    sim_stream_changed(c);
    return 0;
}

int sim_stream_dequeue(cam_state *c, unsigned epoch, bool nonblock)
{
    unsigned session = c->session;
    for (;;) {
        if (sim_gone(c, epoch, session))
            return -ENODEV;
        if (!c->st.streaming)
            return -EINVAL;
        long long wake;
        if (sim_sensor_on()) {
            sim_sensor_advance(c);
            int i = oldest_queued(c, true);
            if (i >= 0)
                return take(c, i);
            wake = oldest_queued(c, false) < 0 || (c->stream && c->snap)
                       ? -1
                       : c->clk.start_ns + (long long)(c->clk.captures + 1) * period_ns();
        } else {
            int i = oldest_queued(c, false);
            wake = i < 0 ? -1 : demand_due(c);
            if (i >= 0 && wake >= 0 && wake <= sim_now_ns()) {
                if (c->snap != 0)
                    c->triggers--;
                c->last_ns = wake;
                c->have_last = 1;
                sim_render_into_frame(c, i, ++c->seq);
                return take(c, i);
            }
        }
        if (nonblock)
            return -EAGAIN;
        if (sim_block(c, wake) != 0)
            return -EINTR;
    }
}

int sim_stream_on(cam_state *c)
{
    if (c->st.count == 0)
        return -EINVAL;
    if (!c->st.streaming) {
        /* what the sensor captured before goes to no buffer */
        sim_sensor_advance(c);
        c->st.seq_base = c->seq;
        c->st.streaming = 1;
        c->stream = 1;  /* trigger modes wait while streaming */
    }
    sim_stream_changed(c);
    return 0;
}

void sim_stream_off(cam_state *c)
{
    c->st.streaming = 0;
    c->stream = 0;
    for (int i = 0; i < c->st.count; i++)
        c->q[i].queued = c->q[i].filled = 0;
    sim_wake_all(c);  /* a blocked dequeue ends with EINVAL */
}

short sim_stream_ready(cam_state *c, long long *at_ns)
{
    *at_ns = -1;
    if (!c->st.streaming)
        return POLLERR;
    if (oldest_queued(c, false) < 0)
        return 0;  /* nothing to wait for until a buffer is queued */
    if (sim_sensor_on())
        return sim_sensor_ready(c, at_ns);
    long long due = demand_due(c);
    if (due >= 0 && due <= sim_now_ns())
        return POLLIN | POLLRDNORM;
    *at_ns = due;
    return 0;
}

int sim_stream_buffer_at(const cam_state *c, uint32_t offset, size_t length)
{
    for (int i = 0; i < c->st.count; i++)
        if (c->q[i].offset == offset)
            return length <= c->q[i].length ? i : -1;
    return -1;
}

void sim_stream_changed(cam_state *c)
{
    if (g_sim_cfg.api != SIM_API_V4L2)
        return;
    long long at = -1;
    if (c->unplugged || !c->has_mem) {
        at = 0;
    } else {
        short ev = sim_stream_ready(c, &at);
        if (ev)
            at = 0;
    }
    sim_file_ready(c->num, at);
}
