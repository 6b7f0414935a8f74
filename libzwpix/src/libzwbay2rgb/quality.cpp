// Gradient-corrected Bayer demosaic: the linear 5 x 5 interpolation of
// Malvar, He and Cutler (2004). Each missing colour is its bilinear estimate
// plus a share of the Laplacian of the colour the site does hold, which
// tracks edges that bilinear interpolation smears into colour fringes. The
// published weights are multiples of 1/8 (green) and 1/16 (red and blue), so
// the sums are exact in int and one rounding (half up) ends each value.
// Chosen over the adaptive methods for its speed: one fixed filter a site
// kind, no decisions, the same work on every pixel for the vector kernels.
//
// This file holds the reference, written per pixel for clarity; a vector
// kernel (quality_kernels.h) takes images wide enough for it.
#include "raw2rgb.h"
#include "bayer_out.h"
#include "bayer_simd.h"

#include <stddef.h>

namespace {

// Row kinds as in the kernels: the colour besides green on a row of each
// parity, and the parity of the columns it is on. [layout - BAYER_GB][y & 1]
struct Row {
    bool red;
    int par;
};
constexpr Row kRows[4][2] = {
    {{false, 1}, {true, 0}},    // BAYER_GB: G B / R G
    {{true, 1}, {false, 0}},    // BAYER_GR: G R / B G
    {{false, 0}, {true, 1}},    // BAYER_BG: B G / G R
    {{true, 0}, {false, 1}},    // BAYER_RG: R G / G B
};

// A source sample, the image mirrored about its first and last row and
// column: index -1 reads 1, index w reads w - 2. Mirroring keeps the colour
// of every position, so the filters need no case of their own at borders.
struct Mosaic {
    const BYTE *src;
    int w, h;

    static int mirror(int i, int n) { return i < 0 ? -i : i >= n ? 2 * n - 2 - i : i; }
    int operator()(int x, int y) const { return src[(ptrdiff_t)mirror(y, h) * w + mirror(x, w)]; }
};

// sum / 2^bits rounded half up, within 0..255
int rounded(int sum, int bits)
{
    const int v = (sum + (1 << (bits - 1))) >> bits;
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

struct Rgb {
    int own, green, opp;    // the row's colour, green, the other colour
};

// The published filters, weights in 1/8 for green and 1/16 for red and blue.
Rgb at_own_site(const Mosaic &s, int x, int y)
{
    const int c = s(x, y);
    const int axial1 = s(x - 1, y) + s(x + 1, y) + s(x, y - 1) + s(x, y + 1);
    const int axial2 = s(x - 2, y) + s(x + 2, y) + s(x, y - 2) + s(x, y + 2);
    const int diag = s(x - 1, y - 1) + s(x + 1, y - 1) + s(x - 1, y + 1) + s(x + 1, y + 1);
    return {c, rounded(4 * c + 2 * axial1 - axial2, 3), rounded(12 * c + 4 * diag - 3 * axial2, 4)};
}

Rgb at_green_site(const Mosaic &s, int x, int y)
{
    const int g = s(x, y);
    const int h1 = s(x - 1, y) + s(x + 1, y), v1 = s(x, y - 1) + s(x, y + 1);
    const int h2 = s(x - 2, y) + s(x + 2, y), v2 = s(x, y - 2) + s(x, y + 2);
    const int diag = s(x - 1, y - 1) + s(x + 1, y - 1) + s(x - 1, y + 1) + s(x + 1, y + 1);
    const int base = 10 * g - 2 * diag;
    return {rounded(base + 8 * h1 - 2 * h2 + v2, 4), g, rounded(base + 8 * v1 - 2 * v2 + h2, 4)};
}

void reference(const BayerJob &j)
{
    const Mosaic s{j.src, j.w, j.h};
    const PixelFormat &f = kPixelFormats[j.format];
    for (int y = 0; y < j.h; y++) {
        const Row row = kRows[j.layout - BAYER_GB][y & 1];
        BYTE *d = j.dst + (ptrdiff_t)(j.flip ? j.h - 1 - y : y) * j.stride;
        for (int x = 0; x < j.w; x++, d += f.bpp) {
            const Rgb v = (x & 1) == row.par ? at_own_site(s, x, y) : at_green_site(s, x, y);
            const int r = row.red ? v.own : v.opp, b = row.red ? v.opp : v.own;
            store_pixel(d, f, j.lutR[r], j.lutG[v.green], j.lutB[b]);
        }
    }
}

} // namespace

int bayer_quality_convert(const BayerKernels *k, BYTE *pSrce, BYTE *pDest, int nWid, int nHei,
                          BYTE *pLutR, BYTE *pLutG, BYTE *pLutB, int bIsFlip,
                          KQ_BAYER_LAYOUT Layout, KQ_PIXEL_FORMAT Format, int nDestStride)
{
    BayerJob j;
    if (!bayer_job_of(&j, pSrce, pDest, nWid, nHei, pLutR, pLutG, pLutB, bIsFlip, Layout, Format,
                      nDestStride))
        return 0;
    if (!(k && k->quality && k->quality(j)))
        reference(j);
    return 1;
}

extern "C" {

ZW_API int ConvertBG2RGB_Quality(BYTE *pSrce, BYTE *pDest, int nWid, int nHei,
                                 BYTE *pLutR, BYTE *pLutG, BYTE *pLutB,
                                 int bIsFlip, KQ_BAYER_LAYOUT Layout)
{
    return bayer_quality_convert(bayer_kernels(), pSrce, pDest, nWid, nHei, pLutR, pLutG, pLutB,
                                 bIsFlip, Layout, PIXEL_RGB24, 0);
}

} // extern "C"
