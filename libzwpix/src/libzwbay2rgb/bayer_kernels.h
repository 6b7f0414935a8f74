// Private to libzwpix: the demosaic kernels, written once over an
// instruction-set description `Isa` and instantiated by one file per
// instruction set (each compiled with its own target flags only). Everything
// here has internal linkage, so each file keeps its own copy.
//
// Isa provides: kBytes (bytes in a vector); V16 and V8, vectors of kBytes
// bytes as int16_t and uint8_t lanes; Table, a channel table ready for use;
// table(const BYTE *); look(const Table &, V8); put_rgb(BYTE *, V8, V8, V8)
// storing kBytes packed RGB pixels and put_rgbx(BYTE *, V8, V8, V8) storing
// them with a filler byte of 255 each; put_looked<Format>(BYTE *, V8, V8, V8,
// three Tables) storing them through the tables in a pixel format, and
// kVectorTables, whether look-ups stay in vector registers (then the kernels
// look up whole vectors and store them as without tables).
//
// A 16-bit lane holds two neighbouring samples, so the low byte of each lane
// of a load at column c gives the samples c, c + 2, c + 4, ...: one load per
// neighbour offset yields the values at every second site, and the even and
// odd sites come back together as low and high bytes with one shift.
#ifndef ZW_BAYER_KERNELS_H
#define ZW_BAYER_KERNELS_H

#include "bayer_out.h"
#include "bayer_simd.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

inline bool is_identity(const BYTE *t)
{
    for (int i = 0; i < 256; i++)
        if (t[i] != i)
            return false;
    return true;
}

// What a sensor row holds besides green: red or blue, at which column parity.
struct RowKind {
    bool red;
    int par;
};

// [layout - BAYER_GB][row parity]
constexpr RowKind kRowKinds[4][2] = {
    {{false, 1}, {true, 0}},    // BAYER_GB: G B / R G
    {{true, 1}, {false, 0}},    // BAYER_GR: G R / B G
    {{false, 0}, {true, 1}},    // BAYER_BG: B G / G R
    {{true, 0}, {false, 1}},    // BAYER_RG: R G / G B
};

template <class Isa>
struct Kernels {
    using V16 = typename Isa::V16;
    using V8 = typename Isa::V8;
    using Table = typename Isa::Table;
    static constexpr int K = Isa::kBytes;   // pixels per step

    struct Tables {
        Table r, g, b;
    };

    static V16 load(const BYTE *p)
    {
        V16 v;
        memcpy(&v, p, sizeof v);
        return v;
    }
    static V16 lo(const BYTE *p) { return load(p) & 0xff; }
    static V16 hi(const BYTE *p) { return (load(p) >> 8) & 0xff; }
    static V16 mn(V16 a, V16 b) { return b < a ? b : a; }
    static V16 mx(V16 a, V16 b) { return b < a ? a : b; }
    // samples of the even and of the odd columns back in column order
    static V8 bytes(V16 even, V16 odd) { return (V8)(even | (odd << 8)); }

    typedef uint16_t U16 __attribute__((vector_size(K)));

    // grey_of() of every pixel; the weighted sum needs all 16 bits unsigned
    static V8 grey(V8 r, V8 g, V8 b)
    {
        const U16 r2 = (U16)r, g2 = (U16)g, b2 = (U16)b;
        const U16 even = ((r2 & 0xff) * 77 + (g2 & 0xff) * 150 + (b2 & 0xff) * 29 + 128) >> 8;
        const U16 odd = ((r2 >> 8) * 77 + (g2 >> 8) * 150 + (b2 >> 8) * 29 + 128) >> 8;
        return (V8)(even | (odd << 8));
    }

    // K pixels of table values in pixel format F (a KQ_PIXEL_FORMAT)
    template <int F>
    static void store(BYTE *d, V8 r, V8 g, V8 b)
    {
        if constexpr (F == PIXEL_RGB24)
            Isa::put_rgb(d, r, g, b);
        else if constexpr (F == PIXEL_BGR24)
            Isa::put_rgb(d, b, g, r);
        else if constexpr (F == PIXEL_RGBX32)
            Isa::put_rgbx(d, r, g, b);
        else if constexpr (F == PIXEL_BGRX32)
            Isa::put_rgbx(d, b, g, r);
        else {
            const V8 y = grey(r, g, b);
            memcpy(d, &y, sizeof y);
        }
    }

    template <int F, bool Mapped>
    static void put(BYTE *d, V8 r, V8 g, V8 b, const Tables &t)
    {
        if constexpr (Mapped && !Isa::kVectorTables)
            Isa::template put_looked<F>(d, r, g, b, t.r, t.g, t.b);
        else if constexpr (Mapped)
            store<F>(d, Isa::look(t.r, r), Isa::look(t.g, g), Isa::look(t.b, b));
        else
            store<F>(d, r, g, b);
    }

    static constexpr int bpp(int f) { return kPixelFormats[f].bpp; }

    // A kernel's instance for each pixel format, indexed by KQ_PIXEL_FORMAT.
    template <template <int> class Run>
    static bool by_format(const BayerJob &j)
    {
        static constexpr bool (*const runs[])(const BayerJob &) = {
            Run<PIXEL_RGB24>::run, Run<PIXEL_BGR24>::run, Run<PIXEL_RGBX32>::run,
            Run<PIXEL_BGRX32>::run, Run<PIXEL_GREY8>::run};
        static_assert(sizeof(runs) / sizeof(runs[0]) == kPixelFormatCount, "one run per format");
        return runs[j.format](j);
    }

    // A row through a table; the rows of green-table values the rules read.
    static void map_row(const Table &t, const BYTE *lut, const BYTE *src, BYTE *dst, int w)
    {
        int x = 0;
        for (; x + K <= w; x += K) {
            V8 v;
            memcpy(&v, src + x, sizeof v);
            v = Isa::look(t, v);
            memcpy(dst + x, &v, sizeof v);
        }
        for (; x < w; x++)
            dst[x] = lut[src[x]];
    }

    // Green at the red (Red) or blue sites c, c + 2, ... of row g[2], from
    // the green-table rows g[0..4] (rows y - 2 .. y + 2): the same rules as
    // the reference, as selects over all lanes.
    template <bool Red>
    static V16 green(const BYTE *const g[5], int c)
    {
        const V16 n = lo(g[1] + c), e = lo(g[2] + c + 1), s = lo(g[3] + c), w = lo(g[2] + c - 1);
        const V16 mean = (n + e + s + w) >> 2;
        const V16 hi01 = mx(n, e), hi23 = mx(s, w);
        const V16 mid_hi = mn(hi01, hi23), mid_lo = mx(mn(n, e), mn(s, w));
        const V16 a1 = mn(mid_hi, mid_lo), a2 = mx(mid_hi, mid_lo);
        const V16 corner = lo(g[0] + c + 1) + lo(g[1] + c + 2) + lo(g[3] + c - 2) + lo(g[4] + c - 1);
        const V16 d8 = (corner + lo(g[0] + c - 1) + lo(g[1] + c - 2) + lo(g[3] + c + 2) + lo(g[4] + c + 1)) >> 3;
        const V16 med = (a1 + a2) >> 1;
        const V16 twice = mean + mean;
        if (Red) {
            const V16 corr = mx(mn(twice - d8, a2), a1);
            const V16 two_above = mean < a2 ? med : n;
            return mean < a1 ? corr : two_above;
        }
        const V16 d4 = corner >> 2;
        const V16 corr = mx(mn(twice - (w > mean ? d8 : d4), a2), a1);
        const V16 later = e > mean ? corr : (s > mean ? med : n);
        return n > mean ? med : later;
    }

    // K pixels of row s[2] from column x0 (even) on; s: raw rows y - 2 ..
    // y + 2, g: the same through the green table.
    template <bool Red, int F, bool Mapped>
    static void pattern_step(const BYTE *const s[5], const BYTE *const g[5], int par, int x0,
                             BYTE *d, const Tables &t)
    {
        const int cs = x0 + par, cg = x0 + 1 - par;   // first red/blue, first green site
        const V16 gs = green<Red>(g, cs);
        const V16 own = lo(s[2] + cs);
        const V16 diag = (lo(s[1] + cs - 1) + lo(s[1] + cs + 1) + lo(s[3] + cs - 1) + lo(s[3] + cs + 1)) >> 2;
        const V16 gg = lo(s[2] + cg);
        const V16 hz = (lo(s[2] + cg - 1) + lo(s[2] + cg + 1)) >> 1;
        const V16 vt = (lo(s[1] + cg) + lo(s[3] + cg)) >> 1;
        const V16 rs = Red ? own : diag, rg = Red ? hz : vt;
        const V16 bs = Red ? diag : own, bg = Red ? vt : hz;
        const V8 r = par ? bytes(rg, rs) : bytes(rs, rg);
        const V8 gr = par ? bytes(gg, gs) : bytes(gs, gg);
        const V8 b = par ? bytes(bg, bs) : bytes(bs, bg);
        put<F, Mapped>(d + bpp(F) * x0, r, gr, b, t);
    }

    // Steps of K columns from 2 on, the last one moved back to end at w - 3:
    // columns 3 .. w - 4 are covered, and no load reaches past the first
    // byte of the next row (each row read has one).
    template <bool Red, int F, bool Mapped>
    static void pattern_row(const BYTE *const s[5], const BYTE *const g[5], int par, int w,
                            BYTE *d, const Tables &t)
    {
        const int last = w - 2 - K;
        for (int x0 = 2;; x0 += K) {
            if (x0 > last)
                x0 = last;
            pattern_step<Red, F, Mapped>(s, g, par, x0, d, t);
            if (x0 == last)
                break;
        }
    }

    template <int F, bool Mapped>
    static bool pattern(const BayerJob &j)
    {
        const int w = j.w, h = j.h;
        if (h < 8 || w < K + 4)
            return false;
        const ptrdiff_t st = w;
        const bool mapG = Mapped && !is_identity(j.lutG);
        Tables t{};
        if (Mapped)
            t = Tables{Isa::table(j.lutR), Isa::table(j.lutG), Isa::table(j.lutB)};
        // green-table rows y - 2 .. y + 2 in a ring; one spare vector at the
        // end for the loads that reach one byte past a row
        BYTE *ring = nullptr;
        if (mapG) {
            ring = static_cast<BYTE *>(calloc(5 * (size_t)w + K, 1));
            if (!ring)
                return false;
            for (int r = 1; r < 5; r++)
                map_row(t.g, j.lutG, j.src + r * st, ring + (r % 5) * st, w);
        }
        const RowKind *kinds = kRowKinds[j.layout - BAYER_GB];
        for (int y = 3; y <= h - 4; y++) {
            const BYTE *s[5], *g[5];
            for (int i = 0; i < 5; i++)
                s[i] = g[i] = j.src + (y - 2 + i) * st;
            if (mapG) {
                map_row(t.g, j.lutG, s[4], ring + ((y + 2) % 5) * st, w);
                for (int i = 0; i < 5; i++)
                    g[i] = ring + ((y - 2 + i) % 5) * st;
            }
            BYTE *d = j.dst + (j.flip ? h - 1 - y : y) * j.stride;
            const RowKind k = kinds[y & 1];
            if (k.red)
                pattern_row<true, F, Mapped>(s, g, k.par, w, d, t);
            else
                pattern_row<false, F, Mapped>(s, g, k.par, w, d, t);
        }
        free(ring);
        return true;
    }

    template <int F> struct PatternRun {
        static bool run(const BayerJob &j)
        {
            if (is_identity(j.lutR) && is_identity(j.lutG) && is_identity(j.lutB))
                return pattern<F, false>(j);
            return pattern<F, true>(j);
        }
    };
    static bool pattern_any(const BayerJob &j) { return by_format<PatternRun>(j); }

    // Nearest neighbour: a 16-bit lane is one cell column; its red, blue and
    // two greens are each doubled into both bytes for the cell's two pixels.
    template <int F, bool Mapped>
    static bool neighbour(const BayerJob &j)
    {
        const int w = j.w, h = j.h;
        if (w < K)
            return false;
        Tables t{};
        if (Mapped)
            t = Tables{Isa::table(j.lutR), Isa::table(j.lutG), Isa::table(j.lutB)};
        const RowKind *kinds = kRowKinds[j.layout - BAYER_GB];
        // row 0 of a cell holds red when its kind says so, else blue
        const int redRow = kinds[0].red ? 0 : 1;
        const int redPar = kinds[redRow].par, bluePar = kinds[1 - redRow].par;
        const ptrdiff_t st = w;
        for (int y = 0; y < h; y += 2) {
            const BYTE *row[2] = {j.src + y * st, j.src + (y + 1) * st};
            BYTE *d0 = j.dst + (j.flip ? h - 1 - y : y) * j.stride;
            BYTE *d1 = j.dst + (j.flip ? h - 2 - y : y + 1) * j.stride;
            const int last = w - K;
            for (int x0 = 0;; x0 += K) {
                if (x0 > last)
                    x0 = last;
                const V16 c0 = load(row[0] + x0), c1 = load(row[1] + x0);
                const V16 cr = redRow ? c1 : c0, cb = redRow ? c0 : c1;
                const V16 r = redPar ? (cr >> 8) & 0xff : cr & 0xff;
                const V16 b = bluePar ? (cb >> 8) & 0xff : cb & 0xff;
                // the green of each cell row sits opposite that row's red or blue
                const int g0Par = 1 - kinds[0].par, g1Par = 1 - kinds[1].par;
                const V16 g0 = g0Par ? (c0 >> 8) & 0xff : c0 & 0xff;
                const V16 g1 = g1Par ? (c1 >> 8) & 0xff : c1 & 0xff;
                const V8 R = bytes(r, r), B = bytes(b, b);
                put<F, Mapped>(d0 + bpp(F) * x0, R, bytes(g0, g0), B, t);
                put<F, Mapped>(d1 + bpp(F) * x0, R, bytes(g1, g1), B, t);
                if (x0 == last)
                    break;
            }
        }
        return true;
    }

    // Through tables looked up byte by byte, the reference (four look-ups a
    // cell) is faster than a kernel (three a pixel).
    template <int F> struct NeighbourRun {
        static bool run(const BayerJob &j)
        {
            if (is_identity(j.lutR) && is_identity(j.lutG) && is_identity(j.lutB))
                return neighbour<F, false>(j);
            return Isa::kVectorTables && neighbour<F, true>(j);
        }
    };
    static bool neighbour_any(const BayerJob &j) { return by_format<NeighbourRun>(j); }
};

#ifdef __SSE4_1__
// Packing three planes of 16 bytes into 16 RGB pixels (48 bytes, output byte
// q is channel q % 3 of pixel q / 3). As 16 = 1 (mod 3), byte j of the three
// output vectors k = 0, 1, 2 holds each channel once (channel (j + k) % 3):
// so each plane is shuffled once, byte j taking the pixel its channel has at
// byte j of whichever vector holds that channel there, and every output
// vector is then two byte blends of the three shuffled planes.
struct PackPlan {
    uint8_t shuffle[3][16];     // [channel][byte]
    uint8_t green[3][16];       // [output vector][byte]: 0x80 where green
    uint8_t blue[3][16];        //   ... where blue
};

constexpr PackPlan make_pack_plan()
{
    PackPlan p{};
    for (int j = 0; j < 16; j++) {
        for (int c = 0; c < 3; c++) {
            const int k = ((c - j) % 3 + 3) % 3;    // the vector with channel c at byte j
            p.shuffle[c][j] = uint8_t((16 * k + j) / 3);
        }
        for (int k = 0; k < 3; k++) {
            p.green[k][j] = (j + k) % 3 == 1 ? 0x80 : 0;
            p.blue[k][j] = (j + k) % 3 == 2 ? 0x80 : 0;
        }
    }
    return p;
}

constexpr PackPlan kPackPlan = make_pack_plan();

inline __m128i plan_row(const uint8_t (&row)[16])
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(row));
}

inline void put_rgb16(BYTE *d, __m128i r, __m128i g, __m128i b)
{
    r = _mm_shuffle_epi8(r, plan_row(kPackPlan.shuffle[0]));
    g = _mm_shuffle_epi8(g, plan_row(kPackPlan.shuffle[1]));
    b = _mm_shuffle_epi8(b, plan_row(kPackPlan.shuffle[2]));
    for (int k = 0; k < 3; k++) {
        const __m128i rg = _mm_blendv_epi8(r, g, plan_row(kPackPlan.green[k]));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 16 * k),
                         _mm_blendv_epi8(rg, b, plan_row(kPackPlan.blue[k])));
    }
}

// 16 pixels with a filler byte each: interleaved bytes, then 16-bit pairs.
inline void put_rgbx16(BYTE *d, __m128i r, __m128i g, __m128i b)
{
    const __m128i x = _mm_set1_epi8(-1);
    const __m128i rg[2] = {_mm_unpacklo_epi8(r, g), _mm_unpackhi_epi8(r, g)};
    const __m128i bx[2] = {_mm_unpacklo_epi8(b, x), _mm_unpackhi_epi8(b, x)};
    for (int h = 0; h < 2; h++) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 32 * h), _mm_unpacklo_epi16(rg[h], bx[h]));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 32 * h + 16), _mm_unpackhi_epi16(rg[h], bx[h]));
    }
}

// Tables on instruction sets without a 256-entry byte permute: a look-up per
// byte, and through tables the pixels are stored byte by byte as they are
// looked up (cheaper than packing vectors of looked-up bytes).
template <int Bytes>
struct ScalarTables {
    typedef uint8_t V8 __attribute__((vector_size(Bytes)));
    typedef const BYTE *Table;
    static constexpr bool kVectorTables = false;
    static Table table(const BYTE *t) { return t; }
    static V8 look(Table t, V8 v)
    {
        BYTE a[Bytes];
        memcpy(a, &v, sizeof a);
        for (int i = 0; i < Bytes; i++)
            a[i] = t[a[i]];
        memcpy(&v, a, sizeof a);
        return v;
    }
    template <int F>
    static void put_looked(BYTE *d, V8 r, V8 g, V8 b, Table tr, Table tg, Table tb)
    {
        constexpr PixelFormat f = kPixelFormats[F];
        BYTE a[3][Bytes];
        memcpy(a[0], &r, Bytes);
        memcpy(a[1], &g, Bytes);
        memcpy(a[2], &b, Bytes);
        for (int i = 0; i < Bytes; i++, d += f.bpp)
            store_pixel(d, f, tr[a[0][i]], tg[a[1][i]], tb[a[2][i]]);
    }
};
#endif

} // namespace

#endif
