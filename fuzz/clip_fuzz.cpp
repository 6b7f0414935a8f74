// libFuzzer target: clip-list normalisation and the aspect-ratio fit on
// arbitrary windows, translations, rectangles and ratios.
//
// Values are drawn either from a small range, where rectangles meet, touch
// and merge, or from the whole int range, where the arithmetic is at its
// limits. Every broken promise traps, so the fuzzer reports it as a crash:
//   - the clip count never grows and never goes negative;
//   - for a window of non-negative size every surviving rectangle lies in
//     [0,width] x [0,height], and none is empty;
//   - no two survivors still form a pair the merge would join;
//   - on a small window the pixels covered by the survivors are exactly the
//     pixels the moved and clamped input rectangles covered;
//   - the ratio fit changes one side only, keeps the window centred, never
//     grows a side when shrinking and never shrinks one when growing.
#include "grab-ng.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>

namespace {

constexpr int kMaxClips = 64;
constexpr int kMaxBitmap = 64; // windows up to this size get the pixel check

void Require(bool bOk)
{
    if (!bOk)
        __builtin_trap();
}

int Value(FuzzedDataProvider &fdp, bool bWide)
{
    return bWide ? fdp.ConsumeIntegral<int>() : fdp.ConsumeIntegralInRange<int>(-8, 72);
}

bool Joinable(const OVERLAY_CLIP &a, const OVERLAY_CLIP &b)
{
    if (a.x1 == b.x1 && a.x2 == b.x2 && a.y1 <= b.y1 && b.y1 <= a.y2)
        return true;
    return a.y1 == b.y1 && a.y2 == b.y2 && a.x1 <= b.x1 && b.x1 <= a.x2;
}

int64_t Clamp(int64_t v, int64_t hi)
{
    return v < 0 ? 0 : (v > hi ? hi : v);
}

struct Bitmap {
    uint64_t rows[kMaxBitmap];

    void Paint(int64_t x1, int64_t x2, int64_t y1, int64_t y2)
    {
        for (int64_t y = y1; y < y2; y++)
            for (int64_t x = x1; x < x2; x++)
                rows[y] |= uint64_t{1} << x;
    }
};

void CheckClipping(FuzzedDataProvider &fdp)
{
    bool bWide = fdp.ConsumeBool();
    ng_debug = fdp.ConsumeIntegralInRange<int>(0, 2);
    int width = Value(fdp, bWide);
    int height = Value(fdp, bWide);
    int xadjust = Value(fdp, bWide);
    int yadjust = Value(fdp, bWide);
    int count = fdp.ConsumeIntegralInRange<int>(0, kMaxClips);
    OVERLAY_CLIP oc[kMaxClips + 1];
    for (int i = 0; i < count; i++) {
        bool bWideClip = bWide || fdp.ConsumeIntegralInRange<int>(0, 7) == 0;
        oc[i].x1 = Value(fdp, bWideClip);
        oc[i].x2 = Value(fdp, bWideClip);
        oc[i].y1 = Value(fdp, bWideClip);
        oc[i].y2 = Value(fdp, bWideClip);
    }
    const OVERLAY_CLIP kGuard = {0x5a5a5a5a, 0x5a5a5a5a, 0x5a5a5a5a, 0x5a5a5a5a};
    oc[count] = kGuard;

    bool bSmall = width >= 0 && width <= kMaxBitmap && height >= 0 && height <= kMaxBitmap;
    Bitmap before = {};
    if (bSmall) {
        for (int i = 0; i < count; i++) {
            int64_t x1 = Clamp(int64_t{oc[i].x1} + xadjust, width);
            int64_t x2 = Clamp(int64_t{oc[i].x2} + xadjust, width);
            int64_t y1 = Clamp(int64_t{oc[i].y1} + yadjust, height);
            int64_t y2 = Clamp(int64_t{oc[i].y2} + yadjust, height);
            before.Paint(x1, x2, y1, y2);
        }
    }

    int n = count;
    ng_check_clipping(width, height, xadjust, yadjust, oc, &n);
    ng_debug = 0;

    Require(n >= 0 && n <= count);
    Require(memcmp(&oc[count], &kGuard, sizeof(kGuard)) == 0);
    if (width < 0 || height < 0)
        return;
    for (int i = 0; i < n; i++) {
        const OVERLAY_CLIP &c = oc[i];
        Require(c.x1 >= 0 && c.x1 <= width && c.x2 >= 0 && c.x2 <= width);
        Require(c.y1 >= 0 && c.y1 <= height && c.y2 >= 0 && c.y2 <= height);
        Require(c.x1 != c.x2 && c.y1 != c.y2);
        for (int j = 0; j < n; j++)
            Require(i == j || !Joinable(oc[i], oc[j]));
    }
    if (bSmall) {
        Bitmap after = {};
        for (int i = 0; i < n; i++)
            after.Paint(oc[i].x1, oc[i].x2, oc[i].y1, oc[i].y2);
        Require(memcmp(&before, &after, sizeof(before)) == 0);
    }
}

constexpr int kProductSafe = 46340; // its square still fits an int

bool Fits(int64_t v)
{
    return v >= INT32_MIN && v <= INT32_MAX;
}

// Twice the centre of a span, so that half pixels stay exact.
int64_t Centre2(int off, int size)
{
    return 2 * int64_t{off} + size;
}

void CheckRatio(FuzzedDataProvider &fdp)
{
    bool bWide = fdp.ConsumeBool();
    int w = Value(fdp, bWide), h = Value(fdp, bWide);
    int xoff = Value(fdp, bWide), yoff = Value(fdp, bWide);
    int rx = Value(fdp, bWide), ry = Value(fdp, bWide);
    int up = fdp.ConsumeIntegralInRange<int>(-1, 1);
    int nulls = fdp.ConsumeIntegralInRange<int>(0, 3);
    int w2 = w, h2 = h, xoff2 = xoff, yoff2 = yoff;
    ng_ratio_fixup2(&w2, &h2, (nulls & 1) ? nullptr : &xoff2, (nulls & 2) ? nullptr : &yoff2,
                    rx, ry, up);

    Require(w2 == w || h2 == h);
    Require(w2 != w || xoff2 == xoff);
    Require(h2 != h || yoff2 == yoff);
    if (rx == 0 || ry == 0)
        Require(w2 == w && h2 == h);
    if (w < 0 || h < 0 || rx < 0 || ry < 0)
        return;
    // shrinking: the new side is below the old one, so it always fits an
    // int; growing: it fits when every product of two inputs does
    bool bGrowFits = w <= kProductSafe && h <= kProductSafe && rx <= kProductSafe &&
                     ry <= kProductSafe;
    if (up == 0)
        Require(w2 >= 0 && w2 <= w && h2 >= 0 && h2 <= h);
    else if (bGrowFits)
        Require(w2 >= w && h2 >= h);
    else
        return;
    // centred: the offset moves by half the change, as long as it stays an int
    if (nulls != 0 || !Fits(int64_t{xoff} + (int64_t{w} - w2) / 2) ||
        !Fits(int64_t{yoff} + (int64_t{h} - h2) / 2))
        return;
    int64_t dw = Centre2(xoff2, w2) - Centre2(xoff, w);
    int64_t dh = Centre2(yoff2, h2) - Centre2(yoff, h);
    Require(dw >= -1 && dw <= 1 && dh >= -1 && dh <= 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider fdp(data, size);
    if (fdp.ConsumeBool())
        CheckRatio(fdp);
    else
        CheckClipping(fdp);
    return 0;
}
