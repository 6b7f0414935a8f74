// Camera API: camera table, control requests, capture calls.
//
// A camera is addressed by its handle, the descriptor of its device node. The
// control calls send one private request each straight to the camera kernel
// driver; the capture calls join the camera's own window and stream requests
// with the capture driver of the camera's interface (V4L1 or V4L2), reached
// only through its interface record of v4l-access.h. A camera that does not
// know a private request (ENOTTY) is driven through the controls its driver
// offers, where it has them. Nothing here prints: every failure leaves its
// text in g_zw_ErrInfo.
//
// Frames handed out are held frames: each has a record in its camera, found
// again by the token the caller's kq_frame carries in priv, so a frame given
// back twice, or after the stop or close that gave it back, is refused without
// touching the frame. One lock guards the table and the held-frame records,
// and is never held while a call waits for the device or for a frame: a frame
// can be given back from any thread while the capturing thread waits.
//
// Capture calls that reach the driver count themselves as users of their
// camera and take its capture lock, so calls from several threads run one at
// a time. A stop or close from another thread first switches the stream off,
// which ends a wait in the device; a close then waits until no call uses the
// camera before the driver frees anything.
#include "kqux_def.h"

#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>

#include "grab-ng.h"
#include "v4l-access.h"
#include "v4l2.h"
#include "zw-catalogue.h"
#include "zw-health.h"

namespace {

constexpr int ZW_MAX_CARDS = 16;
// Frames one camera may hold at once: a mapped ring has at most this many,
// and read() frames, each a buffer of its own, are held to the same bound.
constexpr int ZW_MAX_HELD = 32;
constexpr uintptr_t ZW_HELD_BITS = 5; // token: (issue count << 5) | record index
static_assert((1u << ZW_HELD_BITS) == ZW_MAX_HELD, "a token's index bits cover the records");

// One frame handed out and not given back yet, with what the device told
// of it.
struct zw_held {
    ng_video_buf *buf; // NULL: the record is free
    uintptr_t token;
    uint32_t meta_flags; // KQ_META_ bits
    uint64_t device_seq;
    int64_t mono_ns;
};

// One open camera: its descriptor (0: free slot), the driver's handle, the
// format asked for last, and the frames it has handed out. `one` is the frame
// of the one-frame interface (priv NULL: none held). `users` counts the calls
// inside the camera, `closing` is set by KQCloseVideo and `stops` counts the
// stops, so a wait can tell why it ended; `in_driver` lets one call at a time
// reach the driver. All three under g_zw_lock.
struct _zw_video_parm {
    int handle;
    void *p_v4l_handle;
    const zw_capture_iface *iface;
    ng_video_fmt fmt;
    uint64_t sequence;
    zw_held held[ZW_MAX_HELD];
    kq_frame one;
    int users;
    int closing;
    unsigned int stops;
    int in_driver;
    unsigned int ring; // frames the last start asked for
    zw_health health;
    // unplug and reconnection
    int unplugged;       // the device said ENODEV: every call fails at once
    int reconnect;       // a wait reopens the camera when it is back
    int win_x, win_y;    // the window's offset last set
    int format_set;      // KQMSetCaptureFormat succeeded since open
    int started;         // KQMStartCapture succeeded and no stop since
    int private_reqs;    // the device answers the private requests: 1, -1 not, 0 not known
    // handles of sessions that went away: their frame memory stays mapped
    // for frames a program may still read, until the close
    void *dead[4];
    const zw_capture_iface *dead_iface[4];
    unsigned int ndead;
};

pthread_mutex_t g_zw_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t g_zw_err_lock = PTHREAD_MUTEX_INITIALIZER;
// A camera's driver became free, or its last user left; on CLOCK_MONOTONIC,
// set up by the first open.
pthread_cond_t g_zw_changed;
_zw_video_parm g_zw_video[ZW_MAX_CARDS];
int g_bInit;
uintptr_t g_zw_tokens; // tokens handed out, never 0 in a token

struct zw_guard {
    zw_guard() { pthread_mutex_lock(&g_zw_lock); }
    ~zw_guard() { pthread_mutex_unlock(&g_zw_lock); }
    zw_guard(const zw_guard &) = delete;
    zw_guard &operator=(const zw_guard &) = delete;
};

void zw_set_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

void zw_set_error(const char *fmt, ...)
{
    int err = errno;
    va_list ap;
    va_start(ap, fmt);
    pthread_mutex_lock(&g_zw_err_lock);
    vsnprintf(g_zw_ErrInfo, sizeof(g_zw_ErrInfo), fmt, ap);
    pthread_mutex_unlock(&g_zw_err_lock);
    va_end(ap);
    errno = err;
}

// "Error: <what>." with the reason of errno value err, when there is one.
void zw_set_error_why(const char *what, int err)
{
    if (err != 0)
        zw_set_error("Error: %s. %s.\n", what, strerror(err));
    else
        zw_set_error("Error: %s.\n", what);
    errno = err;
}

// slot index of an open camera, or -1; a handle of 0 or below never matches
int _find_card_locked(int h_zwVid)
{
    if (h_zwVid <= 0)
        return -1;
    for (int i = 0; i < ZW_MAX_CARDS; i++)
        if (g_zw_video[i].handle == h_zwVid)
            return i;
    return -1;
}

// A capture call inside an open camera: the camera stays in its slot, and
// its driver handle alive, until the call leaves. `cam` is NULL for a handle
// not open, or a camera being closed (which counts as not open).
struct zw_use {
    _zw_video_parm *cam = nullptr;

    explicit zw_use(int h_zwVid)
    {
        zw_guard held;
        int card = _find_card_locked(h_zwVid);
        if (card >= 0 && !g_zw_video[card].closing) {
            cam = &g_zw_video[card];
            cam->users++;
        }
    }
    ~zw_use()
    {
        if (cam == nullptr)
            return;
        zw_guard held;
        if (--cam->users == 0)
            pthread_cond_broadcast(&g_zw_changed);
    }
    zw_use(const zw_use &) = delete;
    zw_use &operator=(const zw_use &) = delete;
};

// Take the camera's driver for one call, waiting for a call of another
// thread to finish, until the deadline (ns on CLOCK_MONOTONIC, -1 for none):
// 0, or -1 when the deadline came first.
int zw_driver_take(_zw_video_parm *cam, int64_t deadline)
{
    zw_guard held;
    struct timespec at = {(time_t)(deadline / 1000000000), (long)(deadline % 1000000000)};
    while (cam->in_driver) {
        if (deadline < 0)
            pthread_cond_wait(&g_zw_changed, &g_zw_lock);
        else if (pthread_cond_timedwait(&g_zw_changed, &g_zw_lock, &at) == ETIMEDOUT)
            return -1;
    }
    cam->in_driver = 1;
    return 0;
}

void zw_driver_give(_zw_video_parm *cam)
{
    zw_guard held;
    cam->in_driver = 0;
    pthread_cond_broadcast(&g_zw_changed);
}

// The camera's driver, held for one call.
struct zw_cap_guard {
    _zw_video_parm *cam;
    explicit zw_cap_guard(_zw_video_parm *c) : cam(c) { zw_driver_take(cam, -1); }
    ~zw_cap_guard() { zw_driver_give(cam); }
    zw_cap_guard(const zw_cap_guard &) = delete;
    zw_cap_guard &operator=(const zw_cap_guard &) = delete;
};

int zw_closing(const _zw_video_parm *cam)
{
    zw_guard held;
    return cam->closing;
}

unsigned int zw_stops(const _zw_video_parm *cam)
{
    zw_guard held;
    return cam->stops;
}

int64_t zw_mono_now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

// ------------------------------------------------------------------
// held frames (lock held)

// Record a frame just delivered and describe it in *frame: 0, or -1 when
// every record is taken.
int zw_hold_locked(_zw_video_parm *cam, ng_video_buf *buf, int64_t when, uint32_t meta_flags,
                   kq_frame *frame)
{
    for (int i = 0; i < ZW_MAX_HELD; i++) {
        zw_held *rec = &cam->held[i];
        if (rec->buf != NULL)
            continue;
        if (++g_zw_tokens > (UINTPTR_MAX >> ZW_HELD_BITS))
            g_zw_tokens = 1;
        rec->buf = buf;
        rec->token = (g_zw_tokens << ZW_HELD_BITS) | (uintptr_t)i;
        rec->meta_flags = meta_flags;
        rec->device_seq = (meta_flags & KQ_META_DEVICE_SEQUENCE) ? (uint32_t)buf->info.seq
                                                                 : cam->sequence;
        rec->mono_ns = when;

        unsigned int bpl = buf->fmt.bytesperline;
        unsigned int rows = buf->fmt.height;
        // never promise more rows than the buffer holds
        if (bpl != 0 && (size_t)bpl * rows > buf->size)
            rows = (unsigned int)(buf->size / bpl);
        frame->data = buf->data;
        frame->size = buf->size;
        frame->width = (int)buf->fmt.width;
        frame->height = (int)rows;
        frame->bytesperline = (int)bpl;
        frame->format = (int)buf->fmt.fmtid;
        frame->sequence = cam->sequence++;
        frame->timestamp = when;
        frame->priv = (void *)rec->token;
        return 0;
    }
    return -1;
}

// Give back the frame of a token: the driver's release result, or -1 when
// the token names no frame held.
int zw_give_back_locked(_zw_video_parm *cam, const void *priv)
{
    uintptr_t token = (uintptr_t)priv;
    zw_held *rec = &cam->held[token & (ZW_MAX_HELD - 1)];
    if (token == 0 || rec->buf == NULL || rec->token != token)
        return -1;
    ng_video_buf *buf = rec->buf;
    rec->buf = NULL; // the reference is gone whatever the result says
    return ng_release_video_buf(buf);
}

// Give back every frame held but the one-frame interface's.
void zw_give_back_owned_locked(_zw_video_parm *cam)
{
    for (zw_held &rec : cam->held)
        if (rec.buf != NULL && (void *)rec.token != cam->one.priv)
            zw_give_back_locked(cam, (void *)rec.token);
}

int zw_give_back_one_locked(_zw_video_parm *cam)
{
    if (cam->one.priv == NULL)
        return -1;
    int rc = zw_give_back_locked(cam, cam->one.priv);
    memset(&cam->one, 0, sizeof(cam->one));
    return rc;
}

// ------------------------------------------------------------------
// private requests of the camera kernel driver

enum zw_req_id {
    REQ_SET_RESOLUTION,
    REQ_SET_SNAP_SPEED,
    REQ_SET_SNAP_MODE,
    REQ_SET_TRIGGER_POLARITY,
    REQ_SET_STROBE_POLARITY,
    REQ_AGC_CONTROL,
    REQ_ADC_CONTROL,
    REQ_AEC_CONTROL,
    REQ_SET_HBLANKING,
    REQ_SET_VBLANKING,
    REQ_SOFT_TRIGGER_SNAP,
    REQ_GET_CAM_INFO,
    REQ_COUNT
};

struct zw_request {
    unsigned long code;
    const char *name;
    const char *what; // names in texts a setting of it no catalogue control is
};

// indexed by zw_req_id
constexpr zw_request zw_requests[REQ_COUNT] = {
    {zw_ioctl_SetResolution, "zw_ioctl_SetResolution", "setting"},
    {zw_ioctl_SetSnapSpeed, "zw_ioctl_SetSnapSpeed", "setting"},
    {zw_ioctl_SetSnapMode, "zw_ioctl_SetSnapMode", "setting"},
    {zw_ioctl_SetTriggerPolarity, "zw_ioctl_SetTriggerPolarity", "setting"},
    {zw_ioctl_SetStrobePolarity, "zw_ioctl_SetStrobePolarity", "setting"},
    {zw_ioctl_AGCControl, "zw_ioctl_AGCControl", "gain"},
    {zw_ioctl_ADCControl, "zw_ioctl_ADCControl", "ADC setting"},
    {zw_ioctl_AECControl, "zw_ioctl_AECControl", "exposure unit"},
    {zw_ioctl_SetHBlanking, "zw_ioctl_SetHBlanking", "setting"},
    {zw_ioctl_SetVBlanking, "zw_ioctl_SetVBlanking", "setting"},
    {zw_ioctl_SoftTriggerSnap, "zw_ioctl_SoftTriggerSnap", "setting"},
    {zw_ioctl_GetCamInfo, "zw_ioctl_GetCamInfo", "setting"},
};

// What a private request asks for, as one of the controls a driver offers;
// `ctl` ZW_CTL_COUNT when no control can say it. `what` names it in texts.
struct zw_control {
    zw_ctl ctl;
    int64_t value;
    const char *what;
};

// indexed by zw_ctl: a setting's name in texts
constexpr const char *zw_ctl_what[] = {
    "resolution mode", "readout speed", "trigger mode", "trigger polarity", "strobe polarity",
    "gain", "channel gain", "channel gain", "channel gain", "channel gain",
    "ADC bits", "black level calibration", "channel black level", "channel black level",
    "channel black level", "channel black level", "exposure", "horizontal blanking",
    "vertical blanking", "software trigger",
};
static_assert(sizeof(zw_ctl_what) / sizeof(zw_ctl_what[0]) == ZW_CTL_COUNT, "a text for each");

zw_control zw_control_of(zw_req_id id, const void *arg)
{
    int64_t value = 0;
    int ctl = zw_catalogue_ctl(zw_catalogue_of_request(zw_requests[id].code, arg, &value));
    if (ctl < 0 || ctl >= ZW_CTL_COUNT)
        return {ZW_CTL_COUNT, 0, zw_requests[id].what};
    return {(zw_ctl)ctl, value, zw_ctl_what[ctl]};
}

// A device that knows no private request (ENOTTY) knows none of them.
void zw_note_no_private(int fd)
{
    int err = errno;
    {
        zw_guard held;
        int card = _find_card_locked(fd);
        if (card >= 0)
            g_zw_video[card].private_reqs = -1;
    }
    errno = err;
}

// The request a camera did not know (ENOTTY), through its driver's own
// controls: 0, or -1 with the text written. A camera without such controls
// keeps the request's own text.
int zw_send_control(int fd, zw_req_id id, void *arg)
{
    zw_control c = zw_control_of(id, arg);
    int rc = -1, err = ENOTTY;
    {
        zw_guard held;
        int card = _find_card_locked(fd);
        if (card < 0 || g_zw_video[card].iface->set_control == NULL) {
            zw_set_error("Error: %s.\n", zw_requests[id].name);
            errno = ENOTTY;
            return -1;
        }
    }
    zw_use use(fd);
    if (use.cam != NULL && c.ctl != ZW_CTL_COUNT) {
        rc = use.cam->iface->set_control(use.cam->p_v4l_handle, c.ctl, c.value);
        err = errno;
    }
    if (rc == 0)
        return 0;
    if (err == ENOTTY)
        zw_set_error("Error: %s is not supported by this camera.\n", c.what);
    else
        zw_set_error_why(zw_requests[id].name, err);
    errno = err;
    return -1;
}

void zw_set_unplugged_locked(_zw_video_parm *cam);

// A request the device answered ENODEV: the camera went away.
int zw_send_unplugged(int fd, int rc)
{
    zw_guard held;
    int card = _find_card_locked(fd);
    if (card >= 0)
        zw_set_unplugged_locked(&g_zw_video[card]);
    else
        zw_set_error("%s\n", "Error: the camera was unplugged.");
    errno = ENODEV;
    return rc;
}

// The handle is used as the descriptor unchecked: only the driver decides
// whether it names a camera and whether the value is valid.
int zw_send(int fd, zw_req_id id, void *arg)
{
    int rc = ioctl(fd, zw_requests[id].code, arg);
    bool by_request = rc >= 0;
    if (rc < 0 && errno == ENOTTY)
        zw_note_no_private(fd); // keeps errno
    if (rc < 0 && errno == ENOTTY && id != REQ_GET_CAM_INFO)
        rc = zw_send_control(fd, id, arg);
    else if (rc < 0 && errno == ENODEV)
        return zw_send_unplugged(fd, rc);
    else if (rc < 0)
        zw_set_error("Error: %s.\n", zw_requests[id].name);
    if (rc < 0)
        return rc;
    // what the camera took, for the frames that follow and a reconnect
    int64_t now = zw_mono_now();
    zw_guard held;
    int card = _find_card_locked(fd);
    if (card >= 0) {
        if (by_request)
            g_zw_video[card].private_reqs = 1;
        zw_health_setting(&g_zw_video[card].health, zw_requests[id].code, arg,
                          _IOC_SIZE(zw_requests[id].code), now);
    }
    return rc;
}

int zw_send_int(int fd, zw_req_id id, int value)
{
    int32_t arg = value;
    return zw_send(fd, id, &arg);
}

// ------------------------------------------------------------------
// requests the capture calls send on the camera itself

// the device's sentence for a refusal, or the reason of errno value err
void zw_set_unplugged(_zw_video_parm *cam);

void zw_set_error_said(const _zw_video_parm *cam, const char *what, int err)
{
    const char *why = cam->iface->why(cam->p_v4l_handle);
    if (why != NULL)
        zw_set_error("Error: %s. %s.\n", what, why);
    else
        zw_set_error_why(what, err);
    errno = err;
}

// the same, or the unplugged camera's text when the device went away
void zw_set_error_dev(_zw_video_parm *cam, const char *what, int err)
{
    if (err == ENODEV) {
        zw_set_unplugged(cam);
        return;
    }
    zw_set_error_said(cam, what, err);
}

// A device that said ENODEV went away: the camera is marked, and the text is
// the same for every call that finds it so.
int zw_camera_number(const _zw_video_parm *cam)
{
    return (int)(cam - g_zw_video);
}

void zw_set_unplugged_locked(_zw_video_parm *cam)
{
    cam->unplugged = 1;
    zw_set_error("Error: camera %d was unplugged.\n", zw_camera_number(cam));
    errno = ENODEV;
}

void zw_set_unplugged(_zw_video_parm *cam)
{
    zw_guard held;
    zw_set_unplugged_locked(cam);
}

// A capture call on a camera known to be away fails at once: 1 then.
int zw_refused_unplugged(_zw_video_parm *cam)
{
    zw_guard held;
    if (!cam->unplugged)
        return 0;
    zw_set_unplugged_locked(cam);
    return 1;
}

// ------------------------------------------------------------------
// reconnection

// Send the settings the program made again, in the order it last made them:
// each private request, or the control that stands for it on a camera
// without them.
void zw_replay_settings(_zw_video_parm *cam)
{
    zw_health snapshot;
    {
        zw_guard held;
        snapshot = cam->health;
    }
    for (unsigned int i = 0; i < snapshot.nreplay; i++) {
        zw_replay *r = &snapshot.replay[i];
        if (ioctl(cam->handle, r->code, r->arg) == 0 || errno != ENOTTY ||
            cam->iface->set_control == NULL)
            continue;
        for (int id = 0; id < REQ_COUNT; id++)
            if (zw_requests[id].code == r->code) {
                zw_control c = zw_control_of((zw_req_id)id, r->arg);
                if (c.ctl != ZW_CTL_COUNT)
                    cam->iface->set_control(cam->p_v4l_handle, c.ctl, c.value);
            }
    }
}

// Open the camera again onto its descriptor, make the program's settings
// again and resume capture: 0, or -1 while the camera is still away. The
// caller holds the camera's driver.
int zw_reconnect(_zw_video_parm *cam)
{
    char path[32];
    snprintf(path, sizeof(path), "/dev/video%d", zw_camera_number(cam));
    void *h;
    const zw_capture_iface *iface = zw_open_node_onto(path, cam->handle, &h);
    if (iface == NULL)
        return -1;
    {
        zw_guard held;
        // frames of the old session go back; their memory stays mapped
        zw_give_back_one_locked(cam);
        zw_give_back_owned_locked(cam);
        if (cam->ndead == sizeof(cam->dead) / sizeof(cam->dead[0])) {
            cam->dead_iface[0]->ops->close(cam->dead[0]);
            memmove(cam->dead, cam->dead + 1, sizeof(cam->dead) - sizeof(cam->dead[0]));
            memmove(cam->dead_iface, cam->dead_iface + 1,
                    sizeof(cam->dead_iface) - sizeof(cam->dead_iface[0]));
            cam->ndead--;
        }
        cam->iface->set_fd(cam->p_v4l_handle, -1); // the descriptor is the new session's
        cam->dead[cam->ndead] = cam->p_v4l_handle;
        cam->dead_iface[cam->ndead++] = cam->iface;
        cam->p_v4l_handle = h;
        cam->iface = iface;
        cam->unplugged = 0;
        cam->private_reqs = 0;
        cam->health.reconnects++;
        cam->health.next_device_seq = 0; // the new session numbers from 0
    }
    zw_replay_settings(cam);
    if (cam->format_set) {
        ng_video_fmt fmt = cam->fmt;
        if (iface->set_window(h, cam->win_x, cam->win_y, (int)fmt.width, (int)fmt.height) < 0 ||
            iface->ops->setformat(h, &fmt) < 0)
            return -1;
    }
    if (cam->started &&
        (iface->ops->startvideo(h, -1, cam->ring) < 0 || iface->set_stream(h, 1) < 0))
        return -1;
    return 0;
}

// After a wait that found the camera gone: wait for it to come back, in
// slices, until the deadline, a stop or a close; then wait for the frame
// again. The frame, or NULL with *err set.
ng_video_buf *zw_wait_through_unplug(_zw_video_parm *cam, int64_t deadline, unsigned int stops,
                                     int *err, int64_t *mono)
{
    for (;;) {
        if (zw_closing(cam) || zw_stops(cam) != stops)
            return NULL;
        int64_t now = zw_mono_now();
        if (deadline >= 0 && now >= deadline) {
            *err = ETIMEDOUT;
            return NULL;
        }
        struct timespec slice = {0, 20000000};
        if (deadline >= 0 && deadline - now < 20000000)
            slice.tv_nsec = (long)(deadline - now);
        nanosleep(&slice, NULL);
        if (zw_reconnect(cam) != 0)
            continue;
        int left = -1;
        if (deadline >= 0) {
            int64_t ms = (deadline - zw_mono_now()) / 1000000;
            left = ms < 0 ? 0 : (int)ms;
        }
        ng_video_buf *buf = cam->iface->nextframe_wait(cam->p_v4l_handle, left, err, mono);
        if (buf != NULL || *err != ENODEV)
            return buf;
    }
}

// ------------------------------------------------------------------
// taking frames

// The newest frame the device has completed, from `buf` on: every frame
// completed after it is taken at once, and the older one given back unseen.
// At most a ring's worth: a device that always has a frame ready (one made on
// demand) does not keep the call here.
// The device numbers of the frames skipped, in order, go to skipped[]
// (room for ZW_MAX_HELD); their count to *nskipped.
ng_video_buf *zw_newest(_zw_video_parm *cam, ng_video_buf *buf, int64_t *mono,
                        uint32_t *skipped, unsigned int *nskipped)
{
    for (unsigned int i = 1; i < cam->ring && i < ZW_MAX_HELD; i++) {
        int err;
        int64_t next_mono = 0;
        ng_video_buf *next = cam->iface->nextframe_wait(cam->p_v4l_handle, 0, &err, &next_mono);
        if (next == NULL)
            break;
        skipped[(*nskipped)++] = (uint32_t)buf->info.seq;
        ng_release_video_buf(buf);
        buf = next;
        *mono = next_mono;
    }
    return buf;
}

// What a wait brought: the frame or why none, and the frames it skipped.
struct zw_taken {
    ng_video_buf *buf;
    int err;
    int64_t mono;
    unsigned int stops;
    const uint32_t *skipped;
    unsigned int nskipped;
};

// Hold the frame a wait brought and count it, or write why there is none:
// 0, or -1 with the error text written and errno saying why.
int zw_hold_taken(_zw_video_parm *cam, const zw_taken *t, int timeout_ms, kq_frame *frame)
{
    ng_video_buf *buf = t->buf;
    int err = t->err;
    unsigned int stops = t->stops;
    // the device's time of capture where it gives one, else the delivery
    int64_t when = t->mono != 0 ? t->mono : zw_mono_now();
    uint32_t meta_flags = t->mono != 0 ? KQ_META_DEVICE_TIME : 0;
    if (cam->iface->flags & ZW_IFACE_NUMBERS_FRAMES)
        meta_flags |= KQ_META_DEVICE_SEQUENCE;

    zw_guard held;
    for (unsigned int i = 0; i < t->nskipped; i++)
        zw_health_skipped(&cam->health, (meta_flags & KQ_META_DEVICE_SEQUENCE) != 0, t->skipped[i]);
    const char *ended = cam->closing           ? "Error: camera closed while waiting for a frame."
                        : cam->stops != stops ? "Error: capture stopped while waiting for a frame."
                                              : NULL;
    if (ended != NULL) {
        // a frame the device gave back as it stopped belongs to no run
        if (buf != NULL)
            ng_release_video_buf(buf);
        errno = ECANCELED;
        zw_set_error("%s\n", ended);
        return -1;
    }
    if (buf == NULL) {
        if (cam->unplugged || err == ENODEV) {
            zw_set_unplugged_locked(cam);
        } else if (err == ETIMEDOUT) {
            cam->health.timeouts++;
            zw_set_error("Error: no frame within %d ms.\n", timeout_ms);
            errno = ETIMEDOUT;
        } else {
            // the driver is still ours: its sentence is this wait's
            zw_set_error_said(cam, "v4l_nextframe, buf is NULL", err);
        }
        return -1;
    }
    if (zw_hold_locked(cam, buf, when, meta_flags, frame) != 0) {
        ng_release_video_buf(buf);
        zw_set_error("%s\n", "Error: KQMGetFrame, too many frames held.");
        return -1;
    }
    zw_health_delivered(&cam->health, (meta_flags & KQ_META_DEVICE_SEQUENCE) != 0,
                        (uint32_t)buf->info.seq, when);
    return 0;
}


// Wait for the next frame and hold it, described in *frame: 0, or -1 with the
// error text written and errno saying why (ETIMEDOUT, EINTR, ECANCELED when a
// stop or close from another thread ended the wait, or the device's reason).
int zw_take_frame(_zw_video_parm *cam, int timeout_ms, kq_frame *frame)
{
    int64_t deadline = timeout_ms < 0 ? -1 : zw_mono_now() + (int64_t)timeout_ms * 1000000;
    unsigned int stops = zw_stops(cam);
    ng_video_buf *buf = NULL;
    int err = ETIMEDOUT;
    int64_t mono = 0;
    uint32_t skipped[ZW_MAX_HELD];
    unsigned int nskipped = 0;
    if (zw_driver_take(cam, deadline) == 0) {
        // calls queued behind a stop or close find it done
        if (!zw_closing(cam) && zw_stops(cam) == stops) {
            int left = -1;
            if (deadline >= 0) {
                int64_t ms = (deadline - zw_mono_now()) / 1000000;
                left = ms < 0 ? 0 : (int)ms;
            }
            int gone, reconnect;
            {
                zw_guard held;
                gone = cam->unplugged;
                reconnect = cam->reconnect;
            }
            if (!gone)
                buf = cam->iface->nextframe_wait(cam->p_v4l_handle, left, &err, &mono);
            if (buf == NULL && err == ENODEV) {
                zw_guard held;
                cam->unplugged = gone = 1;
            }
            if (buf == NULL && gone && reconnect) {
                err = ENODEV;
                buf = zw_wait_through_unplug(cam, deadline, stops, &err, &mono);
            }
            if (buf != NULL && cam->health.strategy == KQ_GRAB_NEWEST)
                buf = zw_newest(cam, buf, &mono, skipped, &nskipped);
        }
        // numbered before the next call takes the driver: frames are held
        // in the order they came
        zw_taken taken = {buf, err, mono, stops, skipped, nskipped};
        int rc = zw_hold_taken(cam, &taken, timeout_ms, frame);
        zw_driver_give(cam);
        return rc;
    }
    zw_taken none = {NULL, ETIMEDOUT, 0, stops, skipped, 0};
    return zw_hold_taken(cam, &none, timeout_ms, frame);
}
// The one-frame interface: give back the frame held, then take the next.
unsigned char *zw_next_frame(int h_zwVid, int timeout_ms)
{
    zw_use use(h_zwVid);
    _zw_video_parm *cam = use.cam;
    if (cam == NULL)
        return NULL;
    {
        zw_guard held;
        zw_give_back_one_locked(cam);
    }
    kq_frame frame;
    if (zw_take_frame(cam, timeout_ms, &frame) != 0)
        return NULL;
    zw_guard held;
    // a second thread using the one-frame interface may have stored its
    // frame meanwhile: it goes back rather than stay held for ever
    zw_give_back_one_locked(cam);
    cam->one = frame;
    return frame.data;
}

} // namespace

extern "C" {

ZW_API char g_zw_ErrInfo[128];

ZW_API char *KQGetErrInfo(void)
{
    return g_zw_ErrInfo;
}

// ------------------------------------------------------------------
// opening and closing

ZW_API int KQOpenVideo(int no)
{
    zw_guard held;
    if (!g_bInit) {
        memset(g_zw_ErrInfo, 0, sizeof(g_zw_ErrInfo));
        memset(g_zw_video, 0, sizeof(g_zw_video));
        pthread_condattr_t mono;
        pthread_condattr_init(&mono);
        pthread_condattr_setclock(&mono, CLOCK_MONOTONIC);
        pthread_cond_init(&g_zw_changed, &mono);
        pthread_condattr_destroy(&mono);
        g_bInit = 1;
    }
    if ((unsigned int)no > ZW_MAX_CARDS - 1) {
        zw_set_error("%s%d\n", "Invalid card ID,max ID should be ", ZW_MAX_CARDS - 1);
        return -1;
    }
    _zw_video_parm *slot = &g_zw_video[no];
    if (slot->handle > 0) {
        zw_set_error("%s%d%s\n", "Cam", no, " is already opened.");
        return -1;
    }

    char path[256];
    snprintf(path, sizeof(path), "%s%d", "/dev/video", no);
    void *h;
    const zw_capture_iface *iface = zw_open_node(path, &h);
    // Descriptor 0 (standard input was closed) would be a handle the table
    // takes for a free slot, leaving a camera nobody can reach: refuse it.
    if (iface != NULL && iface->fd(h) <= 0) {
        iface->ops->close(h);
        iface = NULL;
    }
    if (iface == NULL) {
        zw_set_error("%s\n", "Error: zw_OpenVideo.");
        return -1;
    }
    memset(slot, 0, sizeof(*slot));
    slot->p_v4l_handle = h;
    slot->iface = iface;
    slot->handle = iface->fd(h);
    return slot->handle;
}

ZW_API int KQCloseVideo(int h_zwVid)
{
    _zw_video_parm *slot;
    int busy;
    const zw_capture_iface *iface;
    void *handle;
    {
        zw_guard held;
        int card = _find_card_locked(h_zwVid);
        if (card < 0 || g_zw_video[card].closing)
            return -1;
        slot = &g_zw_video[card];
        slot->closing = 1;
        busy = slot->users;
        iface = slot->iface; // a reconnect changes them under the lock
        handle = slot->p_v4l_handle;
        // read() frames are buffers of their own: give them back, or they
        // leak; a wait for a held ring slot wakes up here
        zw_give_back_one_locked(slot);
        zw_give_back_owned_locked(slot);
    }
    // a call waiting in the device ends when the stream goes off
    if (busy > 0)
        iface->set_stream(handle, 0);

    zw_guard held;
    while (slot->users > 0)
        pthread_cond_wait(&g_zw_changed, &g_zw_lock);
    for (unsigned int i = 0; i < slot->ndead; i++)
        slot->dead_iface[i]->ops->close(slot->dead[i]);
    slot->ndead = 0;
    if (slot->iface->ops->close(slot->p_v4l_handle) != 0) {
        slot->closing = 0;
        zw_set_error("%s\n", "Error: Close device.");
        return -1;
    }
    memset(slot, 0, sizeof(*slot));
    return 0;
}

// ------------------------------------------------------------------
// control requests

ZW_API int KQSetResolution(int h_zwVid, kq_resolution_t resoultion)
{
    return zw_send_int(h_zwVid, REQ_SET_RESOLUTION, resoultion);
}

ZW_API int KQSetSnapSpeed(int h_zwVid, kq_snap_speed_t speed)
{
    return zw_send_int(h_zwVid, REQ_SET_SNAP_SPEED, speed);
}

ZW_API int KQSetSnapMode(int h_zwVid, kq_snap_mode_t mode)
{
    return zw_send_int(h_zwVid, REQ_SET_SNAP_MODE, mode);
}

ZW_API int KQSetTriggerPolarity(int h_zwVid, kq_polarity_t polarity)
{
    return zw_send_int(h_zwVid, REQ_SET_TRIGGER_POLARITY, polarity);
}

ZW_API int KQSetStrobePolarity(int h_zwVid, kq_polarity_t polarity)
{
    return zw_send_int(h_zwVid, REQ_SET_STROBE_POLARITY, polarity);
}

ZW_API int KQAGCControl(int h_zwVid, kq_agc_control_t byParam, int lValue)
{
    kq_agc_ctrl agc = {byParam, lValue};
    return zw_send(h_zwVid, REQ_AGC_CONTROL, &agc);
}

ZW_API int KQADCControl(int h_zwVid, kq_adc_control_t byParam, int lValue)
{
    kq_adc_ctrl adc = {byParam, 0, 0, 0};
    switch ((int)byParam) {
    case ADC_BITS:
        adc.level = lValue;
        break;
    case ADC_BLKLEVEL_CAL:
        adc.active = lValue;
        break;
    case ADC_BLKLEVEL_CAL_REDCHANNEL:
    case ADC_BLKLEVEL_CAL_GREENCHANNEL1:
    case ADC_BLKLEVEL_CAL_GREENCHANNEL2:
    case ADC_BLKLEVEL_CAL_BLUECHANNEL:
        adc.value = lValue;
        break;
    default: // unknown setting: sent as is, the driver decides
        break;
    }
    return zw_send(h_zwVid, REQ_ADC_CONTROL, &adc);
}

ZW_API int KQAECControl(int h_zwVid, kq_shutter_unit_t unit, int value)
{
    kq_aec_ctrl aec = {unit, value};
    return zw_send(h_zwVid, REQ_AEC_CONTROL, &aec);
}

ZW_API int KQSetHBlanking(int h_zwVid, int nHor)
{
    return zw_send_int(h_zwVid, REQ_SET_HBLANKING, nHor);
}

ZW_API int KQSetVBlanking(int h_zwVid, int nVert)
{
    return zw_send_int(h_zwVid, REQ_SET_VBLANKING, nVert);
}

ZW_API int KQSoftTriggerSnap(int h_zwVid)
{
    int32_t soft_trigger = 1;
    return zw_send(h_zwVid, REQ_SOFT_TRIGGER_SNAP, &soft_trigger);
}

ZW_API int KQGetCamInfo(int h_zwVid, kq_cam_info *cam_info)
{
    int rc = zw_send(h_zwVid, REQ_GET_CAM_INFO, cam_info);
    if (rc >= 0 || errno != ENOTTY || cam_info == NULL)
        return rc;
    // A camera without the private request: the ids of its USB device, where
    // its driver can tell them; never ids made up.
    zw_use use(h_zwVid);
    if (use.cam == NULL)
        return rc;
    zw_usb_ids ids;
    if (use.cam->iface->usb_ids(use.cam->p_v4l_handle, &ids) != 0) {
        zw_set_error("%s\n", "Error: zw_ioctl_GetCamInfo. The camera tells no USB ids.");
        return -1;
    }
    memset(cam_info, 0, sizeof(*cam_info));
    cam_info->idvendor = ids.vendor;
    cam_info->idproduct = ids.product;
    memcpy(cam_info->cam_name, ids.name, sizeof(cam_info->cam_name) - 1);
    return 0;
}

// ------------------------------------------------------------------
// capture

ZW_API int KQMSetCaptureFormat(int h_zwVid, int startx, int starty, int width, int height,
                               int pallete)
{
    zw_use use(h_zwVid);
    _zw_video_parm *cam = use.cam;
    if (cam == NULL)
        return -1;
    if ((startx & 3) || (starty & 1) || (width & 3) || (height & 1)) {
        zw_set_error("%s\n", "Error: width is not Multiple of 4 or height is not Multiple of 2.");
        return -1;
    }
    // The driver indexes its per-format tables with the id: refuse before
    // anything reaches the camera or the driver.
    if ((unsigned int)pallete >= NG_VFMT_COUNT) {
        zw_set_error("%s%d\n", "Error: pallete is not a video format id, max id should be ",
                     NG_VFMT_COUNT - 1);
        return -1;
    }
    zw_cap_guard one_at_a_time(cam);
    if (zw_refused_unplugged(cam))
        return -1;
    // The device would take the window and then refuse every capture of it.
    int min_w, min_h;
    if (cam->iface->min_size(cam->p_v4l_handle, &min_w, &min_h) == 0 &&
        (width < min_w || height < min_h)) {
        zw_set_error("Error: window %dx%d is below the camera's smallest, %dx%d.\n", width,
                     height, min_w, min_h);
        return -1;
    }
    errno = 0;
    int rc = cam->iface->set_window(cam->p_v4l_handle, startx, starty, width, height);
    if (rc < 0) {
        zw_set_error_dev(cam, "zw_ioctl_set_windows", errno);
        return rc;
    }
    cam->win_x = startx;
    cam->win_y = starty;
    cam->fmt.width = (unsigned int)width;
    cam->fmt.height = (unsigned int)height;
    cam->fmt.fmtid = (unsigned int)pallete;
    errno = 0;
    rc = cam->iface->ops->setformat(cam->p_v4l_handle, &cam->fmt);
    if (rc < 0)
        zw_set_error_dev(cam, "v4l_setformat", errno);
    zw_guard held;
    cam->format_set = rc >= 0;
    return rc;
}

ZW_API int KQMStartCapture(int h_zwVid, unsigned int buffers)
{
    zw_use use(h_zwVid);
    _zw_video_parm *cam = use.cam;
    if (cam == NULL)
        return -1;
    // A ring without frames could never deliver one.
    if (buffers == 0) {
        zw_set_error("%s\n", "Error: buffers should be at least 1.");
        return -1;
    }
    zw_cap_guard one_at_a_time(cam);
    if (zw_refused_unplugged(cam))
        return -1;
    {
        // a frame of the last run still held would stall the new ring
        zw_guard held;
        zw_give_back_one_locked(cam);
        cam->sequence = 0;
        cam->ring = buffers;
        zw_health_start(&cam->health, cam->iface->bad_frames(cam->p_v4l_handle));
    }
    // A ring the device refused could never deliver a frame: the stream
    // stays off and the caller hears why.
    errno = 0;
    if (cam->iface->ops->startvideo(cam->p_v4l_handle, -1, buffers) < 0) {
        zw_set_error_dev(cam, "v4l_startvideo", errno);
        return -1;
    }
    // the driver's frames are queued before the camera starts streaming
    int rc = cam->iface->set_stream(cam->p_v4l_handle, 1);
    if (rc < 0)
        zw_set_error("%s\n", "Error: zw_ioctl_StartStream.");
    zw_guard held;
    cam->started = rc >= 0;
    return rc;
}

ZW_API unsigned char *KQMGetNextFrame(int h_zwVid)
{
    return zw_next_frame(h_zwVid, -1);
}

ZW_API unsigned char *KQMGetNextFrameTimeout(int h_zwVid, int timeout_ms)
{
    return zw_next_frame(h_zwVid, timeout_ms);
}

ZW_API int KQMReleaseBuf(int h_zwVid)
{
    int rc;
    {
        zw_guard held;
        int card = _find_card_locked(h_zwVid);
        if (card < 0)
            return -1;
        // A frame already given back must not drop its count again: the ring
        // would then wait on it for ever.
        rc = zw_give_back_one_locked(&g_zw_video[card]);
    }
    if (rc < 0)
        zw_set_error("%s\n", "Error: ng_release_video_buf.");
    return rc;
}

ZW_API int KQMStopCapture(int h_zwVid)
{
    zw_use use(h_zwVid);
    _zw_video_parm *cam = use.cam;
    if (cam == NULL)
        return -1;
    const zw_capture_iface *iface;
    void *handle;
    {
        zw_guard held;
        cam->stops++;
        cam->started = 0;
        iface = cam->iface; // a reconnect changes them under the lock
        handle = cam->p_v4l_handle;
    }
    // the camera stops streaming before the driver drains its ring; a wait
    // of another thread in the device ends here and gives up the driver
    if (iface->set_stream(handle, 0) < 0)
        zw_set_error("%s\n", "Error: zw_ioctl_StopStream.");
    {
        zw_cap_guard one_at_a_time(cam);
        cam->iface->ops->stopvideo(cam->p_v4l_handle);
    }
    zw_guard held;
    zw_give_back_owned_locked(cam);
    return 0;
}

ZW_API int KQMGetFrameFormat(int h_zwVid, int *width, int *height, int *bytesperline)
{
    kq_frame one;
    {
        zw_guard held;
        int card = _find_card_locked(h_zwVid);
        if (card < 0)
            return -1;
        one = g_zw_video[card].one;
    }
    // after its release a frame may be refilled or freed: describe held ones only
    if (one.priv == NULL) {
        zw_set_error("%s\n", "Error: KQMGetFrameFormat, no frame held.");
        return -1;
    }
    if (width)
        *width = one.width;
    if (height)
        *height = one.height;
    if (bytesperline)
        *bytesperline = one.bytesperline;
    return 0;
}

ZW_API int KQMGetFrame(int h_zwVid, int timeout_ms, kq_frame *frame)
{
    zw_use use(h_zwVid);
    if (use.cam == NULL)
        return -1;
    if (frame == NULL) {
        zw_set_error("%s\n", "Error: KQMGetFrame, frame is NULL.");
        return -1;
    }
    return zw_take_frame(use.cam, timeout_ms, frame);
}

ZW_API int KQMReleaseFrame(int h_zwVid, kq_frame *frame)
{
    int rc = -1;
    {
        zw_guard held;
        int card = _find_card_locked(h_zwVid);
        if (card < 0)
            return -1;
        _zw_video_parm *cam = &g_zw_video[card];
        // the one-frame interface's frame goes back through KQMReleaseBuf
        if (frame != NULL && frame->priv != cam->one.priv)
            rc = zw_give_back_locked(cam, frame->priv);
    }
    if (rc < 0)
        zw_set_error("%s\n", "Error: KQMReleaseFrame, not a frame held.");
    return rc;
}

ZW_API int KQMGetFrameInterval(int h_zwVid, unsigned int *numerator, unsigned int *denominator)
{
    zw_use use(h_zwVid);
    if (use.cam == NULL)
        return -1;
    // V4L1 has no request that tells the frame rate
    if (use.cam->iface->frame_interval(use.cam->p_v4l_handle, numerator, denominator) != 0) {
        zw_set_error("%s\n", "Error: the camera does not report its frame rate.");
        return -1;
    }
    return 0;
}

ZW_API int KQMGetColourFilter(int h_zwVid, char *name, size_t size)
{
    zw_use use(h_zwVid);
    if (use.cam == NULL)
        return -1;
    const char *filter = NULL;
    if (name == NULL || size < 5) {
        zw_set_error("%s\n", "Error: KQMGetColourFilter, name needs room for 5 characters.");
        return -1;
    }
    if (use.cam->iface->colour_filter(use.cam->p_v4l_handle, &filter) != 0) {
        zw_set_error("%s\n", "Error: the camera does not report its colour filter.");
        return -1;
    }
    snprintf(name, size, "%s", filter);
    return 0;
}

// ------------------------------------------------------------------
// stream health

ZW_API int KQMGetStats(int h_zwVid, kq_stats *stats)
{
    zw_guard held;
    int card = _find_card_locked(h_zwVid);
    if (card < 0)
        return -1;
    if (stats == NULL || stats->size < 8) {
        zw_set_error("%s\n", "Error: KQMGetStats, stats is NULL or its size is below 8.");
        return -1;
    }
    const _zw_video_parm *cam = &g_zw_video[card];
    zw_health_stats(&cam->health, cam->iface->bad_frames(cam->p_v4l_handle),
                    (cam->iface->flags & ZW_IFACE_NUMBERS_FRAMES) != 0, stats);
    return 0;
}

ZW_API int KQMResetStats(int h_zwVid)
{
    zw_guard held;
    int card = _find_card_locked(h_zwVid);
    if (card < 0)
        return -1;
    _zw_video_parm *cam = &g_zw_video[card];
    zw_health_start(&cam->health, cam->iface->bad_frames(cam->p_v4l_handle));
    cam->health.reconnects = 0;
    return 0;
}

ZW_API int KQMGetFrameMeta(int h_zwVid, const kq_frame *frame, kq_frame_meta *meta)
{
    zw_guard held;
    int card = _find_card_locked(h_zwVid);
    if (card < 0)
        return -1;
    if (meta == NULL || meta->size < 8) {
        zw_set_error("%s\n", "Error: KQMGetFrameMeta, meta is NULL or its size is below 8.");
        return -1;
    }
    const _zw_video_parm *cam = &g_zw_video[card];
    uintptr_t token = (uintptr_t)(frame != NULL ? frame->priv : cam->one.priv);
    const zw_held *rec = &cam->held[token & (ZW_MAX_HELD - 1)];
    if (token == 0 || rec->buf == NULL || rec->token != token) {
        zw_set_error("%s\n", "Error: KQMGetFrameMeta, not a frame held.");
        return -1;
    }
    zw_health_meta(&cam->health, rec->meta_flags, rec->device_seq, rec->mono_ns, meta);
    return 0;
}

ZW_API int KQMSetGrabStrategy(int h_zwVid, int strategy)
{
    zw_guard held;
    int card = _find_card_locked(h_zwVid);
    if (card < 0)
        return -1;
    if (strategy != KQ_GRAB_EVERY && strategy != KQ_GRAB_NEWEST) {
        zw_set_error("%s\n", "Error: KQMSetGrabStrategy, no such strategy.");
        return -1;
    }
    g_zw_video[card].health.strategy = strategy;
    return 0;
}

ZW_API int KQMGetGrabStrategy(int h_zwVid)
{
    zw_guard held;
    int card = _find_card_locked(h_zwVid);
    return card < 0 ? -1 : g_zw_video[card].health.strategy;
}

ZW_API int KQGetReconnect(int h_zwVid)
{
    zw_guard held;
    int card = _find_card_locked(h_zwVid);
    return card < 0 ? -1 : g_zw_video[card].reconnect;
}

ZW_API int KQSetReconnect(int h_zwVid, int on)
{
    zw_guard held;
    int card = _find_card_locked(h_zwVid);
    if (card < 0)
        return -1;
    g_zw_video[card].reconnect = on != 0;
    return 0;
}

// Whether the device answers the family's private requests, asked once with
// the one that changes nothing: 1 or 0, or -1 when it went away.
int zw_has_private_requests(_zw_video_parm *cam)
{
    {
        zw_guard held;
        if (cam->private_reqs != 0)
            return cam->private_reqs > 0;
    }
    kq_cam_info info;
    int rc = ioctl(cam->handle, zw_ioctl_GetCamInfo, &info);
    if (rc < 0 && errno == ENODEV) {
        zw_set_unplugged(cam);
        return -1;
    }
    // a device that failed for another reason may know the request: not
    // knowing, the caller hears why
    if (rc < 0 && errno != ENOTTY && errno != EINVAL) {
        zw_set_error_why("zw_ioctl_GetCamInfo", errno);
        return -1;
    }
    zw_guard held;
    cam->private_reqs = rc == 0 ? 1 : -1;
    return rc == 0;
}

// The catalogue's controls on this camera: every one over its whole range
// where the private requests are there, else those the device's own
// controls stand for, over their range within the catalogue's.
int zw_caps_controls(_zw_video_parm *cam, kq_caps *caps)
{
    int priv = zw_has_private_requests(cam);
    if (priv < 0)
        return -1;
    caps->ncontrols = 0;
    for (int i = 0; i < KQ_CAPS_MAX_CONTROLS; i++) {
        const kq_control *c = KQGetControl(i);
        if (c == NULL)
            break;
        kq_caps_control *out = &caps->controls[caps->ncontrols++];
        int64_t lo = c->min, hi = c->max;
        int reads = 0;
        bool own = cam->iface->control_range != NULL &&
                   cam->iface->control_range(cam->p_v4l_handle, (zw_ctl)zw_catalogue_ctl(i), &lo,
                                             &hi, &reads) == 0;
        if (priv) {
            out->flags = KQ_CAPS_CTL_HAS | KQ_CAPS_CTL_PRIVATE;
            lo = c->min;
            hi = c->max;
        } else if (own) {
            lo = lo < c->min ? c->min : lo;
            hi = hi > c->max ? c->max : hi;
            out->flags = lo <= hi ? KQ_CAPS_CTL_HAS : 0;
        }
        if (!(out->flags & KQ_CAPS_CTL_HAS)) {
            out->min = out->max = 0;
            continue;
        }
        out->flags |= own && reads ? KQ_CAPS_CTL_READS : 0;
        out->min = (int32_t)lo;
        out->max = (int32_t)hi;
    }
    return 0;
}

ZW_API int KQGetCaps(int h_zwVid, kq_caps *caps)
{
    zw_use use(h_zwVid);
    if (use.cam == NULL)
        return -1;
    if (caps == NULL || caps->size < 8) {
        zw_set_error("%s\n", "Error: KQGetCaps, caps is NULL or its size is below 8.");
        return -1;
    }
    kq_caps all;
    memset(&all, 0, sizeof(all));
    all.size = caps->size;
    if (use.cam->iface->caps(use.cam->p_v4l_handle, &all) != 0) {
        zw_set_error_why("KQGetCaps", errno);
        return -1;
    }
    if (caps->size >= offsetof(kq_caps, ncontrols) + sizeof(all.ncontrols) &&
        zw_caps_controls(use.cam, &all) != 0)
        return -1;
    memcpy(caps, &all, caps->size < sizeof(all) ? caps->size : sizeof(all));
    return 0;
}

// The catalogue's refusals go to the same text as every other failure.
int zw_catalogue_error(const char *fmt, ...)
{
    char text[sizeof(g_zw_ErrInfo)];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    zw_set_error("%s", text);
    errno = EINVAL;
    return -1;
}

// A value as an int: an exposure of seconds past one reads as the most there is.
int zw_int_of(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int)v;
}

ZW_API int KQGetControlValue(int h_zwVid, const char *name, int *value)
{
    const kq_control *c = KQFindControl(name);
    if (c == NULL)
        return zw_catalogue_error("Error: no control named %.40s.\n", name ? name : "(null)");
    if (c->kind == KQ_CTL_BUTTON)
        return zw_catalogue_error("Error: %s is an action, it has no value.\n", c->name);
    zw_use use(h_zwVid);
    _zw_video_parm *cam = use.cam;
    if (cam == NULL || value == NULL)
        return -1;
    int64_t read;
    zw_ctl ctl = (zw_ctl)zw_catalogue_ctl((int)(c - KQGetControl(0)));
    if (cam->iface->get_control != NULL &&
        cam->iface->get_control(cam->p_v4l_handle, ctl, &read) == 0) {
        *value = zw_int_of(read);
        return KQ_VALUE_CAMERA;
    }
    zw_guard held;
    for (unsigned int i = cam->health.nreplay; i-- > 0;) {
        const zw_replay *r = &cam->health.replay[i];
        int64_t v;
        if (KQGetControl(zw_catalogue_of_request(r->code, r->arg, &v)) == c) {
            *value = zw_int_of(v);
            return KQ_VALUE_SET;
        }
    }
    *value = c->def;
    return KQ_VALUE_DEFAULT;
}

ZW_API int KQMGetCaptureFormat(int h_zwVid, int *startx, int *starty, int *width, int *height,
                               int *pallete)
{
    zw_guard held;
    int card = _find_card_locked(h_zwVid);
    if (card < 0)
        return -1;
    const _zw_video_parm *cam = &g_zw_video[card];
    if (!cam->format_set) {
        zw_set_error("%s\n", "Error: no capture format set.");
        return -1;
    }
    const int got[] = {cam->win_x, cam->win_y, (int)cam->fmt.width, (int)cam->fmt.height,
                       (int)cam->fmt.fmtid};
    int *out[] = {startx, starty, width, height, pallete};
    for (int i = 0; i < 5; i++)
        if (out[i] != NULL)
            *out[i] = got[i];
    return 0;
}

} // extern "C"
