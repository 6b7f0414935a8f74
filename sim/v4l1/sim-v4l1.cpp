// The V4L1 face of the simulated camera: the V4L1 request codes and records
// over the model, and the camera's own requests (sim-controls.cpp) with
// their codes. Each request has a journal function for its input fields and
// an action that checks the values the way the driver does and applies them.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kqux_def.h"
#include "sim-device.h"
#include "sim-v4l1.h"

namespace {

typedef void (*log_fn)(const sim_call &k);
typedef long (*act_fn)(const sim_call &k);

template <class T> T *arg_of(const sim_call &k) { return (T *)k.arg; }

void log_none(const sim_call &) {}

long act_gcap(const sim_call &k)
{
    video_capability *cap = arg_of<video_capability>(k);
    memset(cap, 0, sizeof *cap);
    memcpy(cap->name, g_sim_cfg.name, sizeof cap->name);
    cap->type = sim_cam_type(&g_sim_cfg);
    cap->channels = 1;
    cap->maxwidth = g_sim_cfg.maxw;
    cap->maxheight = g_sim_cfg.maxh;
    cap->minwidth = g_sim_cfg.minw;
    cap->minheight = g_sim_cfg.minh;
    sim_lie_gcap(cap);
    return 0;
}

long act_gmbuf(const sim_call &k)
{
    video_mbuf *mb = arg_of<video_mbuf>(k);
    if (!sim_can_capture() || g_sim_cfg.mode == SIM_MODE_READ)
        return -EINVAL;
    memset(mb, 0, sizeof *mb);
    mb->size = (int)k.c->mem_size;
    mb->frames = g_sim_cfg.report_frames ? g_sim_cfg.report_frames : g_sim_cfg.frames;
    for (int i = 0; i < k.c->nframes; i++)
        mb->offsets[i] = (int)(k.c->frame_size * (size_t)i);
    sim_lie_gmbuf(mb);
    sim_line_add(k.ln, "size=%d frames=%d", mb->size, mb->frames);
    return 0;
}

void log_mcapture(const sim_call &k)
{
    if (const video_mmap *m = arg_of<video_mmap>(k))
        sim_line_add(k.ln, "frame=%u height=%d width=%d format=%u", m->frame, m->height,
                     m->width, m->format);
}

long act_mcapture(const sim_call &k)
{
    const video_mmap *m = arg_of<video_mmap>(k);
    if (!sim_can_capture() || g_sim_cfg.mode == SIM_MODE_READ || m->frame >= (unsigned)k.c->nframes ||
        !sim_palette_ok(m->format) || sim_palette_depth(m->format) == 0 ||
        m->width < g_sim_cfg.minw || m->width > g_sim_cfg.maxw || m->height < g_sim_cfg.minh ||
        m->height > g_sim_cfg.maxh)
        return -EINVAL;
    queued_frame *q = &k.c->q[m->frame];
    if (q->queued)
        return -EBUSY;
    q->queued = 1;
    q->width = (unsigned)m->width;
    q->height = (unsigned)m->height;
    q->palette = m->format;
    q->order = ++k.c->clk.queued;
    q->filled = 0;
    return 0;
}

void log_sync(const sim_call &k)
{
    if (const int *f = arg_of<int>(k))
        sim_line_add(k.ln, "frame=%d", *f);
}

/* A wait that fails gives up its capture, so the frame may be queued again.
 * A camera gone while the wait slept (a signal can end it first) may already
 * have a new session, whose frames are not the call's. */
void sim_abandon(const sim_call &k)
{
    const int *f = arg_of<int>(k);
    if (f && *f >= 0 && *f < k.c->nframes && !sim_gone(k.c, k.epoch, k.c->session))
        k.c->q[*f].queued = 0;
}

long act_sync(const sim_call &k)
{
    const int *f = arg_of<int>(k);
    int frame = *f;
    cam_state *c = k.c;
    if (frame < 0 || frame >= c->nframes || !c->q[frame].queued)
        return -EINVAL;
    if (sim_lie_sync_fails(c))
        return -EIO;  /* and the frame stays queued */
    bool sensor = sim_sensor_on();
    int r = sensor ? sim_sensor_sync(c, k.epoch, frame, k.nonblock)
                   : sim_wait_frame(c, k.epoch, k.nonblock);
    if (r == 0 && !c->q[frame].queued)
        return -EINVAL;  /* another thread took it while we waited */
    if (r != 0) {
        /* a non-blocking call finds the frame not ready: it stays queued */
        if (r != -ENODEV && r != -EAGAIN)
            sim_abandon(k);
        return r;
    }
    queued_frame *q = &c->q[frame];
    if (!sensor)
        sim_render_into_frame(c, frame, ++c->seq);
    q->queued = 0;
    sim_line_add(k.ln, "seq=%u", sensor ? q->seq : c->seq);
    if (sensor)
        sim_line_add(k.ln, "dropped=%lu", q->dropped);
    sim_delivered(c);
    return 0;
}

void log_swin(const sim_call &k)
{
    const video_window *w = arg_of<video_window>(k);
    if (!w)
        return;
    sim_line_add(k.ln, "x=%u y=%u width=%u height=%u chromakey=%u flags=%u clipcount=%d", w->x,
                 w->y, w->width, w->height, w->chromakey, w->flags, w->clipcount);
    const video_clip *clips = (const video_clip *)k.more;
    if (w->clipcount <= 0 || w->clipcount > SIM_MAX_CLIPS || !clips)
        return;
    for (int i = 0; i < w->clipcount; i++) {
        const video_clip *cl = &clips[i];
        sim_line_add(k.ln, "%s%d,%d,%d,%d", i == 0 ? "clips=" : "", cl->x, cl->y, cl->width,
                     cl->height);
    }
    /* the clips are one field: join them with ';' instead of blanks */
    char *t = k.ln->text;
    if (t) {
        char *p = strstr(t, " clips=");
        for (p = p ? p + 7 : NULL; p && *p; p++)
            if (*p == ' ')
                *p = ';';
    }
}

long act_swin(const sim_call &k)
{
    const video_window *w = arg_of<video_window>(k);
    /* On a device with the overlay bit, x and y place the overlay on the
     * screen: they are not checked against the sensor and do not move the
     * readout, which starts at the sensor's corner. */
    bool on_screen = sim_cam_type(&g_sim_cfg) & VID_TYPE_OVERLAY;
    uint64_t x = on_screen ? 0 : w->x, y = on_screen ? 0 : w->y;
    if (w->width == 0 || w->height == 0 || x + w->width > (uint64_t)g_sim_cfg.maxw ||
        y + w->height > (uint64_t)g_sim_cfg.maxh || w->clipcount < 0 ||
        w->clipcount > SIM_MAX_CLIPS)
        return -EINVAL;
    if (w->clipcount > 0 && !k.more)
        return -EFAULT;  /* no clip list, or one the program cannot show us */
    k.c->win = *w;
    k.c->win.clips = NULL;
    k.c->x0 = (unsigned)x;
    k.c->y0 = (unsigned)y;
    return 0;
}

void log_capture(const sim_call &k)
{
    if (const int *on = arg_of<int>(k))
        sim_line_add(k.ln, "on=%d", *on);
}

long act_capture(const sim_call &k)
{
    const int *on = arg_of<int>(k);
    if (*on != 0 && *on != 1)
        return -EINVAL;
    k.c->stream = *on;
    sim_wake_all(k.c);  /* waits for a trigger end once the stream stops */
    return 0;
}

void log_spict(const sim_call &k)
{
    if (const video_picture *p = arg_of<video_picture>(k))
        sim_line_add(k.ln, "depth=%u palette=%u", p->depth, p->palette);
}

long act_spict(const sim_call &k)
{
    const video_picture *p = arg_of<video_picture>(k);
    if (!sim_palette_ok(p->palette))
        return -EINVAL;
    k.c->depth = p->depth;
    k.c->palette = p->palette;
    k.c->pict = *p;
    return 0;
}

void log_gtuner(const sim_call &k)
{
    if (const video_tuner *t = arg_of<video_tuner>(k))
        sim_line_add(k.ln, "tuner=%d", t->tuner);
}

long act_gtuner(const sim_call &k)
{
    video_tuner *t = arg_of<video_tuner>(k);
    if (!(sim_cam_type(&g_sim_cfg) & VID_TYPE_TUNER) || t->tuner != 0)
        return -EINVAL;
    memset(t, 0, sizeof *t);
    strcpy(t->name, "Tuner");
    t->rangelow = 0;
    t->rangehigh = 0xffffffffUL;
    t->signal = (uint16_t)g_sim_cfg.signal;
    sim_line_add(k.ln, "signal=%u", t->signal);
    return 0;
}

long act_gfreq(const sim_call &k)
{
    unsigned long *f = arg_of<unsigned long>(k);
    if (!(sim_cam_type(&g_sim_cfg) & VID_TYPE_TUNER))
        return -EINVAL;
    *f = k.c->freq;
    sim_line_add(k.ln, "freq=%lu", *f);
    return 0;
}

void log_sfreq(const sim_call &k)
{
    if (const unsigned long *f = arg_of<unsigned long>(k))
        sim_line_add(k.ln, "freq=%lu", *f);
}

long act_sfreq(const sim_call &k)
{
    const unsigned long *f = arg_of<unsigned long>(k);
    if (!(sim_cam_type(&g_sim_cfg) & VID_TYPE_TUNER))
        return -EINVAL;
    k.c->freq = *f;
    return 0;
}

long act_gfbuf(const sim_call &k)
{
    video_buffer *b = arg_of<video_buffer>(k);
    if (!(sim_cam_type(&g_sim_cfg) & VID_TYPE_OVERLAY))
        return -EINVAL;
    b->base = (void *)(uintptr_t)g_sim_cfg.fbuf_base;
    b->width = g_sim_cfg.fbuf_width;
    b->height = g_sim_cfg.fbuf_height;
    b->depth = g_sim_cfg.fbuf_depth;
    b->bytesperline = g_sim_cfg.fbuf_bpl;
    sim_line_add(k.ln, "base=0x%llx height=%d width=%d depth=%d bytesperline=%d",
                 (unsigned long long)g_sim_cfg.fbuf_base, b->height, b->width, b->depth,
                 b->bytesperline);
    return 0;
}

/* ---- read-back requests ---- */

long act_gwin(const sim_call &k)
{
    video_window *w = arg_of<video_window>(k);
    *w = k.c->win;
    w->clips = NULL;  /* clips are set, never read back */
    w->clipcount = 0;
    sim_line_add(k.ln, "x=%u y=%u width=%u height=%u chromakey=%u flags=%u", w->x, w->y,
                 w->width, w->height, w->chromakey, w->flags);
    return 0;
}

long act_gpict(const sim_call &k)
{
    video_picture *p = arg_of<video_picture>(k);
    *p = k.c->pict;
    sim_line_add(k.ln, "depth=%u palette=%u", p->depth, p->palette);
    return 0;
}

void log_gchan(const sim_call &k)
{
    sim_line_add(k.ln, "channel=%d", arg_of<video_channel>(k)->channel);
}

long act_gchan(const sim_call &k)
{
    const uint32_t vc_tuner = 1;      /* the channel has a tuner */
    const uint16_t type_camera = 2;   /* the channel is a camera input */
    video_channel *ch = arg_of<video_channel>(k);
    if (ch->channel != 0)
        return -EINVAL;  /* the one channel VIDIOCGCAP reports */
    bool tuner = sim_cam_type(&g_sim_cfg) & VID_TYPE_TUNER;
    memset(ch, 0, sizeof *ch);
    strcpy(ch->name, "Camera");
    ch->tuners = tuner ? 1 : 0;
    ch->flags = tuner ? vc_tuner : 0;
    ch->type = type_camera;
    return 0;
}

struct handler {
    log_fn log;
    act_fn act;
};

/* indexed by enum sim_req, from SIM_REQ_GCAP to SIM_REQ_GCHAN */
const handler k_handlers[SIM_REQ_GCHAN + 1 - SIM_REQ_GCAP] = {
    {log_none, act_gcap},         {log_none, act_gmbuf},      {log_mcapture, act_mcapture},
    {log_sync, act_sync},         {log_swin, act_swin},       {log_capture, act_capture},
    {log_spict, act_spict},       {log_gtuner, act_gtuner},   {log_none, act_gfreq},
    {log_sfreq, act_sfreq},       {log_none, act_gfbuf},      {log_none, act_gwin},
    {log_none, act_gpict},        {log_gchan, act_gchan},
};

/* request codes of this face: the V4L1 requests and the camera's own */
struct code_entry {
    uint32_t code;
    int req;
};

const code_entry k_codes[] = {
    {(uint32_t)VIDIOCGCAP, SIM_REQ_GCAP},
    {(uint32_t)VIDIOCGMBUF, SIM_REQ_GMBUF},
    {(uint32_t)VIDIOCMCAPTURE, SIM_REQ_MCAPTURE},
    {(uint32_t)VIDIOCSYNC, SIM_REQ_SYNC},
    {(uint32_t)VIDIOCSWIN, SIM_REQ_SWIN},
    {(uint32_t)VIDIOCCAPTURE, SIM_REQ_CAPTURE},
    {(uint32_t)VIDIOCSPICT, SIM_REQ_SPICT},
    {(uint32_t)VIDIOCGTUNER, SIM_REQ_GTUNER},
    {(uint32_t)VIDIOCGFREQ, SIM_REQ_GFREQ},
    {(uint32_t)VIDIOCSFREQ, SIM_REQ_SFREQ},
    {(uint32_t)VIDIOCGFBUF, SIM_REQ_GFBUF},
    {(uint32_t)VIDIOCGWIN, SIM_REQ_GWIN},
    {(uint32_t)VIDIOCGPICT, SIM_REQ_GPICT},
    {(uint32_t)VIDIOCGCHAN, SIM_REQ_GCHAN},
    {(uint32_t)zw_ioctl_SetResolution, SIM_REQ_SETRESOLUTION},
    {(uint32_t)zw_ioctl_SetSnapSpeed, SIM_REQ_SETSNAPSPEED},
    {(uint32_t)zw_ioctl_SetSnapMode, SIM_REQ_SETSNAPMODE},
    {(uint32_t)zw_ioctl_SetTriggerPolarity, SIM_REQ_SETTRIGGERPOLARITY},
    {(uint32_t)zw_ioctl_SetStrobePolarity, SIM_REQ_SETSTROBEPOLARITY},
    {(uint32_t)zw_ioctl_AGCControl, SIM_REQ_AGCCONTROL},
    {(uint32_t)zw_ioctl_ADCControl, SIM_REQ_ADCCONTROL},
    {(uint32_t)zw_ioctl_AECControl, SIM_REQ_AECCONTROL},
    {(uint32_t)zw_ioctl_SetHBlanking, SIM_REQ_SETHBLANKING},
    {(uint32_t)zw_ioctl_SetVBlanking, SIM_REQ_SETVBLANKING},
    {(uint32_t)zw_ioctl_SoftTriggerSnap, SIM_REQ_SOFTTRIGGERSNAP},
    {(uint32_t)zw_ioctl_GetCamInfo, SIM_REQ_GETCAMINFO},
};

int request_of(uint32_t code)
{
    for (const code_entry &e : k_codes)
        if (e.code == code)
            return e.req;
    return -1;
}

/* the window's clips, copied in after the window itself */
long fetch_clips(int req, sim_call *k)
{
    const video_window *w = (const video_window *)k->arg;
    if (req != SIM_REQ_SWIN || w->clipcount <= 0 || w->clipcount > SIM_MAX_CLIPS || !w->clips)
        return 0;
    size_t bytes = sizeof *w->clips * (size_t)w->clipcount;
    video_clip *clips = (video_clip *)malloc(bytes);
    if (clips && sim_copy_from_user(clips, w->clips, bytes) != 0) {
        free(clips);
        clips = NULL;  /* refused by the window request, in its order */
    }
    k->more = clips;
    return 0;
}

void free_clips(sim_call *k)
{
    free(k->more);
    k->more = NULL;
}

void log_request(int req, const sim_call &k)
{
    if (sim_private_request(req))
        sim_private_log(req, k);
    else
        k_handlers[req - SIM_REQ_GCAP].log(k);
}

long act_request(int req, const sim_call &k)
{
    if (sim_private_request(req))
        return sim_private_act(req, k);
    return k_handlers[req - SIM_REQ_GCAP].act(k);
}

/* A wait refused before it began (a fault rule) gives up its capture, so the
 * frame may be queued again. */
void abandon_wait(int req, const sim_call &k)
{
    if (req == SIM_REQ_SYNC)
        sim_abandon(k);
}

const sim_face k_face = {request_of, fetch_clips, log_request, act_request,
                         abandon_wait, NULL, free_clips};

}  // namespace

long sim_v4l1_ioctl(int cam, unsigned epoch, int fd, uint32_t request, void *arg)
{
    return sim_dev_ioctl(cam, epoch, 0, fd, request, arg, &k_face);
}
