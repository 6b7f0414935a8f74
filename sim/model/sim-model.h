/* Inside of the simulated camera: configuration, the camera model and its
 * journal. The interposer (sim/interposer/) keeps the descriptor table and
 * hands every call on a simulated descriptor to the sim_dev_* calls below;
 * tests may call them directly as well. Every sim_dev_* call takes the model
 * lock itself and returns a result of 0 or more, or minus an errno value. */
#ifndef ZWCAMSIM_SIM_MODEL_H
#define ZWCAMSIM_SIM_MODEL_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

/* the interposed calls and the zwsim_* calls stay visible in every build */
#define ZWSIM_EXPORT __attribute__((visibility("default")))

enum {
    SIM_MAX_CAMS = 64,        /* camera numbers 0..63 */
    SIM_MAX_FRAMES = 32,      /* device frames with an offset */
    SIM_MAX_REPORT = 1000,    /* largest count VIDIOCGMBUF may report */
    SIM_MAX_SIDE = 4096,      /* largest sensor width or height */
    SIM_MAX_FAULTS = 32,
    SIM_MAX_FORMATS = 8,
    SIM_MAX_CLIPS = 1024,
    SIM_NAME_LEN = 32,
    SIM_PATH_LEN = 256,
};

enum sim_mode { SIM_MODE_MMAP, SIM_MODE_READ, SIM_MODE_NOMAP, SIM_MODE_NOCAP };
/* the interface the cameras are offered through */
enum sim_api { SIM_API_V4L1, SIM_API_V4L2 };
/* Frame formats beyond the V4L1 palettes (0..16), for the V4L2 face: the
 * model renders them as it renders a palette. */
enum sim_pix { SIM_PIX_YUYV = 0x101, SIM_PIX_MJPEG = 0x102 };
/* when frames are captured: when a program asks for one, or on the sensor's
 * own schedule at `fps` */
enum sim_clock { SIM_CLOCK_DEMAND, SIM_CLOCK_SENSOR };
enum sim_scene { SIM_SCENE_CHART, SIM_SCENE_FLAT, SIM_SCENE_GRADIENT };
/* sensor layouts, numbered like the image library's Bayer layouts */
enum sim_layout { SIM_LAYOUT_GB = 1, SIM_LAYOUT_GR, SIM_LAYOUT_BG, SIM_LAYOUT_RG };
/* colour channels of the mosaic: green sharing its row with red is G1 */
enum sim_chan { SIM_R, SIM_G1, SIM_G2, SIM_B };

/* Requests the device knows, in journal and fault-rule naming. The first three
 * are the plain calls; the rest are ioctl requests: V4L1's, the family's own,
 * then V4L2's. */
enum sim_req {
    SIM_REQ_OPEN, SIM_REQ_MMAP, SIM_REQ_READ,
    SIM_REQ_GCAP, SIM_REQ_GMBUF, SIM_REQ_MCAPTURE, SIM_REQ_SYNC, SIM_REQ_SWIN,
    SIM_REQ_CAPTURE, SIM_REQ_SPICT, SIM_REQ_GTUNER, SIM_REQ_GFREQ, SIM_REQ_SFREQ,
    SIM_REQ_GFBUF, SIM_REQ_GWIN, SIM_REQ_GPICT, SIM_REQ_GCHAN,
    SIM_REQ_SETRESOLUTION, SIM_REQ_SETSNAPSPEED, SIM_REQ_SETSNAPMODE,
    SIM_REQ_SETTRIGGERPOLARITY, SIM_REQ_SETSTROBEPOLARITY, SIM_REQ_AGCCONTROL,
    SIM_REQ_ADCCONTROL, SIM_REQ_AECCONTROL, SIM_REQ_SETHBLANKING,
    SIM_REQ_SETVBLANKING, SIM_REQ_SOFTTRIGGERSNAP, SIM_REQ_GETCAMINFO,
    /* the V4L2 face's requests */
    SIM_REQ_V2_QUERYCAP, SIM_REQ_V2_ENUM_FMT, SIM_REQ_V2_G_FMT, SIM_REQ_V2_S_FMT,
    SIM_REQ_V2_TRY_FMT, SIM_REQ_V2_REQBUFS, SIM_REQ_V2_QUERYBUF, SIM_REQ_V2_QBUF,
    SIM_REQ_V2_DQBUF, SIM_REQ_V2_EXPBUF, SIM_REQ_V2_STREAMON, SIM_REQ_V2_STREAMOFF,
    SIM_REQ_V2_CREATE_BUFS, SIM_REQ_V2_PREPARE_BUF, SIM_REQ_V2_G_PARM, SIM_REQ_V2_S_PARM,
    SIM_REQ_V2_ENUMINPUT, SIM_REQ_V2_G_INPUT, SIM_REQ_V2_S_INPUT, SIM_REQ_V2_ENUM_FRAMESIZES,
    SIM_REQ_V2_ENUM_FRAMEINTERVALS, SIM_REQ_V2_G_SELECTION, SIM_REQ_V2_S_SELECTION,
    SIM_REQ_V2_CROPCAP, SIM_REQ_V2_G_CROP, SIM_REQ_V2_S_CROP, SIM_REQ_V2_G_PRIORITY,
    SIM_REQ_V2_S_PRIORITY, SIM_REQ_V2_QUERYCTRL, SIM_REQ_V2_QUERY_EXT_CTRL,
    SIM_REQ_V2_QUERYMENU, SIM_REQ_V2_G_CTRL, SIM_REQ_V2_S_CTRL, SIM_REQ_V2_G_EXT_CTRLS,
    SIM_REQ_V2_S_EXT_CTRLS, SIM_REQ_V2_TRY_EXT_CTRLS, SIM_REQ_V2_SUBSCRIBE_EVENT,
    SIM_REQ_V2_UNSUBSCRIBE_EVENT, SIM_REQ_V2_DQEVENT,
    SIM_REQ_COUNT
};

struct sim_fault {
    int req;            /* enum sim_req */
    int err;            /* errno value */
    unsigned long ok;   /* calls that still succeed */
};

/* Hostile-device answers (sim-hostile.cpp): what a broken or malicious
 * driver could report. Each lie is off until its option is given. */
enum sim_lie_bits {
    SIM_LIE_FRAMES = 1 << 0,   /* VIDIOCGMBUF frames */
    SIM_LIE_SIZE = 1 << 1,     /* VIDIOCGMBUF size */
    SIM_LIE_MAX = 1 << 2,      /* VIDIOCGCAP maxwidth, maxheight */
    SIM_LIE_MIN = 1 << 3,      /* VIDIOCGCAP minwidth, minheight */
    SIM_LIE_NAME = 1 << 4,     /* VIDIOCGCAP name without a terminator */
    SIM_LIE_BPL = 1 << 5,      /* V4L2 formats' bytesperline */
    SIM_LIE_SIZEIMAGE = 1 << 6,  /* V4L2 formats' sizeimage */
    SIM_LIE_LENGTH = 1 << 7,   /* V4L2 buffer records' length */
    SIM_LIE_BYTESUSED = 1 << 8,  /* VIDIOC_DQBUF bytesused */
    SIM_LIE_INDEX = 1 << 9,    /* VIDIOC_DQBUF index */
};

struct sim_lies {
    int set;                   /* enum sim_lie_bits */
    int frames, size;
    int maxw, maxh, minw, minh;
    uint32_t offset_set;       /* bit I: offsets[I] is reported */
    int offsets[SIM_MAX_FRAMES];
    unsigned sync_every;       /* every Nth wait fails, its frame kept queued */
    unsigned read_extra;       /* read() claims this many bytes more */
    uint32_t bpl, sizeimage;   /* the V4L2 face's format */
    uint32_t length, bytesused, index;  /* the V4L2 face's buffer records */
};

struct sim_config {
    uint64_t cameras;   /* bit N: camera N present */
    char name[SIM_NAME_LEN];
    int type;
    int maxw, maxh, minw, minh;
    int frames;         /* device frames with memory, 1..32 */
    int report_frames;  /* count VIDIOCGMBUF reports */
    int mode;           /* enum sim_mode */
    uint32_t palettes;  /* bit P: palette P accepted (0..16) */
    int layout;         /* enum sim_layout */
    int scene;          /* enum sim_scene */
    unsigned char flat[3];
    unsigned seed;
    unsigned fps;
    int clock;          /* enum sim_clock */
    struct sim_fault faults[SIM_MAX_FAULTS];
    int nfaults;
    unsigned shortread;
    long unplug;        /* frames before the camera is gone; -1 never */
    long unplug_times;  /* unplugs at most (with replug); 0 no limit */
    long replug_ms;     /* an unplugged camera comes back after this; -1 never */
    char journal[SIM_PATH_LEN];
    char state[SIM_PATH_LEN];  /* folder of the cameras' saved settings, "" none */
    int snap;
    int product, vendor;
    uint64_t fbuf_base;
    int fbuf_width, fbuf_height, fbuf_depth, fbuf_bpl;
    unsigned signal;
    unsigned long freq;
    struct sim_lies lies;
    int norender;       /* render=0: frames get their sequence stamp only */
    int api;            /* enum sim_api */
    uint32_t formats[SIM_MAX_FORMATS];  /* V4L2 face: pixel formats offered, in order */
    int nformats;
    int priv;           /* V4L2 face: the family's private requests answered */
    int channel_ctrls;  /* V4L2 face: per-channel gain and black-level controls */
    int analogue_gain;  /* V4L2 face: the gain is V4L2_CID_ANALOGUE_GAIN, not V4L2_CID_GAIN */
};

/* ---- configuration (sim-config.cpp) ---- */
void sim_config_defaults(struct sim_config *cfg);
/* Parse `options` over the defaults into *cfg. 0, or -1 with a line
 * "zwcamsim: ..." written to standard error. */
int sim_config_parse(const char *options, struct sim_config *cfg);
/* Device frames with memory and an offset: min(report_frames, 32), or frames. */
int sim_mem_frames(const struct sim_config *cfg);

/* ---- hostile device (sim-hostile.cpp) ---- */
/* An option of the hostile mode: 1 taken, 0 bad value, -1 not such a key. */
int sim_lie_parse(const char *key, char *value, struct sim_config *cfg);

/* ---- names (sim-names.cpp) ---- */
const char *sim_req_name(int req);
int sim_req_by_name(const char *name);        /* -1 when unknown */
const char *sim_errno_name(int err);          /* NULL when not in the table */
int sim_errno_by_name(const char *name);      /* -1 when unknown */
int sim_palette_depth(unsigned palette);      /* bits per pixel; 0 if unknown */
/* the V4L2 pixel format a name of formats= stands for (a four-character
 * code, or BAYER for the layout's), 0 when the model cannot render it */
uint32_t sim_format_by_name(const char *name, int layout);
/* the model's palette (V4L1 palette or enum sim_pix) for a V4L2 pixel format
 * of this layout, 0 for none */
unsigned sim_format_palette(uint32_t fourcc, int layout);

/* ---- user memory (sim-usercopy.cpp) ----
 * Copies between the model and the calling program's memory that check the
 * program's addresses as a driver's copies do: 0, or -EFAULT for an address
 * that is not mapped (or not writable, for a copy to the program) and never
 * a crash. */
int sim_copy_from_user(void *dst, const void *user_src, size_t n);
int sim_copy_to_user(void *user_dst, const void *src, size_t n);
/* The same through a pipe: the way taken where the process may not reach its
 * own memory through process_vm_readv/writev. */
int sim_pipe_copy(void *dst, const void *src, size_t n);

/* ---- journal (sim-journal.cpp), callers hold the model lock ---- */
struct sim_line {
    char *text;
    size_t len, cap;
};
void sim_line_init(struct sim_line *ln, int cam, const char *request);
void sim_line_add(struct sim_line *ln, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
/* Finish with " -> result" (and the errno name for a negative result), then
 * record the line in memory and in the journal file, and free it. */
void sim_line_end(struct sim_line *ln, long result, int err, const char *path);
char *sim_journal_take_locked(void);
void sim_journal_clear_locked(void);

/* ---- frames (sim-scene.cpp), callers hold the model lock ---- */
struct sim_effects;
/* Bytes a frame of that palette (or enum sim_pix) and size takes, the most a
 * Motion-JPEG frame may take (0 for an unknown palette). */
size_t sim_frame_bytes(unsigned palette, unsigned width, unsigned height);
/* Render up to `len` bytes of a frame: the scene as seen through the window
 * starting at sensor position x0, y0, then the sequence stamp (the first 4
 * bytes; in a Motion-JPEG frame the 4 bytes of its comment segment). The
 * bytes the frame holds: `len`, or a JPEG's own length. */
size_t sim_render(const struct sim_config *cfg, const struct sim_effects *fx,
                  unsigned x0, unsigned y0, unsigned seq, unsigned palette,
                  unsigned width, unsigned height, unsigned char *out, size_t len);
void sim_scene_forget(void);

/* Image controls of the camera, applied to every sample (README.md gives the
 * formulas). */
struct sim_effects {
    int exposure_us;      /* shutter time in microseconds */
    int gain;             /* AGC_GAIN, 0..63 */
    int chan_gain[4];     /* per-channel gain, 0..63, by enum sim_chan */
    int black[4];         /* black level per channel, 0..255 */
    int blackcal;         /* black level calibration on */
    int adc_level;        /* ADC bits 0..3 */
};
void sim_effects_defaults(struct sim_effects *fx);

/* ---- the device (sim-model.cpp) ---- */
/* Camera number of a device path /dev/video<N>, or -1 for any other path. */
int sim_video_number(const char *path);
/* Open camera `cam`: a new descriptor of the camera's frame memory (an open
 * file of its own, with the access mode and O_NONBLOCK of `flags`), or -errno.
 * *epoch receives the configuration epoch the descriptor belongs to. */
int sim_dev_open(int cam, int flags, unsigned *epoch, unsigned *file);
/* The last descriptor of an open file was closed with result rc (errno err).
 * The release runs once the calls still in progress on the camera return. */
void sim_dev_closed(int cam, unsigned epoch, unsigned file, int rc, int err);
/* The interface the cameras are offered through now (enum sim_api). */
int sim_api(void);
/* The calls below get the descriptor too: its access mode and O_NONBLOCK are
 * the open file's, as fcntl(F_SETFL) left them. `file` is the open file
 * sim_dev_open gave (0 on the V4L1 face). */
/* Map the frame memory through descriptor fd: address, or NULL with *err;
 * *map says which memory it was, for sim_dev_munmapped. */
void *sim_dev_mmap(int cam, unsigned epoch, unsigned file, int fd, void *addr, size_t length,
                   int prot, int flags, off_t offset, int *err, int *map);
void sim_dev_munmapped(int cam, unsigned epoch, int map, int rc, int err);
long sim_dev_read(int cam, unsigned epoch, unsigned file, int fd, void *buf, size_t count);
/* poll() on simulated descriptors: fills each revents and waits up to
 * timeout_ms (negative: no limit) until one is ready. The number ready, or
 * -EINTR when a signal handler without SA_RESTART ran while it waited. */
struct sim_poll {
    int cam;
    unsigned epoch;
    unsigned file;
    short events, revents;
};
int sim_dev_poll(struct sim_poll *p, int n, int timeout_ms);
/* A driver without write: EBADF on a descriptor not open for writing, else
 * EINVAL. */
long sim_dev_write(int cam, unsigned file, int fd, size_t count);
/* The text of a file of the simulated sysfs node of camera `cam`
 * (/sys/dev/char/81:<cam>/<name>): its length, or -ENOENT. */
long sim_dev_sysfs(int cam, const char *name, char *out, size_t cap);

/* The device node /dev/video<cam> as the stat family and access see it: a
 * character device, major 81 (video), minor `cam`, read-write for the user.
 * 0, or -ENOENT for a camera that is not present (the node is filled in
 * anyway, for a descriptor still open on it). */
struct sim_node {
    unsigned mode;              /* file type and permission bits */
    unsigned major, minor;      /* of the device itself */
    unsigned dev_major, dev_minor;  /* of the file system holding the node */
    unsigned long ino;
    unsigned uid, gid;
};
int sim_dev_node(int cam, struct sim_node *node);
/* access(): 0, or -ENOENT, or -EACCES for execute permission */
int sim_dev_access(int cam, int mode);

/* model lock, for the few callers outside sim-model.cpp */
void sim_lock(void);
void sim_unlock(void);
/* configuration in force (lock held); read from ZWCAMSIM on first use */
const struct sim_config *sim_config_locked(void);

#endif
