/* Inside of the device model, shared by the model's files and the faces that
 * offer it through an interface (sim/v4l1, ...). Everything here runs with the model
 * lock held. */
#ifndef ZWCAMSIM_SIM_DEVICE_H
#define ZWCAMSIM_SIM_DEVICE_H

#include "sim-clock.h"
#include "sim-model.h"
#include "v4l1.h"

const int k_max_waiters = 16;

struct queued_frame {
    int queued;
    unsigned width, height, palette;
    /* sensor clock: order of queueing, and the capture that filled it */
    unsigned long order;
    int filled;
    unsigned seq;
    unsigned long dropped;    /* captures dropped in the session before it */
    /* where it is rendered; V4L2 buffers have memory of their own */
    unsigned char *mem;
    size_t length;            /* bytes of that memory */
    size_t used;              /* bytes the last frame in it holds */
    long long ts_ns;          /* when that frame was captured */
    int memfd;                /* V4L2: the buffer's own memory, -1 none */
    uint32_t offset;          /* V4L2: the offset that maps it */
    unsigned maps;            /* V4L2: mappings of it in place */
    int prepared;             /* V4L2: VIDIOC_PREPARE_BUF done */
};

/* Streaming with buffers of the program's choosing (the V4L2 face): the
 * format, the crop origin (x0, y0 of the camera) and the buffer set. */
struct stream_state {
    uint32_t pixelformat;
    unsigned palette;         /* as the model renders it (sim_format_palette) */
    unsigned width, height;
    int count;                /* buffers, in q[] */
    unsigned owner;           /* the open file that made them, 0 none */
    uint32_t next_offset;     /* where the next buffer's mapping offset starts */
    int streaming;
    int reading;              /* read() has taken the queue over */
    unsigned seq_base;        /* the sequence stamp before STREAMON: a buffer's
                               * V4L2 sequence counts the sensor's frames
                               * since, dropped ones too */
};

/* the sensor's own schedule (sim-sensor.cpp) */
struct sensor_clock {
    long long start_ns;       /* capture k ends at start_ns + k / fps */
    unsigned long captures;   /* sensor frames so far */
    unsigned long dropped;    /* captures no buffer took */
    unsigned long queued;     /* buffers queued so far, their order */
    int read_armed;           /* a read() started the read buffer */
    unsigned read_seq;        /* capture waiting in the read buffer, 0 none */
    unsigned long read_dropped;  /* captures dropped before that one */
};

/* What a program can set on the camera and the camera keeps between
 * programs (sim-settings.cpp; state= saves and restores it, sim-state.cpp):
 * the same record on both faces, every field a 64-bit integer so the file's
 * table can address them alike. */
struct sim_settings {
    int64_t win_x, win_y, win_w, win_h;   /* V4L1 window as last set */
    int64_t chromakey, win_flags;
    int64_t x0, y0;                       /* sensor position the readout starts at */
    int64_t levels[5];                    /* brightness, hue, colour, contrast, whiteness */
    int64_t depth, palette;               /* V4L1 picture */
    int64_t pixelformat, fmt_w, fmt_h;    /* V4L2 capture format */
    int64_t exposure_us, gain, chan_gain[4], black[4], blackcal, adc_level;
    int64_t snap, trig_pol, strobe_pol, speed, resolution, hblank, vblank;
    int64_t freq;
};

/* the settings a session starts with under the configuration in force */
void sim_settings_defaults(sim_settings *s);
void sim_settings_of(const struct cam_state *c, sim_settings *s);
void sim_settings_apply(struct cam_state *c, const sim_settings *s);
/* what of *s this configuration cannot take (a key of the file), or NULL */
const char *sim_settings_misfit(const sim_settings *s);
/* The text form, one "key=value" line per setting (the state file's body).
 * sim_settings_write: the lines, or with `changed` only the keys that differ
 * from the defaults as " key=value" (the journal's fields); the length, as
 * snprintf counts it. */
int sim_settings_write(const sim_settings *s, bool changed, char *out, size_t cap);
/* one line "key=value" into *s: true, or false for an unknown key or a value
 * out of its range */
bool sim_settings_read_line(const char *line, sim_settings *s);

/* ---- the camera's settings kept in a file (sim-state.cpp), with state= ---- */
/* a session starts: the settings saved for the camera, if any */
void sim_state_load(struct cam_state *c);
/* after a request: save the settings when they changed */
void sim_state_changed(struct cam_state *c);
/* a replug: the saved settings go back to the defaults */
void sim_state_replugged(struct cam_state *c);

struct cam_state {
    int num;                  /* the camera's number */
    /* what a descriptor of the camera was opened under: a new configuration
     * and a replug give the camera a new epoch, so the descriptors of the
     * device before it find it gone for good */
    unsigned epoch;
    /* session: from the first open to the last close */
    int opens;
    unsigned session;
    int has_mem;
    int memfd;
    unsigned char *mem;
    size_t mem_size, frame_size;
    int nframes;

    /* device settings, reset when a session starts */
    video_window win;
    unsigned x0, y0;  /* sensor position the readout starts at */
    unsigned depth, palette;
    video_picture pict;  /* as last set; depth and palette above */
    int stream;
    queued_frame q[SIM_MAX_FRAMES];
    unsigned seq;
    int have_last;
    long long last_ns;
    sim_effects fx;
    sim_settings saved;       /* as the state file last had them (state=) */
    int resolution, speed, snap, trig_pol, strobe_pol, hblank, vblank;
    unsigned long freq;
    long triggers;
    int waiter_fd[k_max_waiters];  /* timerfd + 1 of each blocked call, 0 free */
    sensor_clock clk;
    stream_state st;
    /* calls in progress; the release of the last close waits for them */
    int busy;
    int release_pending;

    /* kept until the next configuration */
    unsigned long calls[SIM_REQ_COUNT];
    unsigned long delivered;  /* frames, since the last replug */
    int unplugged;
    long long unplugged_ns;   /* when, on the model's clock */
    unsigned long unplugs;
};

/* configuration in force */
extern sim_config g_sim_cfg;

/* ---- open files (sim-files.cpp): what the V4L2 face keeps per open file ---- */
const int k_max_subs = 32, k_max_events = 32;

struct sim_event {
    uint32_t type, id, changes;
    int64_t value;
    uint32_t flags;           /* the control's flags at the time */
    uint32_t sequence;
    long long ts_ns;
};

struct sim_file {
    unsigned id;              /* 0: free */
    int cam;
    unsigned epoch;
    int accmode;              /* O_RDONLY, O_WRONLY or O_RDWR as opened */
    int prio;                 /* V4L2 priority */
    int ready_fd;             /* our own duplicate of the descriptor programs hold:
                               * readable when a buffer can be dequeued (a
                               * timerfd), -1 none */
    long long armed;          /* what it was set to: -1 never, 0 readable now,
                               * else the time it becomes readable */
    struct {
        uint32_t type, id, flags;
    } subs[k_max_subs];
    int nsubs;
    sim_event ev[k_max_events];  /* pending, oldest first */
    int nev;
    uint32_t ev_sequence;
};

/* a new open file of camera `cam` (V4L2 face), or NULL when the table is full */
sim_file *sim_file_new(int cam, unsigned epoch, int accmode, int ready_fd);
sim_file *sim_file_get(unsigned id);
void sim_file_free(sim_file *f);
/* the highest priority of the camera's open files */
int sim_file_max_prio(int cam);
/* queue event `e` to every file of the camera subscribed to its type and id;
 * `from` (a file id, 0 none) is left out unless it asked for feedback */
void sim_file_event(int cam, const sim_event &e, unsigned from);
/* whether any open file of the camera is subscribed to an event */
bool sim_file_any_subs(int cam);
/* queue event `e` to file f alone */
void sim_file_event_to(sim_file *f, const sim_event &e);
/* point every open file's descriptor of the camera at the time a buffer can
 * be dequeued (readable now, at `at_ns`, or never for -1) */
void sim_file_ready(int cam, long long at_ns);
/* forget every open file (a new configuration) */
void sim_files_reset(void);
/* forget the open files of one camera (its device went away) */
void sim_files_drop(int cam);

/* capability bits as reported (mode=nocap clears the capture bit) */
int sim_cam_type(const sim_config *cfg);
bool sim_can_capture(void);
bool sim_palette_ok(unsigned pal);
/* wake every call blocked on the camera, so it looks at the state again */
void sim_wake_all(cam_state *c);
/* wait for the camera's next frame (trigger, frame rate): 0 or -errno;
 * -EAGAIN instead of blocking for a non-blocking call */
int sim_wait_frame(cam_state *c, unsigned epoch, bool nonblock);
/* sleep until woken or until deadline_ns (CLOCK_MONOTONIC, -1: no limit):
 * 0, or -EINTR */
int sim_block(cam_state *c, long long deadline_ns);
/* the camera is gone for this call (new configuration, unplug, replug,
 * session over) */
bool sim_gone(const cam_state *c, unsigned epoch, unsigned session);
void sim_render_into_frame(cam_state *c, int frame, unsigned seq);

/* ---- the sensor clock (sim-sensor.cpp) ---- */
bool sim_sensor_on(void);
void sim_sensor_start(cam_state *c);
/* captures up to now */
void sim_sensor_advance(cam_state *c);
/* a software trigger in a trigger mode: one capture now */
void sim_sensor_trigger(cam_state *c);
/* VIDIOCSYNC: wait until the queued frame was filled: 0 or -errno */
int sim_sensor_sync(cam_state *c, unsigned epoch, int frame, bool nonblock);
/* POLLIN when a VIDIOCSYNC of a queued frame or a read() would not block;
 * while not, *at_ns is the next capture's time, or -1 for a trigger */
short sim_sensor_ready(cam_state *c, long long *at_ns);
/* read(): wait for a capture in the read buffer, its sequence number in *seq */
int sim_sensor_read(cam_state *c, unsigned epoch, bool nonblock, unsigned *seq,
                    unsigned long *dropped);
/* poll() events of the camera now (POLLIN: a wait would not block); while
 * none, *at_ns is the time that brings one, or -1 when only an event can */
short sim_ready(cam_state *c, unsigned epoch, long long *at_ns);
/* count a delivered frame; the camera may be unplugged after the call */
void sim_delivered(cam_state *c);
/* end the camera's session: its memory and buffers go, waits end */
void sim_session_end(cam_state *c);
/* a new epoch for a camera's descriptors (sim_gone) */
unsigned sim_epoch_next(void);

/* ---- unplug and replug (sim-plug.cpp) ---- */
/* as a configuration starts: unplug=0 has the camera away from the start */
void sim_plug_reset(cam_state *c);
/* the node is gone: unplugged, and back only with a replug */
bool sim_plug_away(const cam_state *c);
/* first thing in every call about the camera: a camera away long enough
 * comes back as a new device */
void sim_plug_catch_up(cam_state *c);
/* last thing in a call that may have delivered frames: unplug the camera
 * once it delivered the frames unplug= allows */
void sim_plug_settle(cam_state *c);

/* one ioctl request on its way through the model */
struct sim_call {
    cam_state *c;
    unsigned epoch;
    int fd;                   /* the descriptor it came on */
    unsigned file;            /* its open file (sim_file id; 0 on the V4L1 face) */
    void *arg;                /* the model's copy of the record */
    void *user;               /* the record in the program's memory */
    sim_line *ln;
    bool nonblock;            /* the open file has O_NONBLOCK */
    void *more;               /* what the record points to, as the face copied it */
};

/* largest request record a face reads in (the code's size says how much) */
const size_t k_max_record = 512;

/* An interface the camera is offered through (sim/v4l1, sim/v4l2): its
 * request codes and records over the model's requests. The model runs every
 * request the same way: journal line, record copied in, the face's fields
 * logged, the checks every call passes (gone, fault rules), the face's
 * action, the record copied out. */
struct sim_face {
    /* the request a code stands for, or -1 (ENOTTY) */
    int (*request_of)(uint32_t code);
    /* copy in what the record points to: 0 or -errno (optional) */
    long (*fetch_more)(int req, sim_call *k);
    void (*log)(int req, const sim_call &k);
    long (*act)(int req, const sim_call &k);
    /* a request refused by the checks before it acted (optional) */
    void (*abandon)(int req, const sim_call &k);
    /* copy out what the record points to after success: 0 or -errno (optional) */
    long (*store_more)(int req, const sim_call &k);
    /* free what fetch_more kept (optional) */
    void (*done)(sim_call *k);
};

/* the ioctl path of every face */
long sim_dev_ioctl(int cam, unsigned epoch, unsigned file, int fd, uint32_t request, void *arg,
                   const sim_face *face);

/* ---- streaming with buffers (sim-stream.cpp), the V4L2 face's queue ---- */
/* the format at the start of a session: the first offered, full sensor */
void sim_stream_reset(cam_state *c);
/* Give the camera `count` buffers of `length` bytes each (count 0: none),
 * owned by open file `owner`: the count made, or -errno (EBUSY while one is
 * mapped or streaming). */
int sim_stream_alloc(cam_state *c, int count, size_t length, unsigned owner);
/* More buffers after the ones there are: the index of the first, or -errno. */
int sim_stream_add(cam_state *c, int count, size_t length, unsigned owner, int *made);
int sim_stream_queue(cam_state *c, int index);
/* Wait for the oldest queued buffer's frame and take it off the queue: its
 * index, or -errno (EINVAL when not streaming or the stream stopped, EAGAIN
 * for a non-blocking call that would wait). */
int sim_stream_dequeue(cam_state *c, unsigned epoch, bool nonblock);
int sim_stream_on(cam_state *c);
void sim_stream_off(cam_state *c);
/* poll events of the V4L2 face's queue (POLLIN: a dequeue would not block);
 * while none, *at_ns is when one comes, -1 for never */
short sim_stream_ready(cam_state *c, long long *at_ns);
/* the buffer mapped at offset, or -1 */
int sim_stream_buffer_at(const cam_state *c, uint32_t offset, size_t length);
/* after any change of the queue's state: readiness descriptors follow it */
void sim_stream_changed(cam_state *c);

/* hostile answers (sim-hostile.cpp), applied over the honest ones */
void sim_lie_gcap(video_capability *cap);
void sim_lie_gmbuf(video_mbuf *mb);
bool sim_lie_sync_fails(const cam_state *c);
size_t sim_lie_read_extra(void);
/* the V4L2 face's format, and a buffer record (`dequeued`: a DQBUF's) */
struct v4l2_pix_format;
struct v4l2_buffer;
void sim_lie_pix(v4l2_pix_format *p);
void sim_lie_buffer(v4l2_buffer *b, bool dequeued);

/* Copy the request's record in from the program, as the request code's
 * direction and size say: 0, -ENOTTY for a record larger than any of ours,
 * or -EFAULT. */
long sim_request_fetch(uint32_t code, const void *user, void *rec, size_t cap, sim_call *k);
/* copy the record back out to the program after a request that reads */
long sim_request_store(uint32_t code, void *user, const void *rec);

/* ---- the camera's own requests (sim-controls.cpp), the same on every face:
 * snap mode, triggers, gain, ADC, exposure, blanking, camera information ---- */
bool sim_private_request(int req);
/* the camera's actions behind them, for every face */
void sim_cam_snap_mode(cam_state *c, int mode);
void sim_cam_trigger(cam_state *c);

/* ---- the camera's controls by V4L2 id (sim-ctrls.cpp): one table of what
 * a control is and how it reads and sets the camera ---- */
struct sim_ctl {
    uint32_t id;
    const char *name;
    uint32_t type;            /* V4L2_CTRL_TYPE_* */
    int64_t min, max, step, def;
    uint32_t flags;           /* V4L2_CTRL_FLAG_* */
    const char *const *menu;  /* a menu's item names, by value from 0 */
    int64_t (*get)(const cam_state *c);
    void (*set)(cam_state *c, int64_t v);  /* v in range, on the step */
};
/* the control after `after` (NULL: the first) in increasing id order, or
 * NULL after the last; every request walks them, so one walk is one pass */
const sim_ctl *sim_ctl_next(const sim_ctl *after);
/* room for the values of every control */
const int k_max_ctls = 64;
const sim_ctl *sim_ctl_find(uint32_t id);
void sim_private_log(int req, const sim_call &k);
long sim_private_act(int req, const sim_call &k);

#endif
