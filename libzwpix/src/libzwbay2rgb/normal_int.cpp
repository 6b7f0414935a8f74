// Pattern Bayer demosaic: edge-aware green, averaged red and blue, every
// output value through its channel table, three-pixel border copied inwards.
//
// Each pass walks one line kind (GR or GB) with a row step of 2 and, inside a
// line, one site kind with a column step of 2, so no loop ever asks which
// colour a sample is. All divisions are shifts of non-negative int sums.
#include "raw2rgb.h"
#include "bayer_args.h"
#include "bayer_out.h"
#include "bayer_simd.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

namespace {

// First line / column handled for each line and site kind: the first index
// of the right parity at or after 2, so that reads two samples away stay
// inside the source.
struct LineStarts {
    int grLine, grG, grR;   // GR lines: green and red sites
    int gbLine, gbG, gbB;   // GB lines: green and blue sites
};

constexpr LineStarts kStarts[] = {
    {3, 3, 2, 2, 2, 3},     // BAYER_GB
    {2, 2, 3, 3, 3, 2},     // BAYER_GR
    {3, 2, 3, 2, 3, 2},     // BAYER_BG
    {2, 3, 2, 3, 2, 3},     // BAYER_RG
};
static_assert(sizeof(kStarts) / sizeof(kStarts[0]) == BAYER_RG - BAYER_GB + 1,
              "one start row per layout");
static_assert(sizeof(RGBTRIPLE) == 3, "output pixels are packed bytes");

// Null for a layout the table has no row for; nothing may run with it.
const LineStarts *starts_for(KQ_BAYER_LAYOUT layout)
{
    unsigned idx = (unsigned)layout - (unsigned)BAYER_GB;
    return idx < sizeof(kStarts) / sizeof(kStarts[0]) ? &kStarts[idx] : nullptr;
}

struct Image {
    const BYTE *src;
    RGBTRIPLE *dst;
    int w, h;
    bool flip;

    const BYTE *srow(int y) const { return src + (ptrdiff_t)y * w; }
    RGBTRIPLE *drow(int y) const { return dst + (ptrdiff_t)(flip ? h - 1 - y : y) * w; }
};

// Visits lines y = line, line+2, ... < h - line and, on each, the sites
// x = colA, colA+2, ... < w - colA with the run `a`, then x = colB, ... with
// the run `b`. A run gets the line's source and output rows, its first
// column and the bound its columns stay below.
template <typename RunA, typename RunB>
inline void walk_lines(const Image &im, int line, int colA, RunA a, int colB, RunB b)
{
    for (int y = line; y < im.h - line; y += 2) {
        const BYTE *s = im.srow(y);
        RGBTRIPLE *d = im.drow(y);
        a(s, d, colA, im.w - colA);
        b(s, d, colB, im.w - colB);
    }
}

// A run that hands every site its source sample's address and output pixel.
template <typename Site>
inline auto each_site(Site site)
{
    return [site](const BYTE *s, RGBTRIPLE *d, int x, int end) {
        for (; x < end; x += 2)
            site(s + x, d + x);
    };
}

inline int min_of(int a, int b) { return b < a ? b : a; }
inline int max_of(int a, int b) { return b < a ? a : b; }

// The five compare-exchange steps; ascending result, strict comparisons.
// Written as min/max pairs so that no step depends on a branch.
inline void sort4(const int *src, int *dst)
{
    int lo01 = min_of(src[0], src[1]), hi01 = max_of(src[0], src[1]);
    int lo23 = min_of(src[2], src[3]), hi23 = max_of(src[2], src[3]);
    dst[3] = max_of(hi01, hi23);
    int mid_hi = min_of(hi01, hi23);
    dst[0] = min_of(lo01, lo23);
    int mid_lo = max_of(lo01, lo23);
    dst[1] = min_of(mid_hi, mid_lo);
    dst[2] = max_of(mid_hi, mid_lo);
}

// Green-table values of the twelve greens around a red or blue site (x, y):
// the neighbours N, E, S, W and the eight knight-move greens. Moving to the
// next site of the line (x + 2) keeps seven of them and shifts four, so only
// five are looked up anew.
struct Window {
    int t0, t1;         // row y-2: x-1, x+1
    int u0, n, u2;      // row y-1: x-2, x, x+2
    int w, e;           // row y:   x-1, x+1
    int v0, s, v2;      // row y+1: x-2, x, x+2
    int b0, b1;         // row y+2: x-1, x+1

    Window(const BYTE *p, ptrdiff_t st, const BYTE *lut)
        : t0(lut[p[-2 * st - 1]]), t1(lut[p[-2 * st + 1]]),
          u0(lut[p[-st - 2]]), n(lut[p[-st]]), u2(lut[p[-st + 2]]),
          w(lut[p[-1]]), e(lut[p[1]]),
          v0(lut[p[st - 2]]), s(lut[p[st]]), v2(lut[p[st + 2]]),
          b0(lut[p[2 * st - 1]]), b1(lut[p[2 * st + 1]]) {}

    // p is the new site, two columns to the right of the old one
    void slide(const BYTE *p, ptrdiff_t st, const BYTE *lut)
    {
        t0 = t1; t1 = lut[p[-2 * st + 1]];
        u0 = n;  n = u2;  u2 = lut[p[-st + 2]];
        w = e;   e = lut[p[1]];
        v0 = s;  s = v2;  v2 = lut[p[st + 2]];
        b0 = b1; b1 = lut[p[2 * st + 1]];
    }
};

// What both green rules decide on: the neighbours, their mean, the middle
// two of their sorted order, and the two knight-move corrections.
struct Cross {
    int n, e, s, w;
    int mean, a1, a2;
    int d8;     // mean of all eight knight-move greens
    int d4;     // mean of the four towards the upper right and lower left
};

inline Cross cross_of(const Window &g)
{
    Cross c;
    c.n = g.n;
    c.e = g.e;
    c.s = g.s;
    c.w = g.w;
    c.mean = (c.n + c.e + c.s + c.w) >> 2;
    const int matrix[4] = {c.n, c.e, c.s, c.w};
    int inc[4];
    sort4(matrix, inc);
    c.a1 = inc[1];
    c.a2 = inc[2];
    const int corner = g.t1 + g.u2 + g.v0 + g.b0;
    c.d8 = (corner + g.t0 + g.u0 + g.v2 + g.b1) >> 3;
    c.d4 = corner >> 2;
    return c;
}

inline int median(const Cross &c) { return (c.a1 + c.a2) >> 1; }

// 2 x mean - d, lowered to a2 if above it, then raised to a1 if below it.
inline int corrected(const Cross &c, int d)
{
    return max_of(min_of(2 * c.mean - d, c.a2), c.a1);
}

// The rules pick among values computed up front: on real frames which branch
// applies is close to random, and a masked select costs less than a
// mispredicted jump (compilers turn plain ?: here back into jumps).
inline int pick(bool cond, int a, int b)
{
    const int mask = -(int)cond;
    return (a & mask) | (b & ~mask);
}

// Green at a red site: decided by how many neighbours lie above the mean.
inline int rule_a(const Window &g)
{
    const Cross c = cross_of(g);
    const int two_above = pick(c.mean < c.a2, median(c), c.n);
    return pick(c.mean < c.a1, corrected(c, c.d8), two_above);
}

// Green at a blue site: decided by which neighbours lie above the mean.
inline int rule_b(const Window &g)
{
    const Cross c = cross_of(g);
    const int m = median(c);
    const int east = corrected(c, pick(c.w > c.mean, c.d8, c.d4));
    const int later = pick(c.e > c.mean, east, pick(c.s > c.mean, m, c.n));
    return pick(c.n > c.mean, m, later);
}

// Averages of raw samples around a site.
inline int avg_h(const BYTE *p) { return (p[-1] + p[1]) >> 1; }
inline int avg_v(const BYTE *p, ptrdiff_t w) { return (p[-w] + p[w]) >> 1; }
inline int avg_diag(const BYTE *p, ptrdiff_t w)
{
    return (p[-w - 1] + p[-w + 1] + p[w - 1] + p[w + 1]) >> 2;
}

// A run over the red or blue sites of a line, filling green by `rule` from a
// window slid along the line. Interpolated greens are table values already
// and go through the table a second time.
template <int (*Rule)(const Window &)>
inline auto sliding_green(ptrdiff_t stride, const BYTE *lutG)
{
    return [stride, lutG](const BYTE *s, RGBTRIPLE *d, int x, int end) {
        if (x >= end)
            return;
        Window g(s + x, stride, lutG);
        for (;;) {
            d[x].rgbtGreen = lutG[Rule(g)];
            x += 2;
            if (x >= end)
                break;
            g.slide(s + x, stride, lutG);
        }
    };
}

void green_pass(const Image &im, const LineStarts &st, const BYTE *lutG)
{
    const ptrdiff_t w = im.w;
    auto copy = each_site([lutG](const BYTE *p, RGBTRIPLE *o) { o->rgbtGreen = lutG[*p]; });
    walk_lines(im, st.grLine, st.grG, copy, st.grR, sliding_green<rule_a>(w, lutG));
    walk_lines(im, st.gbLine, st.gbG, copy, st.gbB, sliding_green<rule_b>(w, lutG));
}

// Red and blue are filled the same way with the roles of the line kinds
// swapped: on the channel's own line its sites are copied and the greens
// between them averaged across the row; on the other line the greens are
// averaged down the column and the opposite colour's sites diagonally.
struct ChromaSites {
    int ownLine, ownSite, ownGreen;
    int otherLine, otherGreen, otherSite;
};

template <BYTE RGBTRIPLE::*Channel>
void chroma_pass(const Image &im, const ChromaSites &cs, const BYTE *lut)
{
    const ptrdiff_t w = im.w;
    walk_lines(im, cs.ownLine,
               cs.ownSite, each_site([lut](const BYTE *p, RGBTRIPLE *o) { o->*Channel = lut[*p]; }),
               cs.ownGreen, each_site([lut](const BYTE *p, RGBTRIPLE *o) { o->*Channel = lut[avg_h(p)]; }));
    walk_lines(im, cs.otherLine,
               cs.otherGreen, each_site([w, lut](const BYTE *p, RGBTRIPLE *o) { o->*Channel = lut[avg_v(p, w)]; }),
               cs.otherSite, each_site([w, lut](const BYTE *p, RGBTRIPLE *o) { o->*Channel = lut[avg_diag(p, w)]; }));
}

void red_pass(const Image &im, const LineStarts &st, const BYTE *lutR)
{
    chroma_pass<&RGBTRIPLE::rgbtRed>(im, {st.grLine, st.grR, st.grG, st.gbLine, st.gbG, st.gbB}, lutR);
}

void blue_pass(const Image &im, const LineStarts &st, const BYTE *lutB)
{
    chroma_pass<&RGBTRIPLE::rgbtBlue>(im, {st.gbLine, st.gbB, st.gbG, st.grLine, st.grG, st.grR}, lutB);
}

Image image_of(RGBTRIPLE *pDst, PBYTE pSrc, int nWid, int nHei, int bIsFlip)
{
    return Image{pSrc, pDst, nWid, nHei, bIsFlip != 0};
}

// Replicates a border of n pixels of px bytes, rows `stride` bytes apart:
// columns first, so each corner block ends up with the pixel at (n, n).
// 0 < n < nWid, nHei.
void fill_edge(BYTE *img, int nWid, int nHei, ptrdiff_t stride, int n, size_t px)
{
    const size_t row = (size_t)nWid * px;
    for (int y = 0; y < nHei; y++) {
        BYTE *r = img + (ptrdiff_t)y * stride;
        for (int i = 0; i < n; i++)
            memcpy(r + (size_t)i * px, r + (size_t)n * px, px);
        for (int i = 0; i < n; i++)
            memcpy(r + (size_t)(nWid - 1 - i) * px, r + (size_t)(nWid - n - 1) * px, px);
    }
    for (int i = 0; i < n; i++)
        memcpy(img + (ptrdiff_t)i * stride, img + (ptrdiff_t)n * stride, row);
    for (int i = 0; i < n; i++)
        memcpy(img + (ptrdiff_t)(nHei - 1 - i) * stride, img + (ptrdiff_t)(nHei - n - 1) * stride, row);
}

} // namespace

extern "C" {

// The passes test nothing but the layout: an unknown one has no start row,
// so the pass writes nothing rather than read past the table.
ZW_API void Process_Gree_Pattern(RGBTRIPLE *pDst, PBYTE pSrc, int nWid, int nHei,
                                 PBYTE, PBYTE pLutG, PBYTE,
                                 int bIsFlip, KQ_BAYER_LAYOUT Layout)
{
    if (const LineStarts *st = starts_for(Layout))
        green_pass(image_of(pDst, pSrc, nWid, nHei, bIsFlip), *st, pLutG);
}

ZW_API void Process_Red_Pattern(RGBTRIPLE *pDst, PBYTE pSrc, int nWid, int nHei,
                                PBYTE pLutR, PBYTE, PBYTE,
                                int bIsFlip, KQ_BAYER_LAYOUT Layout)
{
    if (const LineStarts *st = starts_for(Layout))
        red_pass(image_of(pDst, pSrc, nWid, nHei, bIsFlip), *st, pLutR);
}

ZW_API void Process_Blue_Pattern(RGBTRIPLE *pDst, PBYTE pSrc, int nWid, int nHei,
                                 PBYTE, PBYTE, PBYTE pLutB,
                                 int bIsFlip, KQ_BAYER_LAYOUT Layout)
{
    if (const LineStarts *st = starts_for(Layout))
        blue_pass(image_of(pDst, pSrc, nWid, nHei, bIsFlip), *st, pLutB);
}

// bIsFlip is accepted for symmetry with the converters; a border is the same
// either way up. A border as wide as the image would copy from outside it,
// so that is refused like a negative one.
ZW_API int FillImageEdge(BYTE *pImgData, int nWid, int nHei, int /*bIsFlip*/,
                         int nPixCount, DWORD dwDestPixBytes)
{
    const int n = nPixCount;
    if (!pImgData || n < 0)
        return 0;
    if (n == 0)
        return 1;
    if (n >= nWid || n >= nHei)
        return 0;
    fill_edge(pImgData, nWid, nHei, (ptrdiff_t)nWid * dwDestPixBytes, n, dwDestPixBytes);
    return 1;
}

ZW_API void ArraySort(int *src, int *dst)
{
    sort4(src, dst);
}

ZW_API int ConvertBG2RGB_Pattern(BYTE *pSrce, BYTE *pDest, int nWid, int nHei,
                                 BYTE *pLutR, BYTE *pLutG, BYTE *pLutB,
                                 int bIsFlip, KQ_BAYER_LAYOUT Layout)
{
    return bayer_pattern_convert(bayer_kernels(), pSrce, pDest, nWid, nHei,
                                 pLutR, pLutG, pLutB, bIsFlip, Layout, PIXEL_RGB24, 0);
}

} // extern "C"

// The passes above are the reference; a vector kernel, when the image is wide
// enough for it, writes the same interior in one sweep instead, in any pixel
// format. Either way the border copy finishes the image. The passes write
// packed RGB: into any other format or row stride they write a whole RGB
// image of their own, which is then repacked.
int bayer_pattern_convert(const BayerKernels *k, BYTE *pSrce, BYTE *pDest, int nWid, int nHei,
                          BYTE *pLutR, BYTE *pLutG, BYTE *pLutB, int bIsFlip,
                          KQ_BAYER_LAYOUT Layout, KQ_PIXEL_FORMAT Format, int nDestStride)
{
    BayerJob j;
    if (!bayer_job_of(&j, pSrce, pDest, nWid, nHei, pLutR, pLutG, pLutB, bIsFlip, Layout, Format,
                      nDestStride))
        return 0;
    const LineStarts &st = *starts_for(Layout);
    const PixelFormat &f = kPixelFormats[Format];

    if (k && k->pattern && k->pattern(j)) {
        fill_edge(pDest, nWid, nHei, j.stride, 3, (size_t)f.bpp);
        return 1;
    }
    const bool direct = Format == PIXEL_RGB24 && j.stride == (ptrdiff_t)nWid * 3;
    BYTE *rgb = direct ? pDest : static_cast<BYTE *>(calloc((size_t)nWid * nHei, 3));
    if (!rgb)
        return 0;
    const Image im = image_of(reinterpret_cast<RGBTRIPLE *>(rgb), pSrce, nWid, nHei, bIsFlip);
    green_pass(im, st, pLutG);
    red_pass(im, st, pLutR);
    blue_pass(im, st, pLutB);
    fill_edge(rgb, nWid, nHei, (ptrdiff_t)nWid * 3, 3, 3);
    if (!direct) {
        repack_rows(rgb, nWid, nHei, pDest, j.stride, f);
        free(rgb);
    }
    return 1;
}
