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

template <int I>
struct Index {
    static constexpr int value = I;
};

template <class Isa>
struct Quality : Kernels<Isa> {
    using B = Kernels<Isa>;
    using V16 = typename B::V16;
    using V8 = typename B::V8;
    using Tables = typename B::Tables;
    using U16 = typename B::U16;
    static constexpr int K = B::K;

    // The six samples of a row around lane pairs starting at column x0:
    // col<k + 2>() holds columns x0 + 2 i + k, k = -2 .. 3. Named members,
    // not an array, so that they stay in registers.
    struct Six {
        V16 a, b, c, d, e, f;
        __attribute__((always_inline)) Six(const BYTE *row, int x0)
        {
            const V16 l = B::load(row + x0 - 2), m = B::load(row + x0), r = B::load(row + x0 + 2);
            a = l & 0xff, b = hi(l);
            c = m & 0xff, d = hi(m);
            e = r & 0xff, f = hi(r);
        }
        // the high byte of each lane, shifted in with zeros
        __attribute__((always_inline)) static V16 hi(V16 v) { return (V16)((U16)v >> 8); }
        template <int I>
        __attribute__((always_inline)) V16 col() const
        {
            static_assert(I >= 0 && I < 6, "columns -2 .. 3");
            if constexpr (I == 0) return a;
            else if constexpr (I == 1) return b;
            else if constexpr (I == 2) return c;
            else if constexpr (I == 3) return d;
            else if constexpr (I == 4) return e;
            else return f;
        }
    };

    static V16 clamp(V16 v)
    {
        const V16 zero = V16{} & 0, top = zero + 255;
        return B::mx(B::mn(v, top), zero);
    }

    // K pixels from column x0 of a row whose own colour (red when Red) sits
    // at parity Par; p: the padded rows y - 2 .. y + 2, each at column 0.
    template <bool Red, int Par, int F, bool Mapped>
    __attribute__((always_inline)) static void step(const BYTE *const p[5], int x0, BYTE *d, const Tables &t)
    {
        constexpr int own = Par + 2, grn = 3 - Par;   // Six::col indices
        const Six r0(p[0], x0), r1(p[1], x0), r2(p[2], x0), r3(p[3], x0), r4(p[4], x0);
        // sums of the samples one row above and below
        auto near = [&](auto i) {
            constexpr int I = decltype(i)::value;
            return r1.template col<I>() + r3.template col<I>();
        };
        auto mid = [&](auto i) { return r2.template col<decltype(i)::value>(); };
        using Own = Index<own>;
        using OwnL = Index<own - 1>;
        using OwnR = Index<own + 1>;
        using Grn = Index<grn>;
        using GrnL = Index<grn - 1>;
        using GrnR = Index<grn + 1>;

        // at the own-colour sites: green and the opposite colour
        const V16 c = mid(Own());
        const V16 ax1 = mid(OwnL()) + mid(OwnR()) + near(Own());
        const V16 ax2 = mid(Index<own - 2>()) + mid(Index<own + 2>()) + r0.template col<own>() +
                        r4.template col<own>();
        const V16 dg = near(OwnL()) + near(OwnR());
        const V16 gAtOwn = clamp((c * 4 + ax1 * 2 - ax2 + 4) >> 3);
        const V16 oppAtOwn = clamp((c * 12 + dg * 4 - ax2 * 3 + 8) >> 4);

        // at the green sites: the row's colour (left and right) and the
        // opposite one (above and below)
        const V16 g = mid(Grn());
        const V16 h1 = mid(GrnL()) + mid(GrnR()), v1 = near(Grn());
        const V16 h2 = mid(Index<grn - 2>()) + mid(Index<grn + 2>());
        const V16 v2 = r0.template col<grn>() + r4.template col<grn>();
        const V16 base = g * 10 - (near(GrnL()) + near(GrnR())) * 2 + 8;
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
