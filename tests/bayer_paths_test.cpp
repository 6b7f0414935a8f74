// Every demosaic path this processor runs against the scalar reference, byte
// for byte: random and tie-heavy mosaics, all layouts, both flips, identity and
// random tables, every pixel format with packed and padded rows, and the sizes
// around each vector width where the kernels hand over to the reference or
// move their last step back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bayer_simd.h"
#include "pix_fixtures.h"

namespace {

using pix::Bytes;

const KQ_BAYER_LAYOUT kLayouts[] = {BAYER_GB, BAYER_GR, BAYER_BG, BAYER_RG};

struct Converter {
    const char *name;
    BayerConvert *convert;
};

const Converter kConverters[] = {
    {"pattern", bayer_pattern_convert},
    {"neighbour", bayer_neighbour_convert},
    {"quality", bayer_quality_convert},
};

// A pixel format and the bytes its rows are padded by (0: packed, stride 0).
struct Out {
    KQ_PIXEL_FORMAT format;
    int bpp, pad;
};
const Out kRgb = {PIXEL_RGB24, 3, 0};
const Out kOuts[] = {kRgb, {PIXEL_BGR24, 3, 6}, {PIXEL_RGBX32, 4, 0}, {PIXEL_BGRX32, 4, 12},
                     {PIXEL_GREY8, 1, 5}};

// Few levels, so that the rules' comparisons meet many ties.
Bytes tie_heavy(size_t n, unsigned seed)
{
    static const uint8_t kLevels[] = {0, 1, 2, 127, 128, 254, 255};
    Bytes b = pix::random_bytes(n, seed);
    for (auto &v : b)
        v = kLevels[v % sizeof kLevels];
    return b;
}

struct Tables {
    Bytes r, g, b;
};

Tables identity_tables() { return {pix::identity_lut(), pix::identity_lut(), pix::identity_lut()}; }
Tables random_tables(unsigned seed)
{
    return {pix::random_bytes(256, seed), pix::random_bytes(256, seed + 1), pix::random_bytes(256, seed + 2)};
}
// only green through a table: the rules read a mapped window, red and blue do not
Tables green_only(unsigned seed) { return {pix::identity_lut(), pix::random_bytes(256, seed), pix::identity_lut()}; }

Bytes run(const Converter &c, const BayerKernels *k, Bytes src, int w, int h, Tables t, bool flip,
          KQ_BAYER_LAYOUT layout, int *ok, const Out &out = kRgb)
{
    const int stride = (w > 0 ? w : 1) * out.bpp + out.pad;
    Bytes dst = pix::pattern_fill(size_t(stride) * (h > 0 ? h : 1));
    *ok = c.convert(k, src.data(), dst.data(), w, h, t.r.data(), t.g.data(), t.b.data(), flip, layout,
                    out.format, out.pad ? stride : 0);
    return dst;
}

// A first differing byte, as "x,y channel", for the failure message.
std::string first_difference(const Bytes &a, const Bytes &b, int w, const Out &out = kRgb)
{
    const size_t stride = size_t(w) * out.bpp + out.pad;
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        if (a[i] != b[i])
            return std::to_string(i % stride / out.bpp) + "," + std::to_string(i / stride) +
                   " byte " + std::to_string(i % stride % out.bpp);
    return "sizes differ";
}

std::vector<const BayerKernels *> vector_paths()
{
    std::vector<const BayerKernels *> paths;
    for (int p = BAYER_PATH_SCALAR + 1; p < BAYER_PATHS; p++)
        if (const BayerKernels *k = bayer_kernels_of(p))
            paths.push_back(k);
    return paths;
}

// Every format on the random mosaic; the tie-heavy one, which tests the
// pattern rules' comparisons, in RGB.
void expect_same_as_reference(int w, int h, unsigned seed)
{
    const size_t n = size_t(w > 0 ? w : 1) * (h > 0 ? h : 1);
    const Bytes images[] = {pix::random_bytes(n, seed), tie_heavy(n, seed)};
    const Tables tables[] = {identity_tables(), random_tables(seed), green_only(seed)};
    for (const Converter &c : kConverters)
        for (const Bytes &src : images)
            for (const Out &out : kOuts) {
                if (&src != &images[0] && out.format != PIXEL_RGB24)
                    continue;
                for (const Tables &t : tables)
                    for (KQ_BAYER_LAYOUT layout : kLayouts)
                        for (bool flip : {false, true}) {
                            int refOk = 0;
                            const Bytes want = run(c, nullptr, src, w, h, t, flip, layout, &refOk, out);
                            for (const BayerKernels *k : vector_paths()) {
                                int ok = 0;
                                const Bytes got = run(c, k, src, w, h, t, flip, layout, &ok, out);
                                ASSERT_EQ(ok, refOk);
                                ASSERT_TRUE(got == want)
                                    << c.name << " on " << k->name << ", " << w << " x " << h
                                    << ", layout " << layout << ", format " << out.format
                                    << (flip ? ", flipped" : "")
                                    << ": first difference at " << first_difference(got, want, w, out);
                            }
                        }
            }
}

TEST(BayerPaths, TheProcessorRunsTheScalarSetAndTheChosenOne)
{
    ASSERT_NE(bayer_kernels_of(BAYER_PATH_SCALAR), nullptr);
    EXPECT_EQ(bayer_kernels_of(BAYER_PATH_SCALAR)->pattern, nullptr);
    EXPECT_EQ(bayer_kernels_of(BAYER_PATHS), nullptr);
    bool chosen_runs = false;
    for (int p = 0; p < BAYER_PATHS; p++)
        chosen_runs |= bayer_kernels_of(p) == bayer_kernels();
    EXPECT_TRUE(chosen_runs);
    // ZWPIX_SIMD (set for this program by CTest, once per path) picks a
    // path the processor has
    if (const char *want = std::getenv("ZWPIX_SIMD")) {
        bool runs = false;
        for (int p = 0; p < BAYER_PATHS; p++)
            runs |= bayer_kernels_of(p) && std::string(bayer_kernels_of(p)->name) == want;
        if (runs) {
            EXPECT_STREQ(bayer_kernels()->name, want);
        }
    }
    std::string names;
    for (const BayerKernels *k : vector_paths())
        names += std::string(" ") + k->name;
    std::printf("vector paths on this processor:%s\n", names.empty() ? " none" : names.c_str());
}

// Smallest accepted sizes, odd ones (refused alike), and every even width
// from 2 below to 6 above each vector width (16, 32, 64 bytes), where the
// kernels start taking rows and where their last step moves back.
TEST(BayerPaths, EdgeSizesMatchTheReference)
{
    std::vector<int> widths = {4, 5, 6, 8, 10, 11};
    for (int v : {16, 32, 64})
        for (int w = v - 2; w <= v + 6; w += 2)
            widths.push_back(w);
    widths.push_back(70);
    widths.push_back(134);
    for (int w : widths)
        for (int h : {4, 6, 7, 8, 10})
            expect_same_as_reference(w, h, unsigned(w * 31 + h));
}

TEST(BayerPaths, LargerFramesMatchTheReference)
{
    expect_same_as_reference(646, 34, 7);
    expect_same_as_reference(1280, 16, 8);
}

// The converters the library exports take whichever path the process chose.
TEST(BayerPaths, ExportedConvertersMatchTheReference)
{
    const int w = 1280, h = 64;
    Bytes src = pix::random_bytes(size_t(w) * h, 3);
    Tables t = random_tables(4);
    using Export = int (*)(BYTE *, BYTE *, int, int, BYTE *, BYTE *, BYTE *, int, KQ_BAYER_LAYOUT);
    const Export exports[] = {ConvertBG2RGB_Pattern, ConvertBG2RGB_Neighbour, ConvertBG2RGB_Quality};
    const KQ_BAYER_CONVERT_TYPE types[] = {BAYER2RGB_PATTERN, BAYER2RGB_NEIGHBOUR, BAYER2RGB_QUALITY};
    for (KQ_BAYER_LAYOUT layout : kLayouts)
        for (int i = 0; i < 3; i++) {
            int ok = 0;
            const Bytes want = run(kConverters[i], nullptr, src, w, h, t, true, layout, &ok);
            Bytes got = pix::pattern_fill(want.size());
            ASSERT_EQ(exports[i](src.data(), got.data(), w, h, t.r.data(), t.g.data(), t.b.data(), 1,
                                 layout), 1);
            EXPECT_TRUE(got == want) << kConverters[i].name << ", layout " << layout;
            for (const Out &out : kOuts) {
                const Bytes wantOut = run(kConverters[i], nullptr, src, w, h, t, true, layout, &ok, out);
                const int stride = w * out.bpp + out.pad;
                Bytes gotOut = pix::pattern_fill(wantOut.size());
                ASSERT_EQ(ConvertBayer2Pixels(gotOut.data(), out.pad ? stride : 0, src.data(), w, h,
                                              types[i], t.r.data(), t.g.data(), t.b.data(), 1, layout,
                                              out.format), 1);
                EXPECT_TRUE(gotOut == wantOut) << kConverters[i].name << ", layout " << layout
                                               << ", format " << out.format;
            }
        }
}

} // namespace
