// Private to libzwpix: the gradient-corrected demosaic (quality.cpp) as a
// vector kernel over the instruction-set description of bayer_kernels.h,
// instantiated by the same one file per instruction set.
//
// Each source row is copied once into a ring of five rows padded by two
// mirrored samples on either side, so every pixel, border or not, is
// computed by the same arithmetic from in-bounds loads; rows above and below
// the image are the mirrored rows' copies. As in the pattern kernel, a 16-bit
// lane holds one even and one odd column: three loads per row give the
// samples from two columns left of a lane's pair to two columns right of it.
#ifndef ZW_QUALITY_KERNELS_H
#define ZW_QUALITY_KERNELS_H

#include "bayer_kernels.h"

namespace {

template <class Isa>
struct Quality : Kernels<Isa> {
    using B = Kernels<Isa>;
    using V16 = typename B::V16;
    using V8 = typename B::V8;
    using Tables = typename B::Tables;
    static constexpr int K = B::K;

    // The six samples of a row around lane pairs starting at column x0:
    // s[k + 2] holds columns x0 + 2 i + k, k = -2 .. 3.
    struct Six {
        V16 s[6];
        Six(const BYTE *row, int x0)
        {
            for (int i = 0; i < 3; i++) {
                const V16 v = B::load(row + x0 - 2 + 2 * i);
                s[2 * i] = v & 0xff;
                s[2 * i + 1] = (v >> 8) & 0xff;
            }
        }
        // the sample dx columns from the site of parity `site`
        const V16 &at(int site, int dx) const { return s[site + dx + 2]; }
    };

    static V16 clamp(V16 v)
    {
        const V16 zero = V16{} & 0, top = zero + 255;
        return B::mx(B::mn(v, top), zero);
    }

    // K pixels from column x0 of a row whose own colour (red when Red) sits
    // at parity Par; p: the padded rows y - 2 .. y + 2, each at column 0.
    template <bool Red, int Par, int F, bool Mapped>
    static void step(const BYTE *const p[5], int x0, BYTE *d, const Tables &t)
    {
        constexpr int own = Par, grn = 1 - Par;
        const Six r0(p[0], x0), r1(p[1], x0), r2(p[2], x0), r3(p[3], x0), r4(p[4], x0);

        // at the own-colour sites: green and the opposite colour
        const V16 c = r2.at(own, 0);
        const V16 ax1 = r2.at(own, -1) + r2.at(own, 1) + r1.at(own, 0) + r3.at(own, 0);
        const V16 ax2 = r2.at(own, -2) + r2.at(own, 2) + r0.at(own, 0) + r4.at(own, 0);
        const V16 dg = r1.at(own, -1) + r1.at(own, 1) + r3.at(own, -1) + r3.at(own, 1);
        const V16 gAtOwn = clamp((c * 4 + ax1 * 2 - ax2 + 4) >> 3);
        const V16 oppAtOwn = clamp((c * 12 + dg * 4 - ax2 * 3 + 8) >> 4);

        // at the green sites: the row's colour (left and right) and the
        // opposite one (above and below)
        const V16 g = r2.at(grn, 0);
        const V16 h1 = r2.at(grn, -1) + r2.at(grn, 1), v1 = r1.at(grn, 0) + r3.at(grn, 0);
        const V16 h2 = r2.at(grn, -2) + r2.at(grn, 2), v2 = r0.at(grn, 0) + r4.at(grn, 0);
        const V16 dG = r1.at(grn, -1) + r1.at(grn, 1) + r3.at(grn, -1) + r3.at(grn, 1);
        const V16 base = g * 10 - dG * 2 + 8;
        const V16 ownAtG = clamp((base + h1 * 8 - h2 * 2 + v2) >> 4);
        const V16 oppAtG = clamp((base + v1 * 8 - v2 * 2 + h2) >> 4);

        // even columns in the low bytes
        auto pair = [](V16 atOwn, V16 atG) { return Par ? B::bytes(atG, atOwn) : B::bytes(atOwn, atG); };
        const V8 ownC = pair(c, ownAtG), oppC = pair(oppAtOwn, oppAtG), gr = pair(gAtOwn, g);
        B::template put<F, Mapped>(d + B::bpp(F) * x0, Red ? ownC : oppC, gr, Red ? oppC : ownC, t);
    }

    // Steps of K columns from 0, the last one moved back to end at w.
    template <bool Red, int Par, int F, bool Mapped>
    static void row(const BYTE *const p[5], int w, BYTE *d, const Tables &t)
    {
        const int last = w - K;
        for (int x0 = 0;; x0 += K) {
            if (x0 > last)
                x0 = last;
            step<Red, Par, F, Mapped>(p, x0, d, t);
            if (x0 == last)
                break;
        }
    }

    // source row of row y, mirrored about the first and last row
    static int mirror(int y, int h) { return y < 0 ? -y : y >= h ? 2 * h - 2 - y : y; }

    template <int F, bool Mapped>
    static bool run(const BayerJob &j)
    {
        const int w = j.w, h = j.h;
        if (w < K)
            return false;
        const ptrdiff_t pw = (ptrdiff_t)w + 4;
        BYTE *ring = static_cast<BYTE *>(malloc(5 * (size_t)pw));
        if (!ring)
            return false;
        Tables t{};
        if (Mapped)
            t = Tables{Isa::table(j.lutR), Isa::table(j.lutG), Isa::table(j.lutB)};
        const RowKind *kinds = kRowKinds[j.layout - BAYER_GB];
        int padded = 0;    // source rows copied so far
        for (int y = 0; y < h; y++) {
            for (; padded < h && padded <= y + 2; padded++) {
                const BYTE *s = j.src + (ptrdiff_t)padded * w;
                BYTE *q = ring + (padded % 5) * pw;
                q[0] = s[2];
                q[1] = s[1];
                memcpy(q + 2, s, (size_t)w);
                q[w + 2] = s[w - 2];
                q[w + 3] = s[w - 3];
            }
            const BYTE *p[5];
            for (int i = 0; i < 5; i++)
                p[i] = ring + (mirror(y - 2 + i, h) % 5) * pw + 2;
            BYTE *d = j.dst + (j.flip ? h - 1 - y : y) * j.stride;
            const RowKind k = kinds[y & 1];
            if (k.red)
                k.par ? row<true, 1, F, Mapped>(p, w, d, t) : row<true, 0, F, Mapped>(p, w, d, t);
            else
                k.par ? row<false, 1, F, Mapped>(p, w, d, t) : row<false, 0, F, Mapped>(p, w, d, t);
        }
        free(ring);
        return true;
    }

    template <int F> struct Run {
        static bool run(const BayerJob &j)
        {
            if (is_identity(j.lutR) && is_identity(j.lutG) && is_identity(j.lutB))
                return Quality::run<F, false>(j);
            return Quality::run<F, true>(j);
        }
    };
    static bool convert(const BayerJob &j) { return B::template by_format<Run>(j); }
};

} // namespace

#endif
