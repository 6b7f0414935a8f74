// zwconvert end to end: the colour picture it writes is the image library's
// own conversion of the same frame, and every refused input ends with one
// line naming the file, exit status 1 or 2, and no output file.
#include <gtest/gtest.h>
#include <png.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>

#include "raw2rgb.h"
#include "tool_run.h"
#include "zwcamsim.h"

namespace {

// Many expected messages below spell these out as 64x48 and 3072 bytes, and library_rgb() passes
// them to the converter, so a change here means changing those too. Both are even, as a Bayer
// frame requires.
constexpr int W = 64, H = 48;
constexpr int GREY_PALETTE = 1;  // the raw sensor samples

// a frame of the simulated camera's chart, as the grabbers save it
std::string sensor_frame(const char *sim = "max=64x48")
{
    // This configures the simulator inside the test process, not one behind a tool. The checks are
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(zwsim_configure(sim), 0);
    std::string frame(W * H, '\0');
    EXPECT_EQ(zwsim_render_frame(0, 1, GREY_PALETTE, W, H, (unsigned char *)frame.data(),
                                 frame.size()),
              (long)frame.size());
    return frame;
}

std::string greymap(const std::string &pixels, int w = W, int h = H)
{
    // The header is built from w and h alone and is not compared with the pixels, so a caller can
    // make a file whose contents do not fit its header.
    return "P5\n" + std::to_string(w) + " " + std::to_string(h) + " 255\n" + pixels;
}

std::string pixmap(const std::string &rgb, int w = W, int h = H)
{
    // With an empty rgb this gives the bare header, which the white balance test uses to find
    // where the pixels start.
    return "P6\n" + std::to_string(w) + " " + std::to_string(h) + " 255\n" + rgb;
}

// the library's conversion, as an application would call it
std::string library_rgb(const std::string &raw, KQ_BAYER_CONVERT_TYPE method,
                        KQ_BAYER_LAYOUT layout, int flip, double gamma = 0)
{
    std::string rgb(raw.size() * 3, '\0');
    BYTE lut[256];
    if (gamma > 0)
        SetGammaLut(lut, gamma);
    // A gamma of 0 means no table: the converter then gets null for all three channels and the
    // table is left unfilled. Otherwise one table serves red, green and blue alike.
    BYTE *t = gamma > 0 ? lut : nullptr;
    ConvertBayer2Rgb((BYTE *)rgb.data(), (BYTE *)raw.data(), W, H, method, t, t, t, flip,
                     layout);
    return rgb;
}

ToolRun zwconvert(const ToolScratch &dir, std::vector<std::string> args)
{
    // The tool is named by its full path but runs inside the scratch folder, so the tests can use
    // plain file names and the messages quote them unchanged.
    args.insert(args.begin(), tool_bin_dir() + "/zwconvert");
    return run_tool(args, dir.path());
}

// RGB bytes of a PNG file, "" when it cannot be read
std::string png_rgb(const std::string &path, int *w, int *h)
{
    // libpng's simplified interface wants the structure zeroed and its version set before the
    // first call.
    png_image img;
    memset(&img, 0, sizeof(img));
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str()))
        return "";
    // Set between the two read calls, this asks libpng to convert whatever the file holds to 8-bit
    // RGB. A grey file comes back with its sample repeated three times, so a caller can recover
    // the samples by taking one byte in three.
    img.format = PNG_FORMAT_RGB;
    std::string rgb(PNG_IMAGE_SIZE(img), '\0');
    if (!png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr))
        return "";
    *w = (int)img.width;
    *h = (int)img.height;
    return rgb;
}

// `pixels` written as a PNG of `format` (libpng's simplified formats: grey,
// colour, alpha, 16-bit linear, colour-mapped), "" when libpng refuses
std::string png_of(const std::string &pixels, png_uint_32 format, int w = W, int h = H,
                   const std::string &colormap = "")
{
    png_image img;
    memset(&img, 0, sizeof(img));
    img.version = PNG_IMAGE_VERSION;
    img.width = (png_uint_32)w;
    img.height = (png_uint_32)h;
    img.format = format;
    // A colour map entry is three bytes, so a map of 6 bytes has 2 entries. Without a map the
    // count is 0 and the format must not be a colour-mapped one.
    img.colormap_entries = (png_uint_32)(colormap.size() / 3);
    png_alloc_size_t size = 0;
    const void *map = colormap.empty() ? nullptr : colormap.data();
    // The first call has no buffer and only works out the size; the second writes into a string of
    // that size. The string is then cut to the size the second call reports.
    if (!png_image_write_to_memory(&img, nullptr, &size, 0, pixels.data(), 0, map))
        return "";
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&img, out.data(), &size, 0, pixels.data(), 0, map))
        return "";
    out.resize(size);
    return out;
}

TEST(Zwconvert, PixmapHoldsTheLibraryConversionOfTheFrame)
{
    std::string raw = sensor_frame();
    // The first row fixes the defaults: pattern method, GB layout, no flip, no gamma. The others
    // also cover both ways of giving a value (--layout rg and --layout=gr) and layout names in
    // either case.
    struct {
        std::vector<std::string> args;
        KQ_BAYER_CONVERT_TYPE method;
        KQ_BAYER_LAYOUT layout;
        int flip;
        double gamma;
    } cases[] = {
        {{}, BAYER2RGB_PATTERN, BAYER_GB, 0, 0},
        {{"--layout", "rg", "--method", "neighbour", "--flip"}, BAYER2RGB_NEIGHBOUR, BAYER_RG, 1, 0},
        {{"--gamma", "0.45", "--layout", "BG"}, BAYER2RGB_PATTERN, BAYER_BG, 0, 0.45},
        {{"--layout=gr", "--gamma=2.2", "--flip"}, BAYER2RGB_PATTERN, BAYER_GR, 1, 2.2},
        {{"--method", "quality", "--layout", "bg", "--gamma", "0.45"}, BAYER2RGB_QUALITY, BAYER_BG, 0, 0.45},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        ToolScratch dir;
        spit(dir / "rawdata0000.ppm", greymap(raw));
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"rawdata0000.ppm", "colour.ppm"});
        ToolRun run = zwconvert(dir, args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        // Compared with == inside EXPECT_TRUE, so that a mismatch does not print over 9000 bytes
        // of picture.
        EXPECT_TRUE(slurp(dir / "colour.ppm") ==
                    pixmap(library_rgb(raw, c.method, c.layout, c.flip, c.gamma)));
        // The whole folder is listed, so a temporary file left beside the output fails the test as
        // well.
        EXPECT_EQ(dir.files(), (std::vector<std::string>{"colour.ppm", "rawdata0000.ppm"}));
    }
}

TEST(Zwconvert, RawBytesWithSizeToPng)
{
    std::string raw = sensor_frame();
    ToolScratch dir;
    spit(dir / "frame.bin", raw);
    // Raw bytes have no header, so the size has to come from the command line; 64 x 48 is the 3072
    // bytes in the file.
    ToolRun run = zwconvert(dir, {"--size", "64x48", "frame.bin", "colour.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    int w = 0, h = 0;
    std::string rgb = png_rgb(dir / "colour.png", &w, &h);
    EXPECT_EQ(w, W);
    EXPECT_EQ(h, H);
    EXPECT_TRUE(rgb == library_rgb(raw, BAYER2RGB_PATTERN, BAYER_GB, 0));
}

TEST(Zwconvert, GreyPngIsReadAsTheRawFrame)
{
    // a PNG zwctl wrote for a gray8 frame of the camera, and one written here
    std::string raw = sensor_frame("max=64x48");
    ToolScratch dir;
    // Here the tool runs under the zwcamsim launcher: the simulator's options come before "--" and
    // the command to run after it.
    ToolRun grab = run_tool({tool_bin_dir() + "/zwcamsim", "max=64x48", "--",
                             tool_bin_dir() + "/zwctl", "grab", "-o", "frame-%04d.png"},
                            dir.path());
    ASSERT_EQ(grab.status, 0) << grab.err;
    spit(dir / "here.png", png_of(raw, PNG_FORMAT_GRAY));
    struct {
        const char *in;
        // The second row also gives a --size that agrees with the PNG, which must be accepted; the
        // refusal test has the one that disagrees.
        std::vector<std::string> args;
        KQ_BAYER_LAYOUT layout;
        int flip;
    } cases[] = {
        {"frame-0000.png", {}, BAYER_GB, 0},
        {"here.png", {"--layout", "rg", "--flip", "--size", "64x48"}, BAYER_RG, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {c.in, "colour.ppm"});
        ToolRun run = zwconvert(dir, args);
        EXPECT_EQ(run.status, 0) << run.err;
        // the camera stamps its frame's sequence number over the first 4
        // bytes: the frame zwctl saved is compared past them
        std::string frame = raw;
        int w = 0, h = 0;
        // Only the file zwctl saved starts with 'f'. Its stamp may differ from that of raw, and
        // those four bytes influence the colours near them, so the expected picture is computed
        // from the samples read back from the file.
        if (c.in[0] == 'f') {
            std::string grey = png_rgb(dir / c.in, &w, &h);
            frame.clear();
            for (size_t i = 0; i < grey.size(); i += 3)
                frame += grey[i];
            EXPECT_EQ(frame.substr(4), raw.substr(4)) << "zwctl wrote the sensor samples";
        }
        EXPECT_TRUE(slurp(dir / "colour.ppm") ==
                    pixmap(library_rgb(frame, BAYER2RGB_PATTERN, c.layout, c.flip)));
    }
}

TEST(Zwconvert, WhiteBalanceMakesAColourCastGrey)
{
    // a flat scene with a strong cast: red 200, green 100, blue 50
    std::string raw = sensor_frame("max=64x48 scene=flat:200,100,50");
    ToolScratch dir;
    spit(dir / "cast.pgm", greymap(raw));
    ToolRun run = zwconvert(dir, {"--white-balance", "cast.pgm", "grey.ppm"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Drops the P6 header, whose length is that of a pixmap with no pixels.
    std::string rgb = slurp(dir / "grey.ppm").substr(pixmap("").size());
    ASSERT_EQ(rgb.size(), (size_t)W * H * 3);
    // For 64x48 this is (24 * 64 + 32) * 3 = 4704. The centre is far from the stamped first bytes
    // and from the borders. The grey mean there is 350 / 3 = 116.7, hence 117 with a tolerance of
    // 1.
    size_t centre = ((size_t)(H / 2) * W + W / 2) * 3;
    // each channel brought to the grey mean (200 + 100 + 50) / 3
    for (int c = 0; c < 3; c++)
        EXPECT_NEAR((unsigned char)rgb[centre + c], 117, 1) << "channel " << c;
}

TEST(Zwconvert, JpegIsDecodedByTheLibraryAndFlipped)
{
    if (!on_path("pnmtojpeg"))
        GTEST_SKIP() << "netpbm is not installed";
    ToolScratch dir;
    std::string rgb;
    // The values wrap around at 256, which gives a pattern that differs from row to row, so a
    // missing or wrong flip shows.
    for (int i = 0; i < W * H; i++)
        rgb += {(char)(i * 7), (char)(i / W * 5), (char)(i % W * 4)};
    spit(dir / "in.ppm", pixmap(rgb));
    ASSERT_EQ(run_tool({"/bin/sh", "-c", "pnmtojpeg in.ppm > photo.jpg"}, dir.path()).status, 0);
    std::string jpeg = slurp(dir / "photo.jpg");

    // JPEG loses detail, so the expected picture is not rgb but the library's own decoding of the
    // same file. rgb only supplies the size of the buffer.
    std::string want(rgb.size(), '\0');
    int w = 0, h = 0;
    ASSERT_NE(JpegBufToRGB((BYTE *)want.data(), (BYTE *)jpeg.data(), (int)jpeg.size(), &w, &h),
              nullptr);
    std::string flipped;
    // Builds the flipped picture by appending the rows from the last to the first, W * 3 bytes at
    // a time; the order within a row stays.
    for (int y = H - 1; y >= 0; y--)
        flipped += want.substr((size_t)y * W * 3, (size_t)W * 3);

    ToolRun run = zwconvert(dir, {"--flip", "photo.jpg", "out.ppm"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(slurp(dir / "out.ppm") == pixmap(flipped));

    ToolRun mosaic = zwconvert(dir, {"--layout", "rg", "photo.jpg", "out2.ppm"});
    EXPECT_EQ(mosaic.status, 2);
    EXPECT_EQ(mosaic.err, "zwconvert: --layout and --method apply to raw frames, not to JPEG files\n");
}

TEST(Zwconvert, RefusedInputLeavesOneLineAndNoFile)
{
    std::string raw = sensor_frame();
    std::string good = greymap(raw);
    // Status 2 goes with a mistake in the command line itself, status 1 with a file that cannot be
    // read, used or written. The numbers in the messages follow from the inputs: 3072 - 10 = 3062
    // bytes for the cut greymap, 64 x 40 = 2560 for the wrong size. The palette PNG has two map
    // entries, which libpng stores at 1 bit a pixel.
    struct {
        const char *what;
        std::string name, bytes;  // input written into the folder (no bytes: no file)
        std::vector<std::string> args;
        int status;
        std::string message;  // the whole line after "zwconvert: "
    } cases[] = {
        {"missing input", "", "", {"none.pgm", "out.png"}, 1,
         "none.pgm: cannot open: No such file or directory"},
        {"truncated greymap", "short.pgm", good.substr(0, good.size() - 10), {"short.pgm", "out.png"}, 1,
         "short.pgm: truncated: a 64x48 greymap needs 3072 bytes of pixels, the file holds 3062"},
        {"oversized greymap", "huge.pgm", "P5\n100000 100000 255\n" + raw, {"huge.pgm", "out.png"}, 1,
         "huge.pgm: 100000x100000 is larger than zwconvert handles (at most 16777216 pixels, "
         "16384 a side)"},
        {"colour pixmap", "colour.ppm", pixmap(raw + raw + raw), {"colour.ppm", "out.png"}, 1,
         "colour.ppm: a colour pixmap; zwconvert reads the raw sensor frame, a greymap (P5)"},
        {"16-bit greymap", "deep.pgm", "P5 64 48 65535\n" + raw + raw, {"deep.pgm", "out.png"}, 1,
         "deep.pgm: greymap with maximum value 65535; only 8-bit frames (maximum 255) are read"},
        {"odd size", "odd.pgm", greymap(raw.substr(0, 63 * 48), 63, 48), {"odd.pgm", "out.png"}, 1,
         "odd.pgm: 63x48: a Bayer frame needs an even width and height of at least 4"},
        {"greymap named JPEG", "frame.jpg", good, {"frame.jpg", "out.png"}, 1,
         "frame.jpg: named like a JPEG file but is not one"},
        {"truncated JPEG", "cut.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + raw.substr(0, 100),
         {"cut.jpg", "out.png"}, 1, "cut.jpg: truncated JPEG data (no end-of-image marker)"},
        {"damaged JPEG", "bad.jpg", std::string("\xFF\xD8", 2) + raw.substr(0, 100) + "\xFF\xD9",
         {"bad.jpg", "out.png"}, 1, "bad.jpg: damaged JPEG data"},
        {"colour PNG", "colour.png", png_of(raw + raw + raw, PNG_FORMAT_RGB), {"colour.png", "out.png"},
         1, "colour.png: an 8-bit colour PNG; only 8-bit grey PNGs are read as raw frames"},
        {"colour PNG with alpha", "rgba.png", png_of(raw + raw + raw + raw, PNG_FORMAT_RGBA),
         {"rgba.png", "out.png"}, 1,
         "rgba.png: an 8-bit colour PNG with alpha; only 8-bit grey PNGs are read as raw frames"},
        {"grey PNG with alpha", "ga.png", png_of(raw + raw, PNG_FORMAT_GA), {"ga.png", "out.png"}, 1,
         "ga.png: an 8-bit grey PNG with alpha; only 8-bit grey PNGs are read as raw frames"},
        {"16-bit grey PNG", "deep.png", png_of(raw + raw, PNG_FORMAT_LINEAR_Y), {"deep.png", "out.png"},
         1, "deep.png: a 16-bit grey PNG; only 8-bit grey PNGs are read as raw frames"},
        {"palette PNG", "map.png",
         png_of(std::string(W * H, '\1'), PNG_FORMAT_RGB_COLORMAP, W, H, std::string(6, '\x40')),
         {"map.png", "out.png"}, 1,
         "map.png: a 1-bit palette PNG; only 8-bit grey PNGs are read as raw frames"},
        {"greymap named PNG", "frame.png", good, {"frame.png", "out.png"}, 1,
         "frame.png: named like a PNG file but is not one"},
        {"truncated PNG", "cut.png", png_of(raw, PNG_FORMAT_GRAY).substr(0, 200), {"cut.png", "out.png"},
         1, "cut.png: damaged PNG data (the file ends early)"},
        {"odd-sized PNG", "odd.png", png_of(raw.substr(0, 63 * 48), PNG_FORMAT_GRAY, 63, 48),
         {"odd.png", "out.png"}, 1,
         "odd.png: 63x48: a Bayer frame needs an even width and height of at least 4"},
        {"--size against a PNG", "frame.png", png_of(raw, PNG_FORMAT_GRAY),
         {"--size", "32x48", "frame.png", "out.png"}, 1, "frame.png: the PNG is 64x48, not --size 32x48"},
        {"wrong --size", "frame.raw", raw, {"--size", "64x40", "frame.raw", "out.png"}, 1,
         "frame.raw: 3072 bytes, but --size 64x40 needs 2560"},
        {"--size against a greymap", "frame.pgm", good, {"--size", "32x48", "frame.pgm", "out.png"}, 1,
         "frame.pgm: the greymap is 64x48, not --size 32x48"},
        {"unknown input type", "frame.tif", raw, {"frame.tif", "out.png"}, 2,
         "frame.tif: unknown file type; give --size WxH for raw bytes, or use a .pgm, .ppm, .png "
         "or .jpg file"},
        {"raw without --size", "frame.raw", raw, {"frame.raw", "out.png"}, 2,
         "frame.raw: raw bytes need --size WxH"},
        {"unknown output type", "frame.pgm", good, {"frame.pgm", "out.gif"}, 2,
         "out.gif: unknown output type; name it .png or .ppm"},
        {"output folder missing", "frame.pgm", good, {"frame.pgm", "no/such/out.png"}, 1,
         "no/such/out.png: cannot write: No such file or directory"},
        {"bad --size", "frame.raw", raw, {"--size", "63x48", "frame.raw", "out.png"}, 2,
         "--size 63x48: give WxH, both even, from 4x4 up to 16777216 pixels"},
        {"bad --gamma", "frame.pgm", good, {"--gamma", "20", "frame.pgm", "out.png"}, 2,
         "--gamma 20: give a number from 0.1 to 10"},
        {"bad --method", "frame.pgm", good, {"--method", "bilinear", "frame.pgm", "out.png"}, 2,
         "--method bilinear: unknown; use one of pattern, neighbour, quality"},
        {"one file only", "frame.pgm", good, {"frame.pgm"}, 2,
         "give an input and an output file: zwconvert [options] IN OUT"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each row, so that the file list at the end shows what this run left and
        // nothing from the row before.
        ToolScratch dir;
        if (!c.name.empty())
            spit(dir / c.name, c.bytes);
        ToolRun run = zwconvert(dir, c.args);
        EXPECT_EQ(run.status, c.status);
        std::string line = "zwconvert: " + c.message;
        // Compares the start of the output with the expected line; the next check makes sure that
        // no second line follows.
        EXPECT_EQ(run.err.substr(0, line.size()), line);
        EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
        EXPECT_EQ(run.out, "");
        // Just the input may remain, or nothing at all for the row that writes no input.
        std::vector<std::string> left = c.name.empty() ? std::vector<std::string>{}
                                                       : std::vector<std::string>{c.name};
        EXPECT_EQ(dir.files(), left) << "an output or temporary file was left behind";
    }
}

TEST(Zwconvert, OutputThatCannotBeRenamedIntoPlaceLeavesNoTemporaryFile)
{
    ToolScratch dir;
    spit(dir / "frame.pgm", greymap(sensor_frame()));
    // A directory already has the output's name, so the picture can be written but not renamed
    // over it: rename refuses to replace a directory with a file (EISDIR). The directory itself
    // must still be there afterwards.
    ASSERT_EQ(mkdir((dir / "taken.png").c_str(), 0755), 0);
    ToolRun run = zwconvert(dir, {"frame.pgm", "taken.png"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "zwconvert: taken.png: cannot write: Is a directory\n");
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"frame.pgm", "taken.png"}));
}

}  // namespace
