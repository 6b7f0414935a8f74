/* zwcamsrc: a live GstPushSrc on the camera API. Frames come from
 * KQMGetFrame with a short time-out, so unlock and stop never wait on the
 * camera; they go downstream in place while the ring has room (see
 * zwcam-session.c) and are stamped from the frame's own capture time and
 * sequence number. */
#include "gstzwcamsrc.h"
#include "zwlayout.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

GST_DEBUG_CATEGORY_STATIC(zw_cam_src_debug);
#define GST_CAT_DEFAULT zw_cam_src_debug

/* how long one wait for a frame lasts before flushing is looked at again;
 * also the longest a setting waits for the camera while frames are awaited */
#define ZW_POLL_MS 50

enum {
    PROP_0,
    PROP_DEVICE,
    PROP_WINDOW,
    PROP_LAYOUT,
    PROP_BUFFERS,
    PROP_BUFFERS_SHARED,
    PROP_BUFFERS_COPIED,
    PROP_STATS,
    PROP_GRAB_STRATEGY,
    PROP_RECONNECT,
    PROP_SETTINGS,
    PROP_CONTROL_0 = 100, /* the catalogue's control i is property PROP_CONTROL_0 + i */
};

#define SIZE_CAPS "width = (int) [ 4, 8192, 4 ], height = (int) [ 2, 8192, 2 ], " \
                  "framerate = (fraction) 0/1, pixel-aspect-ratio = (fraction) 1/1"
static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-bayer, format = (string) " ZW_LAYOUT_CAPS_LIST ", " SIZE_CAPS "; "
                    "video/x-raw, format = (string) GRAY8, " SIZE_CAPS));

/* ------------------------------------------------------------------ */
/* enumerations                                                        */

#define GST_TYPE_ZW_GRAB_STRATEGY (zw_grab_strategy_get_type())
static GType zw_grab_strategy_get_type(void)
{
    static const GEnumValue values[] = {
        {KQ_GRAB_EVERY, "every frame in order", "every"},
        {KQ_GRAB_NEWEST, "only the newest frame, older ones skipped", "newest"},
        {0, NULL, NULL},
    };
    static gsize type = 0;
    return zw_enum_type_once(&type, "GstZwGrabStrategy", values);
}

/* ------------------------------------------------------------------ */
/* camera settings                                                     */

static int apply_reconnect(int h, int v) { return KQSetReconnect(h, v); }
static int apply_grab_strategy(int h, int v) { return KQMSetGrabStrategy(h, v); }
static int soft_trigger(int h, int v)
{
    (void)v;
    return KQSoftTriggerSnap(h);
}

/* The controls are the library's catalogue, a property each under the
 * catalogue's name, range, default and menu names; these are filled once,
 * in class_init. */
static gint n_controls;
static gint trigger_control = -1; /* the snap mode, which the caps' rate follows */

static const kq_control *control_of(guint prop)
{
    gint i = (gint)prop - PROP_CONTROL_0;
    return prop >= PROP_CONTROL_0 && i < n_controls ? KQGetControl(i) : NULL;
}

/* An enumeration of a menu control's names, registered once for the
 * process, as GObject keeps enumeration types. */
static GType menu_type(const kq_control *c)
{
    gint n = c->max - c->min + 1;
    GEnumValue *values = g_new0(GEnumValue, n + 1);
    for (gint i = 0; i < n; i++) {
        values[i].value = c->min + i;
        values[i].value_name = c->menu[i];
        values[i].value_nick = c->menu[i];
    }
    gchar *name = g_strdup_printf("GstZwCamSrcControl-%s", c->name);
    GType type = g_enum_register_static(name, values);
    g_free(name);
    return type;
}

static GParamSpec *control_pspec(const kq_control *c)
{
    const GParamFlags flags =
        G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING;
    if (c->kind == KQ_CTL_MENU)
        return g_param_spec_enum(c->name, c->name, c->description, menu_type(c), c->def, flags);
    return g_param_spec_int(c->name, c->name, c->description, c->min, c->max, c->def, flags);
}

G_DEFINE_TYPE(GstZwCamSrc, gst_zw_cam_src, GST_TYPE_PUSH_SRC)

/* An error message naming the camera and the request, with the library's
 * own text as the debug detail (taken). */
static void post_camera_error(GstZwCamSrc *self, GstResourceError code, gint device,
                              const char *request, const char *what, gchar *library_text)
{
    gchar *text = g_strdup_printf("camera %d: %s failed: %s", device, request, what);
    gst_element_message_full(GST_ELEMENT(self), GST_MESSAGE_ERROR, GST_RESOURCE_ERROR, code, text,
                             library_text, __FILE__, GST_FUNCTION, __LINE__);
}

static gint device_of(GstZwCamSrc *self)
{
    GST_OBJECT_LOCK(self);
    gint d = self->device;
    GST_OBJECT_UNLOCK(self);
    return d;
}

/* Send control i to the running camera, if there is one. A refusal ends
 * the stream. */
static gboolean apply_control(GstZwCamSrc *self, gint i)
{
    const kq_control *c = KQGetControl(i);
    GST_OBJECT_LOCK(self);
    ZwCamSession *s = self->session ? zw_session_ref(self->session) : NULL;
    gint value = self->ctrl[i];
    gint device = self->device;
    GST_OBJECT_UNLOCK(self);
    if (!s)
        return TRUE;
    gchar *error = NULL;
    gboolean ok = zw_session_set_control(s, c->name, value, &error);
    zw_session_unref(s);
    if (ok) {
        GST_DEBUG_OBJECT(self, "%s = %d", c->name, value);
        if (i == trigger_control) /* the caps' rate depends on it */
            gst_pad_mark_reconfigure(GST_BASE_SRC_PAD(self));
    } else {
        gchar *what = g_strdup_printf("%s = %d refused", c->name, value);
        post_camera_error(self, GST_RESOURCE_ERROR_SETTINGS, device, c->call, what, error);
        g_free(what);
        g_atomic_int_set(&self->failed, 1);
    }
    return ok;
}

static gboolean trigger_handler(GstZwCamSrc *self)
{
    GST_OBJECT_LOCK(self);
    ZwCamSession *s = self->session ? zw_session_ref(self->session) : NULL;
    GST_OBJECT_UNLOCK(self);
    if (!s)
        return FALSE;
    gchar *error = NULL;
    gboolean ok = zw_session_control(s, soft_trigger, 1, &error);
    zw_session_unref(s);
    if (!ok)
        post_camera_error(self, GST_RESOURCE_ERROR_SETTINGS, device_of(self), "KQSoftTriggerSnap",
                          "trigger refused", error);
    return ok;
}

/* ------------------------------------------------------------------ */
/* start and stop                                                      */

/* NULL when the window property fits the camera's sizes, else why not */
static gchar *window_misfit(const gint w[4], const ZwSizes *z)
{
    if (w[0] + MAX(w[2], z->min_width) > z->max_width ||
        w[1] + MAX(w[3], z->min_height) > z->max_height)
        return g_strdup_printf("window %d,%d,%d,%d does not fit the %d x %d sensor", w[0], w[1],
                               w[2], w[3], z->max_width, z->max_height);
    if ((w[2] > 0 && w[2] < z->min_width) || (w[3] > 0 && w[3] < z->min_height))
        return g_strdup_printf("window %d,%d,%d,%d is below the camera's smallest, %d x %d",
                               w[0], w[1], w[2], w[3], z->min_width, z->min_height);
    return NULL;
}

/* The settings file, when there is one, before anything else. */
static gboolean load_settings(GstZwCamSrc *self, ZwCamSession *s, gint device)
{
    GST_OBJECT_LOCK(self);
    gchar *path = g_strdup(self->settings);
    GST_OBJECT_UNLOCK(self);
    gchar *error = NULL;
    gboolean ok = !path || zw_session_load_settings(s, path, &error);
    if (!ok) { /* the library's text names the file and the line */
        GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS,
                          ("camera %d: settings file %s refused: %s", device, path, error),
                          ("KQLoadSettings"));
        g_free(error);
    } else if (path) {
        GST_INFO_OBJECT(self, "settings of %s loaded", path);
    }
    g_free(path);
    return ok;
}

/* A control's value as the camera holds it now, into its property. */
static void read_back_control(GstZwCamSrc *self, ZwCamSession *s, gint i)
{
    gint value;
    if (!zw_session_get_control(s, KQGetControl(i)->name, &value))
        return;
    GST_OBJECT_LOCK(self);
    self->ctrl[i] = value;
    GST_OBJECT_UNLOCK(self);
}

static gboolean gst_zw_cam_src_start(GstBaseSrc *base)
{
    GstZwCamSrc *self = GST_ZW_CAM_SRC(base);
    gint device = device_of(self);
    gchar *error = NULL;
    ZwCamSession *s = zw_session_open(device, &error);
    if (!s) {
        post_camera_error(self, GST_RESOURCE_ERROR_NOT_FOUND, device, "KQOpenVideo",
                          "cannot open the camera", error);
        return FALSE;
    }
    ZwSizes sizes;
    if (!zw_session_sizes(s, &sizes, &error)) {
        post_camera_error(self, GST_RESOURCE_ERROR_SETTINGS, device, "KQGetCaps",
                          "the camera tells no window it accepts", error);
        zw_session_unref(s);
        return FALSE;
    }
    guint interval[2] = {0, 0};
    zw_session_frame_interval(s, &interval[0], &interval[1]);
    char filter[8] = "";
    gboolean told = zw_session_colour_filter(s, filter);
    GST_OBJECT_LOCK(self);
    self->run_filter = zw_layout_filter(self->layout, told, filter);
    self->sizes = sizes;
    memcpy(self->run_window, self->window, sizeof self->run_window);
    memcpy(self->interval, interval, sizeof self->interval);
    self->width = self->height = 0;
    self->run_ring = self->buffers;
    gchar *misfit = window_misfit(self->run_window, &sizes);
    if (!misfit)
        self->session = s;
    GST_OBJECT_UNLOCK(self);
    GST_INFO_OBJECT(self,
                    "camera %d, windows %d x %d to %d x %d, frame interval %u/%u s, "
                    "colour filter %s",
                    device, sizes.min_width, sizes.min_height, sizes.max_width, sizes.max_height,
                    interval[0], interval[1], told ? filter : "not told");
    if (misfit) {
        GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS, ("camera %d: %s", device, misfit), (NULL));
        g_free(misfit);
        zw_session_unref(s);
        return FALSE;
    }

    g_atomic_int_set(&self->failed, 0);
    self->started = FALSE;
    GST_OBJECT_LOCK(self);
    self->shared = self->copied = 0;
    GST_OBJECT_UNLOCK(self);
    GST_OBJECT_LOCK(self);
    self->have_last_stats = FALSE;
    gint strategy = self->grab_strategy;
    gboolean reconnect = self->reconnect;
    GST_OBJECT_UNLOCK(self);
    gboolean ok = load_settings(self, s, device);
    /* then what the properties set; the snap mode always, as the caps' rate
     * follows it, unless the settings file gave it */
    for (gint i = 0; ok && i < n_controls; i++) {
        GST_OBJECT_LOCK(self);
        gboolean set = (self->ctrl_set >> i) & 1;
        gboolean from_file = self->settings != NULL;
        GST_OBJECT_UNLOCK(self);
        if (set || (i == trigger_control && !from_file))
            ok = apply_control(self, i);
        else if (i == trigger_control)
            read_back_control(self, s, i);
    }
    /* the strategy before the capture starts; neither can be refused on an
     * open camera, but a refusal is reported all the same */
    if (ok && !zw_session_control(s, apply_grab_strategy, strategy, &error)) {
        post_camera_error(self, GST_RESOURCE_ERROR_SETTINGS, device, "KQMSetGrabStrategy",
                          "grab strategy refused", error);
        ok = FALSE;
    }
    if (ok && !zw_session_control(s, apply_reconnect, reconnect, &error)) {
        post_camera_error(self, GST_RESOURCE_ERROR_SETTINGS, device, "KQSetReconnect",
                          "reconnection refused", error);
        ok = FALSE;
    }
    if (!ok) {
        GST_OBJECT_LOCK(self);
        self->session = NULL;
        GST_OBJECT_UNLOCK(self);
        zw_session_unref(s);
    }
    return ok;
}

static gboolean gst_zw_cam_src_stop(GstBaseSrc *base)
{
    GstZwCamSrc *self = GST_ZW_CAM_SRC(base);
    GST_OBJECT_LOCK(self);
    ZwCamSession *s = self->session;
    self->session = NULL;
    GST_OBJECT_UNLOCK(self);
    kq_stats stats;
    if (s && zw_session_stats(s, &stats)) {
        GST_OBJECT_LOCK(self);
        self->last_stats = stats;
        self->have_last_stats = TRUE;
        GST_OBJECT_UNLOCK(self);
    }
    if (s && zw_session_held(s) > 0)
        GST_INFO_OBJECT(self, "%u frames still held downstream: the camera closes after them",
                        zw_session_held(s));
    zw_session_unref(s);
    GST_OBJECT_LOCK(self);
    GST_INFO_OBJECT(self, "%" G_GUINT64_FORMAT " buffers shared, %" G_GUINT64_FORMAT " copied",
                    self->shared, self->copied);
    GST_OBJECT_UNLOCK(self);
    return TRUE;
}

/* ------------------------------------------------------------------ */
/* caps                                                                */

/* The frame rate the caps carry (object lock held): the camera's own while
 * it runs freely and reports its frame interval, else 0/1, a variable rate
 * (frames come on triggers, or when the camera cannot say). */
static void caps_rate(GstZwCamSrc *self, gint *num, gint *den)
{
    const guint *i = self->interval;
    gboolean known = i[0] > 0 && i[1] > 0 && i[0] <= G_MAXINT && i[1] <= G_MAXINT &&
                     (trigger_control < 0 || self->ctrl[trigger_control] == CONTINUATION);
    *num = known ? (gint)i[1] : 0;
    *den = known ? (gint)i[0] : 1;
}

static GstCaps *gst_zw_cam_src_get_caps(GstBaseSrc *base, GstCaps *filter)
{
    GstZwCamSrc *self = GST_ZW_CAM_SRC(base);
    GstCaps *caps;

    GST_OBJECT_LOCK(self);
    if (!self->session) {
        GST_OBJECT_UNLOCK(self);
        caps = gst_pad_get_pad_template_caps(GST_BASE_SRC_PAD(base));
    } else {
        gint rate_num, rate_den;
        caps_rate(self, &rate_num, &rate_den);
        caps = zw_raw_caps(self->run_filter, &self->sizes, self->run_window, rate_num, rate_den);
        GST_OBJECT_UNLOCK(self);
    }
    if (filter) {
        GstCaps *f = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(caps);
        caps = f;
    }
    return caps;
}

/* The most bytes a second a high-speed USB 2.0 bus carries: bulk transfers
 * of at most 13 packets of 512 bytes in each 125 us microframe. */
#define ZW_BUS_BYTES_PER_SECOND 53248000

/* A variable rate's max-framerate: the most frames of this size the bus can
 * carry, at a byte a pixel, which no camera on it can beat. The cameras that
 * cannot tell their rate are those of the V4L1 interface, which left the
 * kernel (2.6.38) as USB 3.0 cameras were only beginning; at a sensor of
 * 1280 x 1024 this is about 40 frames a second, small windows allow
 * thousands. */
static void set_max_rate(GstStructure *st)
{
    gint w, h, num, den;
    if (gst_structure_get_fraction(st, "framerate", &num, &den) && num == 0 &&
        gst_structure_get_int(st, "width", &w) && gst_structure_get_int(st, "height", &h) &&
        w > 0 && h > 0)
        gst_structure_set(st, "max-framerate", GST_TYPE_FRACTION, ZW_BUS_BYTES_PER_SECOND, w * h,
                          NULL);
}

/* Can the field hold the value (a structure without it holds any)? */
static gboolean field_takes(const GstStructure *st, const char *field, gint value)
{
    const GValue *have = gst_structure_get_value(st, field);
    GValue want = G_VALUE_INIT;
    g_value_init(&want, G_TYPE_INT);
    g_value_set_int(&want, value);
    gboolean takes = !have || gst_value_intersect(NULL, have, &want);
    g_value_unset(&want);
    return takes;
}

/* The whole sensor from the window's corner (or the window property's
 * size) wherever downstream takes it: a scaler's caps list the size it
 * scales to first and every size after, and taking that first size would
 * crop the sensor, for every branch of a tee. A smaller window only when no
 * structure holds the whole one, as behind a filter of one size. */
static GstCaps *gst_zw_cam_src_fixate(GstBaseSrc *base, GstCaps *caps)
{
    GstZwCamSrc *self = GST_ZW_CAM_SRC(base);
    GST_OBJECT_LOCK(self);
    const gint *w = self->run_window;
    const ZwSizes *z = &self->sizes;
    gint width = w[2] > 0 ? w[2] : (z->max_width - w[0]) / z->step_width * z->step_width;
    gint height = w[3] > 0 ? w[3] : (z->max_height - w[1]) / z->step_height * z->step_height;
    GST_OBJECT_UNLOCK(self);

    guint pick = 0;
    for (guint i = 0; i < gst_caps_get_size(caps); i++) {
        const GstStructure *st = gst_caps_get_structure(caps, i);
        if (field_takes(st, "width", width) && field_takes(st, "height", height)) {
            pick = i;
            break;
        }
    }
    GstCaps *one = gst_caps_copy_nth(caps, pick);
    gst_caps_unref(caps);
    GstStructure *st = gst_caps_get_structure(one, 0);
    gst_structure_fixate_field_nearest_int(st, "width", width);
    gst_structure_fixate_field_nearest_int(st, "height", height);
    gst_structure_fixate_field_nearest_fraction(st, "framerate", 0, 1);
    set_max_rate(st);
    return GST_BASE_SRC_CLASS(gst_zw_cam_src_parent_class)->fixate(base, one);
}

/* After a start: the camera may report another frame interval for the new
 * window; when it differs from the rate just negotiated the caps are made
 * again. */
static void follow_rate(GstZwCamSrc *self, ZwCamSession *s, const GstStructure *st)
{
    guint interval[2] = {0, 0};
    zw_session_frame_interval(s, &interval[0], &interval[1]);
    gint num = 0, den = 1, now_num, now_den;
    gst_structure_get_fraction(st, "framerate", &num, &den);
    GST_OBJECT_LOCK(self);
    memcpy(self->interval, interval, sizeof self->interval);
    caps_rate(self, &now_num, &now_den);
    GST_OBJECT_UNLOCK(self);
    if (gst_util_fraction_compare(num, den, now_num, now_den) != 0)
        gst_pad_mark_reconfigure(GST_BASE_SRC_PAD(self));
}

/* The first caps start the capture; caps of another size later stop it and
 * start it again with a window of that size. */
static gboolean gst_zw_cam_src_set_caps(GstBaseSrc *base, GstCaps *caps)
{
    GstZwCamSrc *self = GST_ZW_CAM_SRC(base);
    const GstStructure *st = gst_caps_get_structure(caps, 0);
    gint w, h;
    if (!gst_structure_get_int(st, "width", &w) || !gst_structure_get_int(st, "height", &h))
        return FALSE;

    GST_OBJECT_LOCK(self);
    ZwCamSession *s = self->session;
    gint window[4] = {self->run_window[0], self->run_window[1], w, h};
    gboolean same_window = w == self->width && h == self->height;
    guint ring = self->run_ring;
    gint device = self->device;
    GST_OBJECT_UNLOCK(self);
    if (!s)
        return FALSE;
    if (zw_session_capturing(s) && same_window) {
        follow_rate(self, s, st);
        return TRUE;
    }
    const char *request = NULL;
    gchar *error = NULL;
    if (!zw_session_start(s, window, ring, &request, &error)) {
        gchar *what = g_strdup_printf("window %d,%d,%d,%d with a ring of %u refused", window[0],
                                      window[1], w, h, ring);
        post_camera_error(self, GST_RESOURCE_ERROR_SETTINGS, device, request, what, error);
        g_free(what);
        return FALSE;
    }
    GST_OBJECT_LOCK(self);
    self->width = w;
    self->height = h;
    GST_OBJECT_UNLOCK(self);
    self->started = FALSE; /* the new capture counts its frames from 0 */
    follow_rate(self, s, st);
    GST_INFO_OBJECT(self, "capturing %" GST_PTR_FORMAT, caps);
    return TRUE;
}

/* ------------------------------------------------------------------ */
/* frames                                                              */

static gint64 monotonic_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (gint64)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static GstStaticCaps unix_time_caps = GST_STATIC_CAPS("timestamp/x-unix");

/* The buffer's offset is the device's number of the frame where it numbers
 * them (so a frame it dropped shows as a gap, a DISCONT buffer), else the
 * frame's number since the start; its reference time stamp is the capture
 * time in UTC. Its PTS is the capture time on the pipeline clock: now, less
 * the frame's age on the monotonic clock the driver stamps with. */
static void stamp_buffer(GstZwCamSrc *self, GstBuffer *buf, const kq_frame *f,
                         const kq_frame_meta *meta)
{
    guint64 seq = meta && (meta->flags & KQ_META_DEVICE_SEQUENCE) ? meta->device_sequence
                                                                   : f->sequence;
    GST_BUFFER_OFFSET(buf) = seq;
    GST_BUFFER_OFFSET_END(buf) = seq + 1;
    if (!self->started || seq != self->next_sequence) {
        GST_BUFFER_FLAG_SET(buf, GST_BUFFER_FLAG_DISCONT);
        if (self->started && seq > self->next_sequence)
            GST_INFO_OBJECT(self, "frames %" G_GUINT64_FORMAT " to %" G_GUINT64_FORMAT " lost",
                            self->next_sequence, seq - 1);
        else if (self->started)
            GST_INFO_OBJECT(self, "the camera numbers its frames anew from %" G_GUINT64_FORMAT,
                            seq);
    }
    self->started = TRUE;
    self->next_sequence = seq + 1;
    if (meta && meta->realtime_ns > 0) {
        GstCaps *unix_time = gst_static_caps_get(&unix_time_caps); /* the meta takes its own */
        gst_buffer_add_reference_timestamp_meta(buf, unix_time, (GstClockTime)meta->realtime_ns,
                                                GST_CLOCK_TIME_NONE);
        gst_caps_unref(unix_time);
    }

    if (gst_base_src_get_do_timestamp(GST_BASE_SRC(self)))
        return; /* the base class stamps the arrival time */
    GstClock *clock = gst_element_get_clock(GST_ELEMENT(self));
    if (!clock)
        return;
    GstClockTime now = gst_clock_get_time(clock);
    GstClockTime base_time = gst_element_get_base_time(GST_ELEMENT(self));
    gst_object_unref(clock);
    gint64 age = monotonic_ns() - f->timestamp;
    GstClockTime running = now > base_time ? now - base_time : 0;
    GstClockTime delay = age > 0 ? (GstClockTime)age : 0;
    GST_BUFFER_PTS(buf) = running > delay ? running - delay : 0;
}

static GstFlowReturn gst_zw_cam_src_create(GstPushSrc *push, GstBuffer **out)
{
    GstZwCamSrc *self = GST_ZW_CAM_SRC(push);
    GST_OBJECT_LOCK(self);
    ZwCamSession *s = self->session;
    gint device = self->device;
    gint stride = self->width;
    GST_OBJECT_UNLOCK(self);
    if (!s || !zw_session_capturing(s))
        return GST_FLOW_NOT_NEGOTIATED;

    kq_frame f;
    ZwFrameResult r;
    gchar *error = NULL;
    do {
        if (g_atomic_int_get(&self->failed))
            return GST_FLOW_ERROR;
        if (g_atomic_int_get(&self->flushing))
            return GST_FLOW_FLUSHING;
        r = zw_session_next_frame(s, ZW_POLL_MS, &f, &error);
    } while (r == ZW_FRAME_NOT_YET);
    if (r == ZW_FRAME_FAILED) {
        post_camera_error(self, GST_RESOURCE_ERROR_READ, device, "KQMGetFrame",
                          "no more frames (unplugged?)", error);
        return GST_FLOW_ERROR;
    }

    /* the metadata while the frame is held: a copy gives it back */
    kq_frame_meta meta;
    gboolean have_meta = zw_session_frame_meta(s, &f, &meta);
    gboolean copied;
    GstBuffer *buf = zw_session_wrap(s, &f, stride, &copied);
    if (!buf)
        return GST_FLOW_ERROR;
    GST_OBJECT_LOCK(self);
    (*(copied ? &self->copied : &self->shared))++;
    GST_OBJECT_UNLOCK(self);
    stamp_buffer(self, buf, &f, have_meta ? &meta : NULL);
    *out = buf;
    return GST_FLOW_OK;
}

/* ------------------------------------------------------------------ */
/* stream health                                                       */

/* The statistics of the running capture, else of the last one, else all
 * zero; a new structure. */
static GstStructure *stats_structure(GstZwCamSrc *self)
{
    kq_stats st;
    memset(&st, 0, sizeof st);
    GST_OBJECT_LOCK(self);
    ZwCamSession *s = self->session ? zw_session_ref(self->session) : NULL;
    gboolean have = self->have_last_stats;
    if (have)
        st = self->last_stats;
    GST_OBJECT_UNLOCK(self);
    if (s) {
        kq_stats now;
        if (zw_session_stats(s, &now))
            st = now;
        zw_session_unref(s);
    }
    return gst_structure_new("zwcam-stats", "delivered", G_TYPE_UINT64, (guint64)st.delivered,
                             "dropped", G_TYPE_UINT64, (guint64)st.dropped, "skipped",
                             G_TYPE_UINT64, (guint64)st.skipped, "bad", G_TYPE_UINT64,
                             (guint64)st.bad, "timeouts", G_TYPE_UINT64, (guint64)st.timeouts,
                             "reconnects", G_TYPE_UINT64, (guint64)st.reconnects, "fps",
                             G_TYPE_DOUBLE, st.fps, "drops-known", G_TYPE_BOOLEAN,
                             (st.flags & KQ_STATS_DROPS_KNOWN) != 0, NULL);
}

/* At the end of the stream, before the EOS goes downstream: the run's
 * statistics as an element message. */
static GstPadProbeReturn eos_probe(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    (void)pad;
    GstZwCamSrc *self = data;
    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS)
        gst_element_post_message(GST_ELEMENT(self),
                                 gst_message_new_element(GST_OBJECT(self), stats_structure(self)));
    return GST_PAD_PROBE_OK;
}

static gboolean gst_zw_cam_src_unlock(GstBaseSrc *base)
{
    g_atomic_int_set(&GST_ZW_CAM_SRC(base)->flushing, 1);
    return TRUE;
}

static gboolean gst_zw_cam_src_unlock_stop(GstBaseSrc *base)
{
    g_atomic_int_set(&GST_ZW_CAM_SRC(base)->flushing, 0);
    return TRUE;
}

/* ------------------------------------------------------------------ */
/* properties                                                          */

static gboolean parse_window(const char *text, gint w[4])
{
    char end;
    return text && sscanf(text, "%d,%d,%d,%d%c", &w[0], &w[1], &w[2], &w[3], &end) == 4 &&
           w[0] >= 0 && w[1] >= 0 && w[2] >= 0 && w[3] >= 0;
}

static void gst_zw_cam_src_set_property(GObject *object, guint id, const GValue *value,
                                        GParamSpec *pspec)
{
    GstZwCamSrc *self = GST_ZW_CAM_SRC(object);
    const kq_control *c = control_of(id);
    gint index = (gint)id - PROP_CONTROL_0;
    gint w[4];

    GST_OBJECT_LOCK(self);
    if (c) {
        self->ctrl[index] = G_VALUE_HOLDS_ENUM(value) ? g_value_get_enum(value)
                                                      : g_value_get_int(value);
        self->ctrl_set |= G_GUINT64_CONSTANT(1) << index;
    } else if (id == PROP_SETTINGS) {
        g_free(self->settings);
        self->settings = g_value_dup_string(value);
    } else if (id == PROP_DEVICE) {
        self->device = g_value_get_int(value);
    } else if (id == PROP_WINDOW) {
        if (parse_window(g_value_get_string(value), w))
            memcpy(self->window, w, sizeof w);
        else
            g_warning("zwcamsrc: window \"%s\" is not x,y,width,height",
                      g_value_get_string(value));
    } else if (id == PROP_LAYOUT) {
        self->layout = g_value_get_enum(value);
    } else if (id == PROP_BUFFERS) {
        self->buffers = g_value_get_uint(value);
    } else if (id == PROP_GRAB_STRATEGY) {
        self->grab_strategy = g_value_get_enum(value);
    } else if (id == PROP_RECONNECT) {
        self->reconnect = g_value_get_boolean(value);
    } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
    ZwCamSession *s = id == PROP_RECONNECT && self->session ? zw_session_ref(self->session)
                                                             : NULL;
    gboolean reconnect = self->reconnect;
    GST_OBJECT_UNLOCK(self);
    if (c)
        apply_control(self, index);
    if (s) { /* on an open camera this cannot fail */
        gchar *error = NULL;
        if (!zw_session_control(s, apply_reconnect, reconnect, &error)) {
            GST_WARNING_OBJECT(self, "KQSetReconnect: %s", error);
            g_free(error);
        }
        zw_session_unref(s);
    }
}

static void gst_zw_cam_src_get_property(GObject *object, guint id, GValue *value,
                                        GParamSpec *pspec)
{
    GstZwCamSrc *self = GST_ZW_CAM_SRC(object);
    const kq_control *c = control_of(id);
    gint index = (gint)id - PROP_CONTROL_0;
    GST_OBJECT_LOCK(self);
    if (c && G_VALUE_HOLDS_ENUM(value)) {
        g_value_set_enum(value, self->ctrl[index]);
    } else if (c) {
        g_value_set_int(value, self->ctrl[index]);
    } else if (id == PROP_SETTINGS) {
        g_value_set_string(value, self->settings);
    } else if (id == PROP_DEVICE) {
        g_value_set_int(value, self->device);
    } else if (id == PROP_WINDOW) {
        g_value_take_string(value, g_strdup_printf("%d,%d,%d,%d", self->window[0],
                                                   self->window[1], self->window[2],
                                                   self->window[3]));
    } else if (id == PROP_LAYOUT) {
        g_value_set_enum(value, self->layout);
    } else if (id == PROP_BUFFERS) {
        g_value_set_uint(value, self->buffers);
    } else if (id == PROP_GRAB_STRATEGY) {
        g_value_set_enum(value, self->grab_strategy);
    } else if (id == PROP_RECONNECT) {
        g_value_set_boolean(value, self->reconnect);
    } else if (id == PROP_STATS) {
        GST_OBJECT_UNLOCK(self); /* stats_structure takes the lock */
        g_value_take_boxed(value, stats_structure(self));
        return;
    } else if (id == PROP_BUFFERS_SHARED || id == PROP_BUFFERS_COPIED) {
        g_value_set_uint64(value, id == PROP_BUFFERS_SHARED ? self->shared : self->copied);
    } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
    GST_OBJECT_UNLOCK(self);
}

static void install_properties(GObjectClass *gobject)
{
    const GParamFlags now = G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING;
    const GParamFlags next = G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY;
    const GParamFlags ro = G_PARAM_READABLE | G_PARAM_STATIC_STRINGS;

    g_object_class_install_property(gobject, PROP_DEVICE,
        g_param_spec_int("device", "Device", "Camera number N of /dev/videoN", 0, 63, 0, next));
    /* every control of the catalogue but its actions (the trigger action
     * signal is the soft trigger) */
    for (gint i = 0; KQGetControl(i) && i < ZW_MAX_CONTROLS; i++) {
        const kq_control *c = KQGetControl(i);
        n_controls = i + 1;
        if (strcmp(c->name, "trigger") == 0)
            trigger_control = i;
        if (c->kind != KQ_CTL_BUTTON)
            g_object_class_install_property(gobject, PROP_CONTROL_0 + i, control_pspec(c));
    }
    g_object_class_install_property(gobject, PROP_SETTINGS,
        g_param_spec_string("settings", "Settings file",
                            "A settings file (name=value lines, as the kit's tools save them) "
                            "loaded at start, before the control properties set here; its window "
                            "and format give way to the window property and the caps",
                            NULL, next));
    g_object_class_install_property(gobject, PROP_WINDOW,
        g_param_spec_string("window", "Window",
                            "Sensor area x,y,width,height (x, width multiples of 4; y, height of "
                            "2; width or height 0: the whole sensor from x,y, smaller only when "
                            "downstream takes nothing larger)",
                            "0,0,0,0", next));
    g_object_class_install_property(gobject, PROP_LAYOUT,
        g_param_spec_enum("layout", "Bayer layout",
                          "Colour filter layout of the sensor: camera = as the camera names it "
                          "(V4L2 cameras do; gbrg for one that cannot tell, as V4L1 ones), "
                          "any other overrides it",
                          ZW_TYPE_LAYOUT, ZW_LAYOUT_CAMERA, next));
    g_object_class_install_property(gobject, PROP_BUFFERS,
        g_param_spec_uint("buffers", "Buffers",
                          "Frames in the capture ring (at most what the camera offers)", 1, 32,
                          4, next));
    g_object_class_install_property(gobject, PROP_BUFFERS_SHARED,
        g_param_spec_uint64("buffers-shared", "Buffers shared",
                            "Buffers pushed that wrap a ring frame without a copy", 0, G_MAXUINT64,
                            0, ro));
    g_object_class_install_property(gobject, PROP_BUFFERS_COPIED,
        g_param_spec_uint64("buffers-copied", "Buffers copied",
                            "Buffers pushed as copies because downstream held most of the ring",
                            0, G_MAXUINT64, 0, ro));
    g_object_class_install_property(gobject, PROP_STATS,
        g_param_spec_boxed("stats", "Statistics",
                           "The capture's statistics (of the last run once stopped): delivered, "
                           "dropped (gaps in the device's numbers, where drops-known), skipped "
                           "(grab-strategy=newest), bad, timeouts (waits of 50 ms without a "
                           "frame), reconnects, fps",
                           GST_TYPE_STRUCTURE, ro));
    g_object_class_install_property(gobject, PROP_GRAB_STRATEGY,
        g_param_spec_enum("grab-strategy", "Grab strategy",
                          "Every frame in order, or only the newest one (lowest latency behind "
                          "a slow consumer; the older ones are counted as skipped)",
                          GST_TYPE_ZW_GRAB_STRATEGY, KQ_GRAB_EVERY, next));
    g_object_class_install_property(gobject, PROP_RECONNECT,
        g_param_spec_boolean("reconnect", "Reconnect",
                             "Wait for an unplugged camera to come back and go on with the same "
                             "settings, instead of ending the stream with an error",
                             FALSE, now));
}

static void gst_zw_cam_src_finalize(GObject *object)
{
    g_free(GST_ZW_CAM_SRC(object)->settings);
    G_OBJECT_CLASS(gst_zw_cam_src_parent_class)->finalize(object);
}

static void gst_zw_cam_src_class_init(GstZwCamSrcClass *klass)
{
    GObjectClass *gobject = G_OBJECT_CLASS(klass);
    GstElementClass *element = GST_ELEMENT_CLASS(klass);
    GstBaseSrcClass *base = GST_BASE_SRC_CLASS(klass);
    GstPushSrcClass *push = GST_PUSH_SRC_CLASS(klass);

    GST_DEBUG_CATEGORY_INIT(zw_cam_src_debug, "zwcamsrc", 0, "camera source");
    gobject->set_property = gst_zw_cam_src_set_property;
    gobject->get_property = gst_zw_cam_src_get_property;
    gobject->finalize = gst_zw_cam_src_finalize;
    install_properties(gobject);

    /* software trigger: one frame per emission in trigger=soft */
    g_signal_new_class_handler("trigger", G_TYPE_FROM_CLASS(klass),
                               G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION, G_CALLBACK(trigger_handler),
                               NULL, NULL, NULL, G_TYPE_BOOLEAN, 0);

    gst_element_class_add_static_pad_template(element, &src_template);
    gst_element_class_set_static_metadata(element, "Camera source (zwcam)", "Source/Video",
        "Raw Bayer or grey frames from camera `device` (/dev/videoN, V4L1 or V4L2), live, as "
        "video/x-bayer in the colour filter the camera names (or the layout property's) or "
        "video/x-raw GRAY8, of the window property's size or the whole sensor. Every control "
        "of the kit's catalogue is a property, sent at start and at once while playing; "
        "settings=FILE loads a settings file first. Buffers carry the capture time, the UTC "
        "capture time (timestamp/x-unix reference meta) and the device's frame number as "
        "offset; stats, and a zwcam-stats message at the end, tell the capture's health.\n"
        "Example: gst-launch-1.0 zwcamsrc device=0 exposure=20000 reconnect=true ! "
        "zwbayer2rgb ! videoconvert ! autovideosink",
        "zwcam kit");
    gst_type_mark_as_plugin_api(ZW_TYPE_LAYOUT, 0);
    gst_type_mark_as_plugin_api(GST_TYPE_ZW_GRAB_STRATEGY, 0);

    base->start = GST_DEBUG_FUNCPTR(gst_zw_cam_src_start);
    base->stop = GST_DEBUG_FUNCPTR(gst_zw_cam_src_stop);
    base->get_caps = GST_DEBUG_FUNCPTR(gst_zw_cam_src_get_caps);
    base->fixate = GST_DEBUG_FUNCPTR(gst_zw_cam_src_fixate);
    base->set_caps = GST_DEBUG_FUNCPTR(gst_zw_cam_src_set_caps);
    base->unlock = GST_DEBUG_FUNCPTR(gst_zw_cam_src_unlock);
    base->unlock_stop = GST_DEBUG_FUNCPTR(gst_zw_cam_src_unlock_stop);
    push->create = GST_DEBUG_FUNCPTR(gst_zw_cam_src_create);
}

static void gst_zw_cam_src_init(GstZwCamSrc *self)
{
    for (gint i = 0; i < n_controls; i++)
        self->ctrl[i] = KQGetControl(i)->def;
    self->layout = ZW_LAYOUT_CAMERA;
    self->buffers = 4;
    self->grab_strategy = KQ_GRAB_EVERY;
    GstPad *pad = GST_BASE_SRC_PAD(self);
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, eos_probe, self, NULL);
    gst_base_src_set_live(GST_BASE_SRC(self), TRUE);
    gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
}
