// Conversion front end: identity substitution, conversion types, gamma
// tables, white-balance ratios and converter information.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include "pix_fixtures.h"
#include "raw2rgb.h"

namespace {

using pix::Bytes;
using pix::pattern_fill;
using pix::random_bytes;

constexpr int W = 16, H = 12;

using Converter = int (*)(BYTE *, BYTE *, int, int, BYTE *, BYTE *, BYTE *, int, KQ_BAYER_LAYOUT);

// Calls one converter straight, bypassing the front end, to give the expected image. The flip of 1
// and BAYER_BG must match those in front(), since the tests compare the two outputs byte for byte.
Bytes direct(Converter conv, Bytes src, const Bytes &r, const Bytes &g, const Bytes &b)
{
    Bytes out = pattern_fill(W * H * 3), lr = r, lg = g, lb = b;
    EXPECT_EQ(conv(src.data(), out.data(), W, H, lr.data(), lg.data(), lb.data(), 1, BAYER_BG), 1);
    return out;
}

// The buffer is sized from W and H even when w or h is smaller, so a refused call can be compared
// with a full pattern image. Callers judge the conversion by these bytes alone.
Bytes front(KQ_BAYER_CONVERT_TYPE type, Bytes src, BYTE *r, BYTE *g, BYTE *b, int w = W, int h = H)
{
    Bytes out = pattern_fill(size_t(W) * H * 3);
    ConvertBayer2Rgb(out.data(), src.data(), w, h, type, r, g, b, 1, BAYER_BG);
    return out;
}

TEST(ConvertBayer2Rgb, MissingTablesAreReplacedByTheIdentityOneByOne)
{
    const Bytes src = random_bytes(W * H, 1), id = pix::identity_lut();
    Bytes mine = random_bytes(256, 2);
    struct Case { KQ_BAYER_CONVERT_TYPE type; Converter conv; };
    for (Case c : {Case{BAYER2RGB_PATTERN, ConvertBG2RGB_Pattern}, Case{BAYER2RGB_NEIGHBOUR, ConvertBG2RGB_Neighbour},
                   Case{BAYER2RGB_QUALITY, ConvertBG2RGB_Quality}}) {
        // The three calls leave out all tables, all but green, and green alone. Replacing the
        // whole set whenever one table is missing would lose the random table and fail the last
        // two.
        EXPECT_EQ(front(c.type, src, nullptr, nullptr, nullptr), direct(c.conv, src, id, id, id));
        EXPECT_EQ(front(c.type, src, nullptr, mine.data(), nullptr), direct(c.conv, src, id, mine, id));
        EXPECT_EQ(front(c.type, src, mine.data(), nullptr, mine.data()), direct(c.conv, src, mine, id, mine));
    }
}

TEST(ConvertBayer2Rgb, OtherTypesWriteNothingButStillFillTheIdentityTable)
{
    // the first call of this process converts nothing; the identity table
    // must be complete afterwards, not merely marked as filled
    const Bytes src = random_bytes(W * H, 3), untouched = pattern_fill(W * H * 3);
    for (int type : {2, 0, 4, 5, 6, 7, 8, 9, 15})
        EXPECT_EQ(front(KQ_BAYER_CONVERT_TYPE(type), src, nullptr, nullptr, nullptr), untouched) << type;
    const Bytes id = pix::identity_lut();
    // The right side brings its own full table, so an entry the front end left unfilled shows as
    // soon as the image uses that value.
    EXPECT_EQ(front(BAYER2RGB_PATTERN, src, nullptr, nullptr, nullptr),
              direct(ConvertBG2RGB_Pattern, src, id, id, id));
}

TEST(ConvertBayer2Rgb, NullImagesAndRefusedSizesPassSilently)
{
    Bytes src = random_bytes(W * H, 4), dst = pattern_fill(W * H * 3);
    const Bytes before = dst;
    ConvertBayer2Rgb(nullptr, src.data(), W, H, BAYER2RGB_PATTERN, nullptr, nullptr, nullptr, 0, BAYER_RG);
    ConvertBayer2Rgb(dst.data(), nullptr, W, H, BAYER2RGB_PATTERN, nullptr, nullptr, nullptr, 0, BAYER_RG);
    EXPECT_EQ(dst, before);
    for (KQ_BAYER_CONVERT_TYPE type : {BAYER2RGB_PATTERN, BAYER2RGB_NEIGHBOUR, BAYER2RGB_QUALITY}) {
        EXPECT_EQ(front(type, src, nullptr, nullptr, nullptr, W - 1, H), before);
        EXPECT_EQ(front(type, src, nullptr, nullptr, nullptr, W, 2), before);
        Bytes out = pattern_fill(W * H * 3);
        ConvertBayer2Rgb(out.data(), src.data(), W, H, type, nullptr, nullptr, nullptr, 0, KQ_BAYER_LAYOUT(0));
        EXPECT_EQ(out, before);
    }
}

TEST(ConvertBayer2Rgb, ConcurrentFirstUseSeesACompleteIdentityTable)
{
    const Bytes src = random_bytes(W * H, 5), id = pix::identity_lut();
    const Bytes want = direct(ConvertBG2RGB_Pattern, src, id, id, id);
    std::vector<Bytes> got(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&, t] {
            // Threads 0, 3 and 6 ask for the table explicitly while the others reach it through
            // the conversion, so both routes can overlap. Each thread writes its own element of
            // got, sized beforehand, so the results need no lock.
            if (t % 3 == 0)
                init_lut();
            got[t] = front(BAYER2RGB_PATTERN, src, nullptr, nullptr, nullptr);
        });
    for (auto &th : threads)
        th.join();
    for (const Bytes &g : got)
        EXPECT_EQ(g, want);
}

// Fills a table with either function and returns its 256 entries. The table starts one byte into
// the buffer, so a write to index -1 or 256 changes a guard.
Bytes gamma(double r, void (*fill)(BYTE *, double) = SetGammaLut)
{
    Bytes t(258, 0xAB);  // one guard byte on each side
    fill(t.data() + 1, r);
    EXPECT_EQ(t[0], 0xAB);
    EXPECT_EQ(t[257], 0xAB);
    return Bytes(t.begin() + 1, t.end() - 1);
}

TEST(GammaLut, EntriesAreTruncatedPowersOfTheRatio)
{
    // Expected entries follow 255 * (i / 255)^r with the fraction dropped: for r = 2.2, entry 128
    // comes to about 55.98 and is stored as 55, where rounding would give 56.
    struct Case { double r; std::vector<std::pair<int, int>> entries; };
    const Case cases[] = {
        {0.45, {{1, 21}, {2, 28}, {64, 136}, {128, 186}}},   // 128: just below 187
        {2.2, {{64, 12}, {128, 55}, {254, 252}}},
        {0.1, {{1, 146}}},
        {10, {{192, 14}, {254, 245}}},
    };
    for (const Case &c : cases) {
        const Bytes t = gamma(c.r);
        EXPECT_EQ(t[0], 0);
        EXPECT_EQ(t[255], 255);
        for (auto [i, v] : c.entries)
            EXPECT_EQ(t[i], v) << "r=" << c.r << " entry " << i;
        EXPECT_EQ(gamma(c.r, MySetGammaLut), t) << "r=" << c.r;
    }
}

TEST(GammaLut, RatiosAreClampedToTenthAndTen)
{
    const double inf = std::numeric_limits<double>::infinity();
    const Bytes low = gamma(0.1), high = gamma(10);
    for (double r : {0.05, 0.0, -1.0, -inf})
        EXPECT_EQ(gamma(r), low) << r;
    // Every ordered comparison with NaN is false, so its result depends on how a clamp is written;
    // here it must land on the upper limit.
    for (double r : {25.0, inf, std::nan("")})
        EXPECT_EQ(gamma(r), high) << r;
    // The equalities above would also hold for a narrower range, such as 0.2 to 5. These two show
    // that ratios just inside the limits still have their own tables.
    EXPECT_NE(gamma(0.11), low);
    EXPECT_NE(gamma(9.9), high);
}

// Ratios come from sums of bytes and cannot be negative, so -1 marks a field that was not written.
struct Ratios { double r = -1, g = -1, b = -1; };

TEST(WhiteBalance, UniformWindowGivesTheGreyWorldRatios)
{
    // window rows and columns 2..5 of an 8 x 8 image; the rest is noise
    Bytes img = random_bytes(8 * 8 * 3, 6);
    for (int y = 2; y <= 5; y++)
        for (int x = 2; x <= 5; x++) {
            uint8_t *p = &img[(y * 8 + x) * 3];
            p[0] = 100, p[1] = 50, p[2] = 25;
        }
    Ratios q;
    ASSERT_EQ(GetWBalanceRatio(img.data(), 8, 8, &q.r, &q.g, &q.b), 1);
    // Each ratio is the mean of the three channel sums over that channel's sum. Sixteen pixels
    // give 1600, 800 and 400, mean 2800 / 3, so red is 2800 / 3 / 1600 = 7 / 12.
    EXPECT_DOUBLE_EQ(q.r, 7.0 / 12);
    EXPECT_DOUBLE_EQ(q.g, 7.0 / 6);
    EXPECT_DOUBLE_EQ(q.b, 7.0 / 3);
}

TEST(WhiteBalance, OnlyTheCentreWindowCounts)
{
    // window bounds written out per size: rows y0..y1, columns x0..x1 inclusive
    struct Case { int w, h, x0, x1, y0, y1; };
    // The bounds run from size / 4 up to but excluding 3 * size / 4 in whole-number division:
    // width 14 gives 3 to 9, height 10 gives 2 to 6. Sizes that are not multiples of 4 pin the
    // rounding.
    const Case cases[] = {
        {4, 4, 1, 2, 1, 2}, {8, 8, 2, 5, 2, 5}, {10, 6, 2, 6, 1, 3}, {6, 10, 1, 3, 2, 6}, {14, 4, 3, 9, 1, 2},
    };
    unsigned seed = 10;
    for (const Case &c : cases) {
        Bytes img = random_bytes(size_t(c.w) * c.h * 3, seed++);
        double sum[3] = {0, 0, 0};
        for (int y = c.y0; y <= c.y1; y++)
            for (int x = c.x0; x <= c.x1; x++)
                for (int k = 0; k < 3; k++)
                    sum[k] += img[(size_t(y) * c.w + x) * 3 + k];
        const double grey = (sum[0] + sum[1] + sum[2]) / 3.0;
        Ratios q;
        ASSERT_EQ(GetWBalanceRatio(img.data(), c.w, c.h, &q.r, &q.g, &q.b), 1) << c.w << "x" << c.h;
        EXPECT_DOUBLE_EQ(q.r, grey / sum[0]) << c.w << "x" << c.h;
        EXPECT_DOUBLE_EQ(q.g, grey / sum[1]) << c.w << "x" << c.h;
        EXPECT_DOUBLE_EQ(q.b, grey / sum[2]) << c.w << "x" << c.h;
    }
}

// A channel without light keeps ratio 1 instead of dividing by zero; the
// others are still measured against the grey mean.
TEST(WhiteBalance, ChannelsWithoutLightKeepRatioOne)
{
    struct Case { const char *name; uint8_t rgb[3]; double r, g, b; };
    // The mean is still taken over three channels: without red, each other window sum is 16 * 90 =
    // 1440, the mean is 2880 / 3 = 960 and the ratio 960 / 1440 = 2 / 3.
    const Case cases[] = {
        {"black", {0, 0, 0}, 1, 1, 1},
        {"no red", {0, 90, 90}, 1, 2.0 / 3, 2.0 / 3},
        {"green only", {0, 60, 0}, 1, 1.0 / 3, 1},
    };
    for (const Case &c : cases) {
        Bytes img(8 * 8 * 3);
        for (size_t i = 0; i < img.size(); i++)
            img[i] = c.rgb[i % 3];
        Ratios q;
        ASSERT_EQ(GetWBalanceRatio(img.data(), 8, 8, &q.r, &q.g, &q.b), 1) << c.name;
        EXPECT_DOUBLE_EQ(q.r, c.r) << c.name;
        EXPECT_DOUBLE_EQ(q.g, c.g) << c.name;
        EXPECT_DOUBLE_EQ(q.b, c.b) << c.name;
    }
}

// The three sums are added as 32-bit words, so a window of more than
// 2^32 / 765 white pixels wraps the grey sum; a ratio that then falls below
// 1e-9 is stored as 0. 4740 x 4740: window 2370 x 2370 = 5616900 pixels.
TEST(WhiteBalance, GreySumWrapsAt32BitsAndTinyRatiosBecomeZero)
{
    const int S = 4740;
    const size_t nWin = 2370 * 2370;
    const double dChannel = double(nWin) * 255;               // 1432309500, no wrap
    const uint32_t dwWrapped = uint32_t(uint64_t(nWin) * 765); // 1961204
    Bytes img(size_t(S) * S * 3, 255);
    Ratios q;
    ASSERT_EQ(GetWBalanceRatio(img.data(), S, S, &q.r, &q.g, &q.b), 1);
    EXPECT_DOUBLE_EQ(q.r, dwWrapped / 3.0 / dChannel);  // a 64-bit total would give 1
    EXPECT_DOUBLE_EQ(q.g, q.r);
    EXPECT_DOUBLE_EQ(q.b, q.r);

    // darken 1961203 green steps inside the window: the total wraps to 1,
    // the grey sum is 1/3 and every ratio lies near 2.3e-10
    size_t nLeft = dwWrapped - 1;
    // One green byte can give up to 255 steps. 1961203 = 7690 * 255 + 253, so 7691 pixels in the
    // window's first four rows suffice, and y needs no upper bound.
    for (int y = S / 4; nLeft > 0; y++)
        for (int x = S / 4; x < 3 * S / 4 && nLeft > 0; x++) {
            size_t nStep = std::min<size_t>(nLeft, 255);
            img[(size_t(y) * S + x) * 3 + 1] = uint8_t(255 - nStep);
            nLeft -= nStep;
        }
    ASSERT_EQ(GetWBalanceRatio(img.data(), S, S, &q.r, &q.g, &q.b), 1);
    EXPECT_EQ(q.r, 0.0);
    EXPECT_EQ(q.g, 0.0);
    EXPECT_EQ(q.b, 0.0);
}

TEST(WhiteBalance, RefusedImagesLeaveTheRatiosAlone)
{
    struct Case { bool null_image; int w, h; };
    // Width and height fail separately: 2 is too small, 7 and 5 are odd, then come zero and a
    // negative width. The positive sizes all fit the 8 x 8 buffer.
    const Case cases[] = {{true, 8, 8}, {false, 2, 8}, {false, 8, 2}, {false, 7, 8},
                          {false, 8, 5}, {false, 0, 0}, {false, -8, 8}};
    Bytes img = random_bytes(8 * 8 * 3, 7);
    for (const Case &c : cases) {
        Ratios q;
        EXPECT_EQ(GetWBalanceRatio(c.null_image ? nullptr : img.data(), c.w, c.h, &q.r, &q.g, &q.b), 0)
            << c.w << "x" << c.h;
        GetWhiteBalanceRatio(c.null_image ? nullptr : img.data(), c.w, c.h, &q.r, &q.g, &q.b);
        EXPECT_EQ(q.r, -1);
        EXPECT_EQ(q.g, -1);
        EXPECT_EQ(q.b, -1);
    }
    Ratios a, b;
    GetWhiteBalanceRatio(img.data(), 8, 8, &a.r, &a.g, &a.b);
    ASSERT_EQ(GetWBalanceRatio(img.data(), 8, 8, &b.r, &b.g, &b.b), 1);
    EXPECT_NE(a.r, -1);
    EXPECT_EQ(a.r, b.r);
    EXPECT_EQ(a.g, b.g);
    EXPECT_EQ(a.b, b.b);
}

TEST(ConverterInfo, ListsExactlyTheTypesThatConvert)
{
    int *info = GetBayerConverterInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(GetBayerConverterInfo(), info);
    const Bytes src = random_bytes(W * H, 8), untouched = pattern_fill(W * H * 3);
    // Bit n of info[1] stands for type n, and a type counts as converting when it changes the
    // pattern. The loop goes one past BAYER2RGB_QUALITY, so the bit above it is checked too.
    for (int type = 0; type <= BAYER2RGB_QUALITY + 1; type++) {
        bool converts = front(KQ_BAYER_CONVERT_TYPE(type), src, nullptr, nullptr, nullptr) != untouched;
        EXPECT_EQ(converts, ((info[1] >> type) & 1) != 0) << "type " << type;
    }
    EXPECT_EQ(info[2], BAYER2RGB_PATTERN);
    // The written value stays for the rest of the process, so a check of entry 8 that runs later
    // in the same process would see 12345.
    info[8] = 12345;  // the table is the caller's to read and, if it insists, write
    EXPECT_EQ(GetBayerConverterInfo()[8], 12345);
}

} // namespace
