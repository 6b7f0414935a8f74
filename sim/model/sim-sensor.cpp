// The sensor clock (clock=sensor): the camera captures on its own schedule,
// one frame every 1/fps from the start of the session, whether or not anyone
// waits. A capture fills the earliest queued buffer it finds not yet filled;
// with none, it goes to the read buffer once a read() has started that, and
// is dropped otherwise (an unread frame in the read buffer that a newer
// capture replaces is dropped too). The sequence number counts captures, so
// drops show as gaps. In a trigger mode while streaming the sensor captures
// once for every software trigger instead.
//
// Nothing runs in the background: every call on the camera first catches up
// with the captures that fell due since the last one, under the model lock,
// so the state is the same as if they had happened on time.
#include <errno.h>
#include <poll.h>

#include "sim-device.h"

namespace {

long long period_ns(void) { return 1000000000LL / g_sim_cfg.fps; }

bool triggered(const cam_state *c) { return c->stream && c->snap != 0; }

/* the queued buffer the next capture fills, or -1; the buffers of the V4L2
 * face take captures only while it streams */
int next_buffer(const cam_state *c)
{
    if (c->st.count && !c->st.streaming)
        return -1;
    int best = -1;
    for (int i = 0; i < c->nframes; i++)
        if (c->q[i].queued && !c->q[i].filled && (best < 0 || c->q[i].order < c->q[best].order))
            best = i;
    return best;
}

/* `n` captures that no queued buffer takes */
void captures_without_buffer(cam_state *c, unsigned long n)
{
    if (n == 0)
        return;
    sensor_clock *k = &c->clk;
    k->captures += n;
    c->seq = (unsigned)k->captures;
    if (!k->read_armed) {
        k->dropped += n;
        return;
    }
    /* the read buffer keeps the newest; what it held before is lost */
    k->dropped += n - 1 + (k->read_seq != 0);
    k->read_seq = c->seq;
    k->read_dropped = k->dropped;
}

void capture(cam_state *c)
{
    int frame = next_buffer(c);
    if (frame < 0) {
        captures_without_buffer(c, 1);
        return;
    }
    c->seq = (unsigned)++c->clk.captures;
    sim_render_into_frame(c, frame, c->seq);
    c->q[frame].filled = 1;
    c->q[frame].seq = c->seq;
    c->q[frame].dropped = c->clk.dropped;
}

/* when the next capture is due: CLOCK_MONOTONIC, or -1 for a trigger */
long long next_capture_ns(const cam_state *c)
{
    return triggered(c) ? -1 : c->clk.start_ns + (long long)(c->clk.captures + 1) * period_ns();
}

}  // namespace

bool sim_sensor_on(void) { return g_sim_cfg.clock == SIM_CLOCK_SENSOR && g_sim_cfg.fps > 0; }

void sim_sensor_start(cam_state *c)
{
    c->clk = sensor_clock();
    c->clk.start_ns = sim_now_ns();
}

void sim_sensor_advance(cam_state *c)
{
    if (!sim_sensor_on() || !c->has_mem)
        return;
    long long period = period_ns();
    long long now = sim_now_ns();
    if (triggered(c)) {
        /* the schedule stands still while the sensor waits for triggers */
        c->clk.start_ns = now - (long long)c->clk.captures * period;
        return;
    }
    unsigned long due = (unsigned long)((now - c->clk.start_ns) / period);
    while (c->clk.captures < due && next_buffer(c) >= 0)
        capture(c);
    if (c->clk.captures < due)
        captures_without_buffer(c, due - c->clk.captures);
}

void sim_sensor_trigger(cam_state *c)
{
    if (triggered(c))
        capture(c);
}

int sim_sensor_sync(cam_state *c, unsigned epoch, int frame, bool nonblock)
{
    unsigned session = c->session;
    for (;;) {
        if (sim_gone(c, epoch, session))
            return -ENODEV;
        sim_sensor_advance(c);
        if (!c->q[frame].queued || c->q[frame].filled)
            return 0;
        if (nonblock)
            return -EAGAIN;
        if (sim_block(c, next_capture_ns(c)) != 0)
            return -EINTR;
    }
}

int sim_sensor_read(cam_state *c, unsigned epoch, bool nonblock, unsigned *seq,
                    unsigned long *dropped)
{
    unsigned session = c->session;
    c->clk.read_armed = 1;
    for (;;) {
        if (sim_gone(c, epoch, session))
            return -ENODEV;
        sim_sensor_advance(c);
        if (c->clk.read_seq) {
            *seq = c->clk.read_seq;
            *dropped = c->clk.read_dropped;
            c->clk.read_seq = 0;
            return 0;
        }
        if (nonblock)
            return -EAGAIN;
        if (sim_block(c, next_capture_ns(c)) != 0)
            return -EINTR;
    }
}

short sim_sensor_ready(cam_state *c, long long *at_ns)
{
    sim_sensor_advance(c);
    *at_ns = -1;
    bool filled = c->clk.read_seq != 0, queued = false;
    for (int i = 0; i < c->nframes; i++) {
        filled |= c->q[i].queued && c->q[i].filled;
        queued |= c->q[i].queued;
    }
    /* with no buffer queued, a poll starts the read buffer as a read() does,
     * so a program that polls before its first read is woken */
    if (!queued)
        c->clk.read_armed = 1;
    if (filled)
        return POLLIN | POLLRDNORM;
    *at_ns = next_capture_ns(c);
    return 0;
}
