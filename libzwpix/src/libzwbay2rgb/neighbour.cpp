// Nearest-neighbour Bayer demosaic.
#include "raw2rgb.h"
#include "bayer_args.h"
#include "bayer_simd.h"

#include <stddef.h>

namespace {

// Where the colours sit inside one 2 x 2 cell of a layout: the red and the
// blue sample, and the column of the one green sample of each cell row.
struct CellLayout {
    int rx, ry;
    int bx, by;
    int gx0, gx1;
};

constexpr CellLayout kCells[] = {
    {0, 1, 1, 0, 0, 1},     // BAYER_GB: G B / R G
    {1, 0, 0, 1, 0, 1},     // BAYER_GR: G R / B G
    {1, 1, 0, 0, 1, 0},     // BAYER_BG: B G / G R
    {0, 0, 1, 1, 1, 0},     // BAYER_RG: R G / G B
};
static_assert(sizeof(kCells) / sizeof(kCells[0]) == BAYER_RG - BAYER_GB + 1,
              "one cell row per layout");

const CellLayout *cell_for(KQ_BAYER_LAYOUT layout)
{
    unsigned idx = (unsigned)layout - (unsigned)BAYER_GB;
    return idx < sizeof(kCells) / sizeof(kCells[0]) ? &kCells[idx] : nullptr;
}

inline void put(RGBTRIPLE *o, BYTE r, BYTE g, BYTE b)
{
    o->rgbtRed = r;
    o->rgbtGreen = g;
    o->rgbtBlue = b;
}

} // namespace

extern "C" {

// Method: the mosaic is cut into 2 x 2 cells starting at (0, 0); each holds one
// red, one blue and two green samples, one green per cell row. Every pixel of a
// cell takes the cell's red and blue sample, and the green sample of its own
// cell row (its own value at a green site, the horizontal neighbour's at a red
// or blue site). Every value passes once through its channel's table. Cells
// never reach outside the image, so there is no border handling. Refused, with
// nothing written: null images, odd sizes, sizes of 3 or less, unknown layouts.
ZW_API int ConvertBG2RGB_Neighbour(BYTE *pSrce, BYTE *pDest, int nWid, int nHei,
                                   BYTE *pLutR, BYTE *pLutG, BYTE *pLutB,
                                   int bIsFlip, KQ_BAYER_LAYOUT Layout)
{
    return bayer_neighbour_convert(bayer_kernels(), pSrce, pDest, nWid, nHei,
                                   pLutR, pLutG, pLutB, bIsFlip, Layout);
}

} // extern "C"

// The loop below is the reference; a vector kernel takes images wide enough
// for it.
int bayer_neighbour_convert(const BayerKernels *k, BYTE *pSrce, BYTE *pDest, int nWid, int nHei,
                            BYTE *pLutR, BYTE *pLutG, BYTE *pLutB, int bIsFlip, KQ_BAYER_LAYOUT Layout)
{
    const CellLayout *c = cell_for(Layout);
    if (!pSrce || !pDest || !c || !bayer_size_ok(nWid, nHei))
        return 0;
    const BayerJob job = {pSrce, pDest, nWid, nHei, bIsFlip != 0, pLutR, pLutG, pLutB, Layout};
    if (k && k->neighbour && k->neighbour(job))
        return 1;

    const ptrdiff_t w = nWid;
    RGBTRIPLE *dst = reinterpret_cast<RGBTRIPLE *>(pDest);
    const ptrdiff_t red = c->ry * w + c->rx, blue = c->by * w + c->bx;
    const ptrdiff_t green0 = c->gx0, green1 = w + c->gx1;
    for (int y = 0; y < nHei; y += 2) {
        const BYTE *s = pSrce + y * w;
        RGBTRIPLE *d0 = dst + (bIsFlip ? nHei - 1 - y : y) * w;
        RGBTRIPLE *d1 = dst + (bIsFlip ? nHei - 2 - y : y + 1) * w;
        for (int x = 0; x < nWid; x += 2, s += 2) {
            const BYTE r = pLutR[s[red]], b = pLutB[s[blue]];
            const BYTE g0 = pLutG[s[green0]], g1 = pLutG[s[green1]];
            put(d0 + x, r, g0, b);
            put(d0 + x + 1, r, g0, b);
            put(d1 + x, r, g1, b);
            put(d1 + x + 1, r, g1, b);
        }
    }
    return 1;
}
