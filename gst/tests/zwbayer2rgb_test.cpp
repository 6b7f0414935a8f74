// zwbayer2rgb against the image library itself: one mosaic pushed through
// appsrc ! zwbayer2rgb ! appsink must come out as ConvertBayer2Rgb makes it,
// in every output format, with padded rows on either side.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "gst_harness.h"
#include "raw2rgb.h"

namespace {

// Where the colours lie in a pixel: for BGRx, pos {2, 1, 0} puts red at byte 2 and blue at byte 0
// of 4, and byte 3 is filler that is not compared.
struct OutFormat {
    const char *name;
    int bpp;
    int pos[3];   // of red, green, blue; all 0 for grey
    bool grey;
};
const OutFormat kRGB{"RGB", 3, {0, 1, 2}, false};
const OutFormat kBGR{"BGR", 3, {2, 1, 0}, false};
const OutFormat kRGBx{"RGBx", 4, {0, 1, 2}, false};
const OutFormat kBGRx{"BGRx", 4, {2, 1, 0}, false};
const OutFormat kGRAY8{"GRAY8", 1, {0, 0, 0}, true};

// Rounds up to a multiple of 4, GStreamer's default row stride for these formats: 70 becomes 72,
// 18 becomes 20, 8 stays 8.
int round4(int n) { return (n + 3) & ~3; }

// rand_r advances a by-value copy of the seed, so the same seed gives the same mosaic and a
// failing case can be repeated byte for byte.
std::vector<unsigned char> random_mosaic(int w, int h, unsigned seed)
{
    std::vector<unsigned char> m((size_t)w * h);
    for (auto &b : m)
        b = (unsigned char)(rand_r(&seed) >> 7);
    return m;
}

// The mosaic (w bytes a row) as GStreamer carries it: rows padded to 4 bytes.
std::vector<unsigned char> padded(const std::vector<unsigned char> &m, int w, int h)
{
    // The padding is 0xee and not zero, so that padding mistaken for mosaic data would show up as
    // wrong pixels.
    std::vector<unsigned char> out((size_t)round4(w) * h, 0xee);
    for (int y = 0; y < h; y++)
        std::copy(m.begin() + (size_t)y * w, m.begin() + (size_t)(y + 1) * w,
                  out.begin() + (size_t)y * round4(w));
    return out;
}

// Push one frame through the element with the given properties; the output
// frame's bytes.
std::vector<unsigned char> convert(const std::vector<unsigned char> &frame, int w, int h,
                                   const char *layout, const OutFormat &f,
                                   const std::string &props)
{
    // Caps at both ends fix layout, size and output format, leaving negotiation one choice. The
    // rate 0/1 means variable, which suits a single frame.
    std::string desc = "appsrc name=src format=time caps=video/x-bayer,format=" +
                       std::string(layout) + ",width=" + std::to_string(w) +
                       ",height=" + std::to_string(h) + ",framerate=0/1 ! zwbayer2rgb " + props +
                       " ! appsink name=sink sync=false caps=video/x-raw,format=" + f.name;
    Pipeline p(desc);
    EXPECT_NE(p.play(), GST_STATE_CHANGE_FAILURE);
    GstBuffer *buf = gst_buffer_new_memdup(frame.data(), frame.size());
    // The timestamp has to be set before the push, because appsrc then takes ownership of the
    // buffer; nothing here may unref it.
    GST_BUFFER_PTS(buf) = 0;
    gst_app_src_push_buffer(GST_APP_SRC(p.get("src")), buf);
    // Without the end of stream, pull_all would sit out its full timeout after the last frame.
    gst_app_src_end_of_stream(GST_APP_SRC(p.get("src")));
    auto samples = pull_all(p);
    // Stays empty unless exactly one frame came out, and the size check in expect_same_pixels then
    // stops the comparison.
    std::vector<unsigned char> out;
    if (samples.size() == 1)
        out = sample_bytes(samples[0]);
    else
        ADD_FAILURE() << samples.size() << " frames came out";
    free_samples(samples);
    return out;
}

// The library's RGB laid out as the element's output format.
std::vector<unsigned char> repack(const std::vector<unsigned char> &rgb, int w, int h,
                                  const OutFormat &f)
{
    int stride = round4(w * f.bpp);
    std::vector<unsigned char> out((size_t)stride * h, 0);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const unsigned char *p = &rgb[((size_t)y * w + x) * 3];
            unsigned char *d = &out[(size_t)y * stride + x * f.bpp];
            if (f.grey) {
                // The weights add up to 256 and 128 rounds to nearest: 200, 100, 50 gives (31850 +
                // 128) >> 8 = 124, and white stays 255.
                d[0] = (unsigned char)((77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8);
                continue;
            }
            for (int c = 0; c < 3; c++)
                d[f.pos[c]] = p[c];
        }
    return out;
}

// Pixel bytes equal, row padding and filler bytes aside.
void expect_same_pixels(const std::vector<unsigned char> &got,
                        const std::vector<unsigned char> &want, int w, int h, const OutFormat &f)
{
    // Both buffers are indexed with the same stride below, so a size mismatch must end the
    // function first.
    ASSERT_EQ(got.size(), want.size());
    int stride = round4(w * f.bpp), bad = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < (f.grey ? 1 : 3); c++) {
                size_t i = (size_t)y * stride + x * f.bpp + f.pos[c];
                // bad goes up on each mismatch, but only the first five are printed; the check
                // after the loops reports the total.
                if (got[i] != want[i] && bad++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": "
                                  << (int)got[i] << " != " << (int)want[i];
            }
    EXPECT_EQ(bad, 0);
}

// layout and kq state the same colour filter twice, for the caps and for the library call, and
// must agree or the comparison is meaningless.
struct Case {
    int w, h;
    const char *layout;
    KQ_BAYER_LAYOUT kq;
    const OutFormat *fmt;
    KQ_BAYER_CONVERT_TYPE method;
    bool flip;
};

TEST(ZwBayer2Rgb, EqualsTheLibraryForEveryFormatLayoutAndMethod)
{
    // 6 and 10 wide: mosaic rows padded to 8 and 12 bytes, RGB rows to 20 and 32
    const Case cases[] = {
        {16, 8, "gbrg", BAYER_GB, &kRGB, BAYER2RGB_PATTERN, false},
        {6, 6, "bggr", BAYER_BG, &kBGR, BAYER2RGB_NEIGHBOUR, true},
        {10, 4, "rggb", BAYER_RG, &kRGBx, BAYER2RGB_PATTERN, true},
        {10, 8, "grbg", BAYER_GR, &kRGB, BAYER2RGB_NEIGHBOUR, false},
        {12, 6, "gbrg", BAYER_GB, &kBGRx, BAYER2RGB_QUALITY, true},
        {10, 8, "rggb", BAYER_RG, &kGRAY8, BAYER2RGB_QUALITY, false},
        // wide enough for every vector kernel; 70: mosaic rows padded to 72
        {70, 10, "bggr", BAYER_BG, &kRGBx, BAYER2RGB_QUALITY, false},
        {134, 8, "grbg", BAYER_GR, &kBGR, BAYER2RGB_PATTERN, true},
        {130, 8, "gbrg", BAYER_GB, &kBGRx, BAYER2RGB_NEIGHBOUR, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " " + c.fmt->name + " " + std::to_string(c.w) +
                     "x" + std::to_string(c.h));
        // The seed depends on the size alone, so the two 10x8 cases read the same bytes under
        // different layouts.
        auto mosaic = random_mosaic(c.w, c.h, (unsigned)c.w * 31 + c.h);
        // The library works on unpadded rows, 30 bytes for a width of 10, where the element writes
        // 32; repack bridges the difference.
        std::vector<unsigned char> rgb((size_t)c.w * c.h * 3);
        ConvertBayer2Rgb(rgb.data(), mosaic.data(), c.w, c.h, c.method, nullptr, nullptr,
                         nullptr, c.flip, c.kq);
        // Neighbour is the fall-through, so a case with a further method needs its own branch
        // here.
        std::string props = std::string("method=") +
                            (c.method == BAYER2RGB_PATTERN     ? "pattern"
                             : c.method == BAYER2RGB_QUALITY ? "quality"
                                                             : "neighbour") +
                            (c.flip ? " flip=true" : "");
        auto got = convert(padded(mosaic, c.w, c.h), c.w, c.h, c.layout, *c.fmt, props);
        expect_same_pixels(got, repack(rgb, c.w, c.h, *c.fmt), c.w, c.h, *c.fmt);
    }
}

TEST(ZwBayer2Rgb, GammaUsesTheLibrarysCurveOnEveryChannel)
{
    const int w = 16, h = 12;
    auto mosaic = random_mosaic(w, h, 7);
    BYTE lut[256];
    SetGammaLut(lut, 0.45);
    std::vector<unsigned char> rgb((size_t)w * h * 3);
    ConvertBayer2Rgb(rgb.data(), mosaic.data(), w, h, BAYER2RGB_PATTERN, lut, lut, lut, 0,
                     BAYER_GB);
    // At a width of 16 neither the mosaic rows nor the 48-byte RGB rows need padding, so the
    // mosaic goes in as it is. No method is named, so the match also depends on pattern being the
    // element's default.
    auto got = convert(mosaic, w, h, "gbrg", kRGB, "gamma=0.45");
    expect_same_pixels(got, repack(rgb, w, h, kRGB), w, h, kRGB);
}

// A flat coloured scene comes out grey with white balance, coloured without.
TEST(ZwBayer2Rgb, GreyWorldWhiteBalanceEvensTheChannels)
{
    const int w = 16, h = 16;
    std::vector<unsigned char> mosaic((size_t)w * h);
    // Where x and y have equal parity the pixel is green at 100; of the others, odd rows hold red
    // at 200 and even rows blue at 50.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) // gbrg: G B / R G
            mosaic[(size_t)y * w + x] = (y & 1) == (x & 1) ? 100 : (y & 1) ? 200 : 50;
    for (const char *props : {"white-balance=0", "white-balance=1"}) {
        SCOPED_TRACE(props);
        auto got = convert(mosaic, w, h, "gbrg", kRGB, props);
        ASSERT_EQ(got.size(), (size_t)w * h * 3);
        // Pixel 8,8 lies well inside the frame, away from border handling. Its offset is (8 * 16 +
        // 8) * 3 = 408, with no stride needed as the rows are unpadded.
        const unsigned char *px = &got[((size_t)8 * w + 8) * 3];
        bool balanced = strcmp(props, "white-balance=1") == 0;
        // Only the distance to green is checked, with 2 levels of slack for rounding, not the
        // brightness the channels settle at.
        if (balanced) {
            EXPECT_NEAR(px[0], px[1], 2);
            EXPECT_NEAR(px[2], px[1], 2);
        } else {
            // Interpolating between equal neighbours returns their value, so the scene's colours
            // must come back exactly.
            EXPECT_EQ(px[0], 200);
            EXPECT_EQ(px[1], 100);
            EXPECT_EQ(px[2], 50);
        }
    }
}

// Output buffers come from a pool (the element's own when appsink offers
// none), so that frames after the first reuse memory instead of new pages.
TEST(ZwBayer2Rgb, OutputBuffersComeFromAPool)
{
    // These must match the width and height written out in the caps below, which give the element
    // its frame size.
    const int w = 64, h = 16;
    Pipeline p("appsrc name=src format=time caps=video/x-bayer,format=gbrg,width=64,height=16,"
               "framerate=0/1 ! zwbayer2rgb method=quality ! appsink name=sink sync=false "
               "caps=video/x-raw,format=BGRx");
    ASSERT_NE(p.play(), GST_STATE_CHANGE_FAILURE);
    auto mosaic = random_mosaic(w, h, 3);
    for (int i = 0; i < 3; i++) {
        GstBuffer *buf = gst_buffer_new_memdup(mosaic.data(), mosaic.size());
        GST_BUFFER_PTS(buf) = i;
        gst_app_src_push_buffer(GST_APP_SRC(p.get("src")), buf);
    }
    gst_app_src_end_of_stream(GST_APP_SRC(p.get("src")));
    auto samples = pull_all(p);
    ASSERT_EQ(samples.size(), 3u);
    // A buffer's pool field is set only while the buffer is out of its pool, so it is read before
    // the samples are freed. All three are held at once, so the pool has to supply three buffers.
    for (GstSample *s : samples)
        EXPECT_NE(gst_sample_get_buffer(s)->pool, nullptr);
    free_samples(samples);
}

// Three rows cut the 2x2 colour cell in half; the width of 6 is even, so the height alone is the
// reason for refusal.
TEST(ZwBayer2Rgb, RefusesAMosaicTheConvertersCannotTake)
{
    Pipeline p("appsrc name=src format=time caps=video/x-bayer,format=gbrg,width=6,height=3,"
               "framerate=0/1 ! zwbayer2rgb ! appsink name=sink sync=false");
    // The result is ignored because the refusal may surface here or later in the streaming thread;
    // the bus message decides.
    p.play();
    // Six pixels pad to 8 bytes a row, so the buffer has the size its caps call for and cannot be
    // refused for being short.
    std::vector<unsigned char> frame(8 * 3, 0);
    gst_app_src_push_buffer(GST_APP_SRC(p.get("src")),
                            gst_buffer_new_memdup(frame.data(), frame.size()));
    // No end of stream is sent, so without an error the wait times out and returns null.
    GstMessage *m = p.wait_end();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GST_MESSAGE_TYPE(m), GST_MESSAGE_ERROR);
    gst_message_unref(m);
}

} // namespace
