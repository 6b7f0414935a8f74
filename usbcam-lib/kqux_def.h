/* Camera API: open a camera by number, send its private control requests and
 * capture frames. Plain C interface (C99 and C++). */
#ifndef ZW_KQUX_DEF_H
#define ZW_KQUX_DEF_H

#include <stddef.h>
#include <stdint.h>
#include <sys/ioctl.h>

#ifndef ZW_API
#define ZW_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The camera alone judges a value, so any int may travel in these types. In
 * C++ an enumeration without a fixed type holds only the values its
 * enumerators span; fixing the type to int keeps every other value defined. */
#ifdef __cplusplus
#define ZW_KQ_ENUM(tag) enum tag : int
#else
#define ZW_KQ_ENUM(tag) enum tag
#endif

typedef ZW_KQ_ENUM(_kq_resolution) {
    RES_MODE0 = 0,
    RES_MODE1 = 1,
    RES_MODE2 = 2,
    RES_MODE3 = 3
} kq_resolution_t;

typedef ZW_KQ_ENUM(_kq_snap_speed) {
    NORMAL_SPEED = 0,
    HIGH_SPEED = 1
} kq_snap_speed_t;

typedef ZW_KQ_ENUM(_kq_shutter_unit) {
    SHUTTER_US = 0,
    SHUTTER_MS = 1,
    SHUTTER_S = 2
} kq_shutter_unit_t;

typedef ZW_KQ_ENUM(_kq_snap_mode) {
    CONTINUATION = 0,
    TRIGGER = 1,
    TRIGGER_EDGE = 2,
    TRIGGER_LEVEL = 3
} kq_snap_mode_t;

typedef ZW_KQ_ENUM(_kq_polarity) {
    LOW = 0,
    HIGH = 1
} kq_polarity_t;

typedef ZW_KQ_ENUM(_kq_agc_control) {
    AGC_GAIN_RED_CHANNEL = 16,
    AGC_GAIN_GREEN_CHANNEL1 = 17,
    AGC_GAIN_GREEN_CHANNEL2 = 18,
    AGC_GAIN_BLUE_CHANNEL = 19,
    AGC_GAIN = 2
} kq_agc_control_t;

typedef ZW_KQ_ENUM(_kq_adc_control) {
    ADC_BITS = 0,
    ADC_BLKLEVEL_CAL = 1,
    ADC_BLKLEVEL_CAL_REDCHANNEL = 16,
    ADC_BLKLEVEL_CAL_GREENCHANNEL1 = 17,
    ADC_BLKLEVEL_CAL_GREENCHANNEL2 = 18,
    ADC_BLKLEVEL_CAL_BLUECHANNEL = 19
} kq_adc_control_t;

typedef ZW_KQ_ENUM(_kq_adc_level) {
    ADC_LEVEL0 = 0,
    ADC_LEVEL1 = 1,
    ADC_LEVEL2 = 2,
    ADC_LEVEL3 = 3
} kq_adc_level_t;

#undef ZW_KQ_ENUM

/* request records, as the camera kernel driver reads them */
typedef struct kq_aec_ctrl {
    int32_t unit;   /* kq_shutter_unit_t */
    int32_t value;
} kq_aec_ctrl;

typedef struct kq_agc_ctrl {
    int32_t ctrl;   /* kq_agc_control_t */
    int32_t value;
} kq_agc_ctrl;

typedef struct kq_adc_ctrl {
    int32_t ctrl;   /* kq_adc_control_t */
    int32_t active;
    int32_t value;
    int32_t level;  /* kq_adc_level_t */
} kq_adc_ctrl;

typedef struct kq_cam_info {
    int32_t idproduct;
    int32_t idvendor;
    unsigned char cam_name[16];
} kq_cam_info;

/* private requests of the camera kernel driver: type 'v', numbers 0xC2..0xCD */
#define zw_ioctl_SetResolution      _IOW('v', 0xC2, int32_t)
#define zw_ioctl_SetSnapSpeed       _IOW('v', 0xC3, int32_t)
#define zw_ioctl_SetSnapMode        _IOW('v', 0xC4, int32_t)
#define zw_ioctl_SetTriggerPolarity _IOW('v', 0xC5, int32_t)
#define zw_ioctl_SetStrobePolarity  _IOW('v', 0xC6, int32_t)
#define zw_ioctl_AGCControl         _IOW('v', 0xC7, kq_agc_ctrl)
#define zw_ioctl_ADCControl         _IOW('v', 0xC8, kq_adc_ctrl)
#define zw_ioctl_AECControl         _IOW('v', 0xC9, kq_aec_ctrl)
#define zw_ioctl_SetHBlanking       _IOW('v', 0xCA, int32_t)
#define zw_ioctl_SetVBlanking       _IOW('v', 0xCB, int32_t)
#define zw_ioctl_SoftTriggerSnap    _IOW('v', 0xCC, int32_t)
#define zw_ioctl_GetCamInfo         _IOR('v', 0xCD, kq_cam_info)

/* A frame a program owns from KQMGetFrame until KQMReleaseFrame. */
typedef struct kq_frame {
    unsigned char *data;   /* first byte of the frame, in the driver's frame memory (no copy) */
    size_t size;           /* bytes valid at data (at least height * bytesperline) */
    int width;             /* pixels */
    int height;            /* rows */
    int bytesperline;      /* bytes from one row to the next */
    int format;            /* video format id of grab-ng.h, e.g. 2 = NG_VFMT_GRAY8 */
    uint64_t sequence;     /* frames delivered since KQMStartCapture, counting from 0 */
    int64_t timestamp;     /* ns on CLOCK_MONOTONIC, when the driver delivered the frame */
    void *priv;            /* the library's own; callers never touch it */
} kq_frame;

/* Threads. The error text and the camera table are shared by the whole
 * process: the text holds the last failure of any thread, so read it on the
 * thread that failed before another call can fail. Any thread may call on any
 * camera: capture calls on one camera take turns (a second KQMGetFrame waits
 * for the first, within its own time-out), while giving frames back never
 * waits for them. KQMStopCapture or KQCloseVideo from another thread ends a
 * wait for a frame on that camera: the wait fails with errno ECANCELED
 * ("Error: capture stopped while waiting for a frame.", "Error: camera closed
 * while waiting for a frame."), and a close frees nothing until every call on
 * the camera has left. A signal handler that runs during a wait (installed
 * without SA_RESTART) ends it with errno EINTR, so the program can act on the
 * signal at once. Time-outs poll the device and touch no signal, alarm or
 * timer of the process.
 *
 * Unless a comment says otherwise, a call on a handle that is not open
 * returns -1 (NULL) and leaves the error text as it was, and every other
 * failure leaves one line, ending in a newline, in KQGetErrInfo(). Where the
 * device gave a reason, the capture calls' texts end with it ("Error:
 * v4l_nextframe, buf is NULL. No such device."); the library prints nothing
 * on standard error unless ng_debug (grab-ng.h) asks for it. */

/* ---- error text, opening and closing ---- */

/* The last failure's text (empty until one); the buffer is the process's. */
extern ZW_API char g_zw_ErrInfo[128];
ZW_API char *KQGetErrInfo(void);
/* Open /dev/video<no> (no 0..15): the camera's handle (> 0), or -1
 * ("Invalid card ID,max ID should be 15", "Cam<no> is already opened.",
 * "Error: zw_OpenVideo."). The first open of the process blanks the text. */
ZW_API int KQOpenVideo(int no);
/* Close the camera; frames still held are given back and their data are
 * gone. 0, or -1 ("Error: Close device."). */
ZW_API int KQCloseVideo(int h_zwVid);

/* ---- control requests: one private request each, sent on the handle as
 * the descriptor (no table look-up). 0 or more on success; negative on
 * failure with "Error: zw_ioctl_<Request>." A V4L2 camera that does not know
 * the request (ENOTTY) gets the setting through its own controls: exposure
 * as V4L2_CID_EXPOSURE_ABSOLUTE in 100 us steps (manual exposure first),
 * gain as V4L2_CID_GAIN or ANALOGUE_GAIN, blanking as V4L2_CID_HBLANK and
 * VBLANK, the rest by their names (interface/v4l2.h); a setting it has no
 * control for fails with "Error: <setting> is not supported by this
 * camera." ---- */
ZW_API int KQSetResolution(int h_zwVid, kq_resolution_t resoultion);
ZW_API int KQSetSnapSpeed(int h_zwVid, kq_snap_speed_t speed);
/* In a trigger mode the camera delivers a frame only after a trigger. */
ZW_API int KQSetSnapMode(int h_zwVid, kq_snap_mode_t mode);
ZW_API int KQSetTriggerPolarity(int h_zwVid, kq_polarity_t polarity);
ZW_API int KQSetStrobePolarity(int h_zwVid, kq_polarity_t polarity);
ZW_API int KQAGCControl(int h_zwVid, kq_agc_control_t byParam, int lValue);
ZW_API int KQADCControl(int h_zwVid, kq_adc_control_t byParam, int lValue);
ZW_API int KQAECControl(int h_zwVid, kq_shutter_unit_t unit, int value);
ZW_API int KQSetHBlanking(int h_zwVid, int nHor);
ZW_API int KQSetVBlanking(int h_zwVid, int nVert);
ZW_API int KQSoftTriggerSnap(int h_zwVid);
/* Fills *cam_info; NULL goes to the driver, which refuses it. A camera
 * without the private request (V4L2) gives the ids of its USB device and the
 * start of its name, where its driver can tell them; else -1 ("Error:
 * zw_ioctl_GetCamInfo. The camera tells no USB ids."). */
ZW_API int KQGetCamInfo(int h_zwVid, kq_cam_info *cam_info);

/* ---- capture ---- */

/* Window and video format id (grab-ng.h, 0..18) while capture is stopped;
 * startx and width multiples of 4, starty and height multiples of 2, width
 * and height at least the camera's smallest window. 0 or more; negative on
 * failure ("Error: width is not Multiple of 4 or height is not Multiple of
 * 2.", "Error: pallete is not a video format id, max id should be 18",
 * "Error: window WxH is below the camera's smallest, MWxMH.", "Error:
 * zw_ioctl_set_windows.", "Error: v4l_setformat."). */
ZW_API int KQMSetCaptureFormat(int h_zwVid, int startx, int starty, int width, int height,
                               int pallete);
/* Queue a ring of `buffers` frames (at least 1; at most what the device
 * offers) and switch the stream on; a frame of the last run still held is
 * given back first. The stream request's result (0 or more), negative on
 * failure ("Error: buffers should be at least 1.", "Error: zw_ioctl_StartStream.";
 * -1 and "Error: v4l_startvideo." when the device queued no frame of the
 * ring, and the stream stays off). */
ZW_API int KQMStartCapture(int h_zwVid, unsigned int buffers);
/* The one-frame interface, for one thread: wait for the next frame, without
 * a time-out, and return its data (valid until the frame is given back), or
 * NULL ("Error: v4l_nextframe, buf is NULL."). A frame still held from the
 * last call is given back first, as KQMReleaseBuf would. */
ZW_API unsigned char *KQMGetNextFrame(int h_zwVid);
/* KQMGetNextFrame with a time-out in ms (0: only a frame captured already;
 * negative: wait for ever): NULL and "Error: no frame within N ms." (errno
 * ETIMEDOUT) when none came in time. */
ZW_API unsigned char *KQMGetNextFrameTimeout(int h_zwVid, int timeout_ms);
/* Give back the frame of KQMGetNextFrame: 0, or -1 when none is held
 * ("Error: ng_release_video_buf."). Allowed after KQMStopCapture. */
ZW_API int KQMReleaseBuf(int h_zwVid);
/* Switch the stream off and empty the ring: always 0 for an open camera
 * ("Error: zw_ioctl_StopStream." when the stream request failed). Frames of
 * KQMGetFrame still held are given back and their data are gone; the frame
 * of KQMGetNextFrame stays held until KQMReleaseBuf, the next start or the
 * close. */
ZW_API int KQMStopCapture(int h_zwVid);

/* Format of the frame last handed out by KQMGetNextFrame and not yet given
 * back: its width and height in pixels and the bytes from one row to the next.
 * The frame's data hold at least height x bytesperline bytes. Any of the three
 * pointers may be NULL. 0 on success; -1 when no frame is held ("Error:
 * KQMGetFrameFormat, no frame held.") or the handle is not open (error text
 * unchanged). */
ZW_API int KQMGetFrameFormat(int h_zwVid, int *width, int *height, int *bytesperline);

/* Wait up to timeout_ms for the next frame (0 = only a frame already captured,
 * negative = wait for ever) and hand it to the caller, who owns it until
 * KQMReleaseFrame. Several frames may be held at once and released in any
 * order, from any thread, while another thread waits here; a wait whose next
 * ring slot is still held waits for its release. 0 on success; -1 on failure
 * ("Error: no frame within N ms." on a time-out, "Error: v4l_nextframe, buf
 * is NULL.", "Error: KQMGetFrame, frame is NULL.", "Error: KQMGetFrame, too
 * many frames held."). It may be mixed with the one-frame interface, whose
 * frame is one more held frame. */
ZW_API int KQMGetFrame(int h_zwVid, int timeout_ms, kq_frame *frame);
/* Give a frame back to the ring. 0, or -1 (not a frame of this camera's
 * running capture, or given back already: "Error: KQMReleaseFrame, not a
 * frame held."). Safe from any thread. After KQMStopCapture or KQCloseVideo
 * the frame was given back already: refused, and nothing is touched. */
ZW_API int KQMReleaseFrame(int h_zwVid, kq_frame *frame);

/* The camera's frame interval while it streams freely: *numerator /
 * *denominator seconds from one frame to the next, as the device reports it.
 * 0, or -1 when the device does not say ("Error: the camera does not report
 * its frame rate."); a camera that captures on a trigger has no fixed rate.
 * Either pointer may be NULL. */
ZW_API int KQMGetFrameInterval(int h_zwVid, unsigned int *numerator, unsigned int *denominator);

/* The colour filter of the camera's raw frames in the format set, as the
 * device names it: "bggr", "gbrg", "grbg" or "rggb" (the colour of the first
 * two pixels of the first two rows), or "" for frames without one (grey, or a
 * colour format). name has room for at least 5 characters. 0, or -1 when the
 * device does not say ("Error: the camera does not report its colour
 * filter."): V4L1 cameras never do, V4L2 ones name it in their Bayer formats. */
ZW_API int KQMGetColourFilter(int h_zwVid, char *name, size_t size);

/* ---- the control catalogue ---- */

/* Every control of the camera, once: the names, units, ranges, defaults and
 * menus that every tool, binding and settings file of the kit uses. The
 * records are the library's own, constant; reach them by index or name (the
 * record may grow at its end). */
#define KQ_CTL_INTEGER 1
#define KQ_CTL_MENU    2 /* values min..max, named by menu[value - min] */
#define KQ_CTL_BUTTON  3 /* an action; its value is ignored */
typedef struct kq_control {
    const char *name;        /* "exposure", "gain-red", "trigger", ... */
    int32_t kind;            /* KQ_CTL_* */
    const char *unit;        /* "us" for exposure, "" where a value has none */
    int32_t min, max;        /* values the kit sends */
    int32_t def;             /* the value a camera starts with */
    const char *const *menu; /* KQ_CTL_MENU: max - min + 1 names, then NULL */
    const char *call;        /* the call that sets it, e.g. "KQAGCControl AGC_GAIN" */
    uint32_t v4l2_id;        /* V4L2 camera without private requests: standard id, */
    const char *v4l2_name;   /* or the name of its own control; 0 / NULL: none */
    const char *description;
} kq_control;

/* The control at index 0, 1, ...; NULL past the last. */
ZW_API const kq_control *KQGetControl(int index);
/* The control of this name, or NULL. */
ZW_API const kq_control *KQFindControl(const char *name);
/* A value as text into the control's number: an integer, a menu name, and
 * for exposure a time with its unit ("10ms", "1.5ms", "200us", "2s"). 0, or
 * -1 with the reason in KQGetErrInfo ("Error: gain takes 0 to 63, not 64.",
 * "Error: trigger takes continuous, soft, edge or level, not fast.", ...). */
ZW_API int KQParseControl(const char *name, const char *text, int *value);
/* Set a control by name: the value is checked against its range first
 * (nothing reaches the camera otherwise: "Error: no control named NAME.",
 * "Error: NAME takes MIN to MAX, not V."), then sent by its call, whose
 * result and text it returns. */
ZW_API int KQSetControl(int h_zwVid, const char *name, int value);

/* A control's value now: 0 or more, where the value came from, or -1
 * ("Error: no control named NAME.", "Error: NAME is an action, it has no
 * value."). */
#define KQ_VALUE_CAMERA  1 /* the camera reported it (V4L2 cameras read back) */
#define KQ_VALUE_SET     2 /* as this process set it: the camera reads nothing back */
#define KQ_VALUE_DEFAULT 3 /* the catalogue's default: neither read nor set */
ZW_API int KQGetControlValue(int h_zwVid, const char *name, int *value);

/* The window and format last set with KQMSetCaptureFormat: 0, or -1 when
 * none was set since open ("Error: no capture format set."). */
ZW_API int KQMGetCaptureFormat(int h_zwVid, int *startx, int *starty, int *width, int *height,
                               int *pallete);

/* Names of video format ids as programs and settings files spell them
 * ("gray8", "bgr24", "yuyv", "mjpeg", ...): the name, or NULL for an id
 * without one; the id of a name, or -1. */
ZW_API const char *KQFormatName(int pallete);
ZW_API int KQFormatId(const char *name);

/* Settings files: one "name=value" a line, '#' starts a comment; every
 * catalogue control, and "window=X,Y,WxH" and "format=NAME". Save writes the
 * settings in force (what the camera reports where it reads back, else what
 * this process set, else the default, marked "# default") under a temporary
 * name and renames it when complete. Load checks every line first and
 * applies nothing if one is bad ("Error: FILE:LINE: ..."), then sets the
 * controls in the file's order and the window and format last. 0, or -1. */
ZW_API int KQSaveSettings(int h_zwVid, const char *path);
ZW_API int KQLoadSettings(int h_zwVid, const char *path);

/* ---- what a camera offers ---- */

/* A catalogue control on one camera. */
typedef struct kq_caps_control {
    uint32_t flags;   /* KQ_CAPS_CTL_* */
    int32_t min, max; /* the values it takes there, in the catalogue's units and
                         within its range (0, 0: the camera has it not) */
} kq_caps_control;
#define KQ_CAPS_CTL_HAS     1u /* the camera has it */
#define KQ_CAPS_CTL_PRIVATE 2u /* set through the family's private request */
#define KQ_CAPS_CTL_READS   4u /* the camera reports its value (KQGetControlValue) */
#define KQ_CAPS_MAX_CONTROLS 32

/* Size first, as kq_stats: the caller sets `size`. */
typedef struct kq_caps {
    uint32_t size;
    uint32_t interface;      /* KQ_IFACE_V4L1 or KQ_IFACE_V4L2 */
    char name[32];           /* the device's name, terminated */
    char bus[32];            /* where it is attached ("usb-..."); "" where not told */
    int32_t min_width, min_height; /* the smallest window */
    int32_t max_width, max_height; /* the largest: the whole sensor */
    int32_t step_width, step_height; /* windows grow in these steps */
    uint32_t nformats;       /* entries of formats[] in use */
    int32_t formats[16];     /* video format ids it captures (grab-ng.h) */
    char colour_filter[8];   /* of its raw format: "bggr", ...; "" none; "?" not told */
    /* The catalogue's controls on this camera, by KQGetControl index, filled
     * only when `size` reaches ncontrols: finding out may ask the camera
     * (once per open, its information record, which changes nothing). */
    uint32_t ncontrols;      /* entries of controls[] in use */
    kq_caps_control controls[KQ_CAPS_MAX_CONTROLS];
} kq_caps;
#define KQ_IFACE_V4L1 1u
#define KQ_IFACE_V4L2 2u

/* 0, or -1 ("Error: KQGetCaps, caps is NULL or its size is below 8."). A
 * V4L1 device lists no formats: it gives its raw frames as NG_VFMT_GRAY8.
 * A camera that answers the family's private requests has every control,
 * over the catalogue's whole range; one that does not (a V4L2 camera of
 * another make) has those its own controls stand for, over their range as
 * it reports it (exposure there counts 100 us), within the catalogue's. */
ZW_API int KQGetCaps(int h_zwVid, kq_caps *caps);

/* ---- stream health ---- */

/* Statistics of a camera's capture since KQMStartCapture (or
 * KQMResetStats). The caller sets `size` to sizeof(kq_stats) as its header
 * declares it; the record may grow at its end, and a library fills only as
 * many bytes as `size` says. */
typedef struct kq_stats {
    uint32_t size;
    uint32_t flags;      /* KQ_STATS_DROPS_KNOWN: the interface numbers its frames */
    uint64_t delivered;  /* frames handed to the program */
    uint64_t dropped;    /* frames the device numbered but never delivered (gaps) */
    uint64_t skipped;    /* frames given back unseen under KQ_GRAB_NEWEST */
    uint64_t bad;        /* frames the device flagged as bad, captured again */
    uint64_t timeouts;   /* waits that ended without a frame within their time */
    uint64_t reconnects; /* times the camera came back after an unplug */
    double fps;          /* frames delivered per second over the run (0 before 2 frames) */
} kq_stats;
#define KQ_STATS_DROPS_KNOWN 1u

/* 0, or -1 ("Error: KQMGetStats, stats is NULL or its size is below 8."). */
ZW_API int KQMGetStats(int h_zwVid, kq_stats *stats);
/* Counting starts again from now: 0, or -1 for a handle not open. */
ZW_API int KQMResetStats(int h_zwVid);

/* What the library knows of a frame held, size first as kq_stats. */
typedef struct kq_frame_meta {
    uint32_t size;
    uint32_t flags;            /* KQ_META_DEVICE_SEQUENCE, KQ_META_DEVICE_TIME */
    uint64_t device_sequence;  /* the device's number for it; else frames since start */
    int64_t mono_ns;           /* capture time on CLOCK_MONOTONIC (else delivery time) */
    int64_t realtime_ns;       /* the same instant, ns since 1970 UTC (CLOCK_REALTIME as
                                  mapped once at start: no jumps within a run) */
    /* settings in effect at the capture time, as the program made them; -1:
     * not known (not set since open, or set 8 times since the frame) */
    int32_t exposure_us;       /* exposure (KQAECControl) in microseconds */
    int32_t gain;              /* global gain (KQAGCControl AGC_GAIN) */
    int32_t trigger;           /* snap mode: CONTINUATION (free run), TRIGGER (software
                                  trigger), TRIGGER_EDGE, TRIGGER_LEVEL */
    int32_t reserved;
} kq_frame_meta;
#define KQ_META_DEVICE_SEQUENCE 1u
#define KQ_META_DEVICE_TIME     2u

/* The metadata of a frame of KQMGetFrame still held (frame NULL: the frame of
 * KQMGetNextFrame): 0, or -1 ("Error: KQMGetFrameMeta, not a frame held.",
 * "Error: KQMGetFrameMeta, meta is NULL or its size is below 8."). */
ZW_API int KQMGetFrameMeta(int h_zwVid, const kq_frame *frame, kq_frame_meta *meta);

/* Grab strategy, best set before KQMStartCapture: every frame in order (the
 * default), or only the newest frame the camera has completed, the older
 * ones given back unseen and counted as skipped (lowest latency for a slow
 * consumer). 0, or -1 ("Error: KQMSetGrabStrategy, no such strategy."). */
#define KQ_GRAB_EVERY  0
#define KQ_GRAB_NEWEST 1
ZW_API int KQMSetGrabStrategy(int h_zwVid, int strategy);
/* The strategy set, or -1 for a handle not open. */
ZW_API int KQMGetGrabStrategy(int h_zwVid);

/* A camera that goes away (unplugged: its device answers ENODEV) makes every
 * call on it fail at once with "Error: camera <N> was unplugged.". With
 * reconnection on, a wait for a frame instead waits for the camera to come
 * back (within its time-out), opens it again onto the same handle, makes the
 * program's settings again in the order it made them (the control requests,
 * then the window and format, then the ring and stream), and goes on with
 * the frames of the new session; the statistics count the reconnect. Frames
 * held from before are given back; their memory stays readable until the
 * close. 0, or -1 for a handle not open. */
ZW_API int KQSetReconnect(int h_zwVid, int on);
/* 1 when reconnection is on, 0 when off, -1 for a handle not open. */
ZW_API int KQGetReconnect(int h_zwVid);

#ifdef __cplusplus
}
#endif

/* The camera kernel driver reads these layouts and codes: keep them fixed. */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L)
#ifdef __cplusplus
#define ZW_KQUX_ASSERT(c, m) static_assert(c, m)
#else
#define ZW_KQUX_ASSERT(c, m) _Static_assert(c, m)
#endif
ZW_KQUX_ASSERT(sizeof(kq_resolution_t) == 4 && sizeof(kq_snap_speed_t) == 4 &&
               sizeof(kq_shutter_unit_t) == 4 && sizeof(kq_snap_mode_t) == 4 &&
               sizeof(kq_polarity_t) == 4 && sizeof(kq_agc_control_t) == 4 &&
               sizeof(kq_adc_control_t) == 4 && sizeof(kq_adc_level_t) == 4,
               "enumerations travel as 32-bit ints");
ZW_KQUX_ASSERT(sizeof(kq_aec_ctrl) == 8 && offsetof(kq_aec_ctrl, unit) == 0 &&
               offsetof(kq_aec_ctrl, value) == 4, "kq_aec_ctrl layout");
ZW_KQUX_ASSERT(sizeof(kq_agc_ctrl) == 8 && offsetof(kq_agc_ctrl, ctrl) == 0 &&
               offsetof(kq_agc_ctrl, value) == 4, "kq_agc_ctrl layout");
ZW_KQUX_ASSERT(sizeof(kq_adc_ctrl) == 16 && offsetof(kq_adc_ctrl, ctrl) == 0 &&
               offsetof(kq_adc_ctrl, active) == 4 && offsetof(kq_adc_ctrl, value) == 8 &&
               offsetof(kq_adc_ctrl, level) == 12, "kq_adc_ctrl layout");
ZW_KQUX_ASSERT(sizeof(kq_cam_info) == 24 && offsetof(kq_cam_info, idproduct) == 0 &&
               offsetof(kq_cam_info, idvendor) == 4 && offsetof(kq_cam_info, cam_name) == 8,
               "kq_cam_info layout");
ZW_KQUX_ASSERT(zw_ioctl_SetResolution == 0x400476C2u, "zw_ioctl_SetResolution");
ZW_KQUX_ASSERT(zw_ioctl_SetSnapSpeed == 0x400476C3u, "zw_ioctl_SetSnapSpeed");
ZW_KQUX_ASSERT(zw_ioctl_SetSnapMode == 0x400476C4u, "zw_ioctl_SetSnapMode");
ZW_KQUX_ASSERT(zw_ioctl_SetTriggerPolarity == 0x400476C5u, "zw_ioctl_SetTriggerPolarity");
ZW_KQUX_ASSERT(zw_ioctl_SetStrobePolarity == 0x400476C6u, "zw_ioctl_SetStrobePolarity");
ZW_KQUX_ASSERT(zw_ioctl_AGCControl == 0x400876C7u, "zw_ioctl_AGCControl");
ZW_KQUX_ASSERT(zw_ioctl_ADCControl == 0x401076C8u, "zw_ioctl_ADCControl");
ZW_KQUX_ASSERT(zw_ioctl_AECControl == 0x400876C9u, "zw_ioctl_AECControl");
ZW_KQUX_ASSERT(zw_ioctl_SetHBlanking == 0x400476CAu, "zw_ioctl_SetHBlanking");
ZW_KQUX_ASSERT(zw_ioctl_SetVBlanking == 0x400476CBu, "zw_ioctl_SetVBlanking");
ZW_KQUX_ASSERT(zw_ioctl_SoftTriggerSnap == 0x400476CCu, "zw_ioctl_SoftTriggerSnap");
ZW_KQUX_ASSERT(zw_ioctl_GetCamInfo == 0x801876CDu, "zw_ioctl_GetCamInfo");
#undef ZW_KQUX_ASSERT
#endif

#endif
