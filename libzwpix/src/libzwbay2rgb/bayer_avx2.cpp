// Demosaic kernels for AVX2: 32-byte vectors, tables looked up per byte.
#include <immintrin.h>

#include "quality_kernels.h"

namespace {

struct Avx2 : ScalarTables<32> {
    static constexpr int kBytes = 32;
    typedef int16_t V16 __attribute__((vector_size(32)));
    static void put_rgb(BYTE *d, V8 r, V8 g, V8 b)
    {
        const __m256i R = (__m256i)r, G = (__m256i)g, B = (__m256i)b;
        put_rgb16(d, _mm256_castsi256_si128(R), _mm256_castsi256_si128(G), _mm256_castsi256_si128(B));
        put_rgb16(d + 48, _mm256_extracti128_si256(R, 1), _mm256_extracti128_si256(G, 1),
                  _mm256_extracti128_si256(B, 1));
    }
    static void put_rgbx(BYTE *d, V8 r, V8 g, V8 b)
    {
        const __m256i R = (__m256i)r, G = (__m256i)g, B = (__m256i)b;
        put_rgbx16(d, _mm256_castsi256_si128(R), _mm256_castsi256_si128(G), _mm256_castsi256_si128(B));
        put_rgbx16(d + 64, _mm256_extracti128_si256(R, 1), _mm256_extracti128_si256(G, 1),
                   _mm256_extracti128_si256(B, 1));
    }
};

} // namespace

const BayerKernels kBayerAvx2 = {"avx2", Kernels<Avx2>::pattern_any, Kernels<Avx2>::neighbour_any,
                                 Quality<Avx2>::convert};
