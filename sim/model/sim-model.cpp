// The simulated camera: per-camera device state, sessions, waits and the
// calls on a simulated descriptor (the requests themselves are answered in
// the faces, sim/v4l1/ ..., and sim-controls.cpp). One lock guards configuration, cameras and journal. Like
// a system call, a call into the model runs with every signal held back, so a
// signal handler never runs inside it; a call that blocks (a paced or
// triggered wait) gives the lock up and lets signals in while it sleeps in a
// read() of a timerfd of its own, which the kernel interrupts or restarts
// after a handler just as it does a driver's interruptible sleep.
#include "sim-model.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include "sim-device.h"
#include "zwcamsim.h"
#include "sim-sys.h"

namespace {

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
/* signal mask of the call that holds the lock, given back when it leaves */
__thread sigset_t t_caller_mask;
int g_have_cfg;
unsigned g_epoch = 1;  /* the last epoch given to a camera */
cam_state g_cams[SIM_MAX_CAMS];

/* ---- small helpers on raw system calls (no interposed call inside) ---- */

}  // namespace

namespace {

void sys_close(int fd) { sim_syscall(SYS_close, fd); }

}  // namespace

sim_config g_sim_cfg;

void sim_wake_all(cam_state *c)
{
    const itimerspec now = {{0, 0}, {0, 1}};  /* expire at once */
    for (int i = 0; i < k_max_waiters; i++)
        if (c->waiter_fd[i])
            sim_syscall(SYS_timerfd_settime, c->waiter_fd[i] - 1, 0, &now, (void *)NULL);
    sim_stream_changed(c);
}

namespace {

void hold_signals(sigset_t *old)
{
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, old);
}

/* A signal that came while the call ran, held back, and whose handler was
 * installed without SA_RESTART: a driver's sleep would fail at once. */
bool interrupting_signal_pending(const sigset_t *caller)
{
    sigset_t pending;
    if (sigpending(&pending) != 0)
        return false;
    for (int sig = 1; sig < NSIG; sig++) {
        struct sigaction sa;
        if (sigismember(&pending, sig) == 1 && sigismember(caller, sig) == 0 &&
            sigaction(sig, NULL, &sa) == 0 && sa.sa_handler != SIG_DFL &&
            sa.sa_handler != SIG_IGN && !(sa.sa_flags & SA_RESTART))
            return true;
    }
    return false;
}

}  // namespace

/* Sleep without the lock, with the caller's signals let in, until woken,
 * until `deadline_ns` (CLOCK_MONOTONIC; -1: no limit) or until a signal
 * handler without SA_RESTART ran. 0, or -EINTR. */
int sim_block(cam_state *c, long long deadline_ns)
{
    int tfd = (int)sim_syscall(SYS_timerfd_create, CLOCK_MONOTONIC, TFD_CLOEXEC);
    int slot = -1;
    for (int i = 0; tfd >= 0 && i < k_max_waiters && slot < 0; i++)
        if (!c->waiter_fd[i]) {
            c->waiter_fd[i] = tfd + 1;
            slot = i;
        }
    /* without a wake-up of our own (descriptors or slots exhausted), look
     * again within 10 ms */
    long long soon = sim_now_ns() + 10000000;
    if (slot < 0 && (deadline_ns < 0 || deadline_ns > soon))
        deadline_ns = soon;
    if (tfd >= 0 && deadline_ns >= 0) {
        /* the deadline is on the model's clock: sleep for what is left of it */
        long long left = deadline_ns - sim_now_ns();
        if (left < 1)
            left = 1;  /* zero would disarm it */
        itimerspec at = {{0, 0}, {(time_t)(left / 1000000000LL), (long)(left % 1000000000LL)}};
        sim_syscall(SYS_timerfd_settime, tfd, 0, &at, (void *)NULL);
    }
    sigset_t caller = t_caller_mask;
    bool interrupted = interrupting_signal_pending(&caller);
    pthread_mutex_unlock(&g_lock);
    pthread_sigmask(SIG_SETMASK, &caller, NULL);  /* pending handlers run here */
    long r = 0;
    int err = 0;
    if (!interrupted && tfd >= 0) {
        uint64_t ticks;
        r = sim_syscall(SYS_read, tfd, &ticks, sizeof ticks);
        err = errno;
    } else if (!interrupted) {
        long long left = deadline_ns - sim_now_ns();
        timespec ts = {0, left > 0 ? (long)left : 0};  /* at most the 10 ms above */
        r = sim_syscall(SYS_ppoll, (void *)NULL, 0UL, &ts, (void *)NULL, 0UL);
        err = errno;
    }
    hold_signals(NULL);
    pthread_mutex_lock(&g_lock);
    t_caller_mask = caller;  /* a handler's own calls have used it meanwhile */
    if (slot >= 0)
        c->waiter_fd[slot] = 0;
    if (tfd >= 0)
        sys_close(tfd);
    return interrupted || (r < 0 && err == EINTR) ? -EINTR : 0;
}

int sim_cam_type(const sim_config *cfg)
{
    return cfg->mode == SIM_MODE_NOCAP ? cfg->type & ~VID_TYPE_CAPTURE : cfg->type;
}

bool sim_can_capture(void) { return sim_cam_type(&g_sim_cfg) & VID_TYPE_CAPTURE; }

bool sim_palette_ok(unsigned pal) { return pal <= 16 && (g_sim_cfg.palettes >> pal & 1); }

namespace {

void reset_settings(cam_state *c)
{
    c->stream = 0;
    sim_stream_reset(c);  /* frees the V4L2 face's buffers before q[] is cleared */
    memset(c->q, 0, sizeof c->q);
    for (int i = 0; i < SIM_MAX_FRAMES; i++) {
        c->q[i].memfd = -1;
        /* the V4L1 face's frames sit in the session's memory */
        if (c->mem && i < c->nframes)
            c->q[i].mem = c->mem + c->frame_size * (size_t)i;
    }
    c->seq = 0;
    c->have_last = 0;
    /* window, picture, format, controls: what a program can set */
    sim_settings_defaults(&c->saved);
    sim_settings_apply(c, &c->saved);
    c->triggers = 0;
    sim_sensor_start(c);
}

}  // namespace

void sim_session_end(cam_state *c)
{
    sim_stream_reset(c);
    if (c->has_mem && c->mem) {
        sim_syscall(SYS_munmap, c->mem, c->mem_size);
        sys_close(c->memfd);
    }
    c->has_mem = 0;
    c->mem = NULL;
    c->nframes = 0;
    c->opens = 0;
    c->release_pending = 0;
    c->session++;
    sim_wake_all(c);
}

unsigned sim_epoch_next(void)
{
    if (++g_epoch == 0)
        g_epoch = 1;  /* 0 is no camera's */
    return g_epoch;
}

namespace {

/* Frame memory of a new session: a memfd, mapped here to render into. On
 * the V4L2 face buffers come with VIDIOC_REQBUFS instead. */
int start_session(cam_state *c)
{
    if (g_sim_cfg.api == SIM_API_V4L2) {
        c->has_mem = 1;
        c->mem = NULL;
        c->mem_size = c->frame_size = 0;
        c->nframes = 0;
        c->session++;
        reset_settings(c);
        return 0;
    }
    long page = sysconf(_SC_PAGESIZE);
    size_t frame = (size_t)g_sim_cfg.maxw * (size_t)g_sim_cfg.maxh * 4;
    frame = (frame + (size_t)page - 1) / (size_t)page * (size_t)page;
    int n = sim_mem_frames(&g_sim_cfg);
    int fd = (int)sim_syscall(SYS_memfd_create, "zwcamsim", MFD_CLOEXEC);
    if (fd < 0)
        return -errno;
    if (sim_syscall(SYS_ftruncate, fd, (off_t)(frame * (size_t)n)) != 0) {
        int err = errno;
        sys_close(fd);
        return -err;
    }
    void *p = sim_mmap((void *)NULL, frame * (size_t)n, PROT_READ | PROT_WRITE,
                              MAP_SHARED, fd, (off_t)0);
    if (p == MAP_FAILED) {
        int err = errno;
        sys_close(fd);
        return -err;
    }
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

void apply_config(const sim_config *cfg)
{
    for (cam_state &c : g_cams) {
        sim_session_end(&c);
        memset(c.calls, 0, sizeof c.calls);
    }
    sim_files_reset();
    g_sim_cfg = *cfg;
    g_have_cfg = 1;
    sim_scene_forget();
    for (cam_state &c : g_cams) {
        c.num = (int)(&c - g_cams);
        c.epoch = sim_epoch_next();
        reset_settings(&c);
        sim_plug_reset(&c);
    }
}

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
    return cam >= 0 && cam < SIM_MAX_CAMS && (g_sim_cfg.cameras >> cam & 1);
}

/* Fault rules: the request succeeds `ok` times, then fails. 0 or an errno. */
int fault(cam_state *c, int req)
{
    unsigned long n = ++c->calls[req];
    for (int i = 0; i < g_sim_cfg.nfaults; i++)
        if (g_sim_cfg.faults[i].req == req && n > g_sim_cfg.faults[i].ok)
            return g_sim_cfg.faults[i].err;
    return 0;
}

/* The checks every call on an open descriptor passes first: 0 or an errno. */
int gate(cam_state *c, unsigned epoch, int req)
{
    if (epoch != c->epoch || c->opens == 0 || c->unplugged)
        return ENODEV;
    return fault(c, req);
}

}  // namespace

void sim_delivered(cam_state *c) { c->delivered++; }

bool sim_gone(const cam_state *c, unsigned epoch, unsigned session)
{
    return epoch != c->epoch || session != c->session || c->unplugged;
}

void sim_render_into_frame(cam_state *c, int frame, unsigned seq)
{
    queued_frame *q = &c->q[frame];
    size_t size = sim_frame_bytes(q->palette, q->width, q->height);
    if (!q->mem)
        return;
    q->used = sim_render(&g_sim_cfg, &c->fx, c->x0, c->y0, seq, q->palette, q->width,
                         q->height, q->mem, size < q->length || !q->length ? size : q->length);
    q->seq = seq;
    q->ts_ns = sim_now_ns();
}

/* Wait for the next frame: a software trigger in a trigger mode while
 * streaming, then the frame time at a set rate. 0 or -errno. */
int sim_wait_frame(cam_state *c, unsigned epoch, bool nonblock)
{
    unsigned session = c->session;
    bool took_trigger = false;
    for (;;) {
        if (sim_gone(c, epoch, session))
            return -ENODEV;
        if (!c->stream || c->snap == 0)
            break;
        if (c->triggers > 0) {
            c->triggers--;
            took_trigger = true;
            break;
        }
        if (nonblock)
            return -EAGAIN;
        if (sim_block(c, -1) != 0)
            return -EINTR;
    }
    if (g_sim_cfg.fps == 0)
        return 0;
    long long period = 1000000000LL / g_sim_cfg.fps;
    long long now = sim_now_ns();
    long long due = c->have_last ? c->last_ns + period : now;
    if (due < now)
        due = now;
    if (now < due && nonblock) {
        c->triggers += took_trigger;  /* the trigger waits for the next call */
        return -EAGAIN;
    }
    while (now < due) {
        if (sim_block(c, due) != 0)
            return -EINTR;
        if (sim_gone(c, epoch, session))
            return -ENODEV;
        now = sim_now_ns();
    }
    c->last_ns = due;
    c->have_last = 1;
    return 0;
}

namespace {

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
    sim_line_end(ln, r < 0 ? -1 : r, r < 0 ? (int)-r : 0, g_sim_cfg.journal);
}

/* A descriptor of the frame memory that is an open file of its own, with the
 * access mode and O_NONBLOCK asked for, so the kernel keeps them per open as
 * it does for a device. Without /proc, a duplicate of the memory's own
 * descriptor. A descriptor, or -errno. */
int open_file(const cam_state *c, int flags)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", c->memfd);
    int keep = O_ACCMODE | O_NONBLOCK | O_CLOEXEC;
    long fd = sim_syscall(SYS_openat, AT_FDCWD, path, flags & keep);
    if (fd < 0)
        fd = sim_syscall(SYS_fcntl, c->memfd, (flags & O_CLOEXEC) ? F_DUPFD_CLOEXEC : F_DUPFD, 0L);
    return fd < 0 ? -errno : (int)fd;
}

/* status flags of the open file behind fd (access mode, O_NONBLOCK), or -1;
 * a V4L2 descriptor's access mode is the one it was opened with */
int file_flags(int fd, unsigned file = 0)
{
    int fl = (int)sim_syscall(SYS_fcntl, fd, F_GETFL);
    const sim_file *f = sim_file_get(file);
    return fl >= 0 && f ? (fl & ~O_ACCMODE) | f->accmode : fl;
}

bool readable(int fl) { return fl >= 0 && ((fl & O_ACCMODE) == O_RDONLY || (fl & O_ACCMODE) == O_RDWR); }
bool writable(int fl) { return fl >= 0 && ((fl & O_ACCMODE) == O_WRONLY || (fl & O_ACCMODE) == O_RDWR); }

/* A call that may sleep keeps the camera's release waiting until it returns,
 * as a driver's release runs only once no call holds the file. */
void call_begins(cam_state *c) { c->busy++; }

void call_ends(cam_state *c)
{
    if (--c->busy == 0 && c->release_pending && c->opens == 0)
        sim_session_end(c);
}

}  // namespace

/* ---- the device calls ---- */

void sim_lock(void)
{
    sigset_t old;
    hold_signals(&old);
    pthread_mutex_lock(&g_lock);
    t_caller_mask = old;
}

void sim_unlock(void)
{
    sigset_t old = t_caller_mask;
    pthread_mutex_unlock(&g_lock);
    pthread_sigmask(SIG_SETMASK, &old, NULL);
}

const sim_config *sim_config_locked(void)
{
    ensure_config();
    return &g_sim_cfg;
}

int sim_video_number(const char *path)
{
    static const char prefix[] = "/dev/video";
    if (!path || strncmp(path, prefix, sizeof prefix - 1) != 0)
        return -1;
    const char *d = path + sizeof prefix - 1;
    size_t n = strspn(d, "0123456789");
    if (n == 0 || n > 6 || d[n] != '\0' || (d[0] == '0' && n > 1))
        return -1;
    return atoi(d);
}

namespace {

/* The V4L2 face's descriptor: a timerfd the model arms for the moment a
 * buffer can be dequeued (sim-files.cpp), with the O_NONBLOCK and O_CLOEXEC
 * asked for. Its open file in *file. A descriptor, or -errno. */
int open_ready_file(cam_state *c, unsigned epoch, int flags, unsigned *file)
{
    int tflags = (flags & O_NONBLOCK ? TFD_NONBLOCK : 0) | (flags & O_CLOEXEC ? TFD_CLOEXEC : 0);
    int fd = (int)sim_syscall(SYS_timerfd_create, CLOCK_MONOTONIC, tflags);
    if (fd < 0)
        return -errno;
    int own = (int)sim_syscall(SYS_fcntl, fd, F_DUPFD_CLOEXEC, 0L);
    sim_file *f = own >= 0 ? sim_file_new(c->num, epoch, flags & O_ACCMODE, own) : NULL;
    if (!f) {
        if (own >= 0)
            sys_close(own);
        sys_close(fd);
        return -EMFILE;
    }
    *file = f->id;
    return fd;
}

}  // namespace

int sim_api(void)
{
    sim_lock();
    ensure_config();
    int api = g_sim_cfg.api;
    sim_unlock();
    return api;
}

int sim_dev_open(int cam, int flags, unsigned *epoch, unsigned *file)
{
    *file = 0;
    sim_lock();
    ensure_config();
    sim_line ln;
    sim_line_init(&ln, cam, "open");
    log_open_flags(&ln, flags);
    long r;
    bool fresh = false;  /* a session started */
    *epoch = 0;
    if (present(cam))
        sim_plug_catch_up(&g_cams[cam]);
    if (!present(cam) || sim_plug_away(&g_cams[cam])) {
        r = -ENOENT;
    } else {
        cam_state *c = &g_cams[cam];
        int err = c->unplugged ? ENODEV : fault(c, SIM_REQ_OPEN);
        /* an open while the last release waits for a call joins that session */
        fresh = !err && c->opens == 0 && !c->release_pending;
        r = err ? -err : fresh ? start_session(c) : 0;
        if (r == 0) {
            r = g_sim_cfg.api == SIM_API_V4L2 ? open_ready_file(c, c->epoch, flags, file)
                                              : open_file(c, flags);
            if (r >= 0) {
                c->opens++;
                c->release_pending = 0;
            }
            if (c->opens == 0 && !c->release_pending) {
                sim_session_end(c);  /* no descriptor came of it */
                fresh = false;
            }
        }
        if (r >= 0)
            sim_stream_changed(c);  /* the new descriptor's readiness */
        *epoch = c->epoch;
    }
    finish(&ln, r < 0 ? r : 0);
    if (fresh && r >= 0)
        sim_state_load(&g_cams[cam]);  /* the settings the camera kept */
    sim_unlock();
    return (int)r;
}

void sim_dev_closed(int cam, unsigned epoch, unsigned file, int rc, int err)
{
    sim_lock();
    ensure_config();
    sim_line ln;
    sim_line_init(&ln, cam, "close");
    cam_state *c = &g_cams[cam];
    sim_plug_catch_up(c);
    sim_file *f = epoch == c->epoch ? sim_file_get(file) : NULL;
    if (f) {
        /* the queue's owner gone: its buffers go too, as a driver's release
         * frees them (mappings in place keep their memory) */
        if (c->st.owner == file) {
            sim_stream_off(c);
            for (int i = 0; i < c->st.count; i++)
                c->q[i].maps = 0;
            sim_stream_alloc(c, 0, 0, 0);
        }
        sim_file_free(f);
    }
    if (epoch == c->epoch && c->opens > 0 && --c->opens == 0) {
        if (c->busy > 0)
            c->release_pending = 1;
        else
            sim_session_end(c);
    }
    finish(&ln, rc < 0 ? -err : rc);
    sim_unlock();
}

long sim_dev_ioctl(int cam, unsigned epoch, unsigned file, int fd, uint32_t request, void *arg,
                   const sim_face *face)
{
    /* requests the kernel answers for every open file before a driver sees
     * them: they set the flags of our own open file, which the model reads */
    if (request == FIONBIO || request == FIOASYNC || request == FIOCLEX || request == FIONCLEX) {
        long r = sim_syscall(SYS_ioctl, fd, (unsigned long)request, arg);
        return r < 0 ? -errno : r;
    }
    sim_lock();
    ensure_config();
    cam_state *c = &g_cams[cam];
    sim_plug_catch_up(c);
    int req = face->request_of(request);
    sim_line ln;
    long r;
    if (req < 0) {
        char name[32];
        snprintf(name, sizeof name, "ioctl 0x%08x", request);
        sim_line_init(&ln, cam, name);
        r = -ENOTTY;
    } else {
        sim_line_init(&ln, cam, sim_req_name(req));
        call_begins(c);
        /* the model works on its own copy of the record, as a driver does */
        alignas(16) unsigned char rec[k_max_record];
        sim_call k = {c,   epoch, fd, file, NULL, arg, &ln, (file_flags(fd, file) & O_NONBLOCK) != 0,
                      NULL};
        r = sim_request_fetch(request, arg, rec, sizeof rec, &k);
        if (r == 0 && face->fetch_more)
            r = face->fetch_more(req, &k);
        if (r == 0) {
            face->log(req, k);
            size_t logged = ln.len;
            int err = gate(c, epoch, req);
            if (!err)
                sim_sensor_advance(c);
            r = err ? -err : face->act(req, k);
            if (err && err != ENODEV && face->abandon)
                face->abandon(req, k);
            if (r >= 0 && face->store_more)
                r = face->store_more(req, k);
            if (r >= 0 && sim_request_store(request, arg, rec) != 0) {
                r = -EFAULT;
                if (ln.text)
                    ln.text[ln.len = logged] = '\0';  /* no output reached the program */
            }
        }
        if (face->done)
            face->done(&k);
        call_ends(c);
    }
    finish(&ln, r);
    if (r >= 0)
        sim_state_changed(c);
    sim_plug_settle(c);
    sim_unlock();
    return r;
}

void *sim_dev_mmap(int cam, unsigned epoch, unsigned file, int fd, void *addr, size_t length,
                   int prot, int flags, off_t offset, int *err, int *map)
{
    *map = -1;
    sim_lock();
    ensure_config();
    sim_line ln;
    sim_line_init(&ln, cam, "mmap");
    sim_line_add(&ln, "length=%zu offset=%lld", length, (long long)offset);
    cam_state *c = &g_cams[cam];
    sim_plug_catch_up(c);
    long page = sysconf(_SC_PAGESIZE);
    void *p = MAP_FAILED;
    /* before the device sees it: a mapping needs a readable file, a shared
     * writable one a writable file */
    int fl = file_flags(fd, file);
    int e = !readable(fl) || ((flags & MAP_TYPE) != MAP_PRIVATE && (prot & PROT_WRITE) &&
                              !writable(fl))
                ? EACCES
                : gate(c, epoch, SIM_REQ_MMAP);
    bool v4l2 = g_sim_cfg.api == SIM_API_V4L2;
    if (!e && (g_sim_cfg.mode != SIM_MODE_MMAP || !sim_can_capture()))
        e = ENODEV;
    if (!e && v4l2) {
        /* a buffer's own memory, by the offset VIDIOC_QUERYBUF gave */
        int i = length && offset >= 0 && (uint64_t)offset <= 0xffffffffULL
                    ? sim_stream_buffer_at(c, (uint32_t)offset, length)
                    : -1;
        if (i < 0 || !(flags & MAP_SHARED))
            e = EINVAL;  /* as a buffer queue refuses a private mapping */
        if (!e) {
            p = sim_mmap(addr, length, prot, flags, c->q[i].memfd, (off_t)0);
            if (p == MAP_FAILED)
                e = errno;
            else
                c->q[i].maps++, *map = i;
        }
    } else if (!e && (length == 0 || offset < 0 || offset % page != 0 ||
                      (uint64_t)offset + length > c->mem_size)) {
        e = EINVAL;
    } else if (!e) {
        p = sim_mmap(addr, length, prot, flags, fd, offset);
        if (p == MAP_FAILED)
            e = errno;
    }
    finish(&ln, e ? -e : 0);
    sim_unlock();
    *err = e;
    return p == MAP_FAILED ? NULL : p;
}

void sim_dev_munmapped(int cam, unsigned epoch, int map, int rc, int err)
{
    sim_lock();
    ensure_config();
    sim_line ln;
    sim_line_init(&ln, cam, "munmap");
    cam_state *c = &g_cams[cam];
    sim_plug_catch_up(c);
    if (epoch == c->epoch && map >= 0 && map < c->st.count && c->q[map].maps && rc == 0)
        c->q[map].maps--;
    finish(&ln, rc < 0 ? -err : rc);
    sim_unlock();
}

namespace {

/* One frame of the window in the last picture settings, the first `count`
 * bytes of it to the program: the rest of that frame is dropped. Bytes
 * delivered, or -errno. */
long read_frame(cam_state *c, unsigned seq, void *buf, size_t count)
{
    /* V4L1: the window in the picture's depth; V4L2: the format set */
    bool v4l2 = g_sim_cfg.api == SIM_API_V4L2;
    unsigned w = v4l2 ? c->st.width : c->win.width, h = v4l2 ? c->st.height : c->win.height;
    unsigned palette = v4l2 ? c->st.palette : c->palette;
    size_t size = v4l2 ? sim_frame_bytes(palette, w, h) : (size_t)h * ((size_t)w * c->depth / 8);
    size_t n = count < size ? count : size;
    n = n > g_sim_cfg.shortread ? n - g_sim_cfg.shortread : 0;
    unsigned char *frame = n ? (unsigned char *)malloc(palette == SIM_PIX_MJPEG ? size : n) : NULL;
    if (n && !frame)
        return -ENOMEM;
    if (palette == SIM_PIX_MJPEG) {
        /* a JPEG is read whole or cut at `count` */
        size_t len = sim_render(&g_sim_cfg, &c->fx, c->x0, c->y0, seq, palette, w, h, frame, size);
        n = n < len ? n : len;
    } else {
        sim_render(&g_sim_cfg, &c->fx, c->x0, c->y0, seq, palette, w, h, frame, n);
    }
    int r = sim_copy_to_user(buf, frame, n);
    free(frame);
    if (r != 0)
        return r;  /* the frame was taken from the sensor and is lost */
    sim_delivered(c);
    return (long)(n + sim_lie_read_extra());
}

}  // namespace

long sim_dev_read(int cam, unsigned epoch, unsigned file, int fd, void *buf, size_t count)
{
    sim_lock();
    ensure_config();
    sim_line ln;
    sim_line_init(&ln, cam, "read");
    sim_line_add(&ln, "count=%zu", count);
    cam_state *c = &g_cams[cam];
    sim_plug_catch_up(c);
    call_begins(c);
    int fl = file_flags(fd, file);
    int e = readable(fl) ? gate(c, epoch, SIM_REQ_READ) : EBADF;
    bool sensor = sim_sensor_on();
    bool v4l2 = g_sim_cfg.api == SIM_API_V4L2;
    bool nonblock = fl & O_NONBLOCK;
    long r;
    unsigned seq = 0;
    unsigned long dropped = 0;
    if (e) {
        r = -e;
    } else if (!sim_can_capture() || (v4l2 && g_sim_cfg.mode != SIM_MODE_READ)) {
        r = -EINVAL;  /* V4L2: read() only where the device offers it */
    } else if (v4l2 && c->st.count) {
        r = -EBUSY;   /* the buffers have the queue */
    } else {
        sim_sensor_advance(c);
        if (sensor)
            r = sim_sensor_read(c, epoch, nonblock, &seq, &dropped);
        else if ((r = sim_wait_frame(c, epoch, nonblock)) == 0)
            seq = ++c->seq;
        if (r == 0)
            r = read_frame(c, seq, buf, count);
        if (sensor && r >= 0)
            sim_line_add(&ln, "dropped=%lu", dropped);
    }
    call_ends(c);
    finish(&ln, r);
    if (r >= 0)
        sim_state_changed(c);
    sim_plug_settle(c);
    sim_unlock();
    return r;
}

long sim_dev_write(int cam, unsigned file, int fd, size_t count)
{
    sim_lock();
    ensure_config();
    sim_line ln;
    sim_line_init(&ln, cam, "write");
    sim_line_add(&ln, "count=%zu", count);
    long r = writable(file_flags(fd, file)) ? -EINVAL : -EBADF;
    finish(&ln, r);
    sim_unlock();
    return r;
}

namespace {

/* the camera's node is there: present and not away (a replug due comes
 * first) */
bool node_here(int cam)
{
    if (!present(cam))
        return false;
    sim_plug_catch_up(&g_cams[cam]);
    return !sim_plug_away(&g_cams[cam]);
}

}  // namespace

int sim_dev_node(int cam, sim_node *node)
{
    sim_lock();
    ensure_config();
    bool here = node_here(cam);
    sim_unlock();
    const unsigned video_major = 81;
    memset(node, 0, sizeof *node);
    node->mode = S_IFCHR | 0660;
    node->major = video_major;
    node->minor = (unsigned)cam;
    node->dev_major = 0;
    node->dev_minor = 5;   /* the device file system's number */
    node->ino = 1000 + (unsigned long)cam;
    node->uid = (unsigned)getuid();
    node->gid = (unsigned)getgid();
    return here ? 0 : -ENOENT;
}

long sim_dev_sysfs(int cam, const char *name, char *out, size_t cap)
{
    sim_lock();
    ensure_config();
    bool here = node_here(cam);
    int n = -1;
    /* the node's own files, then the USB device's (the parent of the
     * interface the node's `device` stands for) */
    if (!here)
        n = -1;
    else if (strcmp(name, "uevent") == 0)
        n = snprintf(out, cap, "MAJOR=81\nMINOR=%d\nDEVNAME=video%d\n", cam, cam);
    else if (strcmp(name, "dev") == 0)
        n = snprintf(out, cap, "81:%d\n", cam);
    else if (strcmp(name, "name") == 0)
        n = snprintf(out, cap, "%s\n", g_sim_cfg.name);
    else if (strcmp(name, "device/../idVendor") == 0)
        n = snprintf(out, cap, "%04x\n", (unsigned)g_sim_cfg.vendor);
    else if (strcmp(name, "device/../idProduct") == 0)
        n = snprintf(out, cap, "%04x\n", (unsigned)g_sim_cfg.product);
    sim_unlock();
    return n < 0 ? -ENOENT : n < (int)cap ? n : (long)cap - 1;
}

int sim_dev_access(int cam, int mode)
{
    sim_node node;
    int r = sim_dev_node(cam, &node);
    if (r == 0 && (mode & X_OK))
        r = -EACCES;  /* a device node is never executable */
    return r;
}

/* What poll() reports, mirroring the waits: POLLIN when a wait (VIDIOCSYNC,
 * or read) would not block; POLLERR|POLLHUP for a camera that is gone. */
short sim_ready(cam_state *c, unsigned epoch, long long *at_ns)
{
    *at_ns = -1;
    if (sim_gone(c, epoch, c->session) || c->opens == 0)
        return POLLERR | POLLHUP;
    /* the V4L2 face's queue, once it has buffers; read() frames as V4L1's */
    if (g_sim_cfg.api == SIM_API_V4L2 && (c->st.count || g_sim_cfg.mode != SIM_MODE_READ))
        return sim_stream_ready(c, at_ns);
    if (sim_sensor_on())
        return sim_sensor_ready(c, at_ns);
    if (c->stream && c->snap != 0 && c->triggers == 0)
        return 0;
    if (g_sim_cfg.fps == 0 || !c->have_last)
        return POLLIN | POLLRDNORM;
    long long due = c->last_ns + 1000000000LL / g_sim_cfg.fps;
    if (due <= sim_now_ns())
        return POLLIN | POLLRDNORM;
    *at_ns = due;
    return 0;
}

int sim_dev_poll(struct sim_poll *p, int n, int timeout_ms)
{
    sim_lock();
    ensure_config();
    long long deadline = timeout_ms < 0 ? -1 : sim_now_ns() + timeout_ms * 1000000LL;
    for (int i = 0; i < n; i++)
        sim_plug_catch_up(&g_cams[p[i].cam]);
    int ready;
    for (;;) {
        ready = 0;
        long long wake = deadline;
        cam_state *sleep_on = NULL;
        bool several = false;
        for (int i = 0; i < n; i++) {
            cam_state *c = &g_cams[p[i].cam];
            long long at;
            short ev = sim_ready(c, p[i].epoch, &at);
            const sim_file *f = sim_file_get(p[i].file);
            if (f && f->nev)
                ev |= POLLPRI;  /* an event to dequeue */
            p[i].revents = (short)(ev & (p[i].events | POLLERR | POLLHUP));
            ready += p[i].revents != 0;
            if (at >= 0 && (wake < 0 || at < wake))
                wake = at;
            several |= sleep_on != NULL && sleep_on != c;
            if (!sleep_on)
                sleep_on = c;
        }
        if (ready || (deadline >= 0 && sim_now_ns() >= deadline) || !sleep_on)
            break;
        /* a wake-up comes from one camera only: look at the others every 10 ms */
        long long soon = sim_now_ns() + 10000000;
        if (several && (wake < 0 || wake > soon))
            wake = soon;
        if (sim_block(sleep_on, wake) != 0) {
            ready = -EINTR;
            break;
        }
    }
    sim_unlock();
    return ready;
}

/* ---- the public calls ---- */

int zwsim_configure(const char *options)
{
    sim_config cfg;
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
    sim_lock();
    ensure_config();
    long r = -1;
    if (present(cam) && sim_palette_ok(palette) && sim_palette_depth(palette) > 0 &&
        width >= (unsigned)g_sim_cfg.minw && width <= (unsigned)g_sim_cfg.maxw &&
        height >= (unsigned)g_sim_cfg.minh && height <= (unsigned)g_sim_cfg.maxh) {
        size_t size = sim_frame_bytes(palette, width, height);
        const cam_state *c = &g_cams[cam];
        if (out)
            sim_render(&g_sim_cfg, &c->fx, c->x0, c->y0, seq, palette, width, height, out,
                       len < size ? len : size);
        r = (long)size;
    }
    sim_unlock();
    return r;
}
