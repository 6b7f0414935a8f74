/* Capture core: format tables, reference-counted frame buffers, time stamps,
 * plugin registries and lookups, attribute helpers, geometry and clipping.
 * Plain C interface (C99 and C++). */
#ifndef ZW_GRAB_NG_H
#define ZW_GRAB_NG_H

#include <stddef.h>
#include <stdint.h>
#include <pthread.h>
#include <sys/time.h>

#include "list.h"

#ifndef ZW_API
/* Keeps the symbol exported even when the library is built with hidden visibility. Each header
   defines it only if it is not yet defined, so they can be included in either order and a build
   may supply its own definition. */
#define ZW_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* settings                                                            */

extern ZW_API int ng_debug;
extern ZW_API int ng_chromakey;
extern ZW_API int ng_jpeg_quality;
/* The ratio starts at 4:3 and is shared by the whole process; ng_ratio_fixup2 takes a ratio as
   arguments instead. */
extern ZW_API int ng_ratio_x;
extern ZW_API int ng_ratio_y;
/* A fixed array, not a pointer: a new value has to be copied in, at most 255 characters plus the
   terminator. It starts as "v4l-conf". */
extern ZW_API char ng_v4l_conf[256];
/* The three tables have static storage and no initialiser, so all entries read 0 until something
   fills them. */
extern ZW_API unsigned long ng_lut_red[256];
extern ZW_API unsigned long ng_lut_green[256];
extern ZW_API unsigned long ng_lut_blue[256];

/* ------------------------------------------------------------------ */
/* video formats                                                       */

#define NG_VFMT_NONE      0
/* The ids are array indexes: ng_vfmt_to_depth and ng_vfmt_to_desc list their rows in exactly this
   order. A new id needs a row at the same position in both tables and a higher NG_VFMT_COUNT. A
   row forgotten at the end compiles without error and reads as depth 0 or a NULL description. */
#define NG_VFMT_PSEUDO8   1
#define NG_VFMT_GRAY8     2
#define NG_VFMT_RGB15LE   3
#define NG_VFMT_RGB16LE   4
#define NG_VFMT_RGB15BE   5
#define NG_VFMT_RGB16BE   6
#define NG_VFMT_BGR24     7
#define NG_VFMT_BGR32     8
#define NG_VFMT_RGB24     9
#define NG_VFMT_RGB32    10
#define NG_VFMT_LUT16    11
#define NG_VFMT_LUT32    12
#define NG_VFMT_YUYV     13
#define NG_VFMT_YUV422P  14
#define NG_VFMT_YUV420P  15
/* Compressed formats have depth 0 in the table, so a frame size computed from width, height and
   depth comes out as 0; the byte count has to come from the buffer's size. */
#define NG_VFMT_MJPEG    16
#define NG_VFMT_JPEG     17
#define NG_VFMT_UYVY     18
/* One past the last id. fmtid is unsigned, so the single test fmtid < NG_VFMT_COUNT is enough
   before indexing a table. */
#define NG_VFMT_COUNT    19

/* Bits per pixel as stored, averaged over the planes. A 640x480 YUV420P frame takes 640 * 480 * 12
   / 8 = 460800 bytes without padding. The 15 bit RGB formats count as 16, since each pixel fills
   two bytes. */
extern ZW_API const unsigned int ng_vfmt_to_depth[NG_VFMT_COUNT];
extern ZW_API const char *const ng_vfmt_to_desc[NG_VFMT_COUNT];

/* audio formats */
#define NG_AFMT_NONE         0
#define NG_AFMT_8_MONO       1
#define NG_AFMT_8_STEREO     2
#define NG_AFMT_16LE_MONO    3
#define NG_AFMT_16LE_STEREO  4
#define NG_AFMT_16BE_MONO    5
#define NG_AFMT_16BE_STEREO  6
#define NG_AFMT_MP3          7
#define NG_AFMT_COUNT        8

/* Channels times bits / 8 gives the bytes of one sample across all channels: 2 * 16 / 8 = 4 for
   NG_AFMT_16LE_STEREO. Both tables hold 0 for NONE and MP3, so check for 0 before dividing by the
   result. */
extern ZW_API const unsigned int ng_afmt_to_channels[NG_AFMT_COUNT];
extern ZW_API const unsigned int ng_afmt_to_bits[NG_AFMT_COUNT];
extern ZW_API const char *const ng_afmt_to_desc[NG_AFMT_COUNT];

/* attribute ids */
#define NG_ATTR_NONE        0
#define NG_ATTR_NORM        1
#define NG_ATTR_INPUT       2
#define NG_ATTR_VOLUME      3
#define NG_ATTR_MUTE        4
#define NG_ATTR_AUDIO_MODE  5
#define NG_ATTR_COLOR       6
#define NG_ATTR_BRIGHT      7
#define NG_ATTR_HUE         8
#define NG_ATTR_CONTRAST    9
#define NG_ATTR_COUNT      10

extern ZW_API const char *const ng_attr_to_desc[NG_ATTR_COUNT];

/* attribute value kinds; the helpers interpret only CHOICE */
#define NG_ATTR_TYPE_INTEGER 1
#define NG_ATTR_TYPE_CHOICE  2
#define NG_ATTR_TYPE_BOOL    3

/* driver capabilities */
#define NG_CAP_OVERLAY    1
/* The capabilities are single bits and combine with OR: capture plus tuning is 2 | 4 = 6. Test
   them with &, not ==. */
#define NG_CAP_CAPTURE    2
#define NG_CAP_TUNE       4
#define NG_CAP_CHROMAKEY  8

#define NG_PLUGIN_MAGIC 0x20030129

/* ------------------------------------------------------------------ */
/* records                                                             */

typedef struct ng_video_fmt {
    unsigned int fmtid;
    unsigned int width;
    unsigned int height;
    unsigned int bytesperline;
} ng_video_fmt;

/* A reference-counted frame. ng_malloc_video_buf returns one with count 1 and a callback that
   frees it; ng_init_video_buf prepares a record with count 0, no data and no callback, for an
   owner that manages the memory itself. The lock and condition live inside the record, so it must
   not be copied or moved once initialised. */
typedef struct ng_video_buf {
    struct ng_video_fmt fmt;
    /* The size asked for, not the size allocated: a buffer of size 0 still has one byte behind
       data. */
    size_t size;
    unsigned char *data;
    struct {
        int64_t ts;
        int seq;
        int twice;
    } info;
    pthread_mutex_t lock;
    /* ng_release_video_buf does not signal this. Where a buffer is reused rather than freed, its
       release callback is the place to call ng_wakeup_video_buf. */
    pthread_cond_t cond;
    /* Guarded by lock. Whoever adds a holder must raise it under the lock, or a release in another
       thread could run the callback too early. */
    int refcount;
    /* Runs when the last reference goes, with the lock not held, so it may lock again or destroy
       the mutex. NULL means that nothing is done at count 0. */
    void (*release)(struct ng_video_buf *buf);
    void *priv;
} ng_video_buf;

typedef struct ng_audio_fmt {
    unsigned int fmtid;
    unsigned int rate;
} ng_audio_fmt;

typedef struct ng_audio_buf {
    struct ng_audio_fmt fmt;
    int size;
    int written;
    /* Points just behind the record in the same allocation, so it is never freed on its own. A
       plain struct copy would still point into the old block. */
    char *data;
    struct {
        int64_t ts;
    } info;
} ng_audio_buf;

typedef struct STRTAB {
    long nr;
    const char *str;
} STRTAB;

typedef struct ng_attribute {
    int id;
    const char *name;
    int type;
    int defval;
    struct STRTAB *choices;
    int min;
    int max;
    int points;
    const void *priv;
    void *handle;
    int (*read)(struct ng_attribute *attr);
    void (*write)(struct ng_attribute *attr, int val);
} ng_attribute;

/* clip rectangle: note the order x1, x2, y1, y2 */
typedef struct OVERLAY_CLIP {
    /* A positional initialiser in the usual x1, y1, x2, y2 order goes wrong silently: {0, 0, 320,
       240} gives x2 = 0 and y1 = 320. */
    int x1;
    int x2;
    int y1;
    int y2;
} OVERLAY_CLIP;

/* A table of functions for one kind of device. open yields an opaque handle that the other calls
   take as their first argument, so one driver record can serve several open devices. */
typedef struct ng_vid_driver {
    const char *name;
    void *(*open)(char *device);
    int (*close)(void *handle);
    char *(*get_devname)(void *handle);
    int (*capabilities)(void *handle);
    struct ng_attribute *(*list_attrs)(void *handle);
    int (*setupfb)(void *handle, struct ng_video_fmt *fmt, void *base);
    int (*overlay)(void *handle, struct ng_video_fmt *fmt, int x, int y,
                   struct OVERLAY_CLIP *oc, int count, int aspect);
    int (*setformat)(void *handle, struct ng_video_fmt *fmt);
    int (*startvideo)(void *handle, int fps, unsigned int buffers);
    void (*stopvideo)(void *handle);
    struct ng_video_buf *(*nextframe)(void *handle);
    struct ng_video_buf *(*getimage)(void *handle);
    unsigned long (*getfreq)(void *handle);
    void (*setfreq)(void *handle, unsigned long freq);
    int (*is_tuned)(void *handle);
    /* The link is part of the record, so the record must stay in memory while it is listed and can
       be on only one list through this field. */
    struct list_head list;
} ng_vid_driver;

/* the V4L1 capture driver; not registered anywhere by the library */
extern ZW_API struct ng_vid_driver v4l_driver;
/* the V4L2 capture driver, beside it: the camera API picks one per node */
extern ZW_API struct ng_vid_driver v4l2_driver;

/* ------------------------------------------------------------------ */
/* plugin records                                                      */

typedef struct ng_video_conv {
    unsigned int fmtid_in;
    unsigned int fmtid_out;
    void *(*init)(struct ng_video_fmt *out, void *priv);
    /* The output comes before the input, and the caller supplies both buffers. The audio
       converter's frame call differs: it takes only the input and returns a buffer. */
    void (*frame)(void *handle, struct ng_video_buf *out, struct ng_video_buf *in);
    void (*fini)(void *handle);
    void *priv;
    struct list_head list;
} ng_video_conv;

typedef struct ng_audio_conv {
    unsigned int fmtid_in;
    unsigned int fmtid_out;
    void *(*init)(void *priv);
    struct ng_audio_buf *(*frame)(void *handle, struct ng_audio_buf *in);
    void (*fini)(void *handle);
    void *priv;
    struct list_head list;
} ng_audio_conv;

typedef struct ng_filter {
    char *name;
    int fmts;
    struct ng_attribute *attrs;
    void *(*init)(struct ng_video_fmt *fmt);
    struct ng_video_buf *(*frame)(void *handle, struct ng_video_buf *in);
    void (*fini)(void *handle);
    struct list_head list;
} ng_filter;

typedef struct ng_format_list {
    char *name;
    char *desc;
    char *ext;
    /* A video or an audio format id, depending on whether the entry is reached through the
       writer's video or audio list; the two id ranges overlap. */
    unsigned int fmtid;
    void *priv;
} ng_format_list;

typedef struct ng_writer {
    const char *name;
    const char *desc;
    const struct ng_format_list *video;
    const struct ng_format_list *audio;
    int combined;
    void *(*wr_open)(char *moviename, char *audioname,
                     struct ng_video_fmt *video, const void *priv_video, int fps,
                     struct ng_audio_fmt *audio, const void *priv_audio);
    int (*wr_video)(void *handle, struct ng_video_buf *buf);
    int (*wr_audio)(void *handle, struct ng_audio_buf *buf);
    int (*wr_close)(void *handle);
    struct list_head list;
} ng_writer;

typedef struct ng_reader {
    const char *name;
    const char *desc;
    /* magic, moff and mlen are parallel arrays: slot i of each belongs to the same signature. */
    char *magic[4];
    int moff[4];
    int mlen[4];
    void *(*rd_open)(char *moviename);
    struct ng_video_fmt *(*rd_vfmt)(void *handle, int *vfmt, int vn);
    struct ng_audio_fmt *(*rd_afmt)(void *handle);
    struct ng_video_buf *(*rd_vdata)(void *handle, unsigned int drop);
    struct ng_audio_buf *(*rd_adata)(void *handle);
    int64_t (*frame_time)(void *handle);
    int (*rd_close)(void *handle);
    struct list_head list;
} ng_reader;

typedef struct ng_dsp_driver {
    const char *name;
    void *(*open)(char *device, struct ng_audio_fmt *fmt, int record);
    void (*close)(void *handle);
    int (*fd)(void *handle);
    int (*startrec)(void *handle);
    struct ng_audio_buf *(*read)(void *handle, int64_t stopby);
    struct ng_audio_buf *(*write)(void *handle, struct ng_audio_buf *buf);
    int64_t (*latency)(void *handle);
    struct list_head list;
} ng_dsp_driver;

typedef struct ng_devinfo {
    char device[32];
    char name[64];
    int flags;
} ng_devinfo;

typedef struct ng_mix_driver {
    const char *name;
    struct ng_devinfo *(*probe)(void);
    struct ng_devinfo *(*channels)(char *device);
    void *(*open)(char *device);
    struct ng_attribute *(*volctl)(void *handle, char *channel);
    void (*close)(void *handle);
    struct list_head list;
} ng_mix_driver;

/* ------------------------------------------------------------------ */
/* frame buffers and time stamps                                       */

ZW_API void ng_init_video_buf(struct ng_video_buf *buf);
/* Returns NULL for a negative size or when memory runs out. *fmt is copied, the frame bytes are
   left uninitialised, and the caller holds the first reference. */
ZW_API struct ng_video_buf *ng_malloc_video_buf(struct ng_video_fmt *fmt, int size);
/* Returns 0 only when the release callback ran. With two holders the first call returns -1 though
   it dropped a reference, and the second returns 0; after that a heap buffer no longer exists. */
ZW_API int ng_release_video_buf(struct ng_video_buf *buf);
/* Blocks without a time-out until the count is 0, rechecking after each wakeup because condition
   waits can end spuriously. A caller that still holds a reference itself would wait for its own
   release. Not for heap buffers, whose last release frees the lock being waited on. */
ZW_API void ng_waiton_video_buf(struct ng_video_buf *buf);
/* Call it after the count has dropped. Signalling without the lock loses no wakeup, because
   waiters check the count under the lock that also guards its change. It is sure to wake one
   waiter, not all. */
ZW_API void ng_wakeup_video_buf(struct ng_video_buf *buf);
/* Record and samples are one block, so a single free() of the result releases both. Only the
   record is zeroed, not the samples. NULL for a negative size or a failed allocation. */
ZW_API struct ng_audio_buf *ng_malloc_audio_buf(struct ng_audio_fmt *fmt, int size);
/* Widens to 64 bits before multiplying, so the product does not overflow where time_t is 32 bits.
   1 s and 500000 us become 1500000 us, then 1500000000 ns. */
ZW_API int64_t ng_tofday_to_timestamp(struct timeval *tv);
/* Reads the wall clock with microsecond resolution, so it can jump when the system time is set. Do
   not subtract it from CLOCK_MONOTONIC stamps such as the one in kq_frame. */
ZW_API int64_t ng_get_timestamp(void);

/* ------------------------------------------------------------------ */
/* registries                                                          */

extern ZW_API struct list_head ng_conv;
extern ZW_API struct list_head ng_aconv;
extern ZW_API struct list_head ng_filters;
extern ZW_API struct list_head ng_writers;
extern ZW_API struct list_head ng_readers;
extern ZW_API struct list_head ng_vid_drivers;
extern ZW_API struct list_head ng_dsp_drivers;
extern ZW_API struct list_head ng_mix_drivers;

/* Takes an array of count records, as ng_aconv_register does; the other registration calls take a
   single record. */
ZW_API int ng_conv_register(int magic, char *plugname, struct ng_video_conv *list, int count);
ZW_API int ng_aconv_register(int magic, char *plugname, struct ng_audio_conv *list, int count);
ZW_API int ng_filter_register(int magic, char *plugname, struct ng_filter *filter);
ZW_API int ng_writer_register(int magic, char *plugname, struct ng_writer *writer);
ZW_API int ng_reader_register(int magic, char *plugname, struct ng_reader *reader);
ZW_API int ng_vid_driver_register(int magic, char *plugname, struct ng_vid_driver *driver);
ZW_API int ng_dsp_driver_register(int magic, char *plugname, struct ng_dsp_driver *driver);
ZW_API int ng_mix_driver_register(int magic, char *plugname, struct ng_mix_driver *driver);

ZW_API struct ng_video_conv *ng_conv_find_to(unsigned int out, int *i);
ZW_API struct ng_video_conv *ng_conv_find_from(unsigned int in, int *i);
ZW_API struct ng_video_conv *ng_conv_find_match(unsigned int in, unsigned int out);
ZW_API struct ng_video_buf *ng_filter_single(struct ng_filter *filter, struct ng_video_buf *in);
/* Gives two results: the driver record as return value and the device handle through *handle. Both
   are needed for later calls. */
ZW_API const struct ng_vid_driver *ng_vid_open(char *device, char *driver,
                                               struct ng_video_fmt *screen, void *base,
                                               void **handle);
ZW_API const struct ng_dsp_driver *ng_dsp_open(char *device, struct ng_audio_fmt *fmt,
                                               int record, void **handle);
ZW_API struct ng_attribute *ng_mix_init(char *device, char *channel);
ZW_API struct ng_reader *ng_find_reader(char *filename);

/* ------------------------------------------------------------------ */
/* attributes                                                          */

ZW_API struct ng_attribute *ng_attr_byid(struct ng_attribute *attrs, int id);
ZW_API struct ng_attribute *ng_attr_byname(struct ng_attribute *attrs, char *name);
ZW_API const char *ng_attr_getstr(struct ng_attribute *attr, int value);
ZW_API int ng_attr_getint(struct ng_attribute *attr, char *value);
ZW_API int ng_attr_parse_int(struct ng_attribute *attr, char *str);
ZW_API int ng_attr_int2percent(struct ng_attribute *attr, int value);
ZW_API int ng_attr_percent2int(struct ng_attribute *attr, int percent);
ZW_API void ng_attr_listchoices(struct ng_attribute *attr);

/* ------------------------------------------------------------------ */
/* geometry and clipping                                               */

ZW_API void ng_ratio_fixup(int *width, int *height, int *xoff, int *yoff);
ZW_API void ng_ratio_fixup2(int *width, int *height, int *xoff, int *yoff,
                            int ratio_x, int ratio_y, int up);
ZW_API void ng_check_clipping(int width, int height, int xadjust, int yadjust,
                              struct OVERLAY_CLIP *oc, int *count);

#ifdef __cplusplus
}
#endif

#endif
