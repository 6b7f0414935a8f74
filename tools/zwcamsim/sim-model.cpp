// The simulated camera: per-camera device state and the answer to every call
// on a simulated descriptor. One lock guards configuration, cameras and
// journal; a call that blocks (a paced or triggered wait) gives it up while it
// sleeps and wakes on an eventfd of its own.
#include "sim-model.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "kqux_def.h"
#include "v4l1.h"
#include "zwcamsim.h"

namespace {

// Answers open, close, ioctl, mmap, munmap and read for up to SIM_MAX_CAMS simulated cameras, and
// renders the frames they return. The `sim_dev_*` entry points share one pattern: take the lock,
// make sure a configuration is in force, start a journal line, do the work, finish the line and
// unlock. Opens, requests, mappings and reads can be made to fail by the configured fault rules.
// Capture requests queue frames, and a later sync or a read waits in `wait_frame`, renders, and
// counts the delivery. Two numbers reveal stale callers: the epoch changes with each
// configuration, the session with each start and end.
const int k_max_waiters = 16;

// Size and palette as they were when the capture was queued. A sync renders from these, so
// changing the picture settings in between does not affect a frame already queued.
struct queued_frame {
    int queued;
    unsigned width, height, palette;
};

struct cam_state {
    /* session: from the first open to the last close */
    int opens;
    // Raised when a session starts and again when it ends, so a wait that slept through a close
    // and reopen still sees a different number.
    unsigned session;
    int has_mem;
    int memfd;
    unsigned char *mem;
    // `frame_size` is the page-rounded distance between two frames in `mem`, not the byte count of
    // a picture.
    size_t mem_size, frame_size;
    int nframes;

    /* device settings, reset when a session starts */
    video_window win;
    // These two serve `sim_dev_read` only; queued captures bring their own palette.
    unsigned depth, palette;
    int stream;
    queued_frame q[SIM_MAX_FRAMES];
    unsigned seq;
    int have_last;
    // Time the last frame was due, which can be earlier than the moment it was handed over.
    long long last_ns;
    sim_effects fx;
    int resolution, speed, snap, trig_pol, strobe_pol, hblank, vblank;
    unsigned long freq;
    long triggers;
    int waiter_fd[k_max_waiters];  /* eventfd + 1 of each blocked call, 0 free */

    /* kept until the next configuration */
    unsigned long calls[SIM_REQ_COUNT];
    // Frames handed out by sync and read together, compared with the configured unplug count.
    unsigned long delivered;
    int unplugged;
};

// Not recursive: code that holds it must not call a `sim_dev_*` or `zwsim_*` function, since those
// take it themselves.
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
int g_have_cfg;
sim_config g_cfg;
// Handed out by `sim_dev_open` and compared on later calls, so a descriptor from before a
// reconfiguration is recognised.
unsigned g_epoch = 1;
cam_state g_cams[SIM_MAX_CAMS];

/* ---- small helpers on raw system calls (no interposed call inside) ---- */

long long mono_ns(void)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

void sys_close(int fd) { syscall(SYS_close, fd); }

// Call with the lock held. `block` clears its slot and closes its eventfd under the same lock, so
// no write here can reach a descriptor number that has already been closed and reused.
void wake_all(cam_state *c)
{
    uint64_t one = 1;
    for (int i = 0; i < k_max_waiters; i++)
        if (c->waiter_fd[i])
            syscall(SYS_write, c->waiter_fd[i] - 1, &one, sizeof one);
}

/* Sleep without the lock until woken, `timeout_ns` passed (-1: no limit) or a
 * signal arrived. 0, or -EINTR. */
int block(cam_state *c, long long timeout_ns)
{
    // Returning 0 says nothing about why the sleep ended: a wake-up and a timeout look the same.
    // Callers must test their condition again, and must not trust camera state read before the
    // call, because the lock was released in between.
    int efd = (int)syscall(SYS_eventfd2, 0, EFD_CLOEXEC | EFD_NONBLOCK);
    int slot = -1;
    for (int i = 0; efd >= 0 && i < k_max_waiters && slot < 0; i++)
        if (!c->waiter_fd[i]) {
            // Stored plus one because 0 is a valid descriptor, while a zeroed slot has to mean
            // free. Registering before the unlock means that a wake-up sent before `ppoll` starts
            // stays readable in the eventfd and is not lost.
            c->waiter_fd[i] = efd + 1;
            slot = i;
        }
    /* without a wake-up of our own (descriptors or slots exhausted), poll */
    if (slot < 0 && (timeout_ns < 0 || timeout_ns > 10000000))
        timeout_ns = 10000000;
    // `ppoll` ignores a negative descriptor, so without a slot this is a plain timed sleep.
    pollfd pfd = {slot >= 0 ? efd : -1, POLLIN, 0};
    timespec ts = {(time_t)(timeout_ns / 1000000000LL), (long)(timeout_ns % 1000000000LL)};
    pthread_mutex_unlock(&g_lock);
    long r = syscall(SYS_ppoll, &pfd, 1, timeout_ns < 0 ? NULL : &ts, NULL, 0);
    // Saved at once, because the lock and close calls that follow may overwrite `errno`.
    int err = errno;
    pthread_mutex_lock(&g_lock);
    if (slot >= 0)
        c->waiter_fd[slot] = 0;
    if (efd >= 0)
        sys_close(efd);
    return r < 0 && err == EINTR ? -EINTR : 0;
}

/* ---- configuration and sessions ---- */

int mem_frames(const sim_config *cfg)
{
    // A reported frame count that differs from the real one still gets memory, but capped at the
    // size of the queue array. `act_gmbuf` reports the number uncapped.
    if (cfg->report_frames)
        return cfg->report_frames < SIM_MAX_FRAMES ? cfg->report_frames : SIM_MAX_FRAMES;
    return cfg->frames;
}

int cam_type(const sim_config *cfg)
{
    return cfg->mode == SIM_MODE_NOCAP ? cfg->type & ~VID_TYPE_CAPTURE : cfg->type;
}

bool can_capture(void) { return cam_type(&g_cfg) & VID_TYPE_CAPTURE; }

// The range test also keeps the shift within the mask. With palettes 0x12, bits 1 and 4 are set,
// so palettes 1 and 4 pass.
bool palette_ok(unsigned pal) { return pal <= 16 && (g_cfg.palettes >> pal & 1); }

// Puts the device at its full-size window with an empty queue; snap mode and frequency come from
// the configuration. `waiter_fd` is left alone on purpose of its ownership: a blocked call holds
// its slot until it wakes and clears it itself. The call counters also stay, so fault rules count
// across sessions.
void reset_settings(cam_state *c)
{
    memset(&c->win, 0, sizeof c->win);
    c->win.width = (uint32_t)g_cfg.maxw;
    c->win.height = (uint32_t)g_cfg.maxh;
    c->depth = 8;
    c->palette = 1;
    c->stream = 0;
    memset(c->q, 0, sizeof c->q);
    c->seq = 0;
    c->have_last = 0;
    sim_effects_defaults(&c->fx);
    c->resolution = c->speed = c->trig_pol = c->strobe_pol = 0;
    c->hblank = c->vblank = 0;
    c->snap = g_cfg.snap;
    c->freq = g_cfg.freq;
    c->triggers = 0;
}

// Also works on a camera that has no session, as `apply_config` does for every camera. Mappings
// and descriptors the caller still holds keep the memfd's memory alive; only the model's own
// references go. Waiters are woken last, when the new session number is in place to send them back
// with ENODEV.
void end_session(cam_state *c)
{
    if (c->has_mem) {
        syscall(SYS_munmap, c->mem, c->mem_size);
        sys_close(c->memfd);
        c->has_mem = 0;
    }
    c->opens = 0;
    c->session++;
    wake_all(c);
}

/* Frame memory of a new session: a memfd, mapped here to render into. */
int start_session(cam_state *c)
{
    long page = sysconf(_SC_PAGESIZE);
    // Four bytes per pixel cover the deepest palette, 32 bits. Rounding up to whole pages lets
    // each frame start at an offset that can be mapped: 100 x 100 gives 40000 bytes, which becomes
    // 40960 with 4096-byte pages.
    size_t frame = (size_t)g_cfg.maxw * (size_t)g_cfg.maxh * 4;
    frame = (frame + (size_t)page - 1) / (size_t)page * (size_t)page;
    int n = mem_frames(&g_cfg);
    int fd = (int)syscall(SYS_memfd_create, "zwcamsim", MFD_CLOEXEC);
    if (fd < 0)
        return -errno;
    if (syscall(SYS_ftruncate, fd, (off_t)(frame * (size_t)n)) != 0) {
        int err = errno;
        sys_close(fd);
        return -err;
    }
    void *p = (void *)syscall(SYS_mmap, NULL, frame * (size_t)n, PROT_READ | PROT_WRITE,
                              MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        int err = errno;
        sys_close(fd);
        return -err;
    }
    // Set only once all three system calls have succeeded; the failure paths above close the
    // descriptor themselves and leave the camera without memory.
    c->has_mem = 1;
    c->memfd = fd;
    c->mem = (unsigned char *)p;
    c->frame_size = frame;
    c->nframes = n;
    c->mem_size = frame * (size_t)n;
    c->session++;
    reset_settings(c);
    return 0;
}

// Sessions end before `g_cfg` is replaced, and settings are reset after it, because the reset
// reads the new sizes and defaults. Raising the epoch makes descriptors from the old configuration
// answer ENODEV. Blocked calls cannot run until the caller releases the lock, so they see the
// finished result.
void apply_config(const sim_config *cfg)
{
    for (cam_state &c : g_cams) {
        end_session(&c);
        memset(c.calls, 0, sizeof c.calls);
        c.delivered = 0;
        c.unplugged = 0;
    }
    g_cfg = *cfg;
    g_have_cfg = 1;
    g_epoch++;
    sim_scene_forget();
    for (cam_state &c : g_cams) {
        reset_settings(&c);
        // A count of 0 means the camera is gone from the start; a negative count means it is not
        // unplugged by counting.
        c.unplugged = g_cfg.unplug == 0;
    }
}

// Reads the environment on first use only. A prior `zwsim_configure` sets `g_have_cfg`, so the
// variable is then not consulted. Options that do not parse fall back to the defaults.
void ensure_config(void)
{
    if (g_have_cfg)
        return;
    sim_config cfg;
    if (sim_config_parse(getenv("ZWCAMSIM"), &cfg) != 0)
        sim_config_defaults(&cfg);
    apply_config(&cfg);
}

bool present(int cam)
{
    return cam >= 0 && cam < SIM_MAX_CAMS && (g_cfg.cameras >> cam & 1);
}

/* Fault rules: the request succeeds `ok` times, then fails. 0 or an errno. */
int fault(cam_state *c, int req)
{
    // Counted per camera and request, including calls that later fail for bad arguments. With `ok`
    // = 2, calls 1 and 2 pass and the third and later ones fail. If several rules for a request
    // have run out, the first in the list decides.
    unsigned long n = ++c->calls[req];
    for (int i = 0; i < g_cfg.nfaults; i++)
        if (g_cfg.faults[i].req == req && n > g_cfg.faults[i].ok)
            return g_cfg.faults[i].err;
    return 0;
}

/* The checks every call on an open descriptor passes first: 0 or an errno. */
int gate(cam_state *c, unsigned epoch, int req)
{
    // A stale, closed or unplugged camera is refused before `fault` runs, so such calls do not use
    // up a rule's allowance.
    if (epoch != g_epoch || c->opens == 0 || c->unplugged)
        return ENODEV;
    return fault(c, req);
}

void delivered(cam_state *c)
{
    c->delivered++;
    // The frame that reaches the count is still returned to its caller; the calls after it get
    // ENODEV. Waking the others lets them notice that too.
    if (g_cfg.unplug >= 0 && c->delivered >= (unsigned long)g_cfg.unplug) {
        c->unplugged = 1;
        wake_all(c);
    }
}

/* Wait for the next frame: a software trigger in a trigger mode while
 * streaming, then the frame time at a set rate. 0 or -errno. */
int wait_frame(cam_state *c, unsigned epoch)
{
    // Remembered before the first sleep, to compare after each one.
    unsigned session = c->session;
    for (;;) {
        if (epoch != g_epoch || session != c->session || c->unplugged)
            return -ENODEV;
        if (!c->stream || c->snap == 0)
            break;
        // One trigger releases one frame, even with several waiters: the count is tested and
        // lowered under the lock. Triggers that arrive early stay counted, so two of them let two
        // later waits pass.
        if (c->triggers > 0) {
            c->triggers--;
            break;
        }
        if (block(c, -1) != 0)
            return -EINTR;
    }
    if (g_cfg.fps == 0)
        return 0;
    // With 25 frames per second the period is 40 ms. If the last frame was due at 100 ms and it is
    // now 120, the wait lasts until 140. If it is already 200, the frame is due at once and the
    // missed ones are not made up.
    long long period = 1000000000LL / g_cfg.fps;
    long long now = mono_ns();
    long long due = c->have_last ? c->last_ns + period : now;
    if (due < now)
        due = now;
    // A wake-up meant for something else, such as a trigger, ends `block` early, so the loop
    // sleeps again for what remains.
    while (now < due) {
        if (block(c, due - now) != 0)
            return -EINTR;
        if (epoch != g_epoch || session != c->session || c->unplugged)
            return -ENODEV;
        now = mono_ns();
    }
    // Keeping the due time rather than the wake-up time stops small delays from adding up over
    // many frames.
    c->last_ns = due;
    c->have_last = 1;
    return 0;
}

/* ---- request handlers: log the input fields, then act ---- */

struct call {
    cam_state *c;
    int cam;
    unsigned epoch;
    void *arg;
    sim_line *ln;
};

typedef void (*log_fn)(const call &k);
typedef long (*act_fn)(const call &k);

template <class T> T *arg_of(const call &k) { return (T *)k.arg; }

void log_none(const call &) {}

long act_gcap(const call &k)
{
    video_capability *cap = arg_of<video_capability>(k);
    if (!cap)
        return -EFAULT;
    memset(cap, 0, sizeof *cap);
    memcpy(cap->name, g_cfg.name, sizeof cap->name);
    cap->type = cam_type(&g_cfg);
    cap->channels = 1;
    cap->maxwidth = g_cfg.maxw;
    cap->maxheight = g_cfg.maxh;
    cap->minwidth = g_cfg.minw;
    cap->minheight = g_cfg.minh;
    return 0;
}

long act_gmbuf(const call &k)
{
    video_mbuf *mb = arg_of<video_mbuf>(k);
    if (!mb)
        return -EFAULT;
    // A camera in read mode offers no frame buffers, so this request and `act_mcapture` both
    // refuse it.
    if (!can_capture() || g_cfg.mode == SIM_MODE_READ)
        return -EINVAL;
    memset(mb, 0, sizeof *mb);
    mb->size = (int)k.c->mem_size;
    mb->frames = g_cfg.report_frames ? g_cfg.report_frames : g_cfg.frames;
    // Offsets are filled for the frames that have memory; if more are reported, the rest stay 0
    // from the `memset`.
    for (int i = 0; i < k.c->nframes; i++)
        mb->offsets[i] = (int)(k.c->frame_size * (size_t)i);
    sim_line_add(k.ln, "size=%d frames=%d", mb->size, mb->frames);
    return 0;
}

void log_mcapture(const call &k)
{
    if (const video_mmap *m = arg_of<video_mmap>(k))
        sim_line_add(k.ln, "frame=%u height=%d width=%d format=%u", m->frame, m->height,
                     m->width, m->format);
}

long act_mcapture(const call &k)
{
    const video_mmap *m = arg_of<video_mmap>(k);
    if (!m)
        return -EFAULT;
    // Frames must exist and the size must lie within the configured limits, both ends included. A
    // palette may be enabled and still be refused here when its depth is 0, since no frame size
    // follows from it.
    if (!can_capture() || g_cfg.mode == SIM_MODE_READ || m->frame >= (unsigned)k.c->nframes ||
        !palette_ok(m->format) || sim_palette_depth(m->format) == 0 ||
        m->width < g_cfg.minw || m->width > g_cfg.maxw || m->height < g_cfg.minh ||
        m->height > g_cfg.maxh)
        return -EINVAL;
    queued_frame *q = &k.c->q[m->frame];
    // A queued frame stays busy until a sync delivers it or a failed wait abandons it.
    if (q->queued)
        return -EBUSY;
    q->queued = 1;
    q->width = (unsigned)m->width;
    q->height = (unsigned)m->height;
    q->palette = m->format;
    return 0;
}

/* A wait that fails gives up its capture, so the frame may be queued again. */
void abandon(const call &k)
{
    // Range-checked again here, because `sim_dev_ioctl` also calls it when a fault stopped the
    // request before `act_sync` could look at the argument.
    const int *f = arg_of<int>(k);
    if (f && *f >= 0 && *f < k.c->nframes)
        k.c->q[*f].queued = 0;
}

void log_sync(const call &k)
{
    if (const int *f = arg_of<int>(k))
        sim_line_add(k.ln, "frame=%d", *f);
}

long act_sync(const call &k)
{
    const int *f = arg_of<int>(k);
    if (!f)
        return -EFAULT;
    // Copied before the wait, so the index that was checked is the one used afterwards, even if
    // the caller's variable changes meanwhile.
    int frame = *f;
    cam_state *c = k.c;
    if (frame < 0 || frame >= c->nframes || !c->q[frame].queued)
        return -EINVAL;
    int r = wait_frame(c, k.epoch);
    if (r == 0 && !c->q[frame].queued)
        return -EINVAL;  /* another thread took it while we waited */
    if (r != 0) {
        // After ENODEV the queue may already belong to a new session, so its entry must not be
        // touched.
        if (r != -ENODEV)
            abandon(k);
        return r;
    }
    queued_frame *q = &c->q[frame];
    // Size and palette come from the queued capture, but window position and effects are those in
    // force now. Raising `seq` first makes the first frame of a session number 1.
    sim_render(&g_cfg, &c->fx, c->win.x, c->win.y, ++c->seq, q->palette, q->width,
               q->height, c->mem + c->frame_size * (size_t)frame,
               sim_frame_bytes(q->palette, q->width, q->height));
    q->queued = 0;
    sim_line_add(k.ln, "seq=%u", c->seq);
    delivered(c);
    return 0;
}

void log_swin(const call &k)
{
    const video_window *w = arg_of<video_window>(k);
    if (!w)
        return;
    sim_line_add(k.ln, "x=%u y=%u width=%u height=%u chromakey=%u flags=%u clipcount=%d", w->x,
                 w->y, w->width, w->height, w->chromakey, w->flags, w->clipcount);
    // Refuses the same counts as `act_swin`, so the loop below does not walk a list of unbounded
    // length. The scalar fields have been logged by then.
    if (w->clipcount <= 0 || w->clipcount > SIM_MAX_CLIPS || !w->clips)
        return;
    for (int i = 0; i < w->clipcount; i++) {
        const video_clip *cl = &w->clips[i];
        sim_line_add(k.ln, "%s%d,%d,%d,%d", i == 0 ? "clips=" : "", cl->x, cl->y, cl->width,
                     cl->height);
    }
    /* the clips are one field: join them with ';' instead of blanks */
    char *t = k.ln->text;
    if (t) {
        char *p = strstr(t, " clips=");
        // Starts after " clips=", so the blanks between the earlier fields stay. Two clips end up
        // as "clips=0,0,8,8;10,10,4,4".
        for (p = p ? p + 7 : NULL; p && *p; p++)
            if (*p == ' ')
                *p = ';';
    }
}

long act_swin(const call &k)
{
    const video_window *w = arg_of<video_window>(k);
    if (!w)
        return -EFAULT;
    // Summed in 64 bits, because in 32 bits x = 4294967295 plus width 2 would wrap to 1 and pass.
    // With maxw 1280, x = 640 and width 640 just fit; width 641 does not.
    if (w->width == 0 || w->height == 0 || (uint64_t)w->x + w->width > (uint64_t)g_cfg.maxw ||
        (uint64_t)w->y + w->height > (uint64_t)g_cfg.maxh || w->clipcount < 0 ||
        w->clipcount > SIM_MAX_CLIPS)
        return -EINVAL;
    if (w->clipcount > 0 && !w->clips)
        return -EFAULT;
    k.c->win = *w;
    // The clip list belongs to the caller and may vanish after the call, so no pointer to it is
    // kept.
    k.c->win.clips = NULL;
    return 0;
}

void log_capture(const call &k)
{
    if (const int *on = arg_of<int>(k))
        sim_line_add(k.ln, "on=%d", *on);
}

long act_capture(const call &k)
{
    const int *on = arg_of<int>(k);
    if (!on)
        return -EFAULT;
    if (*on != 0 && *on != 1)
        return -EINVAL;
    k.c->stream = *on;
    wake_all(k.c);  /* waits for a trigger end once the stream stops */
    return 0;
}

void log_spict(const call &k)
{
    if (const video_picture *p = arg_of<video_picture>(k))
        sim_line_add(k.ln, "depth=%u palette=%u", p->depth, p->palette);
}

long act_spict(const call &k)
{
    const video_picture *p = arg_of<video_picture>(k);
    if (!p)
        return -EFAULT;
    if (!palette_ok(p->palette))
        return -EINVAL;
    // `sim_dev_read` works out its frame size from this depth, not from the palette, so the two
    // are stored independently.
    k.c->depth = p->depth;
    k.c->palette = p->palette;
    return 0;
}

void log_gtuner(const call &k)
{
    if (const video_tuner *t = arg_of<video_tuner>(k))
        sim_line_add(k.ln, "tuner=%d", t->tuner);
}

long act_gtuner(const call &k)
{
    video_tuner *t = arg_of<video_tuner>(k);
    if (!t)
        return -EFAULT;
    // The tuner index is an input in the same structure, so it is tested before the `memset` wipes
    // it.
    if (!(cam_type(&g_cfg) & VID_TYPE_TUNER) || t->tuner != 0)
        return -EINVAL;
    memset(t, 0, sizeof *t);
    strcpy(t->name, "Tuner");
    t->rangelow = 0;
    t->rangehigh = 0xffffffffUL;
    t->signal = (uint16_t)g_cfg.signal;
    sim_line_add(k.ln, "signal=%u", t->signal);
    return 0;
}

long act_gfreq(const call &k)
{
    unsigned long *f = arg_of<unsigned long>(k);
    if (!f)
        return -EFAULT;
    if (!(cam_type(&g_cfg) & VID_TYPE_TUNER))
        return -EINVAL;
    *f = k.c->freq;
    sim_line_add(k.ln, "freq=%lu", *f);
    return 0;
}

void log_sfreq(const call &k)
{
    if (const unsigned long *f = arg_of<unsigned long>(k))
        sim_line_add(k.ln, "freq=%lu", *f);
}

long act_sfreq(const call &k)
{
    const unsigned long *f = arg_of<unsigned long>(k);
    if (!f)
        return -EFAULT;
    if (!(cam_type(&g_cfg) & VID_TYPE_TUNER))
        return -EINVAL;
    k.c->freq = *f;
    return 0;
}

long act_gfbuf(const call &k)
{
    video_buffer *b = arg_of<video_buffer>(k);
    if (!b)
        return -EFAULT;
    if (!(cam_type(&g_cfg) & VID_TYPE_OVERLAY))
        return -EINVAL;
    b->base = (void *)(uintptr_t)g_cfg.fbuf_base;
    b->width = g_cfg.fbuf_width;
    b->height = g_cfg.fbuf_height;
    b->depth = g_cfg.fbuf_depth;
    b->bytesperline = g_cfg.fbuf_bpl;
    sim_line_add(k.ln, "base=0x%llx height=%d width=%d depth=%d bytesperline=%d",
                 (unsigned long long)g_cfg.fbuf_base, b->height, b->width, b->depth,
                 b->bytesperline);
    return 0;
}

/* ---- the camera's private requests ---- */

void log_value(const call &k)
{
    if (const int32_t *v = arg_of<int32_t>(k))
        sim_line_add(k.ln, "value=%d", *v);
}

/* a single int within [lo, hi], stored in the camera's field */
long set_int(const call &k, int lo, int hi, int *field)
{
    const int32_t *v = arg_of<int32_t>(k);
    if (!v)
        return -EFAULT;
    if (*v < lo || *v > hi)
        return -EINVAL;
    *field = *v;
    return 0;
}

long act_resolution(const call &k) { return set_int(k, 0, 3, &k.c->resolution); }
long act_speed(const call &k) { return set_int(k, 0, 1, &k.c->speed); }
long act_trig_pol(const call &k) { return set_int(k, 0, 1, &k.c->trig_pol); }
long act_strobe_pol(const call &k) { return set_int(k, 0, 1, &k.c->strobe_pol); }
long act_hblank(const call &k) { return set_int(k, 0, 4095, &k.c->hblank); }
long act_vblank(const call &k) { return set_int(k, 0, 4095, &k.c->vblank); }

long act_snapmode(const call &k)
{
    long r = set_int(k, 0, 3, &k.c->snap);
    if (r == 0) {
        k.c->triggers = 0;  /* a new mode starts without pending triggers */
        // Waiters look at the new mode: mode 0 lets them go on without a trigger, another mode
        // sends them back to sleep.
        wake_all(k.c);
    }
    return r;
}

long act_trigger(const call &k)
{
    const int32_t *v = arg_of<int32_t>(k);
    if (!v)
        return -EFAULT;
    if (*v != 1)
        return -EINVAL;
    // Counted in any mode, but used up only by a wait while streaming with a nonzero snap mode.
    k.c->triggers++;
    wake_all(k.c);
    return 0;
}

/* mosaic channel of a per-channel control 16..19, or -1 */
int channel_of(int ctrl)
{
    // The controls run R, G1, G2, B in that order; the table turns them into the model's own
    // indices, so 17 gives SIM_G1.
    static const int chans[4] = {SIM_R, SIM_G1, SIM_G2, SIM_B};
    return ctrl >= 16 && ctrl <= 19 ? chans[ctrl - 16] : -1;
}

void log_agc(const call &k)
{
    if (const kq_agc_ctrl *a = arg_of<kq_agc_ctrl>(k))
        sim_line_add(k.ln, "ctrl=%d value=%d", a->ctrl, a->value);
}

long act_agc(const call &k)
{
    const kq_agc_ctrl *a = arg_of<kq_agc_ctrl>(k);
    if (!a)
        return -EFAULT;
    int ch = channel_of(a->ctrl);
    // The range 0 to 63 applies to the overall gain and to the per-channel gains alike.
    if ((a->ctrl != AGC_GAIN && ch < 0) || a->value < 0 || a->value > 63)
        return -EINVAL;
    if (ch < 0)
        k.c->fx.gain = a->value;
    else
        k.c->fx.chan_gain[ch] = a->value;
    return 0;
}

void log_adc(const call &k)
{
    if (const kq_adc_ctrl *a = arg_of<kq_adc_ctrl>(k))
        sim_line_add(k.ln, "ctrl=%d active=%d value=%d level=%d", a->ctrl, a->active, a->value,
                     a->level);
}

long act_adc(const call &k)
{
    const kq_adc_ctrl *a = arg_of<kq_adc_ctrl>(k);
    if (!a)
        return -EFAULT;
    int ch = channel_of(a->ctrl);
    // Each control uses a different member of the structure: `level`, `active` or `value`. Only
    // the one that belongs to the control is checked.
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

void log_aec(const call &k)
{
    if (const kq_aec_ctrl *a = arg_of<kq_aec_ctrl>(k))
        sim_line_add(k.ln, "unit=%d value=%d", a->unit, a->value);
}

long act_aec(const call &k)
{
    static const long long unit_us[3] = {1, 1000, 1000000};
    const kq_aec_ctrl *a = arg_of<kq_aec_ctrl>(k);
    if (!a)
        return -EFAULT;
    if (a->unit < 0 || a->unit > 2 || a->value < 1)
        return -EINVAL;
    // The 64-bit factor keeps the product from overflowing: the largest int in seconds is about
    // 2.1e15 microseconds. Unit 2 with value 10 gives exactly the limit of 10000000 and passes, 11
    // is refused, and whatever passes fits an int.
    long long us = unit_us[a->unit] * a->value;
    if (us > 10000000LL)
        return -EINVAL;
    k.c->fx.exposure_us = (int)us;
    return 0;
}

long act_caminfo(const call &k)
{
    kq_cam_info *ci = arg_of<kq_cam_info>(k);
    if (!ci)
        return -EFAULT;
    memset(ci, 0, sizeof *ci);
    ci->idproduct = g_cfg.product;
    ci->idvendor = g_cfg.vendor;
    // One byte less than the field, so the zero from the `memset` remains as terminator.
    memcpy(ci->cam_name, g_cfg.name, sizeof ci->cam_name - 1);
    return 0;
}

struct handler {
    log_fn log;
    act_fn act;
};

/* indexed by enum sim_req, from SIM_REQ_GCAP on */
const handler k_handlers[SIM_REQ_COUNT - SIM_REQ_GCAP] = {
    {log_none, act_gcap},         {log_none, act_gmbuf},      {log_mcapture, act_mcapture},
    {log_sync, act_sync},         {log_swin, act_swin},       {log_capture, act_capture},
    {log_spict, act_spict},       {log_gtuner, act_gtuner},   {log_none, act_gfreq},
    {log_sfreq, act_sfreq},       {log_none, act_gfbuf},      {log_value, act_resolution},
    {log_value, act_speed},       {log_value, act_snapmode},  {log_value, act_trig_pol},
    {log_value, act_strobe_pol},  {log_agc, act_agc},         {log_adc, act_adc},
    {log_aec, act_aec},           {log_value, act_hblank},    {log_value, act_vblank},
    {log_value, act_trigger},     {log_none, act_caminfo},
};

/* open flags as the journal spells them */
void log_open_flags(sim_line *ln, int flags)
{
    static const struct {
        int bit;
        const char *name;
    } names[] = {
        {O_CREAT, "O_CREAT"},       {O_EXCL, "O_EXCL"},         {O_NOCTTY, "O_NOCTTY"},
        {O_TRUNC, "O_TRUNC"},       {O_APPEND, "O_APPEND"},     {O_NONBLOCK, "O_NONBLOCK"},
        {O_DSYNC, "O_DSYNC"},       {O_DIRECTORY, "O_DIRECTORY"}, {O_NOFOLLOW, "O_NOFOLLOW"},
        {O_CLOEXEC, "O_CLOEXEC"},
    };
    static const char *const modes[4] = {"O_RDONLY", "O_WRONLY", "O_RDWR", "O_ACCMODE"};
    char text[256];
    size_t n = (size_t)snprintf(text, sizeof text, "%s", modes[flags & O_ACCMODE]);
    int rest = flags & ~O_ACCMODE;
    for (const auto &f : names)
        if ((rest & f.bit) == f.bit) {
            n += (size_t)snprintf(text + n, sizeof text - n, "|%s", f.name);
            rest &= ~f.bit;
        }
    if (rest)
        snprintf(text + n, sizeof text - n, "|0x%x", (unsigned)rest);
    sim_line_add(ln, "flags=%s", text);
}

void finish(sim_line *ln, long r)
{
    // Handlers return a negative errno; the journal gets it split as the C library would show it.
    // -EINVAL becomes result -1 with errno EINVAL, and 5 becomes 5 with errno 0.
    sim_line_end(ln, r < 0 ? -1 : r, r < 0 ? (int)-r : 0, g_cfg.journal);
}

}  // namespace

/* ---- the device calls ---- */

void sim_lock(void) { pthread_mutex_lock(&g_lock); }
void sim_unlock(void) { pthread_mutex_unlock(&g_lock); }

// The pointer leads into the live configuration, so the caller must hold the lock for as long as
// it uses it.
const sim_config *sim_config_locked(void)
{
    ensure_config();
    return &g_cfg;
}

int sim_video_number(const char *path)
{
    static const char prefix[] = "/dev/video";
    if (!path || strncmp(path, prefix, sizeof prefix - 1) != 0)
        return -1;
    const char *d = path + sizeof prefix - 1;
    size_t n = strspn(d, "0123456789");
    // Accepts one to six digits without a leading zero, up to the end of the path: "/dev/video0"
    // gives 0, while "/dev/video07" and "/dev/video1a" give -1. Six digits also keep `atoi` in
    // range.
    if (n == 0 || n > 6 || d[n] != '\0' || (d[0] == '0' && n > 1))
        return -1;
    return atoi(d);
}

int sim_dev_open(int cam, int flags, unsigned *epoch)
{
    sim_lock();
    ensure_config();
    sim_line ln;
    sim_line_init(&ln, cam, "open");
    log_open_flags(&ln, flags);
    long r;
    if (!present(cam)) {
        r = -ENOENT;
    } else {
        cam_state *c = &g_cams[cam];
        int err = c->unplugged ? ENODEV : fault(c, SIM_REQ_OPEN);
        // The first open builds the frame memory; later ones join the running session and its
        // settings.
        r = err ? -err : c->opens == 0 ? start_session(c) : 0;
        if (r == 0) {
            // The caller gets a duplicate of the memfd, a real descriptor that the kernel can map,
            // while the model keeps its own.
            r = syscall(SYS_fcntl, c->memfd, (flags & O_CLOEXEC) ? F_DUPFD_CLOEXEC : F_DUPFD, 0);
            if (r < 0)
                r = -errno;
            else
                c->opens++;
            if (c->opens == 0)
                end_session(c);  /* no descriptor came of it */
        }
    }
    *epoch = g_epoch;
    // Success is journalled as 0, so the descriptor number appears in the return value only.
    finish(&ln, r < 0 ? r : 0);
    sim_unlock();
    return (int)r;
}

void sim_dev_closed(int cam, unsigned epoch, int rc, int err)
{
    sim_lock();
    ensure_config();
    sim_line ln;
    sim_line_init(&ln, cam, "close");
    cam_state *c = &g_cams[cam];
    // A descriptor of an earlier configuration must not lower the count of the current one. The
    // last close ends the session and frees the model's mapping.
    if (epoch == g_epoch && c->opens > 0 && --c->opens == 0)
        end_session(c);
    finish(&ln, rc < 0 ? -err : rc);
    sim_unlock();
}

long sim_dev_ioctl(int cam, unsigned epoch, uint32_t request, void *arg)
{
    sim_lock();
    ensure_config();
    int req = sim_req_by_code(request);
    sim_line ln;
    long r;
    if (req < 0) {
        char name[32];
        snprintf(name, sizeof name, "ioctl 0x%08x", request);
        sim_line_init(&ln, cam, name);
        r = -ENOTTY;
    } else {
        sim_line_init(&ln, cam, sim_req_name(req));
        call k = {&g_cams[cam], cam, epoch, arg, &ln};
        const handler &h = k_handlers[req - SIM_REQ_GCAP];
        // Input fields are logged before the gate, so a request that is refused still shows what
        // was asked.
        h.log(k);
        int err = gate(k.c, epoch, req);
        r = err ? -err : h.act(k);
        // An injected failure never reaches `act_sync`, so the capture is given up here, just as
        // after a failed wait.
        if (err && err != ENODEV && req == SIM_REQ_SYNC)
            abandon(k);
    }
    finish(&ln, r);
    sim_unlock();
    return r;
}

void *sim_dev_mmap(int cam, unsigned epoch, int fd, void *addr, size_t length, int prot,
                   int flags, off_t offset, int *err)
{
    sim_lock();
    ensure_config();
    sim_line ln;
    sim_line_init(&ln, cam, "mmap");
    sim_line_add(&ln, "length=%zu offset=%lld", length, (long long)offset);
    cam_state *c = &g_cams[cam];
    long page = sysconf(_SC_PAGESIZE);
    void *p = MAP_FAILED;
    // The gate comes first, so a mapping refused for its arguments has still been counted for the
    // fault rules.
    int e = gate(c, epoch, SIM_REQ_MMAP);
    if (!e && (g_cfg.mode != SIM_MODE_MMAP || !can_capture()))
        e = ENODEV;
    // The range may cover several frames but must end within the session's memory; the sum is
    // taken in 64 bits.
    if (!e && (length == 0 || offset < 0 || offset % page != 0 ||
               (uint64_t)offset + length > c->mem_size))
        e = EINVAL;
    if (!e) {
        p = (void *)syscall(SYS_mmap, addr, length, prot, flags, fd, offset);
        if (p == MAP_FAILED)
            e = errno;
    }
    finish(&ln, e ? -e : 0);
    sim_unlock();
    *err = e;
    return p == MAP_FAILED ? NULL : p;
}

void sim_dev_munmapped(int cam, int rc, int err)
{
    sim_lock();
    ensure_config();
    sim_line ln;
    sim_line_init(&ln, cam, "munmap");
    finish(&ln, rc < 0 ? -err : rc);
    sim_unlock();
}

long sim_dev_read(int cam, unsigned epoch, void *buf, size_t count)
{
    sim_lock();
    ensure_config();
    sim_line ln;
    sim_line_init(&ln, cam, "read");
    sim_line_add(&ln, "count=%zu", count);
    cam_state *c = &g_cams[cam];
    int e = gate(c, epoch, SIM_REQ_READ);
    long r;
    if (e) {
        r = -e;
    } else if (!can_capture()) {
        r = -EINVAL;
    } else if (!buf) {
        r = -EFAULT;
    } else if ((r = wait_frame(c, epoch)) == 0) {
        /* one whole frame of the window, in the last picture settings */
        size_t size = (size_t)c->win.height * ((size_t)c->win.width * c->depth / 8);
        size_t n = count < size ? count : size;
        // A count of 100000 for a 640 x 480 frame at depth 8 (307200 bytes) and a `shortread` of
        // 512 returns 99488. The result stops at 0 instead of wrapping, and the frame still counts
        // as delivered.
        n = n > g_cfg.shortread ? n - g_cfg.shortread : 0;
        sim_render(&g_cfg, &c->fx, c->win.x, c->win.y, ++c->seq, c->palette, c->win.width,
                   c->win.height, (unsigned char *)buf, n);
        delivered(c);
        r = (long)n;
    }
    finish(&ln, r);
    sim_unlock();
    return r;
}

/* ---- the public calls ---- */

int zwsim_configure(const char *options)
{
    sim_config cfg;
    // Parsed before the lock is taken and into a local copy, so bad options leave the running
    // configuration and its sessions untouched.
    if (sim_config_parse(options, &cfg) != 0)
        return -1;
    sim_lock();
    apply_config(&cfg);
    sim_unlock();
    return 0;
}

char *zwsim_journal_take(void)
{
    sim_lock();
    char *text = sim_journal_take_locked();
    sim_unlock();
    return text;
}

void zwsim_journal_clear(void)
{
    sim_lock();
    sim_journal_clear_locked();
    sim_unlock();
}

long zwsim_render_frame(int cam, unsigned int seq, unsigned int palette, unsigned int width,
                        unsigned int height, unsigned char *out, size_t len)
{
    // Renders with the camera's current window position and effects, but without waiting, raising
    // `seq` or counting a delivery, so a caller can work out what a given frame should contain. No
    // open session is needed.
    sim_lock();
    ensure_config();
    long r = -1;
    if (present(cam) && palette_ok(palette) && sim_palette_depth(palette) > 0 &&
        width >= (unsigned)g_cfg.minw && width <= (unsigned)g_cfg.maxw &&
        height >= (unsigned)g_cfg.minh && height <= (unsigned)g_cfg.maxh) {
        size_t size = sim_frame_bytes(palette, width, height);
        const cam_state *c = &g_cams[cam];
        // Without `out` only the size is reported. A short buffer is filled as far as `len`, yet
        // the return value is still the full frame size.
        if (out)
            sim_render(&g_cfg, &c->fx, c->win.x, c->win.y, seq, palette, width, height, out,
                       len < size ? len : size);
        r = (long)size;
    }
    sim_unlock();
    return r;
}
