// Nearest-neighbour Bayer demosaic.
#include "raw2rgb.h"
#include "bayer_out.h"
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

// The reference loop for pixel format F (a KQ_PIXEL_FORMAT), so that each
// format's byte offsets are constants.
template <int F>
void reference(const BayerJob &j, const CellLayout &c)
{
    constexpr PixelFormat f = kPixelFormats[F];
    const ptrdiff_t w = j.w, px = f.bpp;
    const ptrdiff_t red = c.ry * w + c.rx, blue = c.by * w + c.bx;
    const ptrdiff_t green0 = c.gx0, green1 = w + c.gx1;
    for (int y = 0; y < j.h; y += 2) {
        const BYTE *s = j.src + y * w;
        BYTE *d0 = j.dst + (j.flip ? j.h - 1 - y : y) * j.stride;
        BYTE *d1 = j.dst + (j.flip ? j.h - 2 - y : y + 1) * j.stride;
        for (int x = 0; x < j.w; x += 2, s += 2) {
            const BYTE r = j.lutR[s[red]], b = j.lutB[s[blue]];
            const BYTE g0 = j.lutG[s[green0]], g1 = j.lutG[s[green1]];
            store_pixel(d0 + x * px, f, r, g0, b);
            store_pixel(d0 + (x + 1) * px, f, r, g0, b);
            store_pixel(d1 + x * px, f, r, g1, b);
            store_pixel(d1 + (x + 1) * px, f, r, g1, b);
        }
    }
}

constexpr void (*kReference[])(const BayerJob &, const CellLayout &) = {
    reference<PIXEL_RGB24>, reference<PIXEL_BGR24>, reference<PIXEL_RGBX32>,
    reference<PIXEL_BGRX32>, reference<PIXEL_GREY8>};
static_assert(sizeof(kReference) / sizeof(kReference[0]) == kPixelFormatCount, "one loop per format");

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
                                   pLutR, pLutG, pLutB, bIsFlip, Layout, PIXEL_RGB24, 0);
}

} // extern "C"

// The loops above are the reference, one per pixel format; a vector kernel
// takes images wide enough for it.
int bayer_neighbour_convert(const BayerKernels *k, BYTE *pSrce, BYTE *pDest, int nWid, int nHei,
                            BYTE *pLutR, BYTE *pLutG, BYTE *pLutB, int bIsFlip,
                            KQ_BAYER_LAYOUT Layout, KQ_PIXEL_FORMAT Format, int nDestStride)
{
    BayerJob j;
    if (!bayer_job_of(&j, pSrce, pDest, nWid, nHei, pLutR, pLutG, pLutB, bIsFlip, Layout, Format,
                      nDestStride))
        return 0;
    if (k && k->neighbour && k->neighbour(j))
        return 1;

    kReference[Format](j, *cell_for(Layout));
    return 1;
}
