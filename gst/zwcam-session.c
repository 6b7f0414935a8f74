#include "zwcam-session.h"

#include <stddef.h>
#include <string.h>
#include "grab-ng.h"
#include "zwframe-memory.h"

#define ZW_RING_MAX 32
typedef struct ZwTally ZwTally;
static ZwTally *tally_new(void);
static void tally_unref(ZwTally *t);
static gboolean tally_blocks(ZwTally *t, guint ring, guint64 next);

struct ZwCamSession {
    GMutex lock; /* around every call on the handle but KQMReleaseFrame */
    gint refs;
    gint held;   /* frames shared downstream */
    ZwTally *tally;
    ZwFrameShelf *shelf; /* the memories of the frames shared downstream */
    guint64 next; /* sequence of the next frame */
    int handle;
    gboolean capturing;
    guint ring;
};

static gchar *library_error(void) { return g_strstrip(g_strdup(KQGetErrInfo())); }

ZwCamSession *zw_session_open(int device, gchar **error)
{
    int h = KQOpenVideo(device);
    if (h < 0) {
        *error = library_error();
        return NULL;
    }
    ZwCamSession *s = g_new0(ZwCamSession, 1);
    g_mutex_init(&s->lock);
    s->tally = tally_new();
    s->shelf = zw_frame_shelf_new();
    s->refs = 1;
    s->handle = h;
    return s;
}

ZwCamSession *zw_session_ref(ZwCamSession *s)
{
    g_atomic_int_inc(&s->refs);
    return s;
}

void zw_session_unref(ZwCamSession *s)
{
    if (!s || !g_atomic_int_dec_and_test(&s->refs))
        return;
    if (s->capturing)
        KQMStopCapture(s->handle);
    KQCloseVideo(s->handle);
    tally_unref(s->tally);
    zw_frame_shelf_unref(s->shelf);
    g_mutex_clear(&s->lock);
    g_free(s);
}

gboolean zw_session_control(ZwCamSession *s, int (*call)(int handle, int value), int value,
                            gchar **error)
{
    g_mutex_lock(&s->lock);
    gboolean ok = call(s->handle, value) >= 0;
    if (!ok)
        *error = library_error();
    g_mutex_unlock(&s->lock);
    return ok;
}

gboolean zw_session_set_control(ZwCamSession *s, const char *name, int value, gchar **error)
{
    g_mutex_lock(&s->lock);
    gboolean ok = KQSetControl(s->handle, name, value) >= 0;
    if (!ok)
        *error = library_error();
    g_mutex_unlock(&s->lock);
    return ok;
}

gboolean zw_session_get_control(ZwCamSession *s, const char *name, int *value)
{
    g_mutex_lock(&s->lock);
    gboolean ok = KQGetControlValue(s->handle, name, value) >= 0;
    g_mutex_unlock(&s->lock);
    return ok;
}

gboolean zw_session_load_settings(ZwCamSession *s, const char *path, gchar **error)
{
    g_mutex_lock(&s->lock);
    gboolean ok = KQLoadSettings(s->handle, path) == 0;
    if (!ok)
        *error = library_error();
    g_mutex_unlock(&s->lock);
    return ok;
}

ZwFrameResult zw_session_next_frame(ZwCamSession *s, int timeout_ms, kq_frame *frame,
                                    gchar **error)
{
    if (tally_blocks(s->tally, s->ring, s->next)) {
        GST_INFO("frame %" G_GUINT64_FORMAT " needs the slot of a frame kept downstream: "
                 "copying the frames out",
                 s->next);
        zw_frame_shelf_detach_all(s->shelf, g_get_monotonic_time());
    }
    g_mutex_lock(&s->lock);
    ZwFrameResult r = ZW_FRAME_OK;
    if (KQMGetFrame(s->handle, timeout_ms, frame) == 0) {
        s->next = frame->sequence + 1;
    } else {
        r = g_str_has_prefix(KQGetErrInfo(), "Error: no frame within") ? ZW_FRAME_NOT_YET
                                                                       : ZW_FRAME_FAILED;
        if (r == ZW_FRAME_FAILED)
            *error = library_error();
    }
    g_mutex_unlock(&s->lock);
    return r;
}

gboolean zw_session_frame_meta(ZwCamSession *s, const kq_frame *frame, kq_frame_meta *meta)
{
    memset(meta, 0, sizeof *meta);
    meta->size = sizeof *meta;
    g_mutex_lock(&s->lock);
    gboolean ok = KQMGetFrameMeta(s->handle, frame, meta) == 0;
    g_mutex_unlock(&s->lock);
    return ok;
}

gboolean zw_session_stats(ZwCamSession *s, kq_stats *stats)
{
    memset(stats, 0, sizeof *stats);
    stats->size = sizeof *stats;
    g_mutex_lock(&s->lock);
    gboolean ok = KQMGetStats(s->handle, stats) == 0;
    g_mutex_unlock(&s->lock);
    return ok;
}

gboolean zw_session_capturing(const ZwCamSession *s) { return s->capturing; }
guint zw_session_held(const ZwCamSession *s) { return (guint)g_atomic_int_get(&s->held); }

/* ------------------------------------------------------------------ */
/* what the camera offers                                              */

/* The API's windows are multiples of 4 wide and 2 high; a camera's own
 * steps are multiples of those, 0 where it lists sizes rather than steps. */
static gint step_of(gint camera_step, gint api_step)
{
    return camera_step > 0 ? camera_step : api_step;
}

gboolean zw_session_caps(ZwCamSession *s, kq_caps *caps, gchar **error)
{
    memset(caps, 0, sizeof *caps);
    /* the source needs no controls: not asking keeps the camera unasked */
    caps->size = offsetof(kq_caps, ncontrols);
    g_mutex_lock(&s->lock);
    gboolean ok = KQGetCaps(s->handle, caps) == 0;
    if (!ok)
        *error = library_error();
    g_mutex_unlock(&s->lock);
    return ok;
}

gboolean zw_sizes_of(const kq_caps *caps, ZwSizes *sizes, gchar **error)
{
    gint sw = step_of(caps->step_width, 4), sh = step_of(caps->step_height, 2);
    sizes->step_width = sw;
    sizes->step_height = sh;
    /* the smallest rounded up to a step, the largest down */
    sizes->min_width = MAX(caps->min_width + sw - 1, sw) / sw * sw;
    sizes->min_height = MAX(caps->min_height + sh - 1, sh) / sh * sh;
    sizes->max_width = caps->max_width / sw * sw;
    sizes->max_height = caps->max_height / sh * sh;
    if (sizes->max_width < sizes->min_width || sizes->max_height < sizes->min_height) {
        *error = g_strdup_printf("windows from %d x %d to %d x %d", caps->min_width,
                                 caps->min_height, caps->max_width, caps->max_height);
        return FALSE;
    }
    return TRUE;
}

gboolean zw_session_sizes(ZwCamSession *s, ZwSizes *sizes, gchar **error)
{
    kq_caps caps;
    return zw_session_caps(s, &caps, error) && zw_sizes_of(&caps, sizes, error);
}

/* A size field: the window's size when it gives one, else every aligned
 * size from the camera's smallest to what the sensor has room for. */
static void set_size_field(GstStructure *st, const char *field, gint fixed, gint least, gint room,
                           gint step)
{
    GValue v = G_VALUE_INIT;
    gint top = room - room % step;
    if (fixed > 0 || top <= least) {
        g_value_init(&v, G_TYPE_INT);
        g_value_set_int(&v, fixed > 0 ? fixed : top);
    } else {
        g_value_init(&v, GST_TYPE_INT_RANGE);
        gst_value_set_int_range_step(&v, least, top, step);
    }
    gst_structure_take_value(st, field, &v);
}

GstCaps *zw_raw_caps(const char *filter, const ZwSizes *z, const gint w[4], gint num, gint den)
{
    GstStructure *grey = gst_structure_new("video/x-raw", "format", G_TYPE_STRING, "GRAY8", NULL);
    set_size_field(grey, "width", w[2], z->min_width, z->max_width - w[0], z->step_width);
    set_size_field(grey, "height", w[3], z->min_height, z->max_height - w[1], z->step_height);
    gst_structure_set(grey, "framerate", GST_TYPE_FRACTION, num, den, "pixel-aspect-ratio",
                      GST_TYPE_FRACTION, 1, 1, NULL);
    if (!filter)
        return gst_caps_new_full(grey, NULL);
    /* a Bayer camera's frames first; its raw bytes are grey ones too */
    GstStructure *bayer = gst_structure_copy(grey);
    gst_structure_set_name(bayer, "video/x-bayer");
    gst_structure_set(bayer, "format", G_TYPE_STRING, filter, NULL);
    return gst_caps_new_full(bayer, grey, NULL);
}

gboolean zw_session_frame_interval(ZwCamSession *s, guint *num, guint *den)
{
    g_mutex_lock(&s->lock);
    gboolean known = KQMGetFrameInterval(s->handle, num, den) == 0 && *num > 0 && *den > 0;
    g_mutex_unlock(&s->lock);
    return known;
}

gboolean zw_session_colour_filter(ZwCamSession *s, char name[8])
{
    g_mutex_lock(&s->lock);
    gboolean told = KQMGetColourFilter(s->handle, name, 8) == 0;
    g_mutex_unlock(&s->lock);
    return told;
}

/* ------------------------------------------------------------------ */
/* capture                                                             */

/* how long a restart waits for a shared frame that downstream has mapped */
#define ZW_DETACH_WAIT_MS 2000

static gboolean start_locked(ZwCamSession *s, const gint window[4], guint ring,
                             const char **request, gchar **error)
{
    if (s->capturing) {
        /* stopping takes the frames' memory: what is shared gets its own */
        gint64 deadline = g_get_monotonic_time() + ZW_DETACH_WAIT_MS * G_TIME_SPAN_MILLISECOND;
        if (!zw_frame_shelf_detach_all(s->shelf, deadline)) {
            *request = "KQMStopCapture";
            *error = g_strdup_printf("%u frames shared downstream stayed mapped for %d ms",
                                     zw_session_held(s), ZW_DETACH_WAIT_MS);
            return FALSE;
        }
        KQMStopCapture(s->handle);
        s->capturing = FALSE;
    }
    if (KQMSetCaptureFormat(s->handle, window[0], window[1], window[2], window[3],
                            NG_VFMT_GRAY8) < 0) {
        *request = "KQMSetCaptureFormat";
        *error = library_error();
        return FALSE;
    }
    if (KQMStartCapture(s->handle, ring) < 0) {
        *request = "KQMStartCapture";
        *error = library_error();
        KQMStopCapture(s->handle);
        return FALSE;
    }
    s->capturing = TRUE;
    s->ring = MIN(ring, ZW_RING_MAX);
    s->next = 0;
    return TRUE;
}

gboolean zw_session_start(ZwCamSession *s, const gint window[4], guint ring,
                          const char **request, gchar **error)
{
    g_mutex_lock(&s->lock);
    gboolean ok = start_locked(s, window, ring, request, error);
    g_mutex_unlock(&s->lock);
    return ok;
}

/* ------------------------------------------------------------------ */
/* frames downstream                                                   */

/* The ring gives its slots back in order: frame s needs the slot of frame
 * s - ring, so a shared frame that downstream keeps for a ring's worth of
 * frames would stop the capture until it came back; when its slot is due it
 * gets a copy of its own instead (unless downstream has it mapped then), and
 * sharing starts over. Frames are shared only while downstream has been
 * giving buffers back soon (no more than ring - 2 of ours there whenever a
 * frame was taken, for a ring's worth of frames in a row), and only while
 * two slots stay free; else they are copied. The tally outlives the
 * session, as copies may. */
struct ZwTally {
    gint refs;
    GMutex lock;
    guint outstanding;                /* our buffers downstream, shared or copied */
    guint calm;                       /* frames taken in a row with few out */
    guint64 shared_seq[ZW_RING_MAX];  /* sequences of the shared frames out */
    guint shared;
};

static ZwTally *tally_new(void)
{
    ZwTally *t = g_new0(ZwTally, 1);
    t->refs = 1;
    g_mutex_init(&t->lock);
    return t;
}

static void tally_unref(ZwTally *t)
{
    if (g_atomic_int_dec_and_test(&t->refs)) {
        g_mutex_clear(&t->lock);
        g_free(t);
    }
}

/* one more buffer downstream; TRUE when it is to share the frame (which
 * `fits` says it could) */
static gboolean tally_take(ZwTally *t, guint ring, guint64 sequence, gboolean fits)
{
    g_mutex_lock(&t->lock);
    if (t->outstanding + 2 > ring)
        t->calm = 0;
    else if (t->calm < ring)
        t->calm++;
    gboolean share = fits && t->calm >= ring && t->shared + 3 <= ring;
    if (share)
        t->shared_seq[t->shared++] = sequence;
    t->outstanding++;
    g_mutex_unlock(&t->lock);
    return share;
}

static void tally_give_back(ZwTally *t, gboolean shared, guint64 sequence)
{
    g_mutex_lock(&t->lock);
    t->outstanding--;
    for (guint i = 0; shared && i < t->shared; i++)
        if (t->shared_seq[i] == sequence) {
            t->shared_seq[i] = t->shared_seq[--t->shared];
            break;
        }
    g_mutex_unlock(&t->lock);
}

/* Before waiting for frame `next`: is its slot held by a shared frame? Then
 * downstream keeps frames after all, and sharing starts over. */
static gboolean tally_blocks(ZwTally *t, guint ring, guint64 next)
{
    gboolean blocked = FALSE;
    g_mutex_lock(&t->lock);
    for (guint i = 0; i < t->shared; i++)
        if (t->shared_seq[i] + ring <= next)
            blocked = TRUE;
    if (blocked)
        t->calm = 0;
    g_mutex_unlock(&t->lock);
    return blocked;
}

typedef struct {
    kq_frame frame;
    ZwCamSession *session;
} ZwSharedFrame;

static void shared_frame_give_back(gpointer data)
{
    ZwSharedFrame *f = data;
    KQMReleaseFrame(f->session->handle, &f->frame);
    tally_give_back(f->session->tally, TRUE, f->frame.sequence);
    g_atomic_int_add(&f->session->held, -1);
    zw_session_unref(f->session);
    g_free(f);
}

typedef struct {
    ZwTally *tally;
    guint8 data[];
} ZwCopiedFrame;

static void copied_frame_free(gpointer data)
{
    ZwCopiedFrame *c = data;
    tally_give_back(c->tally, FALSE, 0);
    tally_unref(c->tally);
    g_free(c);
}

static GstBuffer *copy_frame(ZwCamSession *s, kq_frame *frame, gint stride)
{
    gsize size = (gsize)stride * frame->height;
    ZwCopiedFrame *c = g_malloc(sizeof *c + size);
    gint row = MIN(stride, frame->bytesperline);
    for (gint y = 0; y < frame->height; y++) {
        memcpy(c->data + (gsize)y * stride, frame->data + (gsize)y * frame->bytesperline, row);
        memset(c->data + (gsize)y * stride + row, 0, stride - row);
    }
    KQMReleaseFrame(s->handle, frame);
    g_atomic_int_inc(&s->tally->refs);
    c->tally = s->tally;
    return gst_buffer_new_wrapped_full(0, c->data, size, 0, size, c, copied_frame_free);
}

GstBuffer *zw_session_wrap(ZwCamSession *s, kq_frame *frame, gint stride, gboolean *copied)
{
    gsize size = (gsize)stride * frame->height;
    gboolean fits = frame->bytesperline == stride && frame->size >= size;
    gboolean share = tally_take(s->tally, s->ring, frame->sequence, fits);
    *copied = !share;
    if (!share)
        return copy_frame(s, frame, stride);

    ZwSharedFrame *f = g_new(ZwSharedFrame, 1);
    f->frame = *frame;
    f->session = zw_session_ref(s);
    g_atomic_int_inc(&s->held);
    GstBuffer *buf = gst_buffer_new();
    gst_buffer_append_memory(buf, zw_frame_memory_new(s->shelf, frame->data, frame->size, size,
                                                      shared_frame_give_back, f));
    return buf;
}
