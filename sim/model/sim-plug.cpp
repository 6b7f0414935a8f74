// Unplug and replug. unplug=N takes a camera away once it delivered N
// frames: every call of its session fails with ENODEV from then on. Without
// replug= its node stays and open fails with ENODEV; with replug=MS the node
// is gone (open, stat and its sysfs files give ENOENT) until MS ms later on
// the model's clock, when the camera comes back as a new device: the old
// session ends, the descriptors still open on it keep failing under their
// old epoch, and the next open starts a session with every setting at its
// default. The frame count starts again from there, so the camera goes away
// again after another N frames (at most K times with unplug=N:K). Nothing
// runs in the background: the calls about the camera catch up with a replug
// that fell due, as the sensor clock does with its captures.
#include "sim-device.h"

namespace {

void journal(const cam_state *c, const char *what, bool frames)
{
    sim_line ln;
    sim_line_init(&ln, c->num, what);
    if (frames)
        sim_line_add(&ln, "frames=%lu", c->delivered);
    sim_line_end(&ln, 0, 0, g_sim_cfg.journal);
}

bool present(const cam_state *c) { return g_sim_cfg.cameras >> c->num & 1; }

}  // namespace

void sim_plug_reset(cam_state *c)
{
    c->delivered = 0;
    c->unplugged = g_sim_cfg.unplug == 0;
    c->unplugs = (unsigned long)c->unplugged;
    c->unplugged_ns = sim_now_ns();
}

bool sim_plug_away(const cam_state *c) { return c->unplugged && g_sim_cfg.replug_ms >= 0; }

void sim_plug_catch_up(cam_state *c)
{
    if (!sim_plug_away(c) || !present(c) ||
        sim_now_ns() < c->unplugged_ns + g_sim_cfg.replug_ms * 1000000LL)
        return;
    journal(c, "replug", false);
    sim_state_replugged(c);  /* a power cycle: the settings kept go too */
    if (c->has_mem || c->opens || c->release_pending)
        sim_session_end(c);
    sim_files_drop(c->num);
    c->epoch = sim_epoch_next();
    c->unplugged = 0;
    c->delivered = 0;
}

void sim_plug_settle(cam_state *c)
{
    long n = g_sim_cfg.unplug, times = g_sim_cfg.unplug_times;
    if (c->unplugged || n <= 0 || c->delivered < (unsigned long)n ||
        (times && c->unplugs >= (unsigned long)times))
        return;
    c->unplugged = 1;
    c->unplugged_ns = sim_now_ns();
    c->unplugs++;
    journal(c, "unplug", true);
    sim_wake_all(c);  /* blocked waits end with ENODEV */
}
