// Pattern Bayer demosaic: sort, edge fill, green rules, layouts, flip, sizes,
// refusals, and byte-for-byte agreement with a per-pixel model.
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
using pix::pattern_fill;

// Checks the pattern demosaic from its parts up to whole pictures. The four-value sort and the
// edge fill are tested alone, then the green rules on a single site, then the three colour passes
// and the full conversion. A conversion runs the passes over the inner pixels and afterwards
// overwrites a border three pixels wide with the nearest inner pixel, so many expectations clamp
// coordinates to 3 .. size - 4. Random pictures are compared with a separate per-pixel model, and
// fixed seeds make every run repeatable.
const KQ_BAYER_LAYOUT kLayouts[] = {BAYER_GB, BAYER_GR, BAYER_BG, BAYER_RG};

// One 256-entry lookup table per colour channel. Identity leaves the interpolation arithmetic
// visible, halving shows how often a value went through the table, and random contents reveal a
// wrong table or a missing lookup.
struct Lut {
    uint8_t v[256];
    static Lut identity() { Lut l; for (int i = 0; i < 256; i++) l.v[i] = uint8_t(i); return l; }
    static Lut halves() { Lut l; for (int i = 0; i < 256; i++) l.v[i] = uint8_t(i / 2); return l; }
    static Lut random(std::mt19937 &rng) { Lut l; for (auto &e : l.v) e = uint8_t(rng()); return l; }
};

// Fills a w x h mosaic without regard to layout. The coarse form draws from just 0, 80, 160 and
// 240.
Bytes random_mosaic(std::mt19937 &rng, int w, int h, bool coarse)
{
    Bytes b(size_t(w) * h);
    // coarse values make ties with the mean and between neighbours common
    for (auto &v : b)
        v = coarse ? uint8_t((rng() % 4) * 80) : uint8_t(rng());
    return b;
}

// Runs one conversion that must succeed and returns its packed pixels. The destination starts as a
// known pattern, which the small-image test relies on to tell where each byte came from.
Bytes convert(const Bytes &src, int w, int h, const Lut &r, const Lut &g, const Lut &b,
              bool flip, KQ_BAYER_LAYOUT layout)
{
    Bytes out = pattern_fill(size_t(w) * h * 3);
    // The converter takes pointers to non-const data, so it gets a copy and the caller's mosaic
    // stays const.
    Bytes in = src;
    EXPECT_EQ(ConvertBG2RGB_Pattern(in.data(), out.data(), w, h, const_cast<uint8_t *>(r.v),
                                    const_cast<uint8_t *>(g.v), const_cast<uint8_t *>(b.v),
                                    flip, layout), 1);
    return out;
}

Bytes convert_id(const Bytes &src, int w, int h, KQ_BAYER_LAYOUT layout, bool flip = false)
{
    Lut id = Lut::identity();
    return convert(src, w, h, id, id, id, flip, layout);
}

// Points at the red byte of pixel (x, y); green and blue follow at 1 and 2. With x equal to w it
// is the end of row y, as a range needs.
const uint8_t *px(const Bytes &img, int w, int x, int y) { return &img[(size_t(y) * w + x) * 3]; }

TEST(ArraySort, FourValuesComeOutAscending)
{
    struct Case { int in[4]; int out[4]; };
    const Case cases[] = {
        {{4, 3, 2, 1}, {1, 2, 3, 4}},
        {{1, 2, 3, 4}, {1, 2, 3, 4}},
        {{3, 4, 1, 2}, {1, 2, 3, 4}},
        {{2, 1, 4, 3}, {1, 2, 3, 4}},
        {{200, 10, 10, 200}, {10, 10, 200, 200}},
        {{7, 7, 7, 7}, {7, 7, 7, 7}},
        {{0, 255, 90, 90}, {0, 90, 90, 255}},
        {{-5, 3, -9, 0}, {-9, -5, 0, 3}},
    };
    for (const Case &c : cases) {
        int src[4] = {c.in[0], c.in[1], c.in[2], c.in[3]};
        // Preset to a value that occurs in none of the cases, so an element the sort leaves
        // unwritten is noticed.
        int dst[4] = {99, 99, 99, 99};
        ArraySort(src, dst);
        EXPECT_EQ(std::vector<int>(dst, dst + 4), std::vector<int>(c.out, c.out + 4))
            << c.in[0] << "," << c.in[1] << "," << c.in[2] << "," << c.in[3];
        // The input must survive, since the result goes to a separate array.
        EXPECT_EQ(std::vector<int>(src, src + 4), std::vector<int>(c.in, c.in + 4));
    }
    // every permutation of distinct values
    int v[4] = {1, 2, 3, 4};
    // Starting from ascending order, this visits all 24 permutations. It depends on the sort
    // leaving v unchanged, because the next permutation is derived from it.
    do {
        int dst[4];
        ArraySort(v, dst);
        EXPECT_TRUE(std::is_sorted(dst, dst + 4));
    } while (std::next_permutation(v, v + 4));
}

// Each border pixel takes the value of the nearest pixel inside the border.
TEST(FillImageEdge, CopiesTheNearestInnerPixelOutwards)
{
    // n is the border width and bytes the size of a pixel. The last case has n = 0, where the
    // image must stay as it was.
    struct Case { int w, h, n; unsigned bytes; };
    const Case cases[] = {{7, 5, 1, 1}, {9, 8, 3, 3}, {6, 6, 2, 4}, {12, 7, 3, 2}, {5, 5, 0, 3}};
    for (const Case &c : cases) {
        Bytes img = pattern_fill(size_t(c.w) * c.h * c.bytes);
        const Bytes before = img;
        ASSERT_EQ(FillImageEdge(img.data(), c.w, c.h, 1, c.n, c.bytes), 1);
        for (int y = 0; y < c.h; y++)
            for (int x = 0; x < c.w; x++) {
                // For 7 x 5 with n = 1, x is held to 1 .. 5 and y to 1 .. 3, so pixel (0, 0) takes
                // (1, 1). Inner pixels map to themselves, which also proves that they are not
                // touched.
                int sx = std::clamp(x, c.n, c.w - 1 - c.n), sy = std::clamp(y, c.n, c.h - 1 - c.n);
                for (unsigned k = 0; k < c.bytes; k++)
                    ASSERT_EQ(img[(size_t(y) * c.w + x) * c.bytes + k],
                              before[(size_t(sy) * c.w + sx) * c.bytes + k])
                        << c.w << "x" << c.h << " n=" << c.n << " at " << x << "," << y;
            }
    }
}

// Kept apart from the test above because clamping has no meaning here: the lower bound 3 would
// exceed the upper bound 4 - 1 - 3 = 0. The outcome depends on columns being filled before rows.
TEST(FillImageEdge, BorderWiderThanHalfTheImageCopiesColumnThenRowOfIndexN)
{
    // 4 x 4, n = 3: columns become pixel 3, then rows become row 3
    Bytes img = pattern_fill(16);
    // Read before the call, which overwrites the image in place.
    const uint8_t corner = img[3 * 4 + 3];
    ASSERT_EQ(FillImageEdge(img.data(), 4, 4, 0, 3, 1), 1);
    EXPECT_EQ(img, Bytes(16, corner));
}

TEST(FillImageEdge, RefusesWithoutWriting)
{
    // The border must be at least 0 and smaller than both sides. Width 3 with n = 3 fails because
    // there is no column 3 to copy from.
    struct Case { bool null_image; int w, h, n; };
    const Case cases[] = {
        {true, 8, 8, 3},
        {false, 8, 8, -1},
        {false, 3, 8, 3},    // border as wide as the image
        {false, 8, 2, 3},
        {false, -4, 8, 1},
    };
    for (const Case &c : cases) {
        Bytes img = pattern_fill(8 * 8 * 3);
        const Bytes before = img;
        EXPECT_EQ(FillImageEdge(c.null_image ? nullptr : img.data(), c.w, c.h, 0, c.n, 3), 0)
            << c.w << "x" << c.h << " n=" << c.n;
        EXPECT_EQ(img, before);
    }
}

// A 10 x 10 mosaic of layout RG with one red or blue site (5 x 5 region of
// interest) given its four neighbours and knight-move greens; everything else 0.
struct Site {
    // The four direct neighbours, all of them green around a red or blue site. The rules sort
    // these and compare each with their mean.
    int n, e, s, w;
    // These four lie along one diagonal and are the only ones averaged in D4.
    int corner[4];   // (x+1,y-2) (x+2,y-1) (x-2,y+1) (x-1,y+2)
    // The four along the other diagonal; D8 averages them together with the corner ones.
    int other[4];    // (x-1,y-2) (x-2,y-1) (x+2,y+1) (x+1,y+2)
};

// Builds the mosaic around one site, converts it and returns the green found there. Positions 4
// and 5 both lie in 3 .. 6, the part of a 10-pixel side that the edge fill leaves alone, so the
// value comes straight from the rule.
int green_of_site(const Site &st, bool red_site, const Lut &g = Lut::identity())
{
    const int W = 10, x = red_site ? 4 : 5, y = red_site ? 4 : 5;  // RG: red even/even, blue odd/odd
    Bytes src(W * W, 0);
    // Gives write access by offset from the site. Offsets reach at most 2 pixels, so from 4 or 5
    // they stay within the mosaic.
    auto at = [&](int dx, int dy) -> uint8_t & { return src[(y + dy) * W + x + dx]; };
    at(0, -1) = uint8_t(st.n); at(1, 0) = uint8_t(st.e); at(0, 1) = uint8_t(st.s); at(-1, 0) = uint8_t(st.w);
    at(1, -2) = uint8_t(st.corner[0]); at(2, -1) = uint8_t(st.corner[1]);
    at(-2, 1) = uint8_t(st.corner[2]); at(-1, 2) = uint8_t(st.corner[3]);
    at(-1, -2) = uint8_t(st.other[0]); at(-2, -1) = uint8_t(st.other[1]);
    at(2, 1) = uint8_t(st.other[2]); at(1, 2) = uint8_t(st.other[3]);
    Lut id = Lut::identity();
    Bytes out = convert(src, W, W, id, g, id, false, BAYER_RG);
    return px(out, W, x, y)[1];
}

// Gives all eight knight-move greens the same value, which makes D4 and D8 equal. Cases that must
// tell the two apart fill in the site by hand.
Site knights(int n, int e, int s, int w, int all) { return {n, e, s, w, {all, all, all, all}, {all, all, all, all}}; }

// Rule A decides the green of red sites, rule B that of blue sites.
TEST(GreenRules, WorkedExamplesAndClampingOfBothRules)
{
    const bool A = true, B = false;
    struct Case { bool red_site; Site site; int green; const char *what; };
    // K is twice the mean of the four neighbours minus D, held between the two middle sorted
    // neighbours A1 and A2. For 100, 120, 140, 0 the mean is 90, A1 is 100 and A2 is 120: D = 70
    // gives 110, D = 0 gives 180 and ends at 120, D = 100 gives 80 and is raised to 100. The
    // median is the mean of A1 and A2, so 200, 10, 200, 10 gives 105.
    const Case cases[] = {
        {A, knights(90, 100, 130, 0, 65), 95, "three above the mean: K(D8) inside [A1, A2]"},
        {A, knights(200, 10, 200, 10, 0), 105, "two above: median"},
        {A, knights(200, 10, 10, 10, 0), 200, "lone bright north passes through"},
        {A, knights(10, 200, 10, 10, 0), 10, "lone bright east gives the north value"},
        {A, knights(100, 120, 140, 0, 0), 120, "K above A2 ends at A2"},
        {A, knights(100, 120, 140, 0, 100), 100, "K below A1 ends at A1"},
        {A, knights(100, 120, 140, 0, 200), 100, "negative K ends at A1"},
        {A, knights(100, 120, 140, 0, 70), 110, "K inside"},
        {A, knights(80, 80, 80, 80, 0), 80, "flat: mean not above anything"},
        {B, {40, 120, 80, 0, {60, 60, 60, 60}, {200, 200, 200, 200}}, 60, "east only: K(D4)"},
        {B, knights(10, 120, 10, 120, 30), 100, "east and west: K(D8)"},
        {B, knights(200, 10, 10, 10, 0), 10, "north above: median"},
        {B, knights(10, 10, 200, 10, 0), 10, "south above: median"},
        {B, knights(20, 10, 10, 200, 0), 20, "only west above: north"},
        {B, knights(40, 120, 80, 0, 0), 80, "K(D4) above A2 ends at A2"},
        {B, knights(40, 120, 80, 0, 250), 40, "negative K(D4) ends at A1"},
        // D8 = 127 gives 3, raised to A1; D4 = 0 would have given A2 = 120
        {B, {10, 120, 10, 120, {0, 0, 0, 0}, {255, 255, 255, 255}}, 10, "east and west: all eight count"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(green_of_site(c.site, c.red_site), c.green) << (c.red_site ? "A: " : "B: ") << c.what;
}

// A copied green is looked up once, 100 to 50. An interpolated one is made from values already
// looked up and then looked up again, 50 to 25. Changing the number of lookups changes the picture
// for every table but one that maps its results to themselves.
TEST(GreenRules, InterpolatedGreensPassTheGreenTableTwice)
{
    // all greens 100, table i -> i/2: copied greens 50, interpolated 25
    const Lut halves = Lut::halves(), id = Lut::identity();
    const int W = 12, H = 10;
    for (KQ_BAYER_LAYOUT layout : kLayouts) {
        Bytes src(W * H);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                src[y * W + x] = ref::colour_at(layout, x, y) == ref::GREEN ? 100 : 7;
        Bytes out = convert(src, W, H, id, halves, id, false, layout);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                // A border pixel is a copy, so whether it shows 50 or 25 depends on the site it
                // was copied from. In a row of 12, x = 0 takes x = 3 and x = 11 takes x = 8.
                int cx = std::clamp(x, 3, W - 4), cy = std::clamp(y, 3, H - 4);
                int want = ref::colour_at(layout, cx, cy) == ref::GREEN ? 50 : 25;
                ASSERT_EQ(px(out, W, x, y)[1], want) << "layout " << layout << " at " << x << "," << y;
            }
    }
}

// With every colour constant, each average equals its inputs. A pixel that differs therefore used
// a site of the wrong colour or was never written.
TEST(PatternConvert, FlatMosaicGivesItsColourEverywhereForEveryLayout)
{
    const int W = 14, H = 10;
    const uint8_t rgb[3] = {200, 100, 30};
    for (KQ_BAYER_LAYOUT layout : kLayouts) {
        Bytes src(W * H);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                src[y * W + x] = rgb[ref::colour_at(layout, x, y)];
        Bytes out = convert_id(src, W, H, layout);
        for (size_t i = 0; i < out.size(); i++)
            ASSERT_EQ(out[i], rgb[i % 3]) << "layout " << layout << " byte " << i;
    }
}

TEST(PatternConvert, EightByEightKeepsOnlyTheCentreFourInterpolated)
{
    std::mt19937 rng(8);
    for (KQ_BAYER_LAYOUT layout : kLayouts) {
        Bytes out = convert_id(random_mosaic(rng, 8, 8, false), 8, 8, layout);
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++) {
                // Only columns and rows 3 and 4 survive the edge fill, so every pixel must equal
                // the nearest of those four.
                const uint8_t *p = px(out, 8, x, y), *q = px(out, 8, std::clamp(x, 3, 4), std::clamp(y, 3, 4));
                ASSERT_TRUE(std::equal(p, p + 3, q)) << x << "," << y;
            }
    }
}

TEST(PatternConvert, SmallImagesAreAcceptedButOnlyMoveTheDestinationAbout)
{
    // No site is interpolated below 8 in a direction; the edge fill then
    // spreads destination bytes no pass has written.
    std::mt19937 rng(4);
    const int sizes[][2] = {{4, 4}, {6, 6}, {4, 8}, {8, 4}, {6, 4}};
    for (const auto &sz : sizes) {
        const int w = sz[0], h = sz[1];
        // Below 8 the left and right borders meet or overlap, and index 3 ends up everywhere. For
        // a width of 6, columns 0 to 2 first take column 3; the right border then copies column 2,
        // which already holds column 3.
        auto from = [](int v, int n) { return n < 8 ? 3 : std::clamp(v, 3, n - 4); };
        for (KQ_BAYER_LAYOUT layout : kLayouts) {
            Bytes out = convert_id(random_mosaic(rng, w, h, false), w, h, layout, true);
            // The same pattern that the conversion helper put into the destination before the
            // call, rebuilt here to look up where each byte came from.
            const Bytes before = pattern_fill(out.size());
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) {
                    const uint8_t *p = px(out, w, x, y), *q = px(before, w, from(x, w), from(y, h));
                    ASSERT_TRUE(std::equal(p, p + 3, q)) << w << "x" << h << " at " << x << "," << y;
                }
        }
    }
}

TEST(PatternConvert, RefusedArgumentsLeaveTheDestinationUntouched)
{
    // Sides must be even and at least 4, both pointers non-null and the layout one of the four.
    // Most cases break a single condition, so each check is exercised by itself.
    struct Case { int w, h; bool null_src, null_dst; int layout; };
    const Case cases[] = {
        {7, 8, false, false, BAYER_RG}, {8, 5, false, false, BAYER_GB},
        {2, 8, false, false, BAYER_GR}, {8, 2, false, false, BAYER_BG},
        {0, 8, false, false, BAYER_RG}, {8, 0, false, false, BAYER_RG},
        {-8, 8, false, false, BAYER_RG}, {8, -4, false, false, BAYER_RG},
        {3, 3, false, false, BAYER_RG},
        {8, 8, true, false, BAYER_RG}, {8, 8, false, true, BAYER_RG},
        {8, 8, false, false, 0}, {8, 8, false, false, 5}, {8, 8, false, false, 7},
    };
    Lut id = Lut::identity();
    std::mt19937 rng(2);
    for (const Case &c : cases) {
        Bytes src = random_mosaic(rng, 8, 8, false);
        Bytes dst = pattern_fill(8 * 8 * 3);
        const Bytes before = dst;
        EXPECT_EQ(ConvertBG2RGB_Pattern(c.null_src ? nullptr : src.data(),
                                        c.null_dst ? nullptr : dst.data(), c.w, c.h, id.v, id.v, id.v,
                                        0, KQ_BAYER_LAYOUT(c.layout)), 0)
            << c.w << "x" << c.h << " layout " << c.layout;
        EXPECT_EQ(dst, before) << c.w << "x" << c.h << " layout " << c.layout;
    }
}

// The passes are called directly here, without the argument check of the full conversion, so they
// have to ignore a bad layout themselves.
TEST(PatternConvert, PassesCalledWithAnUnknownLayoutWriteNothing)
{
    Lut id = Lut::identity();
    std::mt19937 rng(3);
    Bytes src = random_mosaic(rng, 16, 16, false);
    Bytes dst = pattern_fill(16 * 16 * 3);
    const Bytes before = dst;
    // The passes address the destination as pixels while the comparisons work on its bytes.
    auto *out = reinterpret_cast<RGBTRIPLE *>(dst.data());
    for (int layout : {0, 5, 7}) {
        Process_Gree_Pattern(out, src.data(), 16, 16, id.v, id.v, id.v, 0, KQ_BAYER_LAYOUT(layout));
        Process_Red_Pattern(out, src.data(), 16, 16, id.v, id.v, id.v, 0, KQ_BAYER_LAYOUT(layout));
        Process_Blue_Pattern(out, src.data(), 16, 16, id.v, id.v, id.v, 0, KQ_BAYER_LAYOUT(layout));
    }
    // One comparison is enough for all nine calls, since nothing resets the destination in
    // between.
    EXPECT_EQ(dst, before);
}

TEST(PatternConvert, FlipWritesTheSameRowsBottomUp)
{
    std::mt19937 rng(5);
    const int W = 16, H = 12;
    for (KQ_BAYER_LAYOUT layout : kLayouts) {
        Bytes src = random_mosaic(rng, W, H, false);
        // Row 0 of the upright picture must be row 11 of the flipped one. Only the output order
        // may change: the mosaic is still read from the top, so the layout keeps its meaning.
        Bytes up = convert_id(src, W, H, layout, false), down = convert_id(src, W, H, layout, true);
        for (int y = 0; y < H; y++)
            ASSERT_TRUE(std::equal(px(up, W, 0, y), px(up, W, W, y), px(down, W, 0, H - 1 - y)))
                << "layout " << layout << " row " << y;
    }
}

TEST(PatternConvert, EachPassWritesOnlyItsOwnChannel)
{
    std::mt19937 rng(6);
    const int W = 12, H = 10;
    Lut r = Lut::random(rng), g = Lut::random(rng), b = Lut::random(rng);
    Bytes src = random_mosaic(rng, W, H, false);
    using Pass = void (*)(RGBTRIPLE *, PBYTE, int, int, PBYTE, PBYTE, PBYTE, int, KQ_BAYER_LAYOUT);
    // In the order of the bytes in a pixel, so that the index of a pass is also the index of the
    // channel it may write.
    const Pass passes[3] = {Process_Red_Pattern, Process_Gree_Pattern, Process_Blue_Pattern};
    for (KQ_BAYER_LAYOUT layout : kLayouts) {
        // Holds for all three passes of a layout, because it depends only on the mosaic, the
        // layout and the tables.
        const ref::Demosaic model(src.data(), W, H, layout, {r.v, g.v, b.v});
        for (int ch = 0; ch < 3; ch++) {
            Bytes dst = pattern_fill(size_t(W) * H * 3);
            const Bytes before = dst;
            passes[ch](reinterpret_cast<RGBTRIPLE *>(dst.data()), src.data(), W, H, r.v, g.v, b.v, 0, layout);
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++)
                    for (int k = 0; k < 3; k++) {
                        // row and column 2 too: a conversion overwrites them, a pass does not
                        bool visited = x >= 2 && x <= W - 4 && y >= 2 && y <= H - 4;
                        size_t i = (size_t(y) * W + x) * 3 + k;
                        // By default a byte must be unchanged. Only the pass's own channel inside
                        // the visited area, x from 2 to 8 and y from 2 to 6 for this 12 x 10
                        // picture, takes the model's value.
                        uint8_t want = before[i];
                        if (k == ch && visited) {
                            const RGBTRIPLE p = model.pixel(x, y);
                            const uint8_t channels[3] = {p.rgbtRed, p.rgbtGreen, p.rgbtBlue};
                            want = channels[ch];
                        }
                        ASSERT_EQ(dst[i], want) << "layout " << layout << " channel " << ch
                                                << " at " << x << "," << y << " byte " << k;
                    }
        }
    }
}

// Random mosaics, random tables, every layout, both orientations.
TEST(PatternConvert, MatchesThePerPixelModelByteForByte)
{
    std::mt19937 rng(1234);
    // From 8 x 8, where only four interpolated pixels remain, through wide and tall shapes to
    // sizes with many inner sites.
    const int sizes[][2] = {{8, 8}, {10, 8}, {8, 12}, {16, 12}, {34, 18}, {64, 48}};
    for (const auto &sz : sizes)
        for (KQ_BAYER_LAYOUT layout : kLayouts)
            for (bool coarse : {false, true})
                for (bool flip : {false, true}) {
                    const int w = sz[0], h = sz[1];
                    // Drawn afresh for each combination, so no two conversions lean on the same
                    // tables.
                    Lut r = Lut::random(rng), g = Lut::random(rng), b = Lut::random(rng);
                    if (coarse)
                        g = Lut::identity();  // keep ties among greens
                    Bytes src = random_mosaic(rng, w, h, coarse);
                    Bytes got = convert(src, w, h, r, g, b, flip, layout);
                    // The model also applies the flip and the border, so whole pictures can be
                    // compared, not just their inner part.
                    Bytes want = ref::Demosaic(src.data(), w, h, layout, {r.v, g.v, b.v}).convert(flip);
                    ASSERT_EQ(got, want) << w << "x" << h << " layout " << layout
                                         << (coarse ? " coarse" : "") << (flip ? " flipped" : "");
                }
}

} // namespace
