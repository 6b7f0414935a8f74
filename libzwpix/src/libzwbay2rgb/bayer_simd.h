// Private to libzwpix: the vector kernels of the demosaics and the table that
// picks one set of them per process. The scalar converters stay the
// reference: a kernel only takes the part of an image it can do with whole
// vectors and hands back the rest (by returning false) untouched.
#ifndef ZW_BAYER_SIMD_H
#define ZW_BAYER_SIMD_H

#include "raw2rgb.h"

#include <stddef.h>

// One conversion as the kernels see it: arguments already checked. Output
// row y (source row y, or h - 1 - y flipped) starts at dst + y * stride.
struct BayerJob {
    const BYTE *src;
    BYTE *dst;
    int w, h;
    bool flip;
    const BYTE *lutR, *lutG, *lutB;
    KQ_BAYER_LAYOUT layout;
    KQ_PIXEL_FORMAT format;
    ptrdiff_t stride;
};

struct BayerKernels {
    const char *name;   // as ZWPIX_SIMD spells it
    // Pattern demosaic of rows and columns 3 .. size - 4, the part the border
    // copy does not overwrite; false (nothing written) for an image too
    // small for the vectors.
    bool (*pattern)(const BayerJob &);
    // Whole nearest-neighbour conversion; false (nothing written) as above.
    bool (*neighbour)(const BayerJob &);
    // Whole gradient-corrected conversion; false (nothing written) as above.
    bool (*quality)(const BayerJob &);
};

// The paths of the processor the library is built for, narrowest first.
#if defined(__x86_64__) || defined(__i386__)
enum BayerPath { BAYER_PATH_SCALAR, BAYER_PATH_SSE41, BAYER_PATH_AVX2, BAYER_PATH_AVX512, BAYER_PATHS };
#elif defined(__aarch64__)
enum BayerPath { BAYER_PATH_SCALAR, BAYER_PATH_NEON, BAYER_PATHS };
#else
enum BayerPath { BAYER_PATH_SCALAR, BAYER_PATHS };
#endif

// The set chosen once per process: the widest the processor runs, or the one
// the environment variable ZWPIX_SIMD names (scalar, sse41, avx2, avx512 on
// x86, scalar, neon on 64-bit ARM) when the processor has it. The scalar set
// has no kernels.
const BayerKernels *bayer_kernels();

// The set of one path, or null when the processor lacks it (for tests and
// benchmarks, which run every path side by side).
const BayerKernels *bayer_kernels_of(int path);

// One set per instruction-set file, each compiled with its own target flags.
#if defined(__x86_64__) || defined(__i386__)
extern const BayerKernels kBayerSse41, kBayerAvx2, kBayerAvx512;
#elif defined(__aarch64__)
extern const BayerKernels kBayerNeon;
#endif

// The converters with an explicit kernel set (null: the reference alone),
// writing any pixel format with rows nDestStride bytes apart (0: packed).
// Each returns 1, or 0 with nothing written for what ConvertBayer2Pixels
// refuses; the nine-argument exports are these with PIXEL_RGB24 and 0.
typedef int BayerConvert(const BayerKernels *k, BYTE *pSrce, BYTE *pDest, int nWid, int nHei,
                         BYTE *pLutR, BYTE *pLutG, BYTE *pLutB, int bIsFlip,
                         KQ_BAYER_LAYOUT Layout, KQ_PIXEL_FORMAT Format, int nDestStride);
BayerConvert bayer_pattern_convert, bayer_neighbour_convert, bayer_quality_convert;

// The job of a conversion whose arguments pass every check; false for a
// refused one (see ConvertBayer2Pixels).
bool bayer_job_of(BayerJob *j, BYTE *pSrce, BYTE *pDest, int nWid, int nHei, BYTE *pLutR,
                  BYTE *pLutG, BYTE *pLutB, int bIsFlip, KQ_BAYER_LAYOUT Layout,
                  KQ_PIXEL_FORMAT Format, int nDestStride);

#endif
