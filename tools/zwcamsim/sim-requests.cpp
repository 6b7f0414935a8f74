// Answers of the simulated camera to each ioctl request: the V4L1 requests
// and the camera's private control requests. Each request has a journal
// function for its input fields and an action that checks the values the way
// the camera does and applies them.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kqux_def.h"
#include "sim-device.h"

namespace {

// A journal function only appends text to k.ln; an action returns 0 or a negative errno and may
// add its results to the same line.
typedef void (*log_fn)(const sim_call &k);
typedef long (*act_fn)(const sim_call &k);

// The cast is unchecked, so T must be the record type of the request being handled. Actions of
// reading requests write their answer into this same record, which sim_request_store copies out
// later.
template <class T> T *arg_of(const sim_call &k) { return (T *)k.arg; }

void log_none(const sim_call &) {}

long act_gcap(const sim_call &k)
{
    video_capability *cap = arg_of<video_capability>(k);
    memset(cap, 0, sizeof *cap);
    // Copies the full width of the field however short the text is, so g_sim_cfg.name must hold at
    // least that many bytes.
    memcpy(cap->name, g_sim_cfg.name, sizeof cap->name);
    cap->type = sim_cam_type(&g_sim_cfg);
    cap->channels = 1;
    cap->maxwidth = g_sim_cfg.maxw;
    cap->maxheight = g_sim_cfg.maxh;
    cap->minwidth = g_sim_cfg.minw;
    cap->minheight = g_sim_cfg.minh;
    // Runs last so that it can alter any field set above.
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
    // A nonzero report_frames replaces the count told to the program, while the offsets below and
    // the range checks in act_mcapture and act_sync follow nframes. With report_frames 4 and
    // nframes 2 the answer says 4 frames, and offsets 2 and 3 stay 0 from the memset.
    mb->frames = g_sim_cfg.report_frames ? g_sim_cfg.report_frames : g_sim_cfg.frames;
    for (int i = 0; i < k.c->nframes; i++)
        mb->offsets[i] = (int)(k.c->frame_size * (size_t)i);
    // Comes before the journal line, so the journal shows the values the program really receives.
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
    // The frame number must pass this test before it is used as an index into q. A palette that is
    // accepted elsewhere but has depth 0 cannot be captured.
    if (!sim_can_capture() || g_sim_cfg.mode == SIM_MODE_READ || m->frame >= (unsigned)k.c->nframes ||
        !sim_palette_ok(m->format) || sim_palette_depth(m->format) == 0 ||
        m->width < g_sim_cfg.minw || m->width > g_sim_cfg.maxw || m->height < g_sim_cfg.minh ||
        m->height > g_sim_cfg.maxh)
        return -EINVAL;
    queued_frame *q = &k.c->q[m->frame];
    // A frame already waiting keeps the size and palette of its first request; it has to be synced
    // or abandoned before it can be queued again.
    if (q->queued)
        return -EBUSY;
    q->queued = 1;
    q->width = (unsigned)m->width;
    q->height = (unsigned)m->height;
    q->palette = m->format;
    // The counter is raised before it is stored, so a frame queued later carries the next number.
    q->order = ++k.c->clk.queued;
    q->filled = 0;
    return 0;
}

void log_sync(const sim_call &k)
{
    if (const int *f = arg_of<int>(k))
        sim_line_add(k.ln, "frame=%d", *f);
}

// Waits for a queued frame and takes it off the queue. With the sensor model the wait itself
// supplies the frame's number and drop count; without it the picture is rendered here once the
// wait is over.
long act_sync(const sim_call &k)
{
    const int *f = arg_of<int>(k);
    int frame = *f;
    cam_state *c = k.c;
    if (frame < 0 || frame >= c->nframes || !c->q[frame].queued)
        return -EINVAL;
    if (sim_lie_sync_fails(c))
        return -EIO;  /* and the frame stays queued */
    // Read once and kept, so that the wait and the steps after it follow the same model even if
    // other calls run meanwhile.
    bool sensor = sim_sensor_on();
    int r = sensor ? sim_sensor_sync(c, k.epoch, frame, k.nonblock)
                   : sim_wait_frame(c, k.epoch, k.nonblock);
    if (r == 0 && !c->q[frame].queued)
        return -EINVAL;  /* another thread took it while we waited */
    // Like -EAGAIN, -ENODEV leaves the frame queued. For any other error sim_abandon clears the
    // mark, otherwise a later act_mcapture of this frame would end in -EBUSY.
    if (r != 0) {
        /* a non-blocking call finds the frame not ready: it stays queued */
        if (r != -ENODEV && r != -EAGAIN)
            sim_abandon(k);
        return r;
    }
    queued_frame *q = &c->q[frame];
    if (!sensor)
        sim_render_into_frame(c, frame, ++c->seq);
    // From here act_mcapture accepts the frame again, and a second sync without a new capture gets
    // -EINVAL.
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
    // The loop below trusts clipcount, so it runs only for a count in range and a list that
    // sim_request_fetch managed to copy.
    if (w->clipcount <= 0 || w->clipcount > SIM_MAX_CLIPS || !k.clips)
        return;
    for (int i = 0; i < w->clipcount; i++) {
        const video_clip *cl = &k.clips[i];
        sim_line_add(k.ln, "%s%d,%d,%d,%d", i == 0 ? "clips=" : "", cl->x, cl->y, cl->width,
                     cl->height);
    }
    /* the clips are one field: join them with ';' instead of blanks */
    char *t = k.ln->text;
    if (t) {
        // The 7 skips the length of " clips=". Every blank from there to the end of the line is
        // replaced, so the clips must be the last field: " clips=0,0,8,8 16,0,8,8" becomes "
        // clips=0,0,8,8;16,0,8,8".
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
    // 64 bits keep the sums below from wrapping: x 4294967295 plus width 2 gives 4294967297 and is
    // refused, where 32 bits would give 1 and pass.
    uint64_t x = on_screen ? 0 : w->x, y = on_screen ? 0 : w->y;
    if (w->width == 0 || w->height == 0 || x + w->width > (uint64_t)g_sim_cfg.maxw ||
        y + w->height > (uint64_t)g_sim_cfg.maxh || w->clipcount < 0 ||
        w->clipcount > SIM_MAX_CLIPS)
        return -EINVAL;
    if (w->clipcount > 0 && !k.clips)
        return -EFAULT;  /* no clip list, or one the program cannot show us */
    k.c->win = *w;
    // The pointer is an address in the calling program and means nothing after this call, so it is
    // not kept with the window.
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
    // Stored before the wake, so that the calls woken see the new state.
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
    // Only the palette can refuse the request; depth is taken as given. The whole record is kept
    // as well, for act_gpict to return.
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
    // This also clears t->tuner, which is correct because only tuner 0 gets this far.
    memset(t, 0, sizeof *t);
    strcpy(t->name, "Tuner");
    t->rangelow = 0;
    t->rangehigh = 0xffffffffUL;
    // The field has 16 bits, so a configured signal above 65535 would lose its upper bits: 65536
    // becomes 0.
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
    // Any value is accepted and act_gfreq returns it unchanged.
    k.c->freq = *f;
    return 0;
}

long act_gfbuf(const sim_call &k)
{
    video_buffer *b = arg_of<video_buffer>(k);
    if (!(sim_cam_type(&g_sim_cfg) & VID_TYPE_OVERLAY))
        return -EINVAL;
    // Just a configured number handed to the program; nothing here reads or writes through it.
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
    // act_swin keeps the count in k.c->win, so it is reset here, or the program would see a number
    // of clips without a list.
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
    // The channel number is cleared too, which still names the right channel since only 0 passes
    // the test above.
    memset(ch, 0, sizeof *ch);
    strcpy(ch->name, "Camera");
    ch->tuners = tuner ? 1 : 0;
    ch->flags = tuner ? vc_tuner : 0;
    ch->type = type_camera;
    return 0;
}

/* ---- the camera's private requests ---- */

void log_value(const sim_call &k)
{
    if (const int32_t *v = arg_of<int32_t>(k))
        sim_line_add(k.ln, "value=%d", *v);
}

/* a single int within [lo, hi], stored in the camera's field */
long set_int(const sim_call &k, int lo, int hi, int *field)
{
    const int32_t *v = arg_of<int32_t>(k);
    // Both bounds are allowed, and a refused value leaves the field as it was. For act_resolution,
    // 3 is stored and 4 gives -EINVAL.
    if (*v < lo || *v > hi)
        return -EINVAL;
    *field = *v;
    return 0;
}

long act_resolution(const sim_call &k) { return set_int(k, 0, 3, &k.c->resolution); }
long act_speed(const sim_call &k) { return set_int(k, 0, 1, &k.c->speed); }
long act_trig_pol(const sim_call &k) { return set_int(k, 0, 1, &k.c->trig_pol); }
long act_strobe_pol(const sim_call &k) { return set_int(k, 0, 1, &k.c->strobe_pol); }
long act_hblank(const sim_call &k) { return set_int(k, 0, 4095, &k.c->hblank); }
long act_vblank(const sim_call &k) { return set_int(k, 0, 4095, &k.c->vblank); }

long act_snapmode(const sim_call &k)
{
    long r = set_int(k, 0, 3, &k.c->snap);
    // A refused mode must not touch the counted triggers. An accepted one drops them even if it
    // equals the current mode, then wakes the waiting calls so they look at the new state.
    if (r == 0) {
        k.c->triggers = 0;  /* a new mode starts without pending triggers */
        sim_wake_all(k.c);
    }
    return r;
}

long act_trigger(const sim_call &k)
{
    const int32_t *v = arg_of<int32_t>(k);
    if (*v != 1)
        return -EINVAL;
    // Without the sensor model the trigger is only counted, and act_snapmode sets that count back
    // to 0. Waiting calls are woken in both cases.
    if (sim_sensor_on())
        sim_sensor_trigger(k.c);  /* the sensor captures at once */
    else
        k.c->triggers++;
    sim_wake_all(k.c);
    return 0;
}

/* mosaic channel of a per-channel control 16..19, or -1 */
int channel_of(int ctrl)
{
    static const int chans[4] = {SIM_R, SIM_G1, SIM_G2, SIM_B};
    // Control 18, for example, takes entry 2, SIM_G2. Callers use the negative result to tell a
    // per-channel control from the others, so it must be tested before it is used as an index.
    return ctrl >= 16 && ctrl <= 19 ? chans[ctrl - 16] : -1;
}

void log_agc(const sim_call &k)
{
    if (const kq_agc_ctrl *a = arg_of<kq_agc_ctrl>(k))
        sim_line_add(k.ln, "ctrl=%d value=%d", a->ctrl, a->value);
}

long act_agc(const sim_call &k)
{
    const kq_agc_ctrl *a = arg_of<kq_agc_ctrl>(k);
    int ch = channel_of(a->ctrl);
    if ((a->ctrl != AGC_GAIN && ch < 0) || a->value < 0 || a->value > 63)
        return -EINVAL;
    // A negative channel can only mean AGC_GAIN here, because the test above has refused other
    // controls outside 16..19.
    if (ch < 0)
        k.c->fx.gain = a->value;
    else
        k.c->fx.chan_gain[ch] = a->value;
    return 0;
}

void log_adc(const sim_call &k)
{
    if (const kq_adc_ctrl *a = arg_of<kq_adc_ctrl>(k))
        sim_line_add(k.ln, "ctrl=%d active=%d value=%d level=%d", a->ctrl, a->active, a->value,
                     a->level);
}

long act_adc(const sim_call &k)
{
    const kq_adc_ctrl *a = arg_of<kq_adc_ctrl>(k);
    int ch = channel_of(a->ctrl);
    // Each kind of control has its own input field: level for ADC_BITS, active for
    // ADC_BLKLEVEL_CAL, value for a channel. The fields that do not belong to the control are not
    // checked, and a request that meets none of the tests changes nothing.
    if (a->ctrl == ADC_BITS && a->level >= 0 && a->level <= 3)
        k.c->fx.adc_level = a->level;
    else if (a->ctrl == ADC_BLKLEVEL_CAL && (a->active == 0 || a->active == 1))
        k.c->fx.blackcal = a->active;
    else if (ch >= 0 && a->value >= 0 && a->value <= 255)
        k.c->fx.black[ch] = a->value;
    else
        return -EINVAL;
    return 0;
}

void log_aec(const sim_call &k)
{
    if (const kq_aec_ctrl *a = arg_of<kq_aec_ctrl>(k))
        sim_line_add(k.ln, "unit=%d value=%d", a->unit, a->value);
}

long act_aec(const sim_call &k)
{
    // Indexed by a->unit and giving microseconds per step: unit 1 with value 20 makes 20000.
    static const long long unit_us[3] = {1, 1000, 1000000};
    const kq_aec_ctrl *a = arg_of<kq_aec_ctrl>(k);
    if (a->unit < 0 || a->unit > 2 || a->value < 1)
        return -EINVAL;
    // The product needs 64 bits: the largest int times 1000000 is far beyond 32 bits.
    long long us = unit_us[a->unit] * a->value;
    // The limit is ten seconds, so unit 2 accepts value 10 and refuses 11. It also ensures that
    // the cast to int below loses nothing.
    if (us > 10000000LL)
        return -EINVAL;
    k.c->fx.exposure_us = (int)us;
    return 0;
}

long act_caminfo(const sim_call &k)
{
    kq_cam_info *ci = arg_of<kq_cam_info>(k);
    memset(ci, 0, sizeof *ci);
    ci->idproduct = g_sim_cfg.product;
    ci->idvendor = g_sim_cfg.vendor;
    // One byte less than the field is copied, so the last one stays 0 from the memset and ends the
    // name.
    memcpy(ci->cam_name, g_sim_cfg.name, sizeof ci->cam_name - 1);
    return 0;
}

// Both pointers are called without a null check, so a request with no input fields to journal
// needs log_none. Rows must stay in the order of the enum, and a missing row would leave null
// pointers at the end of the table.
struct handler {
    log_fn log;
    act_fn act;
};

/* indexed by enum sim_req, from SIM_REQ_GCAP on */
const handler k_handlers[SIM_REQ_COUNT - SIM_REQ_GCAP] = {
    {log_none, act_gcap},         {log_none, act_gmbuf},      {log_mcapture, act_mcapture},
    {log_sync, act_sync},         {log_swin, act_swin},       {log_capture, act_capture},
    {log_spict, act_spict},       {log_gtuner, act_gtuner},   {log_none, act_gfreq},
    {log_sfreq, act_sfreq},       {log_none, act_gfbuf},      {log_none, act_gwin},
    {log_none, act_gpict},        {log_gchan, act_gchan},     {log_value, act_resolution},
    {log_value, act_speed},       {log_value, act_snapmode},  {log_value, act_trig_pol},
    {log_value, act_strobe_pol},  {log_agc, act_agc},         {log_adc, act_adc},
    {log_aec, act_aec},           {log_value, act_hblank},    {log_value, act_vblank},
    {log_value, act_trigger},     {log_none, act_caminfo},
};

}  // namespace

/* A wait that fails gives up its capture, so the frame may be queued again. */
void sim_abandon(const sim_call &k)
{
    // The record is read as a frame number, so k must be a sync call.
    const int *f = arg_of<int>(k);
    if (f && *f >= 0 && *f < k.c->nframes)
        k.c->q[*f].queued = 0;
}

// Fills only arg and clips of k; the caller sets the rest. k->arg points into rec, which must
// therefore outlive the call, and sim_request_done must follow to free the clips.
long sim_request_fetch(int req, uint32_t code, const void *user, void *rec, size_t cap,
                       sim_call *k)
{
    // The record size is encoded in the request code itself, and sim_request_store takes it from
    // there too, so both directions move the same number of bytes.
    size_t size = _IOC_SIZE(code);
    if (size > cap)
        return -ENOTTY;  /* no record of ours is that large */
    /* a request that only reads starts from a blank record */
    memset(rec, 0, size);
    // The direction bits are named from the program's side: _IOC_WRITE means that it passes data
    // in.
    if ((_IOC_DIR(code) & _IOC_WRITE) && sim_copy_from_user(rec, user, size) != 0)
        return -EFAULT;
    k->arg = rec;
    k->clips = NULL;
    const video_window *w = (const video_window *)rec;
    // req is tested first because the record is a window only for that request. A bad count is not
    // an error here: act_swin refuses it after the call has been journalled.
    if (req != SIM_REQ_SWIN || w->clipcount <= 0 || w->clipcount > SIM_MAX_CLIPS || !w->clips)
        return 0;
    size_t bytes = sizeof *w->clips * (size_t)w->clipcount;
    video_clip *clips = (video_clip *)malloc(bytes);
    // A failed allocation or copy ends with a null list, which act_swin answers with -EFAULT once
    // its other checks pass.
    if (clips && sim_copy_from_user(clips, w->clips, bytes) != 0) {
        free(clips);
        clips = NULL;  /* refused by the window request, in its order */
    }
    k->clips = clips;
    return 0;
}

long sim_request_store(uint32_t code, void *user, const void *rec)
{
    if (!(_IOC_DIR(code) & _IOC_READ))
        return 0;
    return sim_copy_to_user(user, rec, _IOC_SIZE(code));
}

void sim_request_done(sim_call *k)
{
    // free accepts null, and clearing the pointer makes a second call harmless.
    free((void *)k->clips);
    k->clips = NULL;
}

void sim_request_log(int req, const sim_call &k)
{
    // req is not checked: it must lie from SIM_REQ_GCAP to SIM_REQ_COUNT - 1. Call this before
    // sim_request_act, since actions append their results to the same line and some overwrite the
    // input record.
    k_handlers[req - SIM_REQ_GCAP].log(k);
}

long sim_request_act(int req, const sim_call &k)
{
    return k_handlers[req - SIM_REQ_GCAP].act(k);
}
