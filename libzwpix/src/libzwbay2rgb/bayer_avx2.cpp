// Demosaic kernels for AVX2: 32-byte vectors, tables looked up per byte.
#include <immintrin.h>

#include "quality_kernels.h"

namespace {

// Kernels calls put_rgb and put_rgbx only when all three tables are the identity; otherwise
// kVectorTables, false here, sends pixels through the inherited put_looked.
struct Avx2 : ScalarTables<32> {
    static constexpr int kBytes = 32;
    typedef int16_t V16 __attribute__((vector_size(32)));
    // put_rgb16's plan in both 128-bit lanes, which give the three vectors
    // of pixels 0 .. 15 and of 16 .. 31; stored in memory order across lanes
    static __m256i plan(const uint8_t (&row)[16]) { return _mm256_broadcastsi128_si256(plan_row(row)); }
    static void put_rgb(BYTE *d, V8 r, V8 g, V8 b)
    {
        // The shuffle indexes within each 128-bit lane, so one 16-byte plan serves both: red byte
        // 1 takes pixel 11 below and pixel 27 above.
        const __m256i R = _mm256_shuffle_epi8((__m256i)r, plan(kPackPlan.shuffle[0]));
        const __m256i G = _mm256_shuffle_epi8((__m256i)g, plan(kPackPlan.shuffle[1]));
        const __m256i B = _mm256_shuffle_epi8((__m256i)b, plan(kPackPlan.shuffle[2]));
        __m256i o[3];
        for (int k = 0; k < 3; k++)
            o[k] = _mm256_blendv_epi8(_mm256_blendv_epi8(R, G, plan(kPackPlan.green[k])), B,
                                      plan(kPackPlan.blue[k]));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(d), _mm256_permute2x128_si256(o[0], o[1], 0x20));
        // Bytes 32 to 63 straddle the lanes: the low half of o[2] ends pixels 0 to 15, and the
        // high half of o[0] starts pixel 16 at byte 48.
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + 32), _mm256_permute2x128_si256(o[2], o[0], 0x30));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + 64), _mm256_permute2x128_si256(o[1], o[2], 0x31));
    }
    static void put_rgbx(BYTE *d, V8 r, V8 g, V8 b)
    {
        const __m256i R = (__m256i)r, G = (__m256i)g, B = (__m256i)b;
        // Halves are split first because 256-bit unpacks would interleave per lane and break pixel
        // order.
        put_rgbx16(d, _mm256_castsi256_si128(R), _mm256_castsi256_si128(G), _mm256_castsi256_si128(B));
        put_rgbx16(d + 64, _mm256_extracti128_si256(R, 1), _mm256_extracti128_si256(G, 1),
                   _mm256_extracti128_si256(B, 1));
    }
};

} // namespace

// Widths under 36 for pattern or 32 for neighbour return false with nothing written.
const BayerKernels kBayerAvx2 = {"avx2", Kernels<Avx2>::pattern_any, Kernels<Avx2>::neighbour_any,
                                 Quality<Avx2>::convert};
