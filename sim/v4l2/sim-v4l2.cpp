// The V4L2 face of the simulated camera: V4L2 request codes and records over
// the model, as a capture driver on the kernel's V4L2 core answers them. This
// file holds the table of requests and what a driver answers about the
// device itself: capabilities, formats and sizes, frame interval, the one
// input, crop selection and priorities; buffers and controls have files of
// their own. The family's private requests (the same codes and records as
// on the V4L1 face) are answered with private=1 and refused with ENOTTY
// with private=0, as a generic camera would.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kqux_def.h"
#include "sim-v4l2-face.h"
#include "sim-v4l2.h"

namespace v2 {

// Takes the code lowest byte first, so 0x56595559 reads "YUYV"; a blank, control or non-ASCII byte
// becomes '.', which keeps the journal's blank-separated fields whole. The text is returned by
// value: callers use .s within the same expression, because a pointer kept longer would outlive
// the temporary.
fourcc_text fourcc_str(uint32_t f)
{
    fourcc_text t;
    for (int i = 0; i < 4; i++) {
        char ch = (char)(f >> (8 * i));
        t.s[i] = ch > ' ' && ch < 127 ? ch : '.';
    }
    t.s[4] = '\0';
    return t;
}

bool offered(uint32_t pixelformat)
{
    for (int i = 0; i < g_sim_cfg.nformats; i++)
        if (g_sim_cfg.formats[i] == pixelformat)
            return true;
    return false;
}

// Wipes *p before filling it, so nothing the program left in the record survives. Size and format
// come by value, which lets try_fmt pass numbers taken from the very record being wiped.
void fill_pix(v4l2_pix_format *p, uint32_t pixelformat, unsigned width, unsigned height)
{
    unsigned palette = sim_format_palette(pixelformat, g_sim_cfg.layout);
    memset(p, 0, sizeof *p);
    p->width = width;
    p->height = height;
    p->pixelformat = pixelformat;
    p->field = V4L2_FIELD_NONE;
    // The palette decides the line length: at width 640 YUYV gives 1280 bytes, MJPEG gives 0
    // because compressed data has no fixed line, and the remaining formats give 640, one byte a
    // pixel.
    p->bytesperline = palette == SIM_PIX_MJPEG ? 0 : palette == SIM_PIX_YUYV ? width * 2 : width;
    p->sizeimage = (uint32_t)sim_frame_bytes(palette, width, height);
    p->colorspace = palette == SIM_PIX_MJPEG ? V4L2_COLORSPACE_JPEG
                    : palette == SIM_PIX_YUYV ? V4L2_COLORSPACE_SRGB
                                              : V4L2_COLORSPACE_RAW;
    // The magic tells the program that the extended fields after priv are valid; it goes with
    // V4L2_CAP_EXT_PIX_FORMAT in device_caps.
    p->priv = V4L2_PIX_FMT_PRIV_MAGIC;
    sim_lie_pix(p);  /* what is reported only: the model keeps the real sizes */
}

}  // namespace v2

using namespace v2;

namespace {

const char k_driver[] = "zwcamsim";

// Format and frame-rate requests take the single-planar type alone; the crop requests use the
// wider crop_type instead.
bool capture_type(uint32_t type) { return type == V4L2_BUF_TYPE_VIDEO_CAPTURE; }

/* the names the kernel gives the formats */
const char *description(uint32_t code)
{
    static const struct {
        uint32_t code;
        const char *text;
    } names[] = {
        {V4L2_PIX_FMT_SGBRG8, "8-bit Bayer GBGB/RGRG"},
        {V4L2_PIX_FMT_SGRBG8, "8-bit Bayer GRGR/BGBG"},
        {V4L2_PIX_FMT_SBGGR8, "8-bit Bayer BGBG/GRGR"},
        {V4L2_PIX_FMT_SRGGB8, "8-bit Bayer RGRG/GBGB"},
        {V4L2_PIX_FMT_GREY, "8-bit Greyscale"},
        {V4L2_PIX_FMT_YUYV, "YUYV 4:2:2"},
        {V4L2_PIX_FMT_MJPEG, "Motion-JPEG"},
    };
    // A configured format that has no row here is still listed by act_enum_fmt, with a blank
    // description.
    for (const auto &n : names)
        if (n.code == code)
            return n.text;
    return "";
}

// The configured mode offers either read() or streaming, not both. With capture impossible the
// result is 0, and act_querycap then reports nothing but V4L2_CAP_DEVICE_CAPS.
uint32_t device_caps(void)
{
    uint32_t caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_EXT_PIX_FORMAT;
    if (!sim_can_capture())
        return 0;
    if (g_sim_cfg.mode == SIM_MODE_READ)
        caps |= V4L2_CAP_READWRITE;
    else
        caps |= V4L2_CAP_STREAMING;
    return caps;
}

/* the nominal frame rate: fps=, or the fastest the option allows for
 * fps=0, where frames come as fast as they are asked for */
unsigned nominal_fps(void) { return g_sim_cfg.fps ? g_sim_cfg.fps : 1000; }

// For requests whose record holds no input worth a journal entry, such as QUERYCAP, where the
// program only receives.
void log_none(const sim_call &) {}

long act_querycap(const sim_call &k)
{
    v4l2_capability *cap = arg_of<v4l2_capability>(k);
    memset(cap, 0, sizeof *cap);
    strcpy((char *)cap->driver, k_driver);
    snprintf((char *)cap->card, sizeof cap->card, "%s", g_sim_cfg.name);
    // Numbered from 1, so camera 0 is "usb-zwcamsim-1"; the number is what tells two cameras of
    // the same name apart.
    snprintf((char *)cap->bus_info, sizeof cap->bus_info, "usb-zwcamsim-%d", k.c->num + 1);
    cap->version = 0x00060100;
    cap->device_caps = device_caps();
    // There is one node for the device, so the capabilities of the whole are those of the node
    // plus the flag saying that device_caps is filled in.
    cap->capabilities = cap->device_caps | V4L2_CAP_DEVICE_CAPS;
    return 0;
}

void log_type_index(const sim_call &k)
{
    const v4l2_fmtdesc *f = arg_of<v4l2_fmtdesc>(k);
    sim_line_add(k.ln, "index=%u type=%u", f->index, f->type);
}

long act_enum_fmt(const sim_call &k)
{
    v4l2_fmtdesc *f = arg_of<v4l2_fmtdesc>(k);
    // The EINVAL past the last format is how a program finds the end of the list: with two
    // formats, indexes 0 and 1 answer and 2 fails.
    if (!capture_type(f->type) || f->index >= (uint32_t)g_sim_cfg.nformats)
        return -EINVAL;
    uint32_t code = g_sim_cfg.formats[f->index];
    unsigned palette = sim_format_palette(code, g_sim_cfg.layout);
    // The record is both question and answer, so the two input fields are saved before the memset
    // and put back after it.
    uint32_t index = f->index, type = f->type;
    memset(f, 0, sizeof *f);
    f->index = index;
    f->type = type;
    f->pixelformat = code;
    snprintf((char *)f->description, sizeof f->description, "%s", description(code));
    if (palette == SIM_PIX_MJPEG)
        f->flags = V4L2_FMT_FLAG_COMPRESSED;
    sim_line_add(k.ln, "pixelformat=%s", fourcc_str(code).s);
    return 0;
}

// Logs the answer rather than the question: the format actions call it after fill_pix, so the
// journal shows the values the program gets back, lies included.
void log_fmt_out(const sim_call &k)
{
    const v4l2_pix_format *p = &arg_of<v4l2_format>(k)->fmt.pix;
    sim_line_add(k.ln, "width=%u height=%u pixelformat=%s bytesperline=%u sizeimage=%u", p->width,
                 p->height, fourcc_str(p->pixelformat).s, p->bytesperline, p->sizeimage);
}

// Reads the first word of the record, which is the type in v4l2_format, v4l2_cropcap and v4l2_crop
// alike. A request whose record starts with anything else needs a log function of its own.
void log_type(const sim_call &k) { sim_line_add(k.ln, "type=%u", *arg_of<uint32_t>(k)); }

// Answers from the camera's current state; apart from the type, nothing the program put in the
// record matters.
long act_g_fmt(const sim_call &k)
{
    v4l2_format *f = arg_of<v4l2_format>(k);
    if (!capture_type(f->type))
        return -EINVAL;
    fill_pix(&f->fmt.pix, k.c->st.pixelformat, k.c->st.width, k.c->st.height);
    log_fmt_out(k);
    return 0;
}

void log_fmt_in(const sim_call &k)
{
    const v4l2_format *f = arg_of<v4l2_format>(k);
    sim_line_add(k.ln, "type=%u width=%u height=%u pixelformat=%s", f->type, f->fmt.pix.width,
                 f->fmt.pix.height, fourcc_str(f->fmt.pix.pixelformat).s);
}

// Compares as unsigned, so the limits must not be negative. With limits 16 and 1280, 0 gives 16,
// 5000 gives 1280 and 640 stays.
unsigned clamp(unsigned v, int lo, int hi)
{
    return v < (unsigned)lo ? (unsigned)lo : v > (unsigned)hi ? (unsigned)hi : v;
}

/* the format the camera would take for *f: an offered format (else the
 * first), the size within [min, max] */
void try_fmt(v4l2_format *f)
{
    v4l2_pix_format *p = &f->fmt.pix;
    uint32_t code = offered(p->pixelformat) ? p->pixelformat : g_sim_cfg.formats[0];
    // The clamped sizes are worked out before the call, hence before fill_pix clears the record
    // they are read from. A size out of range is adjusted, not refused, as V4L2 asks of TRY_FMT
    // and S_FMT.
    fill_pix(p, code, clamp(p->width, g_sim_cfg.minw, g_sim_cfg.maxw),
             clamp(p->height, g_sim_cfg.minh, g_sim_cfg.maxh));
}

// Shares try_fmt with act_s_fmt, so trying a format and setting it adjust the request alike, but
// leaves the camera's state untouched. The "->" in the journal parts what was asked from what was
// answered.
long act_try_fmt(const sim_call &k)
{
    v4l2_format *f = arg_of<v4l2_format>(k);
    if (!capture_type(f->type))
        return -EINVAL;
    try_fmt(f);
    sim_line_add(k.ln, "->");
    log_fmt_out(k);
    return 0;
}

/* No scaler: the format's size is the crop rectangle's, which keeps its
 * origin where it can and moves back inside the sensor where it must. */
void set_size(cam_state *c, unsigned w, unsigned h)
{
    c->st.width = w;
    c->st.height = h;
    // With maxw 1280, x0 800 and w 640 the right edge would be 1440, so x0 moves back to 640. w
    // must not exceed maxw, or the subtraction wraps round; the same holds for h and maxh.
    if (c->x0 + w > (unsigned)g_sim_cfg.maxw)
        c->x0 = (unsigned)g_sim_cfg.maxw - w;
    if (c->y0 + h > (unsigned)g_sim_cfg.maxh)
        c->y0 = (unsigned)g_sim_cfg.maxh - h;
}

long act_s_fmt(const sim_call &k)
{
    v4l2_format *f = arg_of<v4l2_format>(k);
    if (!capture_type(f->type))
        return -EINVAL;
    try_fmt(f);
    stream_state *st = &k.c->st;
    // Compared after try_fmt has adjusted the request, so one that comes out as the current format
    // succeeds even while buffers exist.
    bool same = f->fmt.pix.pixelformat == st->pixelformat && f->fmt.pix.width == st->width &&
                f->fmt.pix.height == st->height;
    if (st->count && !same)
        return -EBUSY;  /* buffers of the old size are there */
    st->pixelformat = f->fmt.pix.pixelformat;
    // The palette is derived from the pixel format and the sensor layout; the two must change
    // together, or frames would be rendered in another format than the one reported.
    st->palette = sim_format_palette(st->pixelformat, g_sim_cfg.layout);
    set_size(k.c, f->fmt.pix.width, f->fmt.pix.height);
    sim_line_add(k.ln, "->");
    log_fmt_out(k);
    return 0;
}

void log_parm(const sim_call &k) { sim_line_add(k.ln, "type=%u", arg_of<v4l2_streamparm>(k)->type); }

// Serves G_PARM and S_PARM both. The interval a program asks for is wiped with the rest of the
// record and the nominal one put in its place, so S_PARM succeeds and the program must read back
// what it got.
long act_parm(const sim_call &k)
{
    v4l2_streamparm *p = arg_of<v4l2_streamparm>(k);
    if (!capture_type(p->type))
        return -EINVAL;
    /* one frame interval: setting any gives it */
    uint32_t type = p->type;
    memset(p, 0, sizeof *p);
    p->type = type;
    p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
    // The interval is a fraction of a second: fps=30 gives 1/30, and fps=0 gives 1/1000 through
    // nominal_fps.
    p->parm.capture.timeperframe = {1, nominal_fps()};
    p->parm.capture.readbuffers = g_sim_cfg.mode == SIM_MODE_READ ? 2 : 0;
    sim_line_add(k.ln, "timeperframe=1/%u", nominal_fps());
    return 0;
}

void log_index(const sim_call &k) { sim_line_add(k.ln, "index=%u", *arg_of<uint32_t>(k)); }

long act_enuminput(const sim_call &k)
{
    v4l2_input *in = arg_of<v4l2_input>(k);
    if (in->index != 0)
        return -EINVAL;
    // Clearing the whole record also clears index, which loses nothing since the check above let
    // only 0 through.
    memset(in, 0, sizeof *in);
    strcpy((char *)in->name, "Camera");
    in->type = V4L2_INPUT_TYPE_CAMERA;
    return 0;
}

long act_g_input(const sim_call &k)
{
    *arg_of<int>(k) = 0;
    return 0;
}

void log_input(const sim_call &k) { sim_line_add(k.ln, "input=%d", *arg_of<int>(k)); }

long act_s_input(const sim_call &k) { return *arg_of<int>(k) == 0 ? 0 : -EINVAL; }

void log_framesize(const sim_call &k)
{
    const v4l2_frmsizeenum *f = arg_of<v4l2_frmsizeenum>(k);
    sim_line_add(k.ln, "index=%u pixelformat=%s", f->index, fourcc_str(f->pixel_format).s);
}

long act_enum_framesizes(const sim_call &k)
{
    v4l2_frmsizeenum *f = arg_of<v4l2_frmsizeenum>(k);
    // One stepwise answer at index 0 covers the whole range, so index 1 already ends the
    // enumeration. An unknown format is refused here, whereas try_fmt would replace it.
    if (f->index != 0 || !offered(f->pixel_format))
        return -EINVAL;
    uint32_t code = f->pixel_format;
    memset(f, 0, sizeof *f);
    f->pixel_format = code;
    f->type = V4L2_FRMSIZE_TYPE_STEPWISE;
    // Both steps are 1: any whole width and height between the limits can be asked for.
    f->stepwise = {(uint32_t)g_sim_cfg.minw, (uint32_t)g_sim_cfg.maxw, 1,
                   (uint32_t)g_sim_cfg.minh, (uint32_t)g_sim_cfg.maxh, 1};
    return 0;
}

void log_frameinterval(const sim_call &k)
{
    const v4l2_frmivalenum *f = arg_of<v4l2_frmivalenum>(k);
    sim_line_add(k.ln, "index=%u pixelformat=%s width=%u height=%u", f->index,
                 fourcc_str(f->pixel_format).s, f->width, f->height);
}

long act_enum_frameintervals(const sim_call &k)
{
    v4l2_frmivalenum *f = arg_of<v4l2_frmivalenum>(k);
    // A size outside the limits is refused, not clamped as in try_fmt: the program asks about
    // exactly this size, and an answer for another would mislead it.
    if (f->index != 0 || !offered(f->pixel_format) || f->width < (uint32_t)g_sim_cfg.minw ||
        f->width > (uint32_t)g_sim_cfg.maxw || f->height < (uint32_t)g_sim_cfg.minh ||
        f->height > (uint32_t)g_sim_cfg.maxh)
        return -EINVAL;
    // Only the reserved words are cleared; index, format and size stay as the program gave them,
    // since they say what the interval belongs to.
    memset(f->reserved, 0, sizeof f->reserved);
    f->type = V4L2_FRMIVAL_TYPE_DISCRETE;
    f->discrete = {1, nominal_fps()};
    sim_line_add(k.ln, "interval=1/%u", nominal_fps());
    return 0;
}

/* ---- crop: the sensor area read out ---- */

/* The crop and selection requests take the multi-planar capture type as the
 * single-planar one, as the V4L2 core has done since programs came to use
 * either. */
bool crop_type(uint32_t type)
{
    return type == V4L2_BUF_TYPE_VIDEO_CAPTURE || type == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
}

// The crop's size is not stored apart: it is the format's width and height, so S_FMT and the crop
// requests cannot come to disagree about it.
v4l2_rect crop_of(const cam_state *c)
{
    return {(int32_t)c->x0, (int32_t)c->y0, c->st.width, c->st.height};
}

v4l2_rect sensor_rect(void) { return {0, 0, (uint32_t)g_sim_cfg.maxw, (uint32_t)g_sim_cfg.maxh}; }

void log_selection(const sim_call &k)
{
    const v4l2_selection *s = arg_of<v4l2_selection>(k);
    sim_line_add(k.ln, "type=%u target=0x%x", s->type, s->target);
}

void log_rect(const sim_call &k, const v4l2_rect &r)
{
    sim_line_add(k.ln, "left=%d top=%d width=%u height=%u", r.left, r.top, r.width, r.height);
}

long act_g_selection(const sim_call &k)
{
    v4l2_selection *s = arg_of<v4l2_selection>(k);
    if (!crop_type(s->type))
        return -EINVAL;
    s->flags = 0;
    memset(s->reserved, 0, sizeof s->reserved);
    // The current crop comes from the camera's state; default and bounds are both the full sensor,
    // whatever is set.
    switch (s->target) {
    case V4L2_SEL_TGT_CROP: s->r = crop_of(k.c); break;
    case V4L2_SEL_TGT_CROP_DEFAULT:
    case V4L2_SEL_TGT_CROP_BOUNDS: s->r = sensor_rect(); break;
    default: return -EINVAL;  /* no composing */
    }
    log_rect(k, s->r);
    return 0;
}

/* the rectangle the sensor can read out nearest to r */
v4l2_rect fit_crop(v4l2_rect r)
{
    // The size is settled first because the room left for the origin depends on it. With maxw 1280
    // and width 640 the largest left is 640, so 900 becomes 640 and -10 becomes 0.
    r.width = clamp(r.width, g_sim_cfg.minw, g_sim_cfg.maxw);
    r.height = clamp(r.height, g_sim_cfg.minh, g_sim_cfg.maxh);
    int32_t maxl = g_sim_cfg.maxw - (int32_t)r.width, maxt = g_sim_cfg.maxh - (int32_t)r.height;
    r.left = r.left < 0 ? 0 : r.left > maxl ? maxl : r.left;
    r.top = r.top < 0 ? 0 : r.top > maxt ? maxt : r.top;
    return r;
}

long set_crop(cam_state *c, v4l2_rect *r)
{
    *r = fit_crop(*r);
    // While buffers exist the rectangle may still move, only not change size, so a program can pan
    // during streaming.
    if (c->st.count && (r->width != c->st.width || r->height != c->st.height))
        return -EBUSY;  /* the size of the buffers there */
    c->x0 = (unsigned)r->left;
    c->y0 = (unsigned)r->top;
    // fit_crop has already left room for this size at the new origin, so set_size stores the size
    // and leaves the origin as it is.
    set_size(c, r->width, r->height);
    return 0;
}

// Of the targets only the crop itself can be set; default and bounds are read-only. set_crop works
// on the program's record, so s->r ends up holding the rectangle really taken.
long act_s_selection(const sim_call &k)
{
    v4l2_selection *s = arg_of<v4l2_selection>(k);
    if (!crop_type(s->type) || s->target != V4L2_SEL_TGT_CROP)
        return -EINVAL;
    memset(s->reserved, 0, sizeof s->reserved);
    long r = set_crop(k.c, &s->r);
    if (r == 0)
        log_rect(k, s->r);
    return r;
}

long act_cropcap(const sim_call &k)
{
    v4l2_cropcap *cc = arg_of<v4l2_cropcap>(k);
    if (!crop_type(cc->type))
        return -EINVAL;
    cc->bounds = cc->defrect = sensor_rect();
    // An aspect of 1/1 means square pixels.
    cc->pixelaspect = {1, 1};
    return 0;
}

long act_g_crop(const sim_call &k)
{
    v4l2_crop *cr = arg_of<v4l2_crop>(k);
    if (!crop_type(cr->type))
        return -EINVAL;
    cr->c = crop_of(k.c);
    log_rect(k, cr->c);
    return 0;
}

void log_crop(const sim_call &k)
{
    const v4l2_crop *cr = arg_of<v4l2_crop>(k);
    sim_line_add(k.ln, "type=%u", cr->type);
    log_rect(k, cr->c);
}

long act_s_crop(const sim_call &k)
{
    v4l2_crop *cr = arg_of<v4l2_crop>(k);
    if (!crop_type(cr->type))
        return -EINVAL;
    v4l2_rect r = cr->c;  /* S_CROP writes nothing back */
    // Same rules as S_SELECTION, worked on a copy; a program learns how its rectangle was adjusted
    // by asking G_CROP.
    return set_crop(k.c, &r);
}

/* ---- priorities ---- */

/* the highest priority of the device's open files */
long act_g_priority(const sim_call &k)
{
    *arg_of<uint32_t>(k) = (uint32_t)sim_file_max_prio(k.c->num);
    sim_line_add(k.ln, "priority=%u", *arg_of<uint32_t>(k));
    return 0;
}

void log_priority(const sim_call &k) { sim_line_add(k.ln, "priority=%u", *arg_of<uint32_t>(k)); }

long act_s_priority(const sim_call &k)
{
    uint32_t p = *arg_of<uint32_t>(k);
    sim_file *f = sim_file_get(k.file);
    // Unset is turned into the default before the range check, which would otherwise refuse it for
    // lying below background.
    if (p == (uint32_t)V4L2_PRIORITY_UNSET)
        p = (uint32_t)V4L2_PRIORITY_DEFAULT;
    if (!f || p < V4L2_PRIORITY_BACKGROUND || p > V4L2_PRIORITY_RECORD)
        return -EINVAL;
    // The new priority belongs to the open file, not the camera; act_g_priority and the PRIO check
    // work from the highest one among the files. This request carries PRIO itself, so a file at
    // background cannot raise itself while another holds record: it gets EBUSY.
    f->prio = (int)p;
    return 0;
}

/* ---- the private requests ---- */

void log_private(const sim_call &k);
// Declared ahead because k_table names both, while their bodies need the request number kept below
// the table.
long act_private(const sim_call &k);

/* what the kernel's V4L2 core checks before a request reaches a driver */
enum {
    PRIO = 1,   /* refused with EBUSY for a file below the highest priority */
    QUEUE = 2,  /* refused with EBUSY for a file that does not own the buffers */
};

// Joins the code a program passes to the number the simulator uses for the request. act_request
// and log_request call both pointers without a test, so a row must fill in each; log_none stands
// in where there is nothing to log.
struct entry {
    uint32_t code;
    int req;
    void (*log)(const sim_call &k);
    long (*act)(const sim_call &k);
    // PRIO and QUEUE or'ed together, or 0 when any open file may make the request.
    int checks;
};

// Searched from the top by code and by req, and the first match wins, so each may stand in one row
// only. A new request that changes the camera for other files needs PRIO here, since its action
// does not check priorities itself.
const entry k_table[] = {
    {VIDIOC_QUERYCAP, SIM_REQ_V2_QUERYCAP, log_none, act_querycap, 0},
    {VIDIOC_ENUM_FMT, SIM_REQ_V2_ENUM_FMT, log_type_index, act_enum_fmt, 0},
    {VIDIOC_G_FMT, SIM_REQ_V2_G_FMT, log_type, act_g_fmt, 0},
    {VIDIOC_S_FMT, SIM_REQ_V2_S_FMT, log_fmt_in, act_s_fmt, PRIO},
    {VIDIOC_TRY_FMT, SIM_REQ_V2_TRY_FMT, log_fmt_in, act_try_fmt, 0},
    {VIDIOC_REQBUFS, SIM_REQ_V2_REQBUFS, log_reqbufs, act_reqbufs, PRIO},
    {VIDIOC_QUERYBUF, SIM_REQ_V2_QUERYBUF, log_querybuf, act_querybuf, 0},
    {VIDIOC_QBUF, SIM_REQ_V2_QBUF, log_qbuf, act_qbuf, QUEUE},
    {VIDIOC_DQBUF, SIM_REQ_V2_DQBUF, log_dqbuf, act_dqbuf, QUEUE},
    {VIDIOC_EXPBUF, SIM_REQ_V2_EXPBUF, log_expbuf, act_expbuf, QUEUE},
    {VIDIOC_STREAMON, SIM_REQ_V2_STREAMON, log_streamon, act_streamon, PRIO | QUEUE},
    {VIDIOC_STREAMOFF, SIM_REQ_V2_STREAMOFF, log_streamoff, act_streamoff, PRIO | QUEUE},
    {VIDIOC_CREATE_BUFS, SIM_REQ_V2_CREATE_BUFS, log_create_bufs, act_create_bufs, PRIO},
    {VIDIOC_PREPARE_BUF, SIM_REQ_V2_PREPARE_BUF, log_prepare_buf, act_prepare_buf, QUEUE},
    {VIDIOC_G_PARM, SIM_REQ_V2_G_PARM, log_parm, act_parm, 0},
    {VIDIOC_S_PARM, SIM_REQ_V2_S_PARM, log_parm, act_parm, PRIO},
    {VIDIOC_ENUMINPUT, SIM_REQ_V2_ENUMINPUT, log_index, act_enuminput, 0},
    {VIDIOC_G_INPUT, SIM_REQ_V2_G_INPUT, log_none, act_g_input, 0},
    {VIDIOC_S_INPUT, SIM_REQ_V2_S_INPUT, log_input, act_s_input, PRIO},
    {VIDIOC_ENUM_FRAMESIZES, SIM_REQ_V2_ENUM_FRAMESIZES, log_framesize, act_enum_framesizes, 0},
    {VIDIOC_ENUM_FRAMEINTERVALS, SIM_REQ_V2_ENUM_FRAMEINTERVALS, log_frameinterval,
     act_enum_frameintervals, 0},
    {VIDIOC_G_SELECTION, SIM_REQ_V2_G_SELECTION, log_selection, act_g_selection, 0},
    {VIDIOC_S_SELECTION, SIM_REQ_V2_S_SELECTION, log_selection, act_s_selection, PRIO},
    {VIDIOC_CROPCAP, SIM_REQ_V2_CROPCAP, log_type, act_cropcap, 0},
    {VIDIOC_G_CROP, SIM_REQ_V2_G_CROP, log_type, act_g_crop, 0},
    {VIDIOC_S_CROP, SIM_REQ_V2_S_CROP, log_crop, act_s_crop, PRIO},
    {VIDIOC_G_PRIORITY, SIM_REQ_V2_G_PRIORITY, log_none, act_g_priority, 0},
    {VIDIOC_S_PRIORITY, SIM_REQ_V2_S_PRIORITY, log_priority, act_s_priority, PRIO},
    {VIDIOC_QUERYCTRL, SIM_REQ_V2_QUERYCTRL, log_queryctrl, act_queryctrl, 0},
    {VIDIOC_QUERY_EXT_CTRL, SIM_REQ_V2_QUERY_EXT_CTRL, log_query_ext_ctrl, act_query_ext_ctrl, 0},
    {VIDIOC_QUERYMENU, SIM_REQ_V2_QUERYMENU, log_querymenu, act_querymenu, 0},
    {VIDIOC_G_CTRL, SIM_REQ_V2_G_CTRL, log_g_ctrl, act_g_ctrl, 0},
    {VIDIOC_S_CTRL, SIM_REQ_V2_S_CTRL, log_s_ctrl, act_s_ctrl, PRIO},
    {VIDIOC_G_EXT_CTRLS, SIM_REQ_V2_G_EXT_CTRLS, log_g_ext_ctrls, act_g_ext_ctrls, 0},
    {VIDIOC_S_EXT_CTRLS, SIM_REQ_V2_S_EXT_CTRLS, log_s_ext_ctrls, act_s_ext_ctrls, PRIO},
    {VIDIOC_TRY_EXT_CTRLS, SIM_REQ_V2_TRY_EXT_CTRLS, log_try_ext_ctrls, act_try_ext_ctrls, 0},
    {VIDIOC_SUBSCRIBE_EVENT, SIM_REQ_V2_SUBSCRIBE_EVENT, log_subscribe_event,
     act_subscribe_event, 0},
    {VIDIOC_UNSUBSCRIBE_EVENT, SIM_REQ_V2_UNSUBSCRIBE_EVENT, log_unsubscribe_event,
     act_unsubscribe_event, 0},
    {VIDIOC_DQEVENT, SIM_REQ_V2_DQEVENT, log_dqevent, act_dqevent, 0},
    {zw_ioctl_SetResolution, SIM_REQ_SETRESOLUTION, log_private, act_private, 0},
    {zw_ioctl_SetSnapSpeed, SIM_REQ_SETSNAPSPEED, log_private, act_private, 0},
    {zw_ioctl_SetSnapMode, SIM_REQ_SETSNAPMODE, log_private, act_private, 0},
    {zw_ioctl_SetTriggerPolarity, SIM_REQ_SETTRIGGERPOLARITY, log_private, act_private, 0},
    {zw_ioctl_SetStrobePolarity, SIM_REQ_SETSTROBEPOLARITY, log_private, act_private, 0},
    {zw_ioctl_AGCControl, SIM_REQ_AGCCONTROL, log_private, act_private, 0},
    {zw_ioctl_ADCControl, SIM_REQ_ADCCONTROL, log_private, act_private, 0},
    {zw_ioctl_AECControl, SIM_REQ_AECCONTROL, log_private, act_private, 0},
    {zw_ioctl_SetHBlanking, SIM_REQ_SETHBLANKING, log_private, act_private, 0},
    {zw_ioctl_SetVBlanking, SIM_REQ_SETVBLANKING, log_private, act_private, 0},
    {zw_ioctl_SoftTriggerSnap, SIM_REQ_SOFTTRIGGERSNAP, log_private, act_private, 0},
    {zw_ioctl_GetCamInfo, SIM_REQ_GETCAMINFO, log_private, act_private, 0},
};

/* the request being handled: its log and action look up the entry once */
const entry *entry_of_req(int req)
{
    // The callers use the result without a null test, so req must be a number that request_of has
    // returned.
    for (const entry &e : k_table)
        if (e.req == req)
            return &e;
    return nullptr;
}

// Gives -1 both for a code with no row and for a private request with private=0, so a program
// cannot tell a switched-off request from one that does not exist.
int request_of(uint32_t code)
{
    for (const entry &e : k_table)
        if (e.code == code)
            return sim_private_request(e.req) && !g_sim_cfg.priv ? -1 : e.req;
    return -1;
}

/* the family's requests go to the model as on the V4L1 face; the request
 * itself comes through sim_call, the journal name from the table */
int g_private_req;

// The handlers' signature has no room for the request number, and one pair serves all the private
// rows, so the number travels in g_private_req. It is a single global: no other request may come
// between its setting and this call.
void log_private(const sim_call &k) { sim_private_log(g_private_req, k); }
long act_private(const sim_call &k) { return sim_private_act(g_private_req, k); }

void log_request(int req, const sim_call &k)
{
    // Set here as well as in act_request, so that neither depends on the other having run first.
    g_private_req = req;
    entry_of_req(req)->log(k);
}

long act_request(int req, const sim_call &k)
{
    const entry *e = entry_of_req(req);
    // Equal priority passes; only a file below the highest is held back. With files at 2 and 3,
    // the one at 2 gets EBUSY for S_FMT. A file that is no longer known skips this check.
    if ((e->checks & PRIO) && sim_file_get(k.file) &&
        sim_file_get(k.file)->prio < sim_file_max_prio(k.c->num))
        return -EBUSY;
    // An owner of 0 means that nobody holds the buffers, and then any file passes.
    if ((e->checks & QUEUE) && k.c->st.owner && k.c->st.owner != k.file)
        return -EBUSY;
    /* control events for what the request changed, where a file listens */
    bool heard = sim_file_any_subs(k.c->num);
    // Filled only if heard is set, and read only under the same flag. heard must not be asked for
    // again after the action: SUBSCRIBE_EVENT may add the first listener, and notify_ctrls would
    // then compare against values never stored.
    int64_t before[k_max_ctls];
    if (heard)
        snapshot_ctrls(k.c, before);
    g_private_req = req;
    long r = e->act(k);
    // Runs whatever r is, so a request that changed some controls before failing still has those
    // changes announced; controls that kept their value raise no event.
    if (heard)
        notify_ctrls(k.c, before, k.file);
    return r;
}

// Frees the extra memory tied to the call. The pointer is cleared so that a second call does no
// harm, and a request that had none passes null, which free accepts.
void done(sim_call *k)
{
    free(k->more);
    k->more = nullptr;
}

// The functions are matched to the members of sim_face by position, so a change of order there
// must be repeated here. Every request passes through the two extended-control hooks, which is why
// they are given the request number.
const sim_face k_face = {request_of, fetch_ext_ctrls, log_request, act_request,
                         nullptr, store_ext_ctrls, done};

}  // namespace

long sim_v4l2_ioctl(int cam, unsigned epoch, unsigned file, int fd, uint32_t request, void *arg)
{
    return sim_dev_ioctl(cam, epoch, file, fd, request, arg, &k_face);
}
