// Model of the gradient-corrected demosaic, written from the published
// filters (Malvar, He and Cutler, 2004, figure 2) as 5 x 5 weight matrices
// in sixteenths, applied per pixel to the mosaic mirrored about its first and
// last row and column. Tests and the fuzz target compare the library against
// it byte for byte.
#ifndef ZW_TESTS_QUALITY_REFERENCE_H
#define ZW_TESTS_QUALITY_REFERENCE_H

#include <cstdint>
#include <vector>

#include "bayer_reference.h"

namespace qref {

using Filter = int[5][5];   // [dy + 2][dx + 2], weights x 16

// green at a red or blue site
constexpr Filter kGreenAtChroma = {
    {0, 0, -2, 0, 0},
    {0, 0, 4, 0, 0},
    {-2, 4, 8, 4, -2},
    {0, 0, 4, 0, 0},
    {0, 0, -2, 0, 0},
};
// red (blue) at a green site whose row holds red (blue)
constexpr Filter kRowColourAtGreen = {
    {0, 0, 1, 0, 0},
    {0, -2, 0, -2, 0},
    {-2, 8, 10, 8, -2},
    {0, -2, 0, -2, 0},
    {0, 0, 1, 0, 0},
};
// red (blue) at a green site whose column holds red (blue)
constexpr Filter kColumnColourAtGreen = {
    {0, 0, -2, 0, 0},
    {0, -2, 8, -2, 0},
    {1, 0, 10, 0, 1},
    {0, -2, 8, -2, 0},
    {0, 0, -2, 0, 0},
};
// red at a blue site, blue at a red site
constexpr Filter kChromaAtChroma = {
    {0, 0, -3, 0, 0},
    {0, 4, 0, 4, 0},
    {-3, 0, 12, 0, -3},
    {0, 4, 0, 4, 0},
    {0, 0, -3, 0, 0},
};

inline int mirror(int i, int n) { return i < 0 ? -i : i >= n ? 2 * n - 2 - i : i; }

// Output in RGB, rows top-down (bottom-up with flip), every value through
// its table. Sides even and at least 4.
inline std::vector<uint8_t> demosaic(const uint8_t *src, int w, int h, KQ_BAYER_LAYOUT layout,
                                     const ref::Tables &t, bool flip)
{
    std::vector<uint8_t> out(size_t(w) * h * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            auto apply = [&](const Filter &f) {
                int sum = 0;
                for (int dy = -2; dy <= 2; dy++)
                    for (int dx = -2; dx <= 2; dx++)
                        sum += f[dy + 2][dx + 2] * src[size_t(mirror(y + dy, h)) * w + mirror(x + dx, w)];
                const int v = (sum + 8) >> 4;   // rounded half up
                return v < 0 ? 0 : v > 255 ? 255 : v;
            };
            const ref::Colour here = ref::colour_at(layout, x, y);
            int v[3];
            v[here] = src[size_t(y) * w + x];
            if (here == ref::GREEN) {
                const ref::Colour beside = ref::colour_at(layout, x + 1, y);
                const ref::Colour above = beside == ref::RED ? ref::BLUE : ref::RED;
                v[beside] = apply(kRowColourAtGreen);
                v[above] = apply(kColumnColourAtGreen);
            } else {
                v[ref::GREEN] = apply(kGreenAtChroma);
                v[here == ref::RED ? ref::BLUE : ref::RED] = apply(kChromaAtChroma);
            }
            uint8_t *d = &out[(size_t(flip ? h - 1 - y : y) * w + x) * 3];
            d[0] = t.r[v[0]];
            d[1] = t.g[v[1]];
            d[2] = t.b[v[2]];
        }
    return out;
}

} // namespace qref

#endif
