// Demosaic kernels for SSE4.1: 16-byte vectors, tables looked up per byte.
#include <immintrin.h>

#include "quality_kernels.h"

namespace {

struct Sse41 : ScalarTables<16> {
    static constexpr int kBytes = 16;
    typedef int16_t V16 __attribute__((vector_size(16)));
    static void put_rgb(BYTE *d, V8 r, V8 g, V8 b) { put_rgb16(d, (__m128i)r, (__m128i)g, (__m128i)b); }
    static void put_rgbx(BYTE *d, V8 r, V8 g, V8 b) { put_rgbx16(d, (__m128i)r, (__m128i)g, (__m128i)b); }
};

} // namespace

const BayerKernels kBayerSse41 = {"sse41", Kernels<Sse41>::pattern_any, Kernels<Sse41>::neighbour_any,
                                  Quality<Sse41>::convert};
