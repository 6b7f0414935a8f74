// The gradient-corrected demosaic against a model built from the published
// 5 x 5 filters, the pixel formats against the RGB image they reorder, and
// what the calls refuse.
#include <gtest/gtest.h>

#include <vector>

#include "bayer_simd.h"
#include "pix_fixtures.h"
#include "quality_reference.h"

namespace {

using pix::Bytes;

const KQ_BAYER_LAYOUT kLayouts[] = {BAYER_GB, BAYER_GR, BAYER_BG, BAYER_RG};

// Returns packed RGB rows, the shape qref::demosaic also returns, so two images compare as whole
// vectors. The const_casts are there because the library takes plain BYTE pointers.
Bytes reference(const Bytes &src, int w, int h, const Bytes &r, const Bytes &g, const Bytes &b,
                bool flip, KQ_BAYER_LAYOUT layout)
{
    // Starts from the pattern rather than zeros, so a pixel the library skips keeps its pattern
    // bytes and cannot pass for black output.
    Bytes out = pix::pattern_fill(size_t(w) * h * 3);
    EXPECT_EQ(bayer_quality_convert(nullptr, const_cast<BYTE *>(src.data()), out.data(), w, h,
                                    const_cast<BYTE *>(r.data()), const_cast<BYTE *>(g.data()),
                                    const_cast<BYTE *>(b.data()), flip, layout, PIXEL_RGB24, 0),
              1);
    return out;
}

// The library's reference is the published method, border pixels included,
// on the smallest image and on ones with several rows of every kind.
TEST(QualityDemosaic, ReferenceIsThePublishedFiltersWithMirroredBorders)
{
    const Bytes id = pix::identity_lut();
    for (auto [w, h] : {std::pair{4, 4}, {6, 10}, {18, 8}})
        for (KQ_BAYER_LAYOUT layout : kLayouts)
            for (bool flip : {false, true}) {
                const Bytes src = pix::random_bytes(size_t(w) * h, unsigned(w * h + layout));
                // Red and blue use different random tables, so a swapped or skipped table changes
                // the image. Green uses the identity, since a random table may map two
                // neighbouring filter results to one byte and hide a rounding difference.
                const Bytes r = pix::random_bytes(256, 1), b = pix::random_bytes(256, 2);
                const ref::Tables t = {r.data(), id.data(), b.data()};
                EXPECT_EQ(reference(src, w, h, r, id, b, flip, layout),
                          qref::demosaic(src.data(), w, h, layout, t, flip))
                    << w << " x " << h << ", layout " << layout << (flip ? ", flipped" : "");
            }
}

// Flat colour has no gradient to correct: every pixel, border or not, gets
// the three levels back. Linear ramps pass unchanged inside the border.
TEST(QualityDemosaic, FlatColourAndRampsComeBackExactly)
{
    const Bytes id = pix::identity_lut();
    const int w = 16, h = 12;
    for (KQ_BAYER_LAYOUT layout : kLayouts) {
        Bytes flat(size_t(w) * h), ramp(size_t(w) * h);
        const int level[3] = {200, 90, 15};
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                // Each site gets only its own colour's level. The filters then cancel the other
                // colour: green at a red site is (4 * 4 * 90 + 8 * 200 - 4 * 2 * 200) / 16 = 90,
                // since the weights on red add up to 0.
                flat[size_t(y) * w + x] = uint8_t(level[ref::colour_at(layout, x, y)]);
                // The ramp ignores the layout, so all three channels should equal it. Its largest
                // value is 10 + 6 * 15 + 4 * 11 = 144, which fits a byte without wrapping.
                ramp[size_t(y) * w + x] = uint8_t(10 + 6 * x + 4 * y);
            }
        const Bytes a = reference(flat, w, h, id, id, id, false, layout);
        const Bytes b = reference(ramp, w, h, id, id, id, false, layout);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                for (int c = 0; c < 3; c++) {
                    const size_t i = (size_t(y) * w + x) * 3 + c;
                    ASSERT_EQ(a[i], level[c]) << x << "," << y << " layout " << layout;
                    // The filters reach two pixels out, and mirroring bends a ramp: in row 0,
                    // column -1 would continue as 4 but is read from column 1 as 16. Only pixels
                    // whose whole 5 x 5 window lies in the image can be held to the ramp.
                    if (x >= 2 && x < w - 2 && y >= 2 && y < h - 2) {
                        ASSERT_EQ(b[i], 10 + 6 * x + 4 * y) << x << "," << y << " layout " << layout;
                    }
                }
    }
}

// Each pixel format holds the RGB image's values: bytes reordered, a filler
// of 255, or the rounded BT.601 grey; bytes past a row's pixels stay as they
// were. Through the front end, so every converter's whichever path is chosen.
TEST(PixelFormats, HoldTheRgbImageReorderedAndLeaveRowPaddingAlone)
{
    struct Format {
        KQ_PIXEL_FORMAT format;
        int bpp;
        int pos[3];   // of red, green, blue; -1 for grey
    };
    const Format formats[] = {{PIXEL_RGB24, 3, {0, 1, 2}}, {PIXEL_BGR24, 3, {2, 1, 0}},
                              {PIXEL_RGBX32, 4, {0, 1, 2}}, {PIXEL_BGRX32, 4, {2, 1, 0}},
                              {PIXEL_GREY8, 1, {-1, -1, -1}}};
    // 134 is even but not a multiple of 4, so a loop that takes pixels in blocks of four or more
    // is left with a remainder in each row. The odd padding makes every stride odd (409 bytes for
    // RGB24), so rows start at changing alignments.
    const int w = 134, h = 10, pad = 7;
    const Bytes src = pix::random_bytes(size_t(w) * h, 9), lut = pix::random_bytes(256, 10);
    BYTE *t = const_cast<BYTE *>(lut.data());
    for (KQ_BAYER_CONVERT_TYPE type : {BAYER2RGB_PATTERN, BAYER2RGB_NEIGHBOUR, BAYER2RGB_QUALITY}) {
        Bytes rgb(size_t(w) * h * 3);
        // This packed image is the yardstick for all the formats. Type, tables, flip and layout
        // must stay the same as in the ConvertBayer2Pixels call, or the two differ for reasons
        // unrelated to the format.
        ConvertBayer2Rgb(rgb.data(), const_cast<BYTE *>(src.data()), w, h, type, t, nullptr, t, 1, BAYER_GR);
        for (const Format &f : formats) {
            const int stride = w * f.bpp + pad;
            const Bytes before = pix::pattern_fill(size_t(stride) * h);
            Bytes out = before;
            ASSERT_EQ(ConvertBayer2Pixels(out.data(), stride, const_cast<BYTE *>(src.data()), w, h, type,
                                          t, nullptr, t, 1, BAYER_GR, f.format), 1);
            for (int y = 0; y < h; y++) {
                const uint8_t *o = &out[size_t(y) * stride];
                for (int x = 0; x < w; x++) {
                    const uint8_t *p = &rgb[(size_t(y) * w + x) * 3], *q = o + x * f.bpp;
                    if (f.pos[0] < 0) {
                        // The weights add up to 256, so white stays 255, and the 128 rounds to
                        // nearest: a pixel of (0, 1, 0) gives (150 + 128) >> 8 = 1, where plain
                        // truncation would give 0.
                        ASSERT_EQ(q[0], (77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8) << x << "," << y;
                        continue;
                    }
                    for (int c = 0; c < 3; c++)
                        ASSERT_EQ(q[f.pos[c]], p[c]) << "type " << type << ", format " << f.format;
                    if (f.bpp == 4) {
                        ASSERT_EQ(q[3], 255);
                    }
                }
                // Covers the last row too, as the buffer holds stride * h bytes. A converter that
                // wrote whole blocks past the last pixel would show here.
                for (int i = w * f.bpp; i < stride; i++)
                    ASSERT_EQ(o[i], before[size_t(y) * stride + i]) << "padding of row " << y;
            }
        }
    }
}

TEST(PixelFormats, RefusedCallsWriteNothing)
{
    const int w = 8, h = 8;
    Bytes src = pix::random_bytes(size_t(w) * h, 11);
    const Bytes before = pix::pattern_fill(size_t(w) * h * 4 + 64);
    // type, layout and format are plain ints so that the table can hold raw numbers such as -1 or
    // 11; they are cast only at the call.
    struct Case {
        const char *what;
        bool nullSrc, nullDst;
        int w, h, stride;
        int type, layout, format;
    };
    const Case cases[] = {
        {"null source", true, false, w, h, 0, BAYER2RGB_QUALITY, BAYER_GB, PIXEL_RGB24},
        {"null destination", false, true, w, h, 0, BAYER2RGB_QUALITY, BAYER_GB, PIXEL_RGB24},
        {"odd width", false, false, w - 1, h, 0, BAYER2RGB_QUALITY, BAYER_GB, PIXEL_RGB24},
        {"height 2", false, false, w, 2, 0, BAYER2RGB_PATTERN, BAYER_GB, PIXEL_BGR24},
        {"layout 0", false, false, w, h, 0, BAYER2RGB_NEIGHBOUR, 0, PIXEL_RGB24},
        {"layout 5", false, false, w, h, 0, BAYER2RGB_QUALITY, 5, PIXEL_RGB24},
        {"type that converts nothing", false, false, w, h, 0, BAYER2RGB_BILINER, BAYER_GB, PIXEL_RGB24},
        {"type out of range", false, false, w, h, 0, 11, BAYER_GB, PIXEL_RGB24},
        {"format -1", false, false, w, h, 0, BAYER2RGB_QUALITY, BAYER_GB, -1},
        {"format 5", false, false, w, h, 0, BAYER2RGB_PATTERN, BAYER_GB, 5},
        {"stride one byte short", false, false, w, h, w * 4 - 1, BAYER2RGB_QUALITY, BAYER_GB, PIXEL_RGBX32},
        {"negative stride", false, false, w, h, -w * 3, BAYER2RGB_NEIGHBOUR, BAYER_GB, PIXEL_RGB24},
    };
    for (const Case &c : cases) {
        Bytes dst = before;
        EXPECT_EQ(ConvertBayer2Pixels(c.nullDst ? nullptr : dst.data(), c.stride, c.nullSrc ? nullptr : src.data(),
                                      c.w, c.h, KQ_BAYER_CONVERT_TYPE(c.type), nullptr, nullptr, nullptr, 0,
                                      KQ_BAYER_LAYOUT(c.layout), KQ_PIXEL_FORMAT(c.format)),
                  0) << c.what;
        EXPECT_EQ(dst, before) << c.what;
        // ConvertBG2RGB_Quality takes no type, format or stride, so it repeats just the cases
        // whose fault lies elsewhere: null source, null destination, odd width and layout 5. dst
        // has to equal the pattern after this second call as well.
        if (c.type == BAYER2RGB_QUALITY && c.format == PIXEL_RGB24 && c.stride == 0) {
            Bytes lut = pix::identity_lut();
            EXPECT_EQ(ConvertBG2RGB_Quality(c.nullSrc ? nullptr : src.data(), c.nullDst ? nullptr : dst.data(),
                                            c.w, c.h, lut.data(), lut.data(), lut.data(), 0,
                                            KQ_BAYER_LAYOUT(c.layout)), 0) << c.what;
            EXPECT_EQ(dst, before) << c.what;
        }
    }
}

} // namespace
