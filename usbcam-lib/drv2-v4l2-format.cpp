// V4L2 driver: pixel formats, the window and the frame size. A format id of
// the capture core maps to the device formats that carry it; the raw grey id
// is the camera's raw sensor data, so a Bayer format (whose colour filter the
// camera names) comes before plain grey. The window becomes the format's size
// plus a crop rectangle at its offset; a size or offset the device adjusts is
// refused with what it gives instead, never delivered as a different frame.
#include "drv2-v4l2.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

namespace {

struct fourcc_map {
    unsigned int fmtid;
    uint32_t fourcc;
    const char *filter; // colour filter, "" for none
    // bits of a pixel in a line as bytesperline counts them (a planar
    // format's first plane's); 0: compressed
    unsigned int line_bits;
};

// in order of preference for each format id
constexpr fourcc_map k_formats[] = {
    {NG_VFMT_GRAY8, V4L2_PIX_FMT_SBGGR8, "bggr", 8},
    {NG_VFMT_GRAY8, V4L2_PIX_FMT_SGBRG8, "gbrg", 8},
    {NG_VFMT_GRAY8, V4L2_PIX_FMT_SGRBG8, "grbg", 8},
    {NG_VFMT_GRAY8, V4L2_PIX_FMT_SRGGB8, "rggb", 8},
    {NG_VFMT_GRAY8, V4L2_PIX_FMT_GREY, "", 8},
    {NG_VFMT_YUYV, V4L2_PIX_FMT_YUYV, "", 16},
    {NG_VFMT_UYVY, V4L2_PIX_FMT_UYVY, "", 16},
    {NG_VFMT_MJPEG, V4L2_PIX_FMT_MJPEG, "", 0},
    {NG_VFMT_JPEG, V4L2_PIX_FMT_JPEG, "", 0},
    {NG_VFMT_BGR24, V4L2_PIX_FMT_BGR24, "", 24},
    {NG_VFMT_RGB24, V4L2_PIX_FMT_RGB24, "", 24},
    {NG_VFMT_BGR32, V4L2_PIX_FMT_BGR32, "", 32},
    {NG_VFMT_RGB32, V4L2_PIX_FMT_RGB32, "", 32},
    {NG_VFMT_RGB16LE, V4L2_PIX_FMT_RGB565, "", 16},
    {NG_VFMT_RGB15LE, V4L2_PIX_FMT_RGB555, "", 16},
    {NG_VFMT_YUV422P, V4L2_PIX_FMT_YUV422P, "", 8},
    {NG_VFMT_YUV420P, V4L2_PIX_FMT_YUV420, "", 8},
};

bool offers(const v4l2_handle *h, uint32_t fourcc)
{
    for (int i = 0; i < h->noffered; i++)
        if (h->offered[i] == fourcc)
            return true;
    return false;
}

// the device format for a format id, 0 when the device offers none
const fourcc_map *choose(const v4l2_handle *h, unsigned int fmtid)
{
    for (const fourcc_map &m : k_formats)
        if (m.fmtid == fmtid && offers(h, m.fourcc))
            return &m;
    return NULL;
}

const fourcc_map *map_of(uint32_t fourcc)
{
    for (const fourcc_map &m : k_formats)
        if (m.fourcc == fourcc)
            return &m;
    return NULL;
}

// "GREY", "BA81": a fourcc as text
void fourcc_text(uint32_t fourcc, char out[5])
{
    for (int i = 0; i < 4; i++) {
        char c = (char)((fourcc >> (8 * i)) & 0xff);
        out[i] = c >= ' ' && c <= '~' ? c : '?';
    }
    out[4] = '\0';
}

// "GREY BA81 YUYV": what the device offers, for texts
void offered_text(const v4l2_handle *h, char *out, size_t size)
{
    size_t used = 0;
    out[0] = '\0';
    for (int i = 0; i < h->noffered && used + 6 < size; i++) {
        char f[5];
        fourcc_text(h->offered[i], f);
        used += (size_t)snprintf(out + used, size - used, "%s%s", i ? " " : "", f);
    }
}

// The device format the camera API would use for raw frames when none is
// set yet: the size range is asked of it.
uint32_t probe_format(const v4l2_handle *h)
{
    if (h->pixfmt != 0)
        return h->pixfmt;
    const fourcc_map *m = choose(h, NG_VFMT_GRAY8);
    if (m != NULL)
        return m->fourcc;
    return h->noffered > 0 ? h->offered[0] : 0;
}

// Crop the sensor to the window at its offset, where the device crops. A
// device without cropping takes only windows at 0,0.
int apply_crop(v4l2_handle *h, unsigned int width, unsigned int height)
{
    struct v4l2_selection sel;
    memset(&sel, 0, sizeof(sel));
    sel.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    sel.target = V4L2_SEL_TGT_CROP;
    sel.r.left = h->win_x;
    sel.r.top = h->win_y;
    sel.r.width = width;
    sel.r.height = height;
    if (v4l2_xioctl(h, VIDIOC_S_SELECTION, &sel) != 0) {
        if (errno != ENOTTY && errno != EINVAL && errno != ENODATA)
            return -1;
        if (h->win_x == 0 && h->win_y == 0)
            return 0;
        v4l2_set_why(h, "the camera cannot crop: windows start at 0,0");
        errno = EINVAL;
        return -1;
    }
    if (sel.r.left != h->win_x || sel.r.top != h->win_y || sel.r.width != width ||
        sel.r.height != height) {
        v4l2_set_why(h, "the camera crops %ux%u at %d,%d, not %ux%u at %d,%d", sel.r.width,
                     sel.r.height, sel.r.left, sel.r.top, width, height, h->win_x, h->win_y);
        errno = ERANGE;
        return -1;
    }
    return 0;
}

// The bytes a frame of the format set takes, from the line length and image
// size the device reported: 0, or -1 with the reason when they cannot be
// used. An uncompressed frame is its lines (padded as the device pads them; a
// line length of 0 means none) and every one must fit in the image the device
// promises; a compressed frame is as long as the device says its images are.
// The result and the line length fit an int, as a frame record gives them.
int frame_bytes(v4l2_handle *h, const fourcc_map *m, ng_video_fmt *fmt,
                const struct v4l2_pix_format *pix, uint32_t *bytes)
{
    char name[5];
    fourcc_text(m->fourcc, name);
    if (m->line_bits == 0) {
        fmt->bytesperline = 0; // compressed data has no lines
        if (pix->sizeimage == 0 || pix->sizeimage > INT_MAX) {
            v4l2_set_why(h, "the camera gives %s images of %u bytes", name, pix->sizeimage);
            errno = ERANGE;
            return -1;
        }
        *bytes = pix->sizeimage;
        return 0;
    }
    uint64_t line = (uint64_t)fmt->width * m->line_bits / 8;
    uint64_t bpl = pix->bytesperline != 0 ? pix->bytesperline : line;
    if (bpl < line) {
        v4l2_set_why(h, "the camera gives a line length of %u, shorter than %u pixels of %s",
                     pix->bytesperline, fmt->width, name);
        errno = ERANGE;
        return -1;
    }
    // a planar format's other planes follow the first, as its depth says
    uint64_t image = bpl * fmt->height * ng_vfmt_to_depth[fmt->fmtid] / m->line_bits;
    if (bpl > INT_MAX || image > INT_MAX) {
        v4l2_set_why(h, "the camera's %u lines of %llu bytes make too large a frame",
                     fmt->height, (unsigned long long)bpl);
        errno = ERANGE;
        return -1;
    }
    if (pix->sizeimage != 0 && pix->sizeimage < image) {
        v4l2_set_why(h, "the camera's images of %u bytes cannot hold %u lines of %llu bytes",
                     pix->sizeimage, fmt->height, (unsigned long long)bpl);
        errno = ERANGE;
        return -1;
    }
    fmt->bytesperline = (unsigned int)bpl;
    *bytes = (uint32_t)image;
    return 0;
}

} // namespace

extern "C" {

void v4l2_list_formats(v4l2_handle *h)
{
    h->noffered = 0;
    for (uint32_t i = 0; h->noffered < V4L2_FORMATS_MAX; i++) {
        struct v4l2_fmtdesc d;
        memset(&d, 0, sizeof(d));
        d.index = i;
        d.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (v4l2_xioctl(h, VIDIOC_ENUM_FMT, &d) != 0)
            break;
        h->offered[h->noffered++] = d.pixelformat;
    }
}

int v4l2_set_window(void *handle, int x, int y, int width, int height)
{
    (void)width;
    (void)height;
    v4l2_handle *h = static_cast<v4l2_handle *>(handle);
    if (x < 0 || y < 0) {
        v4l2_set_why(h, "a window starts at 0,0 or after");
        errno = EINVAL;
        return -1;
    }
    h->win_x = x;
    h->win_y = y;
    return 0;
}

int v4l2_setformat(void *handle, struct ng_video_fmt *fmt)
{
    v4l2_handle *h = static_cast<v4l2_handle *>(handle);
    h->why[0] = '\0';
    if (h->streaming) {
        errno = EBUSY;
        return -1;
    }
    const fourcc_map *m = fmt->fmtid < NG_VFMT_COUNT ? choose(h, fmt->fmtid) : NULL;
    if (m == NULL) {
        char list[V4L2_FORMATS_MAX * 5 + 1];
        offered_text(h, list, sizeof(list));
        v4l2_set_why(h, "the camera offers %s", list[0] ? list : "no format");
        errno = EINVAL;
        return -1;
    }
    v4l2_free_ring(h); // buffers of the old size cannot hold the new one

    struct v4l2_format f;
    memset(&f, 0, sizeof(f));
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.width = fmt->width;
    f.fmt.pix.height = fmt->height;
    f.fmt.pix.pixelformat = m->fourcc;
    f.fmt.pix.field = V4L2_FIELD_NONE;
    if (v4l2_xioctl(h, VIDIOC_S_FMT, &f) != 0)
        return -1;
    // the device holds the new format now: until it is taken, none is known
    h->pixfmt = 0;
    if (f.fmt.pix.pixelformat != m->fourcc || f.fmt.pix.width != fmt->width ||
        f.fmt.pix.height != fmt->height) {
        char want[5], got[5];
        fourcc_text(m->fourcc, want);
        fourcc_text(f.fmt.pix.pixelformat, got);
        v4l2_set_why(h, "the camera gives %ux%u %s, not %ux%u %s", f.fmt.pix.width,
                     f.fmt.pix.height, got, fmt->width, fmt->height, want);
        errno = ERANGE;
        return -1;
    }
    if (apply_crop(h, fmt->width, fmt->height) != 0)
        return -1;
    uint32_t bytes;
    if (frame_bytes(h, m, fmt, &f.fmt.pix, &bytes) != 0)
        return -1;
    h->fmt = *fmt;
    h->pixfmt = m->fourcc;
    h->sizeimage = bytes;
    return 0;
}

int v4l2_min_size(void *handle, int *width, int *height)
{
    v4l2_handle *h = static_cast<v4l2_handle *>(handle);
    uint32_t fourcc = probe_format(h);
    if (fourcc == 0)
        return -1;
    long min_w = -1, min_h = -1;
    for (uint32_t i = 0; i < 256; i++) {
        struct v4l2_frmsizeenum s;
        memset(&s, 0, sizeof(s));
        s.index = i;
        s.pixel_format = fourcc;
        if (v4l2_xioctl(h, VIDIOC_ENUM_FRAMESIZES, &s) != 0)
            break;
        if (s.type != V4L2_FRMSIZE_TYPE_DISCRETE) {
            min_w = s.stepwise.min_width;
            min_h = s.stepwise.min_height;
            break;
        }
        if (min_w < 0 || (long)s.discrete.width < min_w)
            min_w = s.discrete.width;
        if (min_h < 0 || (long)s.discrete.height < min_h)
            min_h = s.discrete.height;
    }
    if (min_w < 0 || min_h < 0)
        return -1;
    *width = (int)min_w;
    *height = (int)min_h;
    return 0;
}

static unsigned int lcm(unsigned int a, unsigned int b)
{
    unsigned int x = a, y = b;
    while (y != 0) {
        unsigned int t = x % y;
        x = y;
        y = t;
    }
    return x == 0 ? 0 : a / x * b;
}

int v4l2_caps(void *handle, struct kq_caps *caps)
{
    v4l2_handle *h = static_cast<v4l2_handle *>(handle);
    caps->interface = KQ_IFACE_V4L2;
    memcpy(caps->name, h->card, sizeof(caps->name) - 1);
    memcpy(caps->bus, h->bus, sizeof(caps->bus) - 1);
    for (int i = 0; i < h->noffered && caps->nformats < 16; i++) {
        const fourcc_map *m = map_of(h->offered[i]);
        bool listed = m == NULL;
        for (uint32_t k = 0; k < caps->nformats && !listed; k++)
            listed = caps->formats[k] == (int32_t)m->fmtid;
        if (!listed)
            caps->formats[caps->nformats++] = (int32_t)m->fmtid;
    }
    const char *filter = "?";
    v4l2_colour_filter(h, &filter);
    snprintf(caps->colour_filter, sizeof(caps->colour_filter), "%s", filter);
    // the sizes of the raw format: a range with its steps, or the sizes listed
    uint32_t fourcc = probe_format(h);
    long min_w = -1, min_h = -1, max_w = -1, max_h = -1;
    unsigned int step_w = 0, step_h = 0;
    for (uint32_t i = 0; fourcc != 0 && i < 256; i++) {
        struct v4l2_frmsizeenum f;
        memset(&f, 0, sizeof(f));
        f.index = i;
        f.pixel_format = fourcc;
        if (v4l2_xioctl(h, VIDIOC_ENUM_FRAMESIZES, &f) != 0)
            break;
        if (f.type != V4L2_FRMSIZE_TYPE_DISCRETE) {
            min_w = f.stepwise.min_width;
            min_h = f.stepwise.min_height;
            max_w = f.stepwise.max_width;
            max_h = f.stepwise.max_height;
            step_w = f.stepwise.step_width ? f.stepwise.step_width : 1;
            step_h = f.stepwise.step_height ? f.stepwise.step_height : 1;
            break;
        }
        min_w = min_w < 0 || (long)f.discrete.width < min_w ? f.discrete.width : min_w;
        min_h = min_h < 0 || (long)f.discrete.height < min_h ? f.discrete.height : min_h;
        max_w = (long)f.discrete.width > max_w ? f.discrete.width : max_w;
        max_h = (long)f.discrete.height > max_h ? f.discrete.height : max_h;
    }
    caps->min_width = (int32_t)min_w;
    caps->min_height = (int32_t)min_h;
    caps->max_width = (int32_t)max_w;
    caps->max_height = (int32_t)max_h;
    // the camera API's windows are multiples of 4 wide and 2 high
    caps->step_width = step_w ? (int32_t)lcm(step_w, 4) : 0;
    caps->step_height = step_h ? (int32_t)lcm(step_h, 2) : 0;
    return 0;
}

int v4l2_colour_filter(void *handle, const char **name)
{
    const v4l2_handle *h = static_cast<const v4l2_handle *>(handle);
    const fourcc_map *m = map_of(probe_format(h));
    if (m == NULL) {
        errno = ENODATA;
        return -1;
    }
    *name = m->filter;
    return 0;
}

} // extern "C"
