// V4L1 driver: frame-buffer check, overlay window and switch, tuner.
#include "drv1-v4l.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Addresses in the same 4 KiB page count as the same frame buffer: the screen
// base a caller sees may carry an offset inside the page.
constexpr uintptr_t PAGE_MASK_4K = ~static_cast<uintptr_t>(0xFFF);

v4l_handle *handle_of(void *handle)
{
    return static_cast<v4l_handle *>(handle);
}

void capture_switch(v4l_handle *h, int on)
{
    xioctl(h, VIDIOCCAPTURE, &on);
    h->ov_on = on;
}

// Each check prints its own warning and marks the handle; all of them run.
void check_screen_size(v4l_handle *h, const ng_video_fmt *fmt)
{
    const video_buffer &fb = h->fbuf;
    if ((fmt->bytesperline != 0 && fmt->bytesperline != static_cast<unsigned int>(fb.bytesperline)) ||
        static_cast<unsigned int>(fb.width) != fmt->width ||
        static_cast<unsigned int>(fb.height) != fmt->height) {
        fprintf(stderr, "WARNING: v4l and x11 disagree about the screen size\n"
                        "WARNING: Is v4l-conf installed correctly?\n");
        h->ov_error = 1;
    }
}

void check_depth(v4l_handle *h, const ng_video_fmt *fmt)
{
    const unsigned int screen = ng_vfmt_to_depth[fmt->fmtid];
    // unsigned sum: the device's depth may be anything, only the low byte counts
    const unsigned int fb = (static_cast<unsigned int>(h->fbuf.depth) + 7u) & 0xF8;
    if (screen != fb) {
        fprintf(stderr, "WARNING: v4l and x11 disagree about the color depth\n"
                        "WARNING: fbuf.depth=%d, x11 depth=%d\n"
                        "WARNING: Is v4l-conf installed correctly?\n",
                h->fbuf.depth, static_cast<int>(screen));
        h->ov_error = 1;
    }
}

void check_base(v4l_handle *h, void *base)
{
    if (base == NULL)
        return;
    const uintptr_t fb = reinterpret_cast<uintptr_t>(h->fbuf.base);
    if ((fb & PAGE_MASK_4K) != (reinterpret_cast<uintptr_t>(base) & PAGE_MASK_4K)) {
        fprintf(stderr, "WARNING: v4l and dga disagree about the framebuffer base\n"
                        "WARNING: fbuf.base=%p, dga=%p\n"
                        "WARNING: Is v4l-conf installed correctly?\n",
                h->fbuf.base, base);
        h->ov_error = 1;
    }
}

// An oversized side is cut to the device maximum and the window moved so
// that the cut is shared equally by both edges.
void centre_side(uint32_t *size, uint32_t *pos, int max)
{
    const uint32_t limit = static_cast<uint32_t>(max);
    if (*size > limit) {
        *pos += (*size - limit) / 2;
        *size = limit;
    }
}

void fit_aspect(video_window *win)
{
    int w = static_cast<int>(win->width), hgt = static_cast<int>(win->height);
    int x = static_cast<int>(win->x), y = static_cast<int>(win->y);
    ng_ratio_fixup(&w, &hgt, &x, &y);
    win->width = static_cast<uint32_t>(w);
    win->height = static_cast<uint32_t>(hgt);
    win->x = static_cast<uint32_t>(x);
    win->y = static_cast<uint32_t>(y);
}

// Replaces the handle's clip array with the caller's cleaned rectangles.
// Without memory for the array the window goes out without clips.
void set_clips(v4l_handle *h, const OVERLAY_CLIP *oc, int count)
{
    free(h->win.clips);
    h->win.clips = NULL;
    h->win.clipcount = 0;
    if (!(h->capability.type & VID_TYPE_CLIPPING) || count <= 0)
        return;
    video_clip *clips = static_cast<video_clip *>(calloc(static_cast<size_t>(count), sizeof(*clips)));
    if (clips == NULL)
        return;
    for (int i = 0; i < count; i++) {
        clips[i].x = oc[i].x1;
        clips[i].y = oc[i].y1;
        clips[i].width = oc[i].x2 - oc[i].x1;
        clips[i].height = oc[i].y2 - oc[i].y1;
    }
    h->win.clips = clips;
    h->win.clipcount = count;
}

} // namespace

extern "C" {

void v4l_overlay_set(v4l_handle *h, int state)
{
    // A device whose frame buffer disagrees with the screen would paint into
    // the wrong memory: once overlay is disabled, nothing starts it again
    // (the read path restores ov_enabled after every read).
    if (state == 0 || h->ov_error) {
        if (h->ov_on == 1)
            capture_switch(h, 0);
        return;
    }
    h->pict.palette = v4l_palette_of(h->ov_fmtid);
    xioctl(h, VIDIOCSPICT, &h->pict);
    if (xioctl(h, VIDIOCSWIN, &h->win) != 0)
        capture_switch(h, 0);
    else if (h->ov_on == 0)
        capture_switch(h, 1);
}

int v4l_setupfb(void *handle, struct ng_video_fmt *fmt, void *base)
{
    v4l_handle *h = handle_of(handle);

    if (!(h->capability.type & VID_TYPE_OVERLAY)) {
        if (ng_debug)
            fprintf(stderr, "v4l: device has no overlay support\n");
        return -1;
    }
    // An unknown screen format has no depth to compare; refuse the call
    // without judging the device's frame buffer.
    if (fmt == NULL || fmt->fmtid >= NG_VFMT_COUNT) {
        if (ng_debug)
            fprintf(stderr, "v4l: setupfb: unknown screen format\n");
        return -1;
    }

    // The device describes its own frame buffer; a refusal leaves zeros,
    // which the checks below then reject.
    memset(&h->fbuf, 0, sizeof(h->fbuf));
    xioctl(h, VIDIOCGFBUF, &h->fbuf);

    if (ng_debug)
        fprintf(stderr, "v4l: %dx%d, %d bit/pixel, %d byte/scanline\n", h->fbuf.width,
                h->fbuf.height, h->fbuf.depth, h->fbuf.bytesperline);

    check_screen_size(h, fmt);
    check_depth(h, fmt);
    check_base(h, base);

    if (h->ov_error) {
        fprintf(stderr, "WARNING: overlay mode disabled\n");
        v4l_overlay_set(h, 0); // a running overlay stops now
        return -1;
    }
    return 0;
}

int v4l_overlay(void *handle, struct ng_video_fmt *fmt, int x, int y, struct OVERLAY_CLIP *oc,
                int count, int aspect)
{
    v4l_handle *h = handle_of(handle);

    if (h->ov_error)
        return -1;
    if (fmt == NULL) {
        if (ng_debug)
            fprintf(stderr, "v4l: overlay off\n");
        h->ov_enabled = 0;
        v4l_overlay_set(h, 0);
        return 0;
    }

    video_window &win = h->win;
    win.x = static_cast<uint32_t>(x);
    win.y = static_cast<uint32_t>(y);
    win.width = fmt->width;
    win.height = fmt->height;
    win.flags = 0;
    win.chromakey = 0;

    xioctl(h, VIDIOCGCAP, &h->capability);
    centre_side(&win.width, &win.x, h->capability.maxwidth);
    centre_side(&win.height, &win.y, h->capability.maxheight);
    if (aspect)
        fit_aspect(&win);

    if (oc == NULL)
        count = 0; // nothing to clip against
    ng_check_clipping(static_cast<int>(win.width), static_cast<int>(win.height),
                      static_cast<int>(static_cast<uint32_t>(x) - win.x),
                      static_cast<int>(static_cast<uint32_t>(y) - win.y), oc, &count);
    set_clips(h, oc, count);

    if (h->capability.type & VID_TYPE_CHROMAKEY)
        win.chromakey = static_cast<uint32_t>(ng_chromakey);

    h->ov_enabled = 1;
    h->ov_fmtid = fmt->fmtid;
    v4l_overlay_set(h, 1);

    if (ng_debug)
        fprintf(stderr, "v4l: overlay win=%dx%d+%d+%d, %d clips\n", static_cast<int>(fmt->width),
                static_cast<int>(fmt->height), x, y, count);
    return 0;
}

int v4l_tuned(void *handle)
{
    v4l_handle *h = handle_of(handle);

    h->tuner.tuner = 0; // always ask the first tuner
    if (xioctl(h, VIDIOCGTUNER, &h->tuner) < 0)
        return 0;
    return h->tuner.signal != 0 ? 1 : 0;
}

unsigned long v4l_getfreq(void *handle)
{
    v4l_handle *h = handle_of(handle);
    unsigned long freq = 0;

    // a refused request reports no frequency rather than stack garbage
    if (xioctl(h, VIDIOCGFREQ, &freq) != 0)
        return 0;
    return freq;
}

void v4l_setfreq(void *handle, unsigned long freq)
{
    v4l_handle *h = handle_of(handle);

    if (ng_debug)
        fprintf(stderr, "v4l: freq: %.3f\n", static_cast<double>(freq) * 0.0625);
    xioctl(h, VIDIOCSFREQ, &freq);
}

} // extern "C"
