// Pattern Bayer demosaic: edge-aware green, averaged red and blue, every
// output value through its channel table, three-pixel border copied inwards.
//
// Each pass walks one line kind (GR or GB) with a row step of 2 and, inside a
// line, one site kind with a column step of 2, so no loop ever asks which
// colour a sample is. All divisions are shifts of non-negative int sums.
#include "raw2rgb.h"
#include "bayer_args.h"

#include <stddef.h>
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
// x = colA, colA+2, ... < w - colA with `a`, then x = colB, ... with `b`.
// A site gets its source sample's address and its output pixel.
template <typename SiteA, typename SiteB>
inline void walk_lines(const Image &im, int line, int colA, SiteA a, int colB, SiteB b)
{
    for (int y = line; y < im.h - line; y += 2) {
        const BYTE *s = im.srow(y);
        RGBTRIPLE *d = im.drow(y);
        for (int x = colA; x < im.w - colA; x += 2)
            a(s + x, d + x);
        for (int x = colB; x < im.w - colB; x += 2)
            b(s + x, d + x);
    }
}

// The five compare-exchange steps; ascending result, strict comparisons.
inline void sort4(const int *src, int *dst)
{
    if (src[1] < src[0]) { dst[0] = src[1]; dst[1] = src[0]; }
    else                 { dst[0] = src[0]; dst[1] = src[1]; }
    if (src[3] < src[2]) { dst[2] = src[3]; dst[3] = src[2]; }
    else                 { dst[2] = src[2]; dst[3] = src[3]; }
    int t;
    if (dst[3] < dst[1]) { t = dst[3]; dst[3] = dst[1]; dst[1] = t; }
    if (dst[2] < dst[0]) { t = dst[2]; dst[2] = dst[0]; dst[0] = t; }
    if (dst[2] < dst[1]) { t = dst[2]; dst[2] = dst[1]; dst[1] = t; }
}

// The four green neighbours of a red or blue site, as green-table values,
// with their mean and the middle two of their sorted order.
struct Cross {
    int n, e, s, w;
    int mean, a1, a2;
};

inline Cross cross_at(const BYTE *p, ptrdiff_t w, const BYTE *lutG)
{
    Cross c;
    c.n = lutG[p[-w]];
    c.e = lutG[p[1]];
    c.s = lutG[p[w]];
    c.w = lutG[p[-1]];
    c.mean = (c.n + c.e + c.s + c.w) >> 2;
    const int matrix[4] = {c.n, c.e, c.s, c.w};
    int inc[4];
    sort4(matrix, inc);
    c.a1 = inc[1];
    c.a2 = inc[2];
    return c;
}

inline int median(const Cross &c) { return (c.a1 + c.a2) >> 1; }

// Mean of the eight knight-move greens.
inline int stripe_d8(const BYTE *p, ptrdiff_t w, const BYTE *lutG)
{
    return (lutG[p[-2 * w - 1]] + lutG[p[-2 * w + 1]] + lutG[p[-w - 2]] + lutG[p[-w + 2]] +
            lutG[p[w - 2]] + lutG[p[w + 2]] + lutG[p[2 * w - 1]] + lutG[p[2 * w + 1]]) >> 3;
}

// Mean of the knight-move greens towards the upper right and lower left.
inline int corner_d4(const BYTE *p, ptrdiff_t w, const BYTE *lutG)
{
    return (lutG[p[-2 * w + 1]] + lutG[p[-w + 2]] + lutG[p[w - 2]] + lutG[p[2 * w - 1]]) >> 2;
}

// 2 x mean - d, kept inside [a1, a2]; the upper bound is applied first.
inline int corrected(const Cross &c, int d)
{
    int k = 2 * c.mean - d;
    if (k > c.a2)
        k = c.a2;
    if (k < c.a1)
        k = c.a1;
    return k;
}

// Green at a red site: decided by how many neighbours lie above the mean.
inline int rule_a(const BYTE *p, ptrdiff_t w, const BYTE *lutG)
{
    Cross c = cross_at(p, w, lutG);
    if (c.mean < c.a1)
        return corrected(c, stripe_d8(p, w, lutG));
    if (c.mean < c.a2)
        return median(c);
    return c.n;
}

// Green at a blue site: decided by which neighbours lie above the mean.
inline int rule_b(const BYTE *p, ptrdiff_t w, const BYTE *lutG)
{
    Cross c = cross_at(p, w, lutG);
    if (c.n > c.mean)
        return median(c);
    if (c.e > c.mean)
        return corrected(c, c.w > c.mean ? stripe_d8(p, w, lutG) : corner_d4(p, w, lutG));
    if (c.s > c.mean)
        return median(c);
    return c.n;
}

// Averages of raw samples around a site.
inline int avg_h(const BYTE *p) { return (p[-1] + p[1]) >> 1; }
inline int avg_v(const BYTE *p, ptrdiff_t w) { return (p[-w] + p[w]) >> 1; }
inline int avg_diag(const BYTE *p, ptrdiff_t w)
{
    return (p[-w - 1] + p[-w + 1] + p[w - 1] + p[w + 1]) >> 2;
}

void green_pass(const Image &im, const LineStarts &st, const BYTE *lutG)
{
    const ptrdiff_t w = im.w;
    auto copy = [lutG](const BYTE *p, RGBTRIPLE *o) { o->rgbtGreen = lutG[*p]; };
    // interpolated greens are table values already and go through the table again
    walk_lines(im, st.grLine, st.grG, copy, st.grR,
               [w, lutG](const BYTE *p, RGBTRIPLE *o) { o->rgbtGreen = lutG[rule_a(p, w, lutG)]; });
    walk_lines(im, st.gbLine, st.gbG, copy, st.gbB,
               [w, lutG](const BYTE *p, RGBTRIPLE *o) { o->rgbtGreen = lutG[rule_b(p, w, lutG)]; });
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
               cs.ownSite, [lut](const BYTE *p, RGBTRIPLE *o) { o->*Channel = lut[*p]; },
               cs.ownGreen, [lut](const BYTE *p, RGBTRIPLE *o) { o->*Channel = lut[avg_h(p)]; });
    walk_lines(im, cs.otherLine,
               cs.otherGreen, [w, lut](const BYTE *p, RGBTRIPLE *o) { o->*Channel = lut[avg_v(p, w)]; },
               cs.otherSite, [w, lut](const BYTE *p, RGBTRIPLE *o) { o->*Channel = lut[avg_diag(p, w)]; });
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

    const size_t px = dwDestPixBytes;
    const size_t row = (size_t)nWid * px;
    // columns first, so each corner block ends up with the pixel at (n, n)
    for (int y = 0; y < nHei; y++) {
        BYTE *r = pImgData + (size_t)y * row;
        for (int i = 0; i < n; i++)
            memcpy(r + (size_t)i * px, r + (size_t)n * px, px);
        for (int i = 0; i < n; i++)
            memcpy(r + (size_t)(nWid - 1 - i) * px, r + (size_t)(nWid - n - 1) * px, px);
    }
    for (int i = 0; i < n; i++)
        memcpy(pImgData + (size_t)i * row, pImgData + (size_t)n * row, row);
    for (int i = 0; i < n; i++)
        memcpy(pImgData + (size_t)(nHei - 1 - i) * row, pImgData + (size_t)(nHei - n - 1) * row, row);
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
    const LineStarts *st = starts_for(Layout);
    if (!pSrce || !pDest || !st || !bayer_size_ok(nWid, nHei))
        return 0;

    const Image im = image_of(reinterpret_cast<RGBTRIPLE *>(pDest), pSrce, nWid, nHei, bIsFlip);
    green_pass(im, *st, pLutG);
    red_pass(im, *st, pLutR);
    blue_pass(im, *st, pLutB);
    FillImageEdge(pDest, nWid, nHei, bIsFlip, 3, 3);
    return 1;
}

} // extern "C"
