// Image library front end: conversion entry with identity-table substitution,
// gamma tables, grey-world white-balance ratios and converter information.
#include "raw2rgb.h"
#include "bayer_args.h"
#include "bayer_simd.h"

#include <math.h>
#include <pthread.h>
#include <stddef.h>

#include <atomic>

namespace {

// Identity table used for every channel table the caller leaves out. It is
// filled once, on first use; the flag is published with release order after
// the fill so that a thread seeing it set also sees the whole table.
BYTE LutDefault[256];
std::atomic<int> g_bLutInited{0};
pthread_once_t g_lutOnce = PTHREAD_ONCE_INIT;

static_assert(std::atomic<int>::is_always_lock_free, "flag needs no runtime support");

void fill_identity()
{
    for (int i = 0; i < 256; i++)
        LutDefault[i] = (BYTE)i;
    g_bLutInited.store(1, std::memory_order_release);
}

void ensure_identity()
{
    if (!g_bLutInited.load(std::memory_order_acquire))
        pthread_once(&g_lutOnce, fill_identity);
}

// Converter information handed out by GetBayerConverterInfo:
//  [0] layout of this table (1)
//  [1] conversion types that convert, one bit per KQ_BAYER_CONVERT_TYPE value
//  [2] conversion type applications should prefer
//  [3] [4] smallest width and height a converter accepts
//  [5] step of accepted widths and heights (sizes must be even)
//  [6] border pixels copied, not interpolated, by the pattern converter
//  [7] bytes per output pixel
//  [8] number of Bayer layouts accepted (BAYER_GB .. BAYER_RG)
int g_pass[9] = {
    1,
    (1 << BAYER2RGB_NEIGHBOUR) | (1 << BAYER2RGB_PATTERN) | (1 << BAYER2RGB_QUALITY),
    BAYER2RGB_PATTERN,
    4, 4,
    2,
    3,
    3,
    4,
};

// Indexed by KQ_BAYER_CONVERT_TYPE; a null entry converts nothing.
BayerConvert *const kConverters[] = {
    nullptr,                    // BAYER2RGB_TXV
    bayer_neighbour_convert,    // BAYER2RGB_NEIGHBOUR
    nullptr,                    // BAYER2RGB_BILINER
    bayer_pattern_convert,      // BAYER2RGB_PATTERN
    nullptr,                    // BAYER2RGB_EDGESENSING
    nullptr,                    // BAYER2RGB_RF
    nullptr,                    // BAYER2RGB_PIXELGROUPING
    nullptr,                    // BAYER2RGB_RESERVERED1
    nullptr,                    // BAYER2RGB_RESERVERED2
    nullptr,                    // BAYER2RGB_RESERVERED3
    bayer_quality_convert,      // BAYER2RGB_QUALITY
};

BayerConvert *converter_for(KQ_BAYER_CONVERT_TYPE cvtype)
{
    unsigned idx = (unsigned)cvtype;
    return idx < sizeof(kConverters) / sizeof(kConverters[0]) ? kConverters[idx] : nullptr;
}

} // namespace

extern "C" {

ZW_API void init_lut(void)
{
    ensure_identity();
}

ZW_API int ConvertBayer2Pixels(BYTE *pDest, int nDestStride, BYTE *pSrce, int nWid, int nHei,
                               KQ_BAYER_CONVERT_TYPE cvtype,
                               BYTE *pLutR, BYTE *pLutG, BYTE *pLutB,
                               int bIsFlip, KQ_BAYER_LAYOUT Layout, KQ_PIXEL_FORMAT Format)
{
    if (!pSrce || !pDest)
        return 0;
    ensure_identity();
    BayerConvert *convert = converter_for(cvtype);
    if (!convert)
        return 0;
    return convert(bayer_kernels(), pSrce, pDest, nWid, nHei, pLutR ? pLutR : LutDefault,
                   pLutG ? pLutG : LutDefault, pLutB ? pLutB : LutDefault, bIsFlip, Layout, Format,
                   nDestStride);
}

// a refused conversion leaves the destination untouched; nothing to report
ZW_API void ConvertBayer2Rgb(BYTE *pDest, BYTE *pSrce, int nWid, int nHei,
                             KQ_BAYER_CONVERT_TYPE cvtype,
                             BYTE *pLutR, BYTE *pLutG, BYTE *pLutB,
                             int bIsFlip, KQ_BAYER_LAYOUT Layout)
{
    ConvertBayer2Pixels(pDest, 0, pSrce, nWid, nHei, cvtype, pLutR, pLutG, pLutB, bIsFlip, Layout,
                        PIXEL_RGB24);
}

ZW_API int *GetBayerConverterInfo(void)
{
    return g_pass;
}

// Ratios that would give the red, green and blue means of the centre window
// (the middle half of the rows and of the columns) the same grey value.
ZW_API int GetWBalanceRatio(BYTE *pSrce, int nWid, int nHei,
                            double *dRatioR, double *dRatioG, double *dRatioB)
{
    if (!pSrce || !bayer_size_ok(nWid, nHei))
        return 0;

    // 64-bit so that 3 x size cannot overflow; the sums wrap as 32-bit words
    const long long y0 = nHei / 4, y1 = 3LL * nHei / 4;
    const long long x0 = nWid / 4, x1 = 3LL * nWid / 4;
    const size_t stride = (size_t)nWid * 3;
    DWORD dwRedSum = 0, dwGreenSum = 0, dwBlueSum = 0;
    for (long long y = y0; y < y1; y++) {
        const BYTE *px = pSrce + (size_t)y * stride + (size_t)x0 * 3;
        for (long long x = x0; x < x1; x++, px += 3) {
            dwRedSum += px[0];
            dwGreenSum += px[1];
            dwBlueSum += px[2];
        }
    }

    const double dGraySum = (double)(DWORD)(dwRedSum + dwGreenSum + dwBlueSum) / 3.0;
    const double sums[3] = {(double)dwRedSum, (double)dwGreenSum, (double)dwBlueSum};
    double *const out[3] = {dRatioR, dRatioG, dRatioB};
    for (int c = 0; c < 3; c++) {
        // a channel without light has no gain to give: it keeps 1, so that a
        // caller applying the ratios never multiplies by infinity or NaN
        const double ratio = sums[c] == 0.0 ? 1.0 : dGraySum / sums[c];
        *out[c] = ratio < 1e-9 ? 0.0 : ratio;
    }
    return 1;
}

ZW_API void GetWhiteBalanceRatio(BYTE *pSrce, int nWid, int nHei,
                                 double *dRatioR, double *dRatioG, double *dRatioB)
{
    if (pSrce)
        GetWBalanceRatio(pSrce, nWid, nHei, dRatioR, dRatioG, dRatioB);
}

// Entry i = truncated 255 x (i / 255)^r. r is the exponent itself: below 1
// brightens, above 1 darkens; it is kept within [0.1, 10], and a value that is
// not a number takes the upper bound.
ZW_API void SetGammaLut(BYTE *pLutGamma, double dGammaRatio)
{
    double r = dGammaRatio;
    if (!(r <= 10.0))
        r = 10.0;
    else if (!(r >= 0.1))
        r = 0.1;
    for (int i = 0; i < 256; i++)
        pLutGamma[i] = (BYTE)(int)(pow(i / 255.0, r) * 255.0);
}

ZW_API void MySetGammaLut(BYTE *pLutGamma, double dGammaRatio)
{
    SetGammaLut(pLutGamma, dGammaRatio);
}

} // extern "C"
