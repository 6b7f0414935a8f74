// Aspect-ratio fitting and clip-list normalisation.
#include <gtest/gtest.h>

#include <climits>
#include <regex>
#include <string>
#include <vector>

#include "grab-ng.h"
#include "zw_test_support.h"

namespace {

// Field order follows the pointers passed to ng_ratio_fixup, so a row such as {640, 360, 0, 0}
// reads as width, height, x, y.
struct Win {
    int w, h, x, y;
};

// Must stay in the same namespace as Win, because EXPECT_EQ finds it by argument-dependent lookup;
// the same holds for the printer below.
bool operator==(const Win &a, const Win &b)
{
    return a.w == b.w && a.h == b.h && a.x == b.x && a.y == b.y;
}

// Prints like 480x360+80+0. The plus sign is fixed, so a negative offset shows up as +-60.
std::ostream &operator<<(std::ostream &os, const Win &v)
{
    return os << v.w << "x" << v.h << "+" << v.x << "+" << v.y;
}

// The default ratio is 4:3. For 640x360 the width becomes 360 * 4 / 3 = 480 and x moves by (640 -
// 480) / 2 = 80. In the last row 100x100 becomes 75 high, half of the lost 25 truncates to 12, and
// y goes from 3 to 15.
TEST(RatioFixup, FitsToGlobalRatio)
{
    struct Case {
        Win in;
        Win out;
    } cases[] = {
        {{640, 360, 0, 0}, {480, 360, 80, 0}},   // too wide: width shrinks
        {{400, 400, 0, 0}, {400, 300, 0, 50}},   // too tall: height shrinks
        {{640, 480, 7, 9}, {640, 480, 7, 9}},    // already 4:3
        {{641, 480, 10, 10}, {640, 480, 10, 10}}, // (641 - 640) / 2 truncates to 0
        {{100, 100, -5, 3}, {100, 75, -5, 15}},  // offsets are moved, not set
    };
    for (const Case &c : cases) {
        Win v = c.in;
        ng_ratio_fixup(&v.w, &v.h, &v.x, &v.y);
        EXPECT_EQ(v, c.out) << "from " << c.in;
    }
}

// With up set, the side that is too short grows and the offset moves back by half the gain:
// 400x400 at 4:3 becomes 533 wide, and (400 - 533) / 2 truncates toward zero to -66. With up
// clear, the same window at 16:9 shrinks to 225 high and y moves by 175 / 2 = 87. A zero in either
// ratio term leaves the window as it was.
TEST(RatioFixup, ExplicitRatioShrinkAndGrow)
{
    // In the last row 100000 * 30000 and 100000 * 40000 both exceed INT_MAX, so the product needs
    // a wider type before it is divided back to 75000.
    struct Case {
        Win in;
        int rx, ry, up;
        Win out;
    } cases[] = {
        {{640, 360, 0, 0}, 4, 3, 1, {640, 480, 0, -60}},
        {{400, 400, 0, 0}, 4, 3, 1, {533, 400, -66, 0}},
        {{640, 480, 0, 0}, 4, 3, 1, {640, 480, 0, 0}},
        {{640, 360, 0, 0}, 4, 3, 0, {480, 360, 80, 0}},
        {{400, 400, 0, 0}, 16, 9, 0, {400, 225, 0, 87}},
        {{400, 400, 0, 0}, 16, 9, 1, {711, 400, -155, 0}},
        {{400, 400, 1, 1}, 0, 9, 1, {400, 400, 1, 1}},
        {{400, 400, 1, 1}, 16, 0, 0, {400, 400, 1, 1}},
        // products beyond 32 bits must not wrap round
        {{100000, 100000, 0, 0}, 40000, 30000, 0, {100000, 75000, 0, 12500}},
    };
    for (const Case &c : cases) {
        Win v = c.in;
        ng_ratio_fixup2(&v.w, &v.h, &v.x, &v.y, c.rx, c.ry, c.up);
        EXPECT_EQ(v, c.out) << "from " << c.in << " ratio " << c.rx << ":" << c.ry
                            << " up " << c.up;
    }
}

TEST(RatioFixup, NullOffsetOfTheOtherAxisIsFine)
{
    // One side changes per call, so the other axis needs no offset: here the width shrinks and y
    // may be null.
    Win v{640, 360, 0, 0};
    ng_ratio_fixup(&v.w, &v.h, &v.x, nullptr);
    EXPECT_EQ(v, (Win{480, 360, 80, 0}));

    v = {400, 400, 0, 0};
    ng_ratio_fixup(&v.w, &v.h, nullptr, &v.y);
    EXPECT_EQ(v, (Win{400, 300, 0, 50}));

    // Growing changes the height, so y takes the -60 and x is the one that may be null.
    v = {640, 360, 0, 0};
    ng_ratio_fixup2(&v.w, &v.h, nullptr, &v.y, 4, 3, 1);
    EXPECT_EQ(v, (Win{640, 480, 0, -60}));

    // the offset of the changed side may be null as well
    v = {640, 360, 0, 0};
    ng_ratio_fixup(&v.w, &v.h, nullptr, nullptr);
    EXPECT_EQ(v, (Win{480, 360, 0, 0}));
}

TEST(RatioFixup, ZeroGlobalRatioDisablesIt)
{
    // With the default ratio this window would come out as 480x360+80+0, so an unchanged window
    // proves that the zero was honoured.
    ng_ratio_y = 0;
    Win v{640, 360, 0, 0};
    ng_ratio_fixup(&v.w, &v.h, &v.x, &v.y);
    ng_ratio_y = 3; // the other tests of this program use the default ratio
    EXPECT_EQ(v, (Win{640, 360, 0, 0}));
}

} // namespace

// ------------------------------------------------------------------
// clip lists (operators at global scope, where lookup finds them)

static bool operator==(const OVERLAY_CLIP &a, const OVERLAY_CLIP &b)
{
    return a.x1 == b.x1 && a.x2 == b.x2 && a.y1 == b.y1 && a.y2 == b.y2;
}

// Prints x1, x2, y1, y2, the order in which the tables below initialise a clip, so a failure
// message can be compared with a row directly.
static std::ostream &operator<<(std::ostream &os, const OVERLAY_CLIP &c)
{
    return os << "(" << c.x1 << "," << c.x2 << "," << c.y1 << "," << c.y2 << ")";
}

namespace {

// the "clip: merge y i,j" lines of a trace, without the dumps after them
std::vector<std::string> merge_lines(const std::string &text)
{
    static const std::regex merge("clip: merge [xy] [0-9]+,[0-9]+");
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        // For a last line without a newline end is npos; substr then cuts the oversized length at
        // the end of the text, and the loop stops after that line.
        size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end - pos);
        if (std::regex_match(line, merge))
            out.push_back(line);
        if (end == std::string::npos)
            break;
        pos = end + 1;
    }
    return out;
}

// A list is shifted, clamped to the window, freed of empty clips and then merged. In the second
// row {200, 500, 0, 300} shifts to {100, 400, -50, 250} and is clamped to {100, 320, 0, 240},
// while {0, 50, 0, 10} collapses onto the border and is dropped.
TEST(CheckClipping, NormalisesLists)
{
    struct Case {
        const char *what;
        int w, h, xa, ya;
        std::vector<OVERLAY_CLIP> in;
        std::vector<OVERLAY_CLIP> out;
        std::vector<std::string> merges;
    } cases[] = {
        {"vertical chain, merged bottom-up",
         100, 100, 0, 0,
         {{0, 10, 0, 10}, {0, 10, 10, 20}, {0, 10, 20, 30}},
         {{0, 10, 0, 30}},
         {"clip: merge y 1,2", "clip: merge y 0,1"}},
        {"translate, clamp and drop the one outside",
         320, 240, -100, -50,
         {{90, 130, 40, 60}, {200, 500, 0, 300}, {0, 50, 0, 10}},
         {{0, 30, 0, 10}, {100, 320, 0, 240}},
         {}},
        {"lower index survives, upper one merges into it",
         100, 100, 0, 0,
         {{0, 10, 10, 20}, {0, 10, 0, 10}},
         {{0, 10, 0, 20}},
         {"clip: merge y 1,0"}},
        {"gap is kept apart",
         100, 100, 0, 0,
         {{0, 10, 0, 10}, {0, 10, 11, 20}},
         {{0, 10, 0, 10}, {0, 10, 11, 20}},
         {}},
        {"horizontal join, third stays apart",
         100, 100, 0, 0,
         {{0, 10, 0, 10}, {5, 30, 0, 10}, {40, 50, 0, 10}},
         {{0, 30, 0, 10}, {40, 50, 0, 10}},
         {"clip: merge x 0,1"}},
        {"contained rectangle is absorbed, the survivor keeps its bottom",
         100, 100, 0, 0,
         {{0, 10, 0, 50}, {0, 10, 10, 20}},
         {{0, 10, 0, 50}},
         {"clip: merge y 0,1"}},
        {"reversed edges are neither dropped nor merged",
         100, 100, 0, 0,
         {{20, 10, 0, 10}, {50, 60, 0, 10}},
         {{20, 10, 0, 10}, {50, 60, 0, 10}},
         {}},
        {"consecutive empties are all dropped",
         100, 100, 0, 0,
         {{5, 5, 0, 10}, {0, 10, 3, 3}, {1, 2, 1, 2}, {7, 7, 7, 7}},
         {{1, 2, 1, 2}},
         {}},
        {"huge translation saturates onto the border",
         100, 100, INT_MAX, 0,
         {{10, 20, 0, 10}},
         {},
         {}},
    };
    // Merge lines need level 2; level 1 prints the final dump alone.
    ng_debug = 2;
    for (const Case &c : cases) {
        // The call edits list and count in place, so it works on a copy of the row.
        std::vector<OVERLAY_CLIP> list = c.in;
        int count = static_cast<int>(list.size());
        capture_stderr();
        ng_check_clipping(c.w, c.h, c.xa, c.ya, list.data(), &count);
        std::string err = captured_stderr();
        // A negative count would become a huge size in the cast below, so the test has to stop
        // here.
        ASSERT_GE(count, 0) << c.what;
        list.resize(static_cast<size_t>(count));
        EXPECT_EQ(list, c.out) << c.what;
        EXPECT_EQ(merge_lines(err), c.merges) << c.what;
    }
}

TEST(CheckClipping, FullTraceAtLevelTwo)
{
    // Shifting by 5 turns -5..10 into 0..15 and the second clip into 5..15. The two touch at y =
    // 10 but their x ranges differ, so they stay separate; the third has no width and goes.
    OVERLAY_CLIP oc[] = {{-5, 10, 0, 10}, {0, 10, 10, 20}, {3, 3, 0, 1}};
    int count = 3;
    ng_debug = 2;
    capture_stderr();
    ng_check_clipping(50, 40, 5, 0, oc, &count);
    EXPECT_EQ(captured_stderr(),
              "clip: win=50x40 xa=5 ya=0\n"
              "clip: init - 3 clips\n"
              "clip:   0: 15x10+-5+0\n"
              "clip:   1: 10x10+0+10\n"
              "clip:   2: 0x1+3+0\n"
              "clip: fixup adjust - 3 clips\n"
              "clip:   0: 15x10+0+0\n"
              "clip:   1: 10x10+5+10\n"
              "clip:   2: 0x1+8+0\n"
              "clip: fixup range - 3 clips\n"
              "clip:   0: 15x10+0+0\n"
              "clip:   1: 10x10+5+10\n"
              "clip:   2: 0x1+8+0\n"
              "clip: zerosize done - 2 clips\n"
              "clip:   0: 15x10+0+0\n"
              "clip:   1: 10x10+5+10\n"
              "clip: final - 2 clips\n"
              "clip:   0: 15x10+0+0\n"
              "clip:   1: 10x10+5+10\n");
    EXPECT_EQ(count, 2);
}

TEST(CheckClipping, OutputByDebugLevel)
{
    OVERLAY_CLIP oc[] = {{0, 10, 0, 10}, {0, 10, 10, 20}, {0, 10, 20, 30}};
    int count = 3;

    ng_debug = 1; // only the final dump
    capture_stderr();
    ng_check_clipping(100, 100, 0, 0, oc, &count);
    EXPECT_EQ(captured_stderr(),
              "clip: final - 1 clips\nclip:   0: 10x30+0+0\n");

    // An empty list still gets its final dump, with no clip lines under it.
    count = 0;
    capture_stderr();
    ng_check_clipping(100, 100, 0, 0, oc, &count);
    EXPECT_EQ(captured_stderr(), "clip: final - 0 clips\n");

    ng_debug = 0;
    count = 1;
    capture_stderr();
    ng_check_clipping(100, 100, 0, 0, oc, &count);
    EXPECT_EQ(captured_stderr(), "");
}

// The clip would change in every stage: -5 would shift to 2, 500 would be clamped to 100, and the
// zero height would get it dropped. Finding it untouched shows that no stage ran.
TEST(CheckClipping, NonPositiveCountLeavesListAlone)
{
    OVERLAY_CLIP oc[] = {{-5, 500, 0, 0}};
    for (int n : {0, -3}) {
        int count = n;
        ng_check_clipping(100, 100, 7, 7, oc, &count);
        EXPECT_EQ(count, n);
        EXPECT_EQ(oc[0], (OVERLAY_CLIP{-5, 500, 0, 0}));
    }
}

} // namespace
