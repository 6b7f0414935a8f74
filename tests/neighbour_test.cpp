// Nearest-neighbour demosaic: colours of each 2 x 2 cell, layouts, flip,
// refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "bayer_reference.h"
#include "pix_fixtures.h"
#include "raw2rgb.h"

namespace {

using pix::Bytes;
using pix::identity_lut;
using pix::pattern_fill;

// Checks the converter that gives each pixel the red and blue of its own 2 x 2 cell and the green
// of its own row. A shared helper runs a conversion, insists that it succeeds and returns packed
// red, green, blue bytes. The tests then compare these with constant colours, a hand-worked
// picture and a flipped run, while refused calls go to the converter directly and must leave the
// destination alone.
const KQ_BAYER_LAYOUT kLayouts[] = {BAYER_GB, BAYER_GR, BAYER_BG, BAYER_RG};

Bytes neighbour(Bytes src, int w, int h, KQ_BAYER_LAYOUT layout, bool flip,
                Bytes r = identity_lut(), Bytes g = identity_lut(), Bytes b = identity_lut())
{
    // Starts from a pattern instead of zeros, so that pixels the converter leaves out show up in
    // the comparisons.
    Bytes out = pattern_fill(size_t(w) * h * 3);
    EXPECT_EQ(ConvertBG2RGB_Neighbour(src.data(), out.data(), w, h, r.data(), g.data(), b.data(),
                                      flip, layout), 1);
    return out;
}

// Red and blue constant, greens differing between even and odd rows: every
// pixel, border included, shows the red, the blue and its own row's green.
TEST(NeighbourConvert, EveryPixelTakesItsCellsColoursAndItsRowsGreen)
{
    const int W = 10, H = 6;
    for (KQ_BAYER_LAYOUT layout : kLayouts) {
        Bytes src(W * H);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                // Indexed by the site's colour: 0 red, 1 green, 2 blue. Only green depends on the
                // row, so a green taken from the cell's other row would give 100 where 150 is due,
                // or the reverse.
                const uint8_t value[3] = {200, uint8_t(y & 1 ? 150 : 100), 30};
                src[y * W + x] = value[ref::colour_at(layout, x, y)];
            }
        Bytes out = neighbour(src, W, H, layout, false);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                const uint8_t *p = &out[(y * W + x) * 3];
                ASSERT_EQ(Bytes(p, p + 3), (Bytes{200, uint8_t(y & 1 ? 150 : 100), 30}))
                    << "layout " << layout << " at " << x << "," << y;
            }
    }
}

TEST(NeighbourConvert, HandCheckedFourByFourWithTables)
{
    // BAYER_GB: G B / R G in every cell
    Bytes src = {10, 20, 30, 40,
                 50, 60, 70, 80,
                 11, 21, 31, 41,
                 51, 61, 71, 81};
    // Each channel has a different table, so mixing up two of them changes the result.
    Bytes r(256), g = identity_lut(), b(256);
    for (int i = 0; i < 256; i++) {
        r[i] = uint8_t(i + 1);
        b[i] = uint8_t(255 - i);
    }
    // The top left cell holds G 10, B 20, R 50, G 60. Its upper pixels become r[50] = 51, g[10] =
    // 10, b[20] = 235; the lower two differ only in green, g[60] = 60.
    const Bytes want = {
        51, 10, 235, 51, 10, 235, 71, 30, 215, 71, 30, 215,
        51, 60, 235, 51, 60, 235, 71, 80, 215, 71, 80, 215,
        52, 11, 234, 52, 11, 234, 72, 31, 214, 72, 31, 214,
        52, 61, 234, 52, 61, 234, 72, 81, 214, 72, 81, 214,
    };
    EXPECT_EQ(neighbour(src, 4, 4, BAYER_GB, false, r, g, b), want);
}

TEST(NeighbourConvert, FlipWritesTheSameRowsBottomUp)
{
    std::mt19937 rng(9);
    const int W = 12, H = 8;
    for (KQ_BAYER_LAYOUT layout : kLayouts) {
        Bytes src(W * H);
        for (auto &v : src)
            v = uint8_t(rng());
        Bytes up = neighbour(src, W, H, layout, false), down = neighbour(src, W, H, layout, true);
        for (int y = 0; y < H; y++)
            ASSERT_TRUE(std::equal(&up[y * W * 3], &up[(y + 1) * W * 3], &down[(H - 1 - y) * W * 3]))
                << "layout " << layout << " row " << y;
    }
}

TEST(NeighbourConvert, RefusesWhatThePatternConverterRefuses)
{
    // Odd sides, sides below 4, empty and negative sizes, null pointers and numbers that name no
    // layout are each tried with the other arguments valid.
    struct Case { int w, h; bool null_src, null_dst; int layout; };
    const Case cases[] = {
        {7, 8, false, false, BAYER_RG}, {8, 5, false, false, BAYER_GB},
        {2, 8, false, false, BAYER_GR}, {8, 2, false, false, BAYER_BG},
        {0, 0, false, false, BAYER_RG}, {-8, 8, false, false, BAYER_RG},
        {8, 8, true, false, BAYER_RG}, {8, 8, false, true, BAYER_RG},
        {8, 8, false, false, 0}, {8, 8, false, false, 5},
    };
    Bytes id = identity_lut(), src = pattern_fill(64);
    for (const Case &c : cases) {
        // Filled afresh for each case, so a write is blamed on the case that made it.
        Bytes dst = pattern_fill(8 * 8 * 3);
        const Bytes before = dst;
        EXPECT_EQ(ConvertBG2RGB_Neighbour(c.null_src ? nullptr : src.data(),
                                          c.null_dst ? nullptr : dst.data(), c.w, c.h,
                                          id.data(), id.data(), id.data(), 0,
                                          KQ_BAYER_LAYOUT(c.layout)), 0)
            << c.w << "x" << c.h << " layout " << c.layout;
        EXPECT_EQ(dst, before);
    }
}

} // namespace
