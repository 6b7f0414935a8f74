// Demosaic kernels for Advanced SIMD (NEON) on 64-bit ARM: 16-byte vectors.
// A 256-entry table is four 64-byte quarters looked up with TBL and TBX (an
// index outside a quarter leaves the byte as it was), and packing to RGB is
// the interleaving stores ST3 and ST4.
#include <arm_neon.h>

#include "quality_kernels.h"

namespace {

struct Neon {
    static constexpr int kBytes = 16;
    typedef int16_t V16 __attribute__((vector_size(16)));
    typedef uint8_t V8 __attribute__((vector_size(16)));
    struct Table {
        uint8x16x4_t q[4];
    };
    static constexpr bool kVectorTables = true;
    static Table table(const BYTE *t)
    {
        Table tb;
        for (int i = 0; i < 4; i++)
            tb.q[i] = vld1q_u8_x4(t + 64 * i);
        return tb;
    }
    static V8 look(const Table &t, V8 v)
    {
        const uint8x16_t x = (uint8x16_t)v, quarter = vdupq_n_u8(64);
        uint8x16_t out = vqtbl4q_u8(t.q[0], x);
        uint8x16_t i = vsubq_u8(x, quarter);
        out = vqtbx4q_u8(out, t.q[1], i);
        i = vsubq_u8(i, quarter);
        out = vqtbx4q_u8(out, t.q[2], i);
        i = vsubq_u8(i, quarter);
        return (V8)vqtbx4q_u8(out, t.q[3], i);
    }
    static void put_rgb(BYTE *d, V8 r, V8 g, V8 b)
    {
        const uint8x16x3_t rgb = {{(uint8x16_t)r, (uint8x16_t)g, (uint8x16_t)b}};
        vst3q_u8(d, rgb);
    }
    static void put_rgbx(BYTE *d, V8 r, V8 g, V8 b)
    {
        const uint8x16x4_t rgbx = {{(uint8x16_t)r, (uint8x16_t)g, (uint8x16_t)b, vdupq_n_u8(0xff)}};
        vst4q_u8(d, rgbx);
    }
};

} // namespace

const BayerKernels kBayerNeon = {"neon", Kernels<Neon>::pattern_any, Kernels<Neon>::neighbour_any,
                                 Quality<Neon>::convert};
