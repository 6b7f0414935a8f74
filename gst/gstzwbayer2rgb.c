/* zwbayer2rgb: a GstBaseTransform around ConvertBayer2Pixels, which writes
 * every output format, padded rows included, straight into the output
 * buffer; mosaic rows padded by the caps are packed into a scratch copy
 * first. Output buffers come from a pool, so that frames reuse their pages. */
#include "gstzwbayer2rgb.h"
#include "zwlayout.h"

#include <math.h>
#include <string.h>

GST_DEBUG_CATEGORY_STATIC(zw_bayer2rgb_debug);
/* The GST_DEBUG_OBJECT, GST_INFO_OBJECT and GST_ELEMENT_ERROR calls below log to this category, so
   it has to be defined above them; class_init registers it before an instance can log. */
#define GST_CAT_DEFAULT zw_bayer2rgb_debug

/* output formats and the library's pixel format for each */
struct ZwOutFormat {
    /* Matched byte for byte against the "format" field of the video/x-raw caps. */
    const char *name;
    /* Bytes per pixel; out_stride derives the row length from it, so it must agree with what the
       library writes for the format beside it. */
    int bpp;
    KQ_PIXEL_FORMAT format;
};

/* Keep this in step with the format list of src_template: a format offered there but absent here
   negotiates and then fails in caps_frame_size and set_caps. */
static const ZwOutFormat out_formats[] = {
    {"RGB", 3, PIXEL_RGB24},
    {"BGR", 3, PIXEL_BGR24},
    {"RGBx", 4, PIXEL_RGBX32},
    {"BGRx", 4, PIXEL_BGRX32},
    {"GRAY8", 1, PIXEL_GREY8},
};

/* GObject reserves property id 0, so PROP_0 only holds its place. */
enum { PROP_0, PROP_METHOD, PROP_GAMMA, PROP_WHITE_BALANCE, PROP_FLIP };

#define DEFAULT_METHOD BAYER2RGB_PATTERN
#define DEFAULT_GAMMA 1.0
/* Even sides from 4 up, the same rule set_caps tests again; both the mosaic and the RGB template
   use it, because a frame keeps its size through the element. */
#define SIZE_CAPS "width = (int) [ 4, 32768, 2 ], height = (int) [ 4, 32768, 2 ], " \
                  "framerate = (fraction) [ 0/1, MAX ]"

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-bayer, format = (string) " ZW_LAYOUT_CAPS_LIST ", " SIZE_CAPS));
static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-raw, format = (string) { RGB, BGR, RGBx, BGRx, GRAY8 }, " SIZE_CAPS));

#define GST_TYPE_ZW_BAYER_METHOD (zw_bayer_method_get_type())
static GType zw_bayer_method_get_type(void)
{
    /* Must stay static: GObject keeps a pointer to this table instead of copying it. The zero
       entry ends it. */
    static const GEnumValue methods[] = {
        {BAYER2RGB_PATTERN, "edge-aware pattern demosaic", "pattern"},
        {BAYER2RGB_NEIGHBOUR, "nearest-neighbour demosaic (faster, coarser)", "neighbour"},
        {BAYER2RGB_QUALITY, "gradient-corrected 5 x 5 demosaic (sharper, less false colour)",
         "quality"},
        {0, NULL, NULL},
    };
    static gsize type = 0;
    return zw_enum_type_once(&type, "GstZwBayerMethod", methods);
}

/* Also declares gst_zw_bayer2rgb_parent_class, through which decide_allocation and finalize chain
   up. */
G_DEFINE_TYPE(GstZwBayer2Rgb, gst_zw_bayer2rgb, GST_TYPE_BASE_TRANSFORM)

/* ------------------------------------------------------------------ */
/* caps                                                                */

static const ZwOutFormat *out_format_by_name(const char *name)
{
    /* A null name, as from caps without a format string, skips the loop and gives NULL like an
       unknown one. */
    for (size_t i = 0; name && i < G_N_ELEMENTS(out_formats); i++)
        if (strcmp(out_formats[i].name, name) == 0)
            return &out_formats[i];
    return NULL;
}

/* Bayer rows are padded to 4 bytes, as every GStreamer element reads them. */
static gint bayer_stride(gint width) { return GST_ROUND_UP_4(width); }
/* A 6 pixel wide RGB row has 18 bytes and takes 20; GRAY8 takes 8 for its 6. The 4-byte formats
   need no padding. */
static gint out_stride(const ZwOutFormat *f, gint width) { return GST_ROUND_UP_4(width * f->bpp); }

/* Answers which caps the other pad can have for these on this one. Each structure is copied and
   given the media type and formats of the other pad's template, while width, height and framerate
   stay as they are: the element changes neither size nor rate. The caller owns the result. */
static GstCaps *gst_zw_bayer2rgb_transform_caps(GstBaseTransform *trans, GstPadDirection dir,
                                                GstCaps *caps, GstCaps *filter)
{
    GstPad *other = dir == GST_PAD_SINK ? trans->srcpad : trans->sinkpad;
    GstCaps *tmpl = gst_pad_get_pad_template_caps(other);
    const GstStructure *t = gst_caps_get_structure(tmpl, 0);
    GstCaps *res = gst_caps_new_empty();

    for (guint i = 0; i < gst_caps_get_size(caps); i++) {
        GstStructure *s = gst_structure_copy(gst_caps_get_structure(caps, i));
        gst_structure_set_name(s, gst_structure_get_name(t));
        /* Copies the template's whole format list, so any input layout may lead to any output
           format. */
        gst_structure_set_value(s, "format", gst_structure_get_value(t, "format"));
        /* Takes ownership of s and drops it if res already covers it: two input structures
           differing only in format end as one. */
        res = gst_caps_merge_structure(res, s);
    }
    gst_caps_unref(tmpl);
    if (filter) {
        /* With the filter first and this mode, the result keeps the filter's order of preference.
           It is a new reference, hence the unref of res. */
        GstCaps *f = gst_caps_intersect_full(filter, res, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(res);
        res = f;
    }
    GST_DEBUG_OBJECT(trans, "%" GST_PTR_FORMAT " -> %" GST_PTR_FORMAT, caps, res);
    return res;
}

/* Bytes of one whole frame, padding of the last row included: 6 x 4 gives 8 * 4 = 32 for a mosaic
   and 20 * 4 = 80 for RGB. Caps that still hold a size range fail, as gst_structure_get_int wants
   a single value. */
static gboolean caps_frame_size(GstCaps *caps, gsize *size)
{
    const GstStructure *s = gst_caps_get_structure(caps, 0);
    gint w, h;
    if (!gst_structure_get_int(s, "width", &w) || !gst_structure_get_int(s, "height", &h))
        return FALSE;
    if (gst_structure_has_name(s, "video/x-bayer")) {
        *size = (gsize)bayer_stride(w) * h;
        return TRUE;
    }
    const ZwOutFormat *f = out_format_by_name(gst_structure_get_string(s, "format"));
    if (!f)
        return FALSE;
    *size = (gsize)out_stride(f, w) * h;
    return TRUE;
}

static gboolean gst_zw_bayer2rgb_get_unit_size(GstBaseTransform *trans, GstCaps *caps,
                                               gsize *size)
{
    (void)trans;
    /* The base class sizes output buffers by this, so it has to use the same strides as transform. */
    return caps_frame_size(caps, size);
}

static gboolean gst_zw_bayer2rgb_set_caps(GstBaseTransform *trans, GstCaps *incaps,
                                          GstCaps *outcaps)
{
    GstZwBayer2Rgb *self = GST_ZW_BAYER2RGB(trans);
    const GstStructure *in = gst_caps_get_structure(incaps, 0);
    const GstStructure *out = gst_caps_get_structure(outcaps, 0);
    gint w, h;
    KQ_BAYER_LAYOUT layout;
    const ZwOutFormat *f = out_format_by_name(gst_structure_get_string(out, "format"));

    /* Everything is checked before self is touched, so refused caps leave the previous
       configuration whole. */
    if (!gst_structure_get_int(in, "width", &w) || !gst_structure_get_int(in, "height", &h) ||
        !zw_layout_from_caps_name(gst_structure_get_string(in, "format"), &layout) || !f)
        return FALSE;
    /* the converters refuse odd sizes and sizes of 3 or less */
    if ((w & 1) || (h & 1) || w < 4 || h < 4) {
        GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("cannot convert a %d x %d mosaic", w, h),
                          ("width and height must be even and at least 4"));
        return FALSE;
    }
    self->layout = layout;
    self->width = w;
    self->height = h;
    self->in_stride = bayer_stride(w);
    self->out = f;
    self->out_stride = out_stride(f, w);
    /* Both scratch buffers were sized for the old frame and cannot be carried over. */
    g_free(self->rgb);
    g_free(self->mosaic);
    self->rgb = NULL;   /* made when white balance is first measured */
    /* Only padded rows need the packed copy: width 6 has a stride of 8 and gets a buffer, width 8
       gets NULL, which packed_mosaic takes to mean the input can be used directly. */
    self->mosaic = self->in_stride != w ? g_malloc((gsize)w * h) : NULL;
    /* Restarting the count makes the first frame of the new format a measuring one if white
       balance is on. */
    self->frames = 0;
    for (int c = 0; c < 3; c++)
        self->ratio[c] = 1.0;
    /* The flag is shared with set_property, which may run on an application thread; the other
       fields set here are not touched by the property functions. */
    GST_OBJECT_LOCK(self);
    self->tables_stale = TRUE;
    GST_OBJECT_UNLOCK(self);
    GST_INFO_OBJECT(self, "%d x %d %s -> %s", w, h, zw_layout_caps_name(layout), f->name);
    return TRUE;
}

/* Without a pool from downstream, an empty entry makes the base class create
 * and configure one for the negotiated frame size: otherwise every frame
 * would be a fresh allocation, whose pages the converter pays for. */
static gboolean gst_zw_bayer2rgb_decide_allocation(GstBaseTransform *trans, GstQuery *query)
{
    GstCaps *caps = NULL;
    gsize size;
    /* The query keeps ownership of caps, so they are not unreferenced here. */
    gst_query_parse_allocation(query, &caps, NULL);
    /* A pool or pool entry proposed by downstream is left alone. The added entry asks for at least
       2 buffers, and a maximum of 0 means no limit. */
    if (gst_query_get_n_allocation_pools(query) == 0 && caps && caps_frame_size(caps, &size))
        gst_query_add_allocation_pool(query, NULL, (guint)size, 2, 0);
    return GST_BASE_TRANSFORM_CLASS(gst_zw_bayer2rgb_parent_class)->decide_allocation(trans, query);
}

static gboolean gst_zw_bayer2rgb_stop(GstBaseTransform *trans)
{
    /* Clearing the pointers as well as freeing them keeps finalize from freeing them twice. The
       next set_caps makes the mosaic copy again, the next measurement the RGB one. */
    GstZwBayer2Rgb *self = GST_ZW_BAYER2RGB(trans);
    g_clear_pointer(&self->rgb, g_free);
    g_clear_pointer(&self->mosaic, g_free);
    return TRUE;
}

/* ------------------------------------------------------------------ */
/* tables and white balance                                            */

/* Gains first (they act on linear sensor values), then the gamma curve. */
static void build_tables(GstZwBayer2Rgb *self, gdouble gamma)
{
    guint8 curve[256];
    if (gamma == 1.0) {
        for (int i = 0; i < 256; i++)
            curve[i] = (guint8)i;
    } else {
        SetGammaLut(curve, gamma);
    }
    /* TRUE only with gamma 1 and three gains of exactly 1; transform then passes null tables to
       the converter in place of lut. */
    self->identity = gamma == 1.0;
    for (int c = 0; c < 3; c++) {
        if (self->ratio[c] != 1.0)
            self->identity = FALSE;
        for (int i = 0; i < 256; i++) {
            /* Rounds to nearest, then clamps before the curve is looked up: with a gain of 1.5,
               level 100 reads curve[150], and 200 gives 300 and reads curve[255]. The clamp is
               done on the double, so a huge gain cannot overflow the int, and gains are never
               negative, so neither is the index. */
            double v = floor(i * self->ratio[c] + 0.5);
            self->lut[c][i] = curve[v > 255.0 ? 255 : (int)v];
        }
    }
}

/* Grey-world gains from this frame converted without tables. A ratio that is
 * not a finite positive number (a channel without light) keeps its gain. */
static void measure_white_balance(GstZwBayer2Rgb *self, guint8 *mosaic,
                                  KQ_BAYER_CONVERT_TYPE method)
{
    double r[3];
    if (!self->rgb)
        self->rgb = g_malloc((gsize)self->width * self->height * 3);
    /* Null tables keep the present gains out of the measurement; otherwise each new gain would be
       relative to the last one. */
    ConvertBayer2Rgb(self->rgb, mosaic, self->width, self->height, method, NULL, NULL, NULL, 0,
                     self->layout);
    /* Each ratio is the grey mean over the channel's mean: means of 60, 120 and 90 have a grey of
       90 and give 1.5, 0.75 and 1. On failure the old gains stay. */
    if (!GetWBalanceRatio(self->rgb, self->width, self->height, &r[0], &r[1], &r[2]))
        return;
    /* Judged channel by channel, so one unusable ratio does not hold back the other two. */
    for (int c = 0; c < 3; c++)
        if (isfinite(r[c]) && r[c] > 0.0)
            self->ratio[c] = r[c];
    GST_DEBUG_OBJECT(self, "white balance %.3f %.3f %.3f", self->ratio[0], self->ratio[1],
                     self->ratio[2]);
}

/* ------------------------------------------------------------------ */
/* conversion                                                          */

static guint8 *packed_mosaic(GstZwBayer2Rgb *self, guint8 *src)
{
    /* The converters take no source stride and expect rows end to end, so only an unpadded mosaic
       can go to them as it is. */
    if (!self->mosaic)
        return src;
    /* For width 6, row 1 moves from offset 8 to offset 6. The copy belongs to self and is
       overwritten by the next frame. */
    for (gint y = 0; y < self->height; y++)
        memcpy(self->mosaic + (gsize)y * self->width, src + (gsize)y * self->in_stride,
               self->width);
    return self->mosaic;
}

static GstFlowReturn gst_zw_bayer2rgb_transform(GstBaseTransform *trans, GstBuffer *inbuf,
                                                GstBuffer *outbuf)
{
    GstZwBayer2Rgb *self = GST_ZW_BAYER2RGB(trans);
    GstMapInfo in, out;

    /* Stays NULL until set_caps has accepted a format. */
    if (!self->out) {
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, (NULL), ("no format negotiated"));
        return GST_FLOW_NOT_NEGOTIATED;
    }
    if (!gst_buffer_map(inbuf, &in, GST_MAP_READ))
        return GST_FLOW_ERROR;
    if (!gst_buffer_map(outbuf, &out, GST_MAP_WRITE)) {
        gst_buffer_unmap(inbuf, &in);
        return GST_FLOW_ERROR;
    }
    /* The last row may come without its padding: a 6 x 4 mosaic needs 8 * 3 + 6 = 30 bytes, not
       32. The output must hold every row in full. */
    gsize need_in = (gsize)self->in_stride * (self->height - 1) + self->width;
    gsize need_out = (gsize)self->out_stride * self->height;
    if (in.size < need_in || out.size < need_out) {
        gst_buffer_unmap(outbuf, &out);
        gst_buffer_unmap(inbuf, &in);
        GST_ELEMENT_ERROR(self, STREAM, FORMAT, (NULL),
                          ("buffer of %" G_GSIZE_FORMAT " bytes for a %d x %d frame", in.size,
                           self->width, self->height));
        return GST_FLOW_ERROR;
    }

    /* The properties are copied under the lock and the slow work runs without it, so setting a
       property never waits for a conversion. The flag is cleared in the same step: a change made
       later sets it again and is picked up by the next frame. */
    GST_OBJECT_LOCK(self);
    KQ_BAYER_CONVERT_TYPE method = self->method;
    gdouble gamma = self->gamma;
    guint every = self->wb_every;
    int flip = self->flip;
    gboolean stale = self->tables_stale;
    self->tables_stale = FALSE;
    GST_OBJECT_UNLOCK(self);

    guint8 *mosaic = packed_mosaic(self, in.data);
    /* With N = 5, frames 0, 5, 10 and so on are measured, and the new gains already apply to the
       frame they came from. */
    if (every && self->frames % every == 0) {
        measure_white_balance(self, mosaic, method);
        stale = TRUE;
    } else if (!every && self->ratio[0] + self->ratio[1] + self->ratio[2] != 3.0) {
        for (int c = 0; c < 3; c++)
            self->ratio[c] = 1.0;
        stale = TRUE;
    }
    /* Counts with white balance off too, so switching it on with N = 5 when the count is 7 first
       measures at 10. */
    self->frames++;
    if (stale)
        build_tables(self, gamma);

    /* below 8 x 8 the pattern converter leaves some pixels unwritten: black */
    if (method == BAYER2RGB_PATTERN && (self->width < 8 || self->height < 8))
        memset(out.data, 0, need_out);
    /* Read only now because build_tables sets it; the flag set by init and set_caps ensures it has
       run before the first conversion. */
    gboolean plain = self->identity;
    int done = ConvertBayer2Pixels(out.data, self->out_stride, mosaic, self->width, self->height,
                                   method, plain ? NULL : self->lut[0],
                                   plain ? NULL : self->lut[1], plain ? NULL : self->lut[2], flip,
                                   self->layout, self->out->format);
    /* Not earlier, as mosaic may point into the input mapping, and before the result is tested, so
       that success and failure both release the buffers. */
    gst_buffer_unmap(outbuf, &out);
    gst_buffer_unmap(inbuf, &in);
    /* the caps and the method were checked: only memory can be short */
    if (!done) {
        GST_ELEMENT_ERROR(self, RESOURCE, NO_SPACE_LEFT, (NULL),
                          ("the image library could not convert a %d x %d frame", self->width,
                           self->height));
        return GST_FLOW_ERROR;
    }
    return GST_FLOW_OK;
}

/* ------------------------------------------------------------------ */
/* properties                                                          */

static void gst_zw_bayer2rgb_set_property(GObject *object, guint id, const GValue *value,
                                          GParamSpec *pspec)
{
    GstZwBayer2Rgb *self = GST_ZW_BAYER2RGB(object);
    /* Guards against the streaming thread, which copies these fields at the start of each frame.
       Values need no check here, since GObject has already held them to the ranges of the param
       specs. */
    GST_OBJECT_LOCK(self);
    switch (id) {
    case PROP_METHOD: self->method = (KQ_BAYER_CONVERT_TYPE)g_value_get_enum(value); break;
    case PROP_GAMMA: self->gamma = g_value_get_double(value); break;
    case PROP_WHITE_BALANCE: self->wb_every = g_value_get_uint(value); break;
    case PROP_FLIP: self->flip = g_value_get_boolean(value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
    /* Set for every property, though only gamma enters the tables directly; the cost is one
       rebuild on the next frame. */
    self->tables_stale = TRUE;
    GST_OBJECT_UNLOCK(self);
}

static void gst_zw_bayer2rgb_get_property(GObject *object, guint id, GValue *value,
                                          GParamSpec *pspec)
{
    GstZwBayer2Rgb *self = GST_ZW_BAYER2RGB(object);
    GST_OBJECT_LOCK(self);
    switch (id) {
    case PROP_METHOD: g_value_set_enum(value, self->method); break;
    case PROP_GAMMA: g_value_set_double(value, self->gamma); break;
    case PROP_WHITE_BALANCE: g_value_set_uint(value, self->wb_every); break;
    case PROP_FLIP: g_value_set_boolean(value, self->flip); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
    GST_OBJECT_UNLOCK(self);
}

static void gst_zw_bayer2rgb_finalize(GObject *object)
{
    GstZwBayer2Rgb *self = GST_ZW_BAYER2RGB(object);
    /* g_free accepts NULL, so it does not matter whether stop ran or a buffer was ever made. The
       parent's finalize comes last because it releases the instance. */
    g_free(self->rgb);
    g_free(self->mosaic);
    G_OBJECT_CLASS(gst_zw_bayer2rgb_parent_class)->finalize(object);
}

static void gst_zw_bayer2rgb_class_init(GstZwBayer2RgbClass *klass)
{
    GObjectClass *gobject = G_OBJECT_CLASS(klass);
    GstElementClass *element = GST_ELEMENT_CLASS(klass);
    GstBaseTransformClass *trans = GST_BASE_TRANSFORM_CLASS(klass);
    /* Mutable while playing holds because transform takes a fresh copy of the settings for each
       frame. The static flag is allowed as names and texts are literals. */
    const GParamFlags rw = G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING;

    GST_DEBUG_CATEGORY_INIT(zw_bayer2rgb_debug, "zwbayer2rgb", 0, "Bayer to RGB converter");
    /* The accessors must be in place before the properties are installed, as GObject checks for
       them. */
    gobject->set_property = gst_zw_bayer2rgb_set_property;
    gobject->get_property = gst_zw_bayer2rgb_get_property;
    gobject->finalize = gst_zw_bayer2rgb_finalize;

    g_object_class_install_property(gobject, PROP_METHOD,
        g_param_spec_enum("method", "Method", "Demosaic algorithm", GST_TYPE_ZW_BAYER_METHOD,
                          DEFAULT_METHOD, rw));
    g_object_class_install_property(gobject, PROP_GAMMA,
        g_param_spec_double("gamma", "Gamma",
                            "Exponent of the output curve (below 1 brightens, 1 = none)", 0.1,
                            10.0, DEFAULT_GAMMA, rw));
    g_object_class_install_property(gobject, PROP_WHITE_BALANCE,
        g_param_spec_uint("white-balance", "White balance",
                          "Grey-world gains measured every N frames (0 = off)", 0, G_MAXINT, 0,
                          rw));
    g_object_class_install_property(gobject, PROP_FLIP,
        g_param_spec_boolean("flip", "Flip", "Write the rows bottom-up (vertical flip)", FALSE,
                             rw));

    /* The base class looks these templates up by the names "sink" and "src" when it creates the
       pads. */
    gst_element_class_add_static_pad_template(element, &sink_template);
    gst_element_class_add_static_pad_template(element, &src_template);
    gst_element_class_set_static_metadata(element, "Bayer to RGB (zwcam)",
        "Filter/Converter/Video", "Demosaics raw Bayer frames (video/x-bayer, any of the four layouts) into RGB with the "
        "kit's image library, by the method property's algorithm.\n"
        "Example: gst-launch-1.0 zwcamsrc num-buffers=1 ! zwbayer2rgb ! videoconvert ! "
        "pngenc ! filesink location=frame.png",
        "zwcam kit");
    gst_type_mark_as_plugin_api(GST_TYPE_ZW_BAYER_METHOD, 0);

    /* No in-place transform is given, so the base class supplies a separate output buffer; the
       converter reads neighbouring mosaic samples and could not overwrite them as it goes. */
    trans->transform_caps = GST_DEBUG_FUNCPTR(gst_zw_bayer2rgb_transform_caps);
    trans->get_unit_size = GST_DEBUG_FUNCPTR(gst_zw_bayer2rgb_get_unit_size);
    trans->set_caps = GST_DEBUG_FUNCPTR(gst_zw_bayer2rgb_set_caps);
    trans->transform = GST_DEBUG_FUNCPTR(gst_zw_bayer2rgb_transform);
    trans->stop = GST_DEBUG_FUNCPTR(gst_zw_bayer2rgb_stop);
    trans->decide_allocation = GST_DEBUG_FUNCPTR(gst_zw_bayer2rgb_decide_allocation);
}

static void gst_zw_bayer2rgb_init(GstZwBayer2Rgb *self)
{
    /* These defaults have to repeat those of the param specs, which GObject does not apply by
       itself here. Fields not named start as zero: white balance off, no flip, no format and no
       scratch buffers. */
    self->method = DEFAULT_METHOD;
    self->gamma = DEFAULT_GAMMA;
    self->tables_stale = TRUE;
    /* A gain left at zero would turn its channel black. */
    for (int c = 0; c < 3; c++)
        self->ratio[c] = 1.0;
}
