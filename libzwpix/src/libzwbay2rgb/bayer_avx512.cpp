// Demosaic kernels for AVX-512 (BW and VBMI): 64-byte vectors; a 256-entry
// table is two two-register byte permutes and a blend on the top bit, and
// packing to RGB is two permutes per output vector.
#include <immintrin.h>

#include "quality_kernels.h"

namespace {

// Output byte q (of 192) is channel q % 3 of pixel q / 3. Red and green come
// from one two-register permute (green indices offset by 64), blue is merged
// in by a masked permute that reads the same indices modulo 64.
struct RgbPlan {
    uint8_t idx[3][64];
    uint64_t blue[3];
};

constexpr RgbPlan make_rgb_plan()
{
    RgbPlan p{};
    for (int o = 0; o < 3; o++)
        for (int i = 0; i < 64; i++) {
            const int q = 64 * o + i, c = q % 3;
            p.idx[o][i] = uint8_t(q / 3 + (c == 1 ? 64 : 0));
            if (c == 2)
                p.blue[o] |= uint64_t(1) << i;
        }
    return p;
}

constexpr RgbPlan kRgbPlan = make_rgb_plan();

struct Avx512 {
    static constexpr int kBytes = 64;
    typedef int16_t V16 __attribute__((vector_size(64)));
    typedef uint8_t V8 __attribute__((vector_size(64)));
    struct Table {
        __m512i q[4];
    };
    static constexpr bool kVectorTables = true;
    static Table table(const BYTE *t)
    {
        Table tb;
        for (int i = 0; i < 4; i++)
            tb.q[i] = _mm512_loadu_si512(t + 64 * i);
        return tb;
    }
    static V8 look(const Table &t, V8 v)
    {
        const __m512i x = (__m512i)v;
        const __m512i low = _mm512_permutex2var_epi8(t.q[0], x, t.q[1]);
        const __m512i high = _mm512_permutex2var_epi8(t.q[2], x, t.q[3]);
        return (V8)_mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high);
    }
    static void put_rgb(BYTE *d, V8 r, V8 g, V8 b)
    {
        for (int o = 0; o < 3; o++) {
            const __m512i idx = _mm512_loadu_si512(kRgbPlan.idx[o]);
            const __m512i rg = _mm512_permutex2var_epi8((__m512i)r, idx, (__m512i)g);
            const __m512i out = _mm512_mask_permutexvar_epi8(rg, kRgbPlan.blue[o], idx, (__m512i)b);
            _mm512_storeu_si512(d + 64 * o, out);
        }
    }
    // 64 pixels with a filler byte each: bytes and 16-bit pairs interleaved
    // within 128-bit lanes, whose quarters are then put in pixel order
    static void put_rgbx(BYTE *d, V8 r, V8 g, V8 b)
    {
        const __m512i R = (__m512i)r, G = (__m512i)g, B = (__m512i)b, X = _mm512_set1_epi8(-1);
        const __m512i rgLo = _mm512_unpacklo_epi8(R, G), rgHi = _mm512_unpackhi_epi8(R, G);
        const __m512i bxLo = _mm512_unpacklo_epi8(B, X), bxHi = _mm512_unpackhi_epi8(B, X);
        // q[k], lane l: pixels 16 l + 4 k .. 16 l + 4 k + 3
        const __m512i q0 = _mm512_unpacklo_epi16(rgLo, bxLo), q1 = _mm512_unpackhi_epi16(rgLo, bxLo);
        const __m512i q2 = _mm512_unpacklo_epi16(rgHi, bxHi), q3 = _mm512_unpackhi_epi16(rgHi, bxHi);
        // lanes 0 and 1 (lo), 2 and 3 (hi) of two sources side by side, then
        // the halves of two such pairs
        const __m512i lo = _mm512_set_epi64(11, 10, 3, 2, 9, 8, 1, 0);
        const __m512i hi = _mm512_set_epi64(15, 14, 7, 6, 13, 12, 5, 4);
        const __m512i first = _mm512_set_epi64(11, 10, 9, 8, 3, 2, 1, 0);
        const __m512i second = _mm512_set_epi64(15, 14, 13, 12, 7, 6, 5, 4);
        const __m512i t01 = _mm512_permutex2var_epi64(q0, lo, q1), t23 = _mm512_permutex2var_epi64(q2, lo, q3);
        const __m512i u01 = _mm512_permutex2var_epi64(q0, hi, q1), u23 = _mm512_permutex2var_epi64(q2, hi, q3);
        _mm512_storeu_si512(d, _mm512_permutex2var_epi64(t01, first, t23));
        _mm512_storeu_si512(d + 64, _mm512_permutex2var_epi64(t01, second, t23));
        _mm512_storeu_si512(d + 128, _mm512_permutex2var_epi64(u01, first, u23));
        _mm512_storeu_si512(d + 192, _mm512_permutex2var_epi64(u01, second, u23));
    }
};

} // namespace

const BayerKernels kBayerAvx512 = {"avx512", Kernels<Avx512>::pattern_any, Kernels<Avx512>::neighbour_any,
                                   Quality<Avx512>::convert};
