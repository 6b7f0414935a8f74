// Capture core: aspect-ratio fitting and clip-list normalisation for the overlay.
#include "grab-ng.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

/* ------------------------------------------------------------------ */
/* aspect ratio                                                        */

/* Products of two ints are formed in 64 bits so that large windows cannot
 * overflow; for every size that fits in 32 bits the results are the same. */
static int ng_ratio_side(int64_t product, int ratio)
{
    return (int)(product / ratio);
}

static void ng_ratio_move(int *off, int before, int after)
{
    if (off != NULL)
        *off = (int)(*off + ((int64_t)before - after) / 2);
}

/* Fit width:height to rx:ry. Shrinking cuts the larger side, growing widens
 * the smaller one; the offset moves by half the change so that the window
 * stays centred (it goes negative when growing). */
static void ng_ratio_fit(int *width, int *height, int *xoff, int *yoff,
                         int rx, int ry, int up)
{
    if (rx == 0 || ry == 0)
        return;

    int w = *width;
    int h = *height;
    int64_t wy = (int64_t)w * ry;
    int64_t hx = (int64_t)h * rx;

    if (wy == hx)
        return;
    bool too_wide = wy > hx;
    if (too_wide != (up != 0)) {
        /* too wide and shrinking, or too tall and growing: set the width */
        *width = ng_ratio_side(hx, ry);
        ng_ratio_move(xoff, w, *width);
    } else {
        *height = ng_ratio_side(wy, rx);
        ng_ratio_move(yoff, h, *height);
    }
}

extern "C" {

void ng_ratio_fixup(int *width, int *height, int *xoff, int *yoff)
{
    ng_ratio_fit(width, height, xoff, yoff, ng_ratio_x, ng_ratio_y, 0);
}

void ng_ratio_fixup2(int *width, int *height, int *xoff, int *yoff,
                     int ratio_x, int ratio_y, int up)
{
    ng_ratio_fit(width, height, xoff, yoff, ratio_x, ratio_y, up);
}

} // extern "C"

/* ------------------------------------------------------------------ */
/* clip lists                                                          */

/* difference as a 32-bit wrap-around, so that a dump of wild input is defined */
static int clip_span(int lo, int hi)
{
    return (int)((unsigned int)hi - (unsigned int)lo);
}

static void clip_dump(const char *state, const struct OVERLAY_CLIP *oc, int count)
{
    fprintf(stderr, "clip: %s - %d clips\n", state, count);
    for (int i = 0; i < count; i++)
        fprintf(stderr, "clip:   %d: %dx%d+%d+%d\n", i, clip_span(oc[i].x1, oc[i].x2),
                clip_span(oc[i].y1, oc[i].y2), oc[i].x1, oc[i].y1);
}

static void clip_drop(struct OVERLAY_CLIP *oc, int n, int *count)
{
    (*count)--;
    memmove(oc + n, oc + n + 1, sizeof(*oc) * (size_t)(*count - n));
}

static void clip_trace(const char *state, const struct OVERLAY_CLIP *oc, int count)
{
    if (ng_debug > 1)
        clip_dump(state, oc, count);
}

/* A translation beyond the int range saturates instead of wrapping round to
 * the other side; the clamp that follows puts the edge on the border. */
static int clip_move(int v, int by)
{
    int64_t moved = (int64_t)v + by;
    if (moved > INT_MAX)
        return INT_MAX;
    if (moved < INT_MIN)
        return INT_MIN;
    return (int)moved;
}

static int clip_clamp(int v, int hi)
{
    if (v < 0)
        v = 0;
    if (v > hi)
        v = hi;
    return v;
}

/* Join the first aligned pair found and report whether one was found. The
 * scan order matters: j runs downwards, i upwards, and i survives in place. */
static bool clip_merge_one(struct OVERLAY_CLIP *oc, int *count)
{
    for (int j = *count - 1; j >= 0; j--) {
        for (int i = 0; i < *count; i++) {
            if (i == j)
                continue;
            OVERLAY_CLIP *a = oc + i;
            const OVERLAY_CLIP *b = oc + j;
            if (a->x1 == b->x1 && a->x2 == b->x2 && a->y1 <= b->y1 && b->y1 <= a->y2) {
                if (ng_debug > 1)
                    fprintf(stderr, "clip: merge y %d,%d\n", i, j);
                if (a->y2 < b->y2)
                    a->y2 = b->y2;
                clip_drop(oc, j, count);
                clip_trace("merge y done", oc, *count);
                return true;
            }
            if (a->y1 == b->y1 && a->y2 == b->y2 && a->x1 <= b->x1 && b->x1 <= a->x2) {
                if (ng_debug > 1)
                    fprintf(stderr, "clip: merge x %d,%d\n", i, j);
                if (a->x2 < b->x2)
                    a->x2 = b->x2;
                clip_drop(oc, j, count);
                clip_trace("merge x done", oc, *count);
                return true;
            }
        }
    }
    return false;
}

extern "C" {

void ng_check_clipping(int width, int height, int xadjust, int yadjust,
                       struct OVERLAY_CLIP *oc, int *count)
{
    if (ng_debug > 1) {
        fprintf(stderr, "clip: win=%dx%d xa=%d ya=%d\n", width, height, xadjust, yadjust);
        clip_dump("init", oc, *count);
    }

    for (int i = 0; i < *count; i++) {
        oc[i].x1 = clip_move(oc[i].x1, xadjust);
        oc[i].x2 = clip_move(oc[i].x2, xadjust);
        oc[i].y1 = clip_move(oc[i].y1, yadjust);
        oc[i].y2 = clip_move(oc[i].y2, yadjust);
    }
    clip_trace("fixup adjust", oc, *count);

    for (int i = 0; i < *count; i++) {
        oc[i].x1 = clip_clamp(oc[i].x1, width);
        oc[i].x2 = clip_clamp(oc[i].x2, width);
        oc[i].y1 = clip_clamp(oc[i].y1, height);
        oc[i].y2 = clip_clamp(oc[i].y2, height);
    }
    clip_trace("fixup range", oc, *count);

    /* only exact equality counts as empty; reversed edges stay */
    for (int i = 0; i < *count;) {
        if (oc[i].x1 == oc[i].x2 || oc[i].y1 == oc[i].y2)
            clip_drop(oc, i, count); /* the next one moved into place i */
        else
            i++;
    }
    clip_trace("zerosize done", oc, *count);

    /* restart_merge: every join rescans the whole list from the top */
    while (clip_merge_one(oc, count)) {
    }

    if (ng_debug)
        clip_dump("final", oc, *count);
}

} // extern "C"
