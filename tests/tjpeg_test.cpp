// JPEG-in-memory decoding: results compared with libjpeg's own decoding of
// the same bytes, row placement, refusals and damaged input.
#include "raw2rgb.h"
#include "zw_test_support.h"

#include <gtest/gtest.h>

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "jpeg_encode.h"

namespace {

using Bytes = std::vector<uint8_t>;

/* ------------------------------------------------------------------ */
/* encoding with libjpeg                                               */

enum class Kind { Colour, Grey, Cmyk, Ycck };

// The tables and calls below fill this struct by position, so reordering or inserting a field
// silently changes the meaning of each brace list.
struct EncodeOpts {
    int nWid;
    int nHei;
    Kind kind;
    bool b444;        // full-resolution chroma instead of libjpeg's 4:2:0 default
    bool bProgressive;
    int nRestartMcus; // 0: no restart markers
    int nQuality;
};

// CMYK and YCCK both fall through to 4. The result sizes the picture fed to the encoder and is
// also the component count expected from JpegBufGetInfo.
int Components(Kind kind)
{
    return kind == Kind::Grey ? 1 : kind == Kind::Colour ? 3 : 4;
}

// A pattern with detail in both directions, so misplaced rows, columns or
// channels show.
Bytes TestPicture(int nWid, int nHei, int nComp)
{
    Bytes pix(static_cast<size_t>(nWid) * nHei * nComp);
    // Sums are cut to a byte: x = 4, y = 4, c = 1 gives 92 + 164 + 85 + 64 = 405, stored as 149.
    // The last term adds 64 where bit 4 of x * y is set, so the picture is more than a plain
    // slope.
    for (int y = 0; y < nHei; y++)
        for (int x = 0; x < nWid; x++)
            for (int c = 0; c < nComp; c++)
                pix[(static_cast<size_t>(y) * nWid + x) * nComp + c] =
                    static_cast<uint8_t>(x * 23 + y * 41 + c * 85 + ((x * y) & 16) * 4);
    return pix;
}

// The pixels are interleaved, Components(kind) bytes each, with no row padding. YCCK is fed as
// CMYK, and libjpeg converts it while compressing.
Bytes Encode(const EncodeOpts &o, const Bytes &pix)
{
    J_COLOR_SPACE in = o.kind == Kind::Grey ? JCS_GRAYSCALE
                       : o.kind == Kind::Colour ? JCS_RGB : JCS_CMYK;
    return jpegenc::Encode(pix, o.nWid, o.nHei, Components(o.kind), in, o.nQuality,
                           [&o](j_compress_ptr cinfo) {
        // The colour space has to be set first: jpeg_set_colorspace resets the sampling factors,
        // and jpeg_simple_progression picks its scan script from the colour space and component
        // count.
        if (o.kind == Kind::Ycck)
            jpeg_set_colorspace(cinfo, JCS_YCCK);
        // By default luma is sampled 2x2 against 1x1 chroma; lowering component 0 to 1x1 makes all
        // three equal, which is 4:4:4.
        if (o.b444)
            cinfo->comp_info[0].h_samp_factor = cinfo->comp_info[0].v_samp_factor = 1;
        if (o.bProgressive)
            jpeg_simple_progression(cinfo);
        // Counted in MCUs: 1 puts a restart marker between every two MCUs, 0 writes none.
        cinfo->restart_interval = static_cast<unsigned int>(o.nRestartMcus);
    });
}

Bytes Encode(const EncodeOpts &o)
{
    return Encode(o, TestPicture(o.nWid, o.nHei, Components(o.kind)));
}

/* ------------------------------------------------------------------ */
/* reference decoding with libjpeg's own memory source                 */

struct Decoded {
    // Turns true only after jpeg_finish_decompress has returned. After a late error it is false
    // although size and pixels may already be filled in.
    bool bOk = false;
    int nWid = 0;
    int nHei = 0;
    Bytes rgb; // grey widened to three bytes, as our decoder delivers it
};

// pub must stay the first member: libjpeg knows only the jpeg_error_mgr pointer, and RefErrorExit
// casts that same address back to reach jump.
struct RefError {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void RefErrorExit(j_common_ptr cinfo)
{
    // libjpeg requires that error_exit does not return, so control goes back to the setjmp in
    // RefDecodeInto, which cleans up.
    longjmp(reinterpret_cast<RefError *>(cinfo->err)->jump, 1);
}

// Drops the reference decoder's messages, so text captured from standard error around both
// decoders comes from the one under test.
void RefQuiet(j_common_ptr) {}

// Only trivially destructible locals live in this frame after setjmp; the
// result lands in *pOut, owned by the caller.
void RefDecodeInto(const Bytes &jpeg, Decoded *pOut)
{
    jpeg_decompress_struct cinfo;
    // Zeroed so that jpeg_destroy_decompress in the error branch finds a null memory manager if
    // creation itself fails.
    memset(&cinfo, 0, sizeof cinfo);
    RefError err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = RefErrorExit;
    err.pub.output_message = RefQuiet;
    // Set before the first libjpeg call that can fail, so an error in any later step, header, scan
    // data or finish, lands here and releases the decoder.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        pOut->bOk = false;
        return;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    // TRUE makes a stream without an image an error instead of a return code, so it takes the
    // setjmp path too.
    jpeg_read_header(&cinfo, TRUE);
    // No output colour space is chosen, so libjpeg's defaults hold: one component for grey, RGB
    // for colour, four for CMYK and YCCK.
    jpeg_start_decompress(&cinfo);
    pOut->nWid = static_cast<int>(cinfo.output_width);
    pOut->nHei = static_cast<int>(cinfo.output_height);
    pOut->rgb.assign(static_cast<size_t>(pOut->nWid) * pOut->nHei * 3, 0);
    // The row comes from the image pool and belongs to cinfo, so a longjmp out of the loop leaks
    // nothing: destroying cinfo frees it.
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo),
        JPOOL_IMAGE, cinfo.output_width * cinfo.output_components, 1);
    while (cinfo.output_scanline < cinfo.output_height) {
        size_t y = cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, row, 1);
        // A single grey sample is repeated for all three channels. With four components only the
        // first three are copied, so such a result is no RGB reference.
        for (size_t x = 0; x < cinfo.output_width; x++)
            for (int c = 0; c < 3; c++)
                pOut->rgb[(y * cinfo.output_width + x) * 3 + c] =
                    row[0][x * cinfo.output_components + (cinfo.output_components == 1 ? 0 : c)];
    }
    // This reads on to the end-of-image marker and can still raise an error. The result then
    // counts as failed although all rows are stored.
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    pOut->bOk = true;
}

// Keeps the Decoded object, whose vector has a destructor, in a frame outside the one that longjmp
// returns to.
Decoded RefDecode(const Bytes &jpeg)
{
    Decoded d;
    RefDecodeInto(jpeg, &d);
    return d;
}

/* ------------------------------------------------------------------ */
/* calling the decoder under test                                      */

constexpr uint8_t kSentinel = 0xA5;
// An overrun of up to 64 bytes lands in memory the test owns and shows up as a changed sentinel.
constexpr size_t kGuard = 64;

// pDest points into dest's buffer. Moving a Result keeps it valid, since the vector hands its
// buffer over; a copy would still point into the original.
struct Result {
    BYTE *pResult;
    int nWid;
    int nHei;
    Bytes dest; // destination bytes after the call, guard included
    BYTE *pDest;
};

// Destination of nBytes plus a guard, all pre-filled with the sentinel.
Result DecodeInto(Bytes jpeg, size_t nBytes)
{
    Result r;
    r.dest.assign(nBytes + kGuard, kSentinel);
    // 77 is neither 0 nor a size used here, so a decoder that leaves the outputs alone is told
    // apart from one that clears them or reports a size.
    r.nWid = r.nHei = 77;
    r.pDest = r.dest.data();
    // jpeg is a by-value copy, which supplies the non-const pointer the decoder takes and keeps
    // the caller's bytes unchanged for later comparisons.
    r.pResult = JpegBufToRGB(r.pDest, jpeg.data(), static_cast<int>(jpeg.size()), &r.nWid, &r.nHei);
    return r;
}

// Checks from nFrom to the end: 0 proves the buffer untouched, the image size proves the guard
// intact.
bool AllSentinel(const Bytes &b, size_t nFrom = 0)
{
    for (size_t i = nFrom; i < b.size(); i++)
        if (b[i] != kSentinel)
            return false;
    return true;
}

// n must not exceed dest.size(), that is the destination size plus the guard.
Bytes Head(const Result &r, size_t n)
{
    return Bytes(r.dest.begin(), r.dest.begin() + static_cast<ptrdiff_t>(n));
}

/* ------------------------------------------------------------------ */

struct Case {
    const char *name;
    EncodeOpts opts;
};

// Other tests pick entries by index and rely on their properties: 0 is 33 x 20, 1 is 4:4:4, 2 is
// grey, 3 is progressive colour, 4 is progressive grey and 5 has restarts. Append new cases at the
// end. Odd sizes leave partly filled MCUs: 33 x 20 in 4:2:0 takes 3 x 2 MCUs of 16 x 16, cropped
// on the right and below.
const Case kCases[] = {
    {"colour 4:2:0", {33, 20, Kind::Colour, false, false, 0, 85}},
    {"colour 4:4:4", {16, 16, Kind::Colour, true, false, 0, 85}},
    {"grey", {24, 8, Kind::Grey, false, false, 0, 85}},
    {"progressive colour", {40, 30, Kind::Colour, false, true, 0, 75}},
    {"progressive grey", {9, 17, Kind::Grey, false, true, 0, 75}},
    {"restart every MCU", {48, 32, Kind::Colour, false, false, 1, 80}},
    {"1x1 colour", {1, 1, Kind::Colour, false, false, 0, 90}},
    {"1x1 grey", {1, 1, Kind::Grey, false, false, 0, 90}},
    {"17x9 colour 4:2:0", {17, 9, Kind::Colour, false, false, 0, 90}},
    {"17x9 4:4:4 progressive with restarts", {17, 9, Kind::Colour, true, true, 2, 90}},
    // more rows than one read of the decoder asks for
    {"150 rows colour 4:2:0", {70, 150, Kind::Colour, false, false, 0, 80}},
    {"133 rows grey, odd width", {37, 133, Kind::Grey, false, false, 3, 80}},
};

TEST(JpegBufToRGB, MatchesLibjpegDecodeOfSameBytes)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        Bytes jpeg = Encode(c.opts);
        Decoded ref = RefDecode(jpeg);
        // The reference is checked against the requested size first, so a faulty encoding is not
        // blamed on the decoder under test.
        ASSERT_TRUE(ref.bOk);
        ASSERT_EQ(ref.nWid, c.opts.nWid);
        ASSERT_EQ(ref.nHei, c.opts.nHei);

        Result r = DecodeInto(jpeg, ref.rgb.size());
        EXPECT_EQ(r.pResult, r.pDest);
        EXPECT_EQ(r.nWid, c.opts.nWid);
        EXPECT_EQ(r.nHei, c.opts.nHei);
        // The match is byte for byte with no tolerance, so a decoder using another upsampling or
        // DCT setting than libjpeg's defaults would be expected to fail here.
        EXPECT_EQ(Head(r, ref.rgb.size()), ref.rgb);
        EXPECT_TRUE(AllSentinel(r.dest, ref.rgb.size())) << "wrote past width x height x 3";

        int w = 0, h = 0, n = 0;
        EXPECT_EQ(JpegBufGetInfo(jpeg.data(), static_cast<int>(jpeg.size()), &w, &h, &n), 1);
        EXPECT_EQ(w, c.opts.nWid);
        EXPECT_EQ(h, c.opts.nHei);
        EXPECT_EQ(n, Components(c.opts.kind));
    }
}

TEST(JpegBufToRGB, ColourIsRedFirstAndUnflipped)
{
    // top half pure red, bottom half pure blue
    const int nW = 16, nH = 16;
    Bytes pix(nW * nH * 3, 0);
    for (int y = 0; y < nH; y++)
        for (int x = 0; x < nW; x++)
            pix[(y * nW + x) * 3 + (y < nH / 2 ? 0 : 2)] = 255;
    // Full-resolution chroma keeps the colours from bleeding, and the change at row 8 falls on a
    // block border. Quality 100 leaves small rounding losses, hence limits of 240 and 16 rather
    // than 255 and 0.
    Bytes jpeg = Encode({nW, nH, Kind::Colour, true, false, 0, 100}, pix);
    Result r = DecodeInto(jpeg, nW * nH * 3);
    ASSERT_EQ(r.pResult, r.pDest);
    const uint8_t *first = &r.dest[0];
    const uint8_t *last = &r.dest[(nW * nH - 1) * 3];
    EXPECT_GT(first[0], 240);
    EXPECT_LT(first[2], 16);
    EXPECT_LT(last[0], 16);
    EXPECT_GT(last[2], 240);
}

TEST(JpegBufToRGB, GreyTwoByTwoWidenedToThreeEqualBytes)
{
    Bytes jpeg = Encode({2, 2, Kind::Grey, false, false, 0, 100}, Bytes{10, 20, 30, 40});
    Result r = DecodeInto(jpeg, 12);
    ASSERT_EQ(r.pResult, r.pDest);
    EXPECT_EQ(r.nWid, 2);
    EXPECT_EQ(r.nHei, 2);
    // Quality 100 brings these four values back exactly, so the literal bytes can be compared; the
    // reference decode below confirms them independently.
    Bytes expect = {10, 10, 10, 20, 20, 20, 30, 30, 30, 40, 40, 40};
    EXPECT_EQ(Head(r, 12), expect);
    EXPECT_EQ(Head(r, 12), RefDecode(jpeg).rgb);
    EXPECT_TRUE(AllSentinel(r.dest, 12));
}

// Four components (CMYK, or YCCK that libjpeg turns into CMYK) have no RGB
// form here: refused with libjpeg's message, the destination untouched, by
// both decoders; the header probe still describes the image.
TEST(JpegBufToRGB, FourComponentImageIsRefusedUntouched)
{
    for (Kind kind : {Kind::Cmyk, Kind::Ycck}) {
        SCOPED_TRACE(kind == Kind::Cmyk ? "CMYK" : "YCCK");
        Bytes jpeg = Encode({8, 6, kind, false, false, 0, 85});
        for (bool bBounded : {false, true}) {
            capture_stderr();
            Result r;
            if (bBounded) {
                r.dest.assign(8 * 6 * 3 + kGuard, kSentinel);
                r.pDest = r.dest.data();
                r.nWid = r.nHei = 77;
                // The stated capacity of 1 MiB is far above the 144 bytes this image would need,
                // so the refusal comes from the colour conversion and not from the size check.
                r.pResult = JpegBufToRGBBounded(r.pDest, 1u << 20, jpeg.data(),
                                                static_cast<int>(jpeg.size()), &r.nWid, &r.nHei);
            } else {
                r = DecodeInto(jpeg, 8 * 6 * 3);
            }
            std::string err = captured_stderr();
            EXPECT_EQ(r.pResult, nullptr) << "bounded " << bBounded;
            // Both outputs started at 77, so a sum of 0 shows that they were cleared.
            EXPECT_EQ(r.nWid + r.nHei, 0);
            EXPECT_TRUE(AllSentinel(r.dest));
            EXPECT_NE(err.find("Unsupported color conversion request"), std::string::npos) << err;
        }

        int w = 0, h = 0, n = 0;
        EXPECT_EQ(JpegBufGetInfo(jpeg.data(), static_cast<int>(jpeg.size()), &w, &h, &n), 1);
        // Packs both sizes into one check: 8 * 100 + 6 = 806.
        EXPECT_EQ(w * 100 + h, 806);
        EXPECT_EQ(n, 4);
        // outputs the caller does not want are skipped
        n = 0;
        EXPECT_EQ(JpegBufGetInfo(jpeg.data(), static_cast<int>(jpeg.size()), nullptr, nullptr, &n), 1);
        EXPECT_EQ(n, 4);
    }
}

// As the header probe does, both decoders skip a null width or height
// pointer and still decode.
TEST(JpegBufToRGB, NullSizePointersAreSkipped)
{
    Bytes jpeg = Encode(kCases[0].opts); // 33 x 20
    const Bytes ref = RefDecode(jpeg).rgb;
    // Three bits run through all eight combinations: 5 is binary 101, so the width pointer is
    // null, the height pointer is given and the bounded decoder is called.
    for (int nMask = 0; nMask < 8; nMask++) {
        const bool bNullW = nMask & 1, bNullH = nMask & 2, bBounded = nMask & 4;
        SCOPED_TRACE(testing::Message() << "null width " << bNullW << ", null height " << bNullH
                                        << ", bounded " << bBounded);
        Bytes dest(ref.size() + kGuard, kSentinel);
        int w = 77, h = 77;
        int *pW = bNullW ? nullptr : &w, *pH = bNullH ? nullptr : &h;
        BYTE *p = bBounded ? JpegBufToRGBBounded(dest.data(), static_cast<DWORD>(ref.size()),
                                                 jpeg.data(), static_cast<int>(jpeg.size()), pW, pH)
                           : JpegBufToRGB(dest.data(), jpeg.data(), static_cast<int>(jpeg.size()),
                                          pW, pH);
        EXPECT_EQ(p, dest.data());
        // 77 is the starting value, kept where the pointer was withheld.
        EXPECT_EQ(w, bNullW ? 77 : 33);
        EXPECT_EQ(h, bNullH ? 77 : 20);
        EXPECT_EQ(Bytes(dest.begin(), dest.begin() + static_cast<ptrdiff_t>(ref.size())), ref);
        EXPECT_TRUE(AllSentinel(dest, ref.size()));
    }
}

/* ------------------------------------------------------------------ */
/* row placement                                                       */

TEST(JpegScanlines, WriteOnlyTheirRow)
{
    // Both routines share one signature: source line, pixel count, image start and row index. No
    // stride is passed, so the row offset has to follow from the pixel count.
    struct Put {
        const char *name;
        void (*fn)(BYTE *, int, BYTE *, int);
        bool bGrey;
    };
    const Put puts[] = {{"rgb", j_putRGBScanline, false},
                        {"grey", j_putGrayScanlineToRGB, true}};
    BYTE line[12];
    for (int i = 0; i < 12; i++)
        line[i] = static_cast<BYTE>(100 + i);
    for (const Put &p : puts) {
        SCOPED_TRACE(p.name);
        Bytes img(64, kSentinel);
        // Four pixels take 12 bytes a row, so row 2 covers bytes 24 to 35 of the 64 and everything
        // around it must stay sentinel.
        p.fn(line, 4, img.data(), 2);
        for (size_t i = 0; i < img.size(); i++) {
            if (i < 24 || i > 35) {
                EXPECT_EQ(img[i], kSentinel) << "byte " << i;
                continue;
            }
            size_t k = i - 24;
            // For grey, three output bytes share one input: bytes 24 to 26 hold 100 and bytes 33
            // to 35 hold 103. For RGB the 12 bytes are copied in order, 100 to 111.
            EXPECT_EQ(img[i], p.bGrey ? line[k / 3] : line[k]) << "byte " << i;
        }
        // A zero or negative pixel count has to write nothing, neither in the addressed row nor
        // before it.
        for (int nPixels : {0, -1, -4}) {
            Bytes untouched(64, kSentinel);
            p.fn(line, nPixels, untouched.data(), 1);
            EXPECT_TRUE(AllSentinel(untouched)) << "nPixels " << nPixels;
        }
    }
}

/* ------------------------------------------------------------------ */
/* refusals                                                            */

TEST(JpegBufToRGB, NullDestinationPrintsOutOfMemory)
{
    Bytes jpeg = Encode(kCases[0].opts);
    int w = 5, h = 5;
    testing::internal::CaptureStdout();
    BYTE *p = JpegBufToRGB(nullptr, jpeg.data(), static_cast<int>(jpeg.size()), &w, &h);
    // The comparison is exact, including the missing newline at the end.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "JpegFile :\nOut of memory");
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);

    // damaged data: libjpeg's error comes first and the message does not
    Bytes junk = {'n', 'o', 't', ' ', 'j', 'p', 'e', 'g'};
    testing::internal::CaptureStdout();
    capture_stderr();
    // The header is parsed before the destination is looked at, so the junk fails there and the
    // null pointer is never reported.
    p = JpegBufToRGB(nullptr, junk.data(), static_cast<int>(junk.size()), &w, &h);
    std::string err = captured_stderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_NE(err.find("Not a JPEG file"), std::string::npos) << err;
    EXPECT_EQ(p, nullptr);
}

TEST(JpegBufToRGB, NonJpegInputIsRefusedUntouched)
{
    Bytes jpeg = Encode(kCases[0].opts);
    // Start and end markers with nothing between them: well-formed markers, but no image.
    Bytes noImage = {0xFF, 0xD8, 0xFF, 0xD9};
    Bytes text(200, 'x');
    Bytes noise(300);
    for (size_t i = 0; i < noise.size(); i++)
        noise[i] = static_cast<uint8_t>(i * 131 + 7);
    // Twenty bytes cover the start marker and the JFIF segment libjpeg writes first, so the data
    // ends before any frame header.
    Bytes headerOnly(jpeg.begin(), jpeg.begin() + 20);
    const struct {
        const char *name;
        Bytes data;
    } inputs[] = {{"text", text}, {"noise", noise}, {"SOI EOI", noImage},
                  {"cut inside the header", headerOnly}, {"empty", {}}};
    for (const auto &in : inputs) {
        SCOPED_TRACE(in.name);
        capture_stderr();
        Result r = DecodeInto(in.data, 256);
        std::string err = captured_stderr();
        EXPECT_EQ(r.pResult, nullptr);
        EXPECT_EQ(r.nWid, 0);
        EXPECT_EQ(r.nHei, 0);
        EXPECT_TRUE(AllSentinel(r.dest));
        EXPECT_FALSE(err.empty()) << "libjpeg's message on standard error";

        int w = 9, h = 9, n = 9;
        capture_stderr();
        // The probe takes a non-const pointer while the table is const, hence the cast.
        EXPECT_EQ(JpegBufGetInfo(const_cast<uint8_t *>(in.data.data()),
                                 static_cast<int>(in.data.size()), &w, &h, &n), 0);
        // Called to end the capture; the text itself is not needed here.
        captured_stderr();
        EXPECT_EQ(w + h + n, 0);
    }
}

TEST(JpegBufToRGB, ZeroOrNegativeSizeReadsNothing)
{
    // any read of the data would fault on this page
    long nPage = sysconf(_SC_PAGESIZE);
    // PROT_NONE makes a read crash the test at once. The size is a signed int, so a negative one
    // must be caught before it can be taken for a huge unsigned length.
    void *page = mmap(nullptr, static_cast<size_t>(nPage), PROT_NONE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    BYTE dest[16];
    for (int nSize : {0, -1, -100000}) {
        for (BYTE *pData : {static_cast<BYTE *>(page), static_cast<BYTE *>(nullptr)}) {
            int w = 1, h = 1;
            capture_stderr();
            EXPECT_EQ(JpegBufToRGB(dest, pData, nSize, &w, &h), nullptr) << nSize;
            // The refusal is not silent: some message must reach standard error although no data
            // was read.
            EXPECT_NE(captured_stderr(), "");
            EXPECT_EQ(w + h, 0);
        }
    }
    munmap(page, static_cast<size_t>(nPage));
}

TEST(JpegBufToRGBBounded, RefusesTooSmallDestinationUntouched)
{
    Bytes jpeg = Encode(kCases[0].opts); // 33 x 20
    const size_t nNeed = 33 * 20 * 3;
    // The need is 1980 bytes, so 1979 is the closest size that must be refused and 1980, tried
    // after the loop, the smallest that must work. The buffer always has full size plus guard, so
    // a decoder ignoring nSize would show as changed sentinels.
    for (size_t nSize : {size_t{0}, size_t{1}, nNeed - 1}) {
        SCOPED_TRACE(nSize);
        Bytes dest(nNeed + kGuard, kSentinel);
        int w = 3, h = 3;
        BYTE *p = JpegBufToRGBBounded(dest.data(), static_cast<DWORD>(nSize), jpeg.data(),
                                      static_cast<int>(jpeg.size()), &w, &h);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(w + h, 0);
        EXPECT_TRUE(AllSentinel(dest));
    }
    Bytes dest(nNeed + kGuard, kSentinel);
    int w = 0, h = 0;
    EXPECT_EQ(JpegBufToRGBBounded(dest.data(), static_cast<DWORD>(nNeed), jpeg.data(),
                                  static_cast<int>(jpeg.size()), &w, &h), dest.data());
    EXPECT_EQ(w, 33);
    EXPECT_EQ(h, 20);
    EXPECT_EQ(Bytes(dest.begin(), dest.begin() + nNeed), RefDecode(jpeg).rgb);
    EXPECT_TRUE(AllSentinel(dest, nNeed));
}

// Rewrites the frame size in the first SOFn segment.
void PatchFrameSize(Bytes *jpeg, int nWid, int nHei)
{
    for (size_t i = 2; i + 9 < jpeg->size(); i++) {
        uint8_t m = (*jpeg)[i + 1];
        // C0 to C2 are the baseline, extended and progressive frame markers; C4, a Huffman table,
        // lies outside the range. After the marker come two length bytes and one precision byte,
        // so height starts at i + 5 and width at i + 7, high byte first: 34179 is stored as 85 83
        // in hex.
        if ((*jpeg)[i] == 0xFF && m >= 0xC0 && m <= 0xC2) {
            (*jpeg)[i + 5] = static_cast<uint8_t>(nHei >> 8);
            (*jpeg)[i + 6] = static_cast<uint8_t>(nHei);
            (*jpeg)[i + 7] = static_cast<uint8_t>(nWid >> 8);
            (*jpeg)[i + 8] = static_cast<uint8_t>(nWid);
            return;
        }
    }
    FAIL() << "no frame header";
}

TEST(JpegBufToRGBBounded, SizeProductThatWrapsIn32BitsIsRefused)
{
    // 41887 x 34179 x 3 = 2^32 + 23: a 32-bit product would claim 23 bytes
    Bytes jpeg = Encode(kCases[1].opts);
    // Only the header changes; the scan data still belongs to a 16 x 16 picture. That is enough,
    // as the refusal must come before any row is decoded.
    PatchFrameSize(&jpeg, 41887, 34179);
    int w = 0, h = 0, n = 0;
    ASSERT_EQ(JpegBufGetInfo(jpeg.data(), static_cast<int>(jpeg.size()), &w, &h, &n), 1);
    EXPECT_EQ(w, 41887);
    EXPECT_EQ(h, 34179);

    // 4096 bytes exceed the wrapped product of 23, so a 32-bit check would let this image through.
    Bytes dest(4096, kSentinel);
    BYTE *p = JpegBufToRGBBounded(dest.data(), static_cast<DWORD>(dest.size()), jpeg.data(),
                                  static_cast<int>(jpeg.size()), &w, &h);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(w + h, 0);
    EXPECT_TRUE(AllSentinel(dest));
}

// A progressive header claiming 65500 x 65500, cut right after the first
// scan header: starting decompression would allocate and clear gigabytes of
// coefficients and read on to the end of the data (libjpeg's "premature end"
// warning). A null destination is refused before that: the message alone,
// nothing on standard error.
TEST(JpegBufToRGB, NullDestinationIsRefusedBeforeDecompressionStarts)
{
    Bytes jpeg = Encode(kCases[3].opts); // progressive
    // 65500 is the largest dimension libjpeg accepts, so the header still parses.
    PatchFrameSize(&jpeg, 65500, 65500);
    size_t nCut = 0;
    // Stops at the first start-of-scan marker. Its length field counts itself but not the marker:
    // with a length of 12 the cut falls at i + 14, directly after the scan header.
    for (size_t i = 2; i + 3 < jpeg.size() && nCut == 0; i++)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA)
            nCut = i + 2 + (size_t{jpeg[i + 2]} << 8 | jpeg[i + 3]);
    ASSERT_NE(nCut, 0u);
    jpeg.resize(nCut);

    int w = 0, h = 0, n = 0;
    ASSERT_EQ(JpegBufGetInfo(jpeg.data(), static_cast<int>(jpeg.size()), &w, &h, &n), 1);
    ASSERT_EQ(w, 65500);
    w = h = 5;
    testing::internal::CaptureStdout();
    capture_stderr();
    BYTE *p = JpegBufToRGB(nullptr, jpeg.data(), static_cast<int>(jpeg.size()), &w, &h);
    std::string err = captured_stderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "JpegFile :\nOut of memory");
    // Empty output shows that decoding never ran into the missing scan data, which would have
    // drawn the warning.
    EXPECT_EQ(err, "");
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(w + h, 0);
}

TEST(JpegBufToRGBBounded, NullDestinationBehavesAsUnbounded)
{
    Bytes jpeg = Encode(kCases[2].opts);
    int w = 4, h = 4;
    testing::internal::CaptureStdout();
    // The 24 x 8 image needs 576 bytes, so the size check passes and the null pointer is what gets
    // refused.
    BYTE *p = JpegBufToRGBBounded(nullptr, 1u << 20, jpeg.data(),
                                  static_cast<int>(jpeg.size()), &w, &h);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "JpegFile :\nOut of memory");
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(w + h, 0);

    // a size that is too small is refused first, without the message
    w = h = 4;
    testing::internal::CaptureStdout();
    p = JpegBufToRGBBounded(nullptr, 0, jpeg.data(), static_cast<int>(jpeg.size()), &w, &h);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(w + h, 0);
}

/* ------------------------------------------------------------------ */
/* damaged input                                                       */

// Data that stops early gets an end-of-image marker and libjpeg's warning,
// so the image is finished as libjpeg's own memory source finishes it;
// a cut inside the header leaves no image.
TEST(JpegBufToRGB, TruncatedDataDecodesLikeLibjpegMemorySource)
{
    const EncodeOpts sources[] = {kCases[0].opts, kCases[3].opts, kCases[5].opts};
    for (const EncodeOpts &o : sources) {
        Bytes full = Encode(o);
        size_t nImage = static_cast<size_t>(o.nWid) * o.nHei * 3;
        int nPartial = 0;
        // One capture spans all cuts of a source. The reference is silent, so the warning looked
        // for afterwards must come from the decoder under test.
        capture_stderr();
        // Starts at 0, so empty input is included, and then tries every third length.
        for (size_t nCut = 0; nCut < full.size(); nCut += 3) {
            SCOPED_TRACE(testing::Message() << o.nWid << "x" << o.nHei << " cut at " << nCut);
            Bytes cut(full.begin(), full.begin() + static_cast<ptrdiff_t>(nCut));
            Decoded ref = RefDecode(cut);
            Result r = DecodeInto(cut, nImage);
            // Both decoders must agree on whether a cut yields an image; where it does, the
            // filled-in remainder is compared as well.
            ASSERT_EQ(r.pResult != nullptr, ref.bOk);
            if (ref.bOk) {
                nPartial++;
                EXPECT_EQ(r.nWid, o.nWid);
                EXPECT_EQ(Head(r, nImage), ref.rgb);
            } else {
                EXPECT_EQ(r.nWid + r.nHei, 0);
            }
            EXPECT_TRUE(AllSentinel(r.dest, nImage));
        }
        std::string err = captured_stderr();
        EXPECT_GT(nPartial, 0) << "a cut inside the scan data still gives an image";
        EXPECT_NE(err.find("Premature end of JPEG file"), std::string::npos);
    }
}

TEST(JpegBufToRGB, BitFlipsNeverOverrunOrLeak)
{
    const EncodeOpts sources[] = {kCases[5].opts, kCases[3].opts, kCases[4].opts};
    capture_stderr();
    for (const EncodeOpts &o : sources) {
        Bytes clean = Encode(o);
        for (size_t i = 0; i < clean.size(); i++) {
            SCOPED_TRACE(testing::Message() << o.nWid << "x" << o.nHei << " byte " << i);
            Bytes bad = clean;
            // One bit per byte, its position moving with the index: byte 9 has bit 1 flipped (mask
            // 0x02).
            bad[i] ^= static_cast<uint8_t>(1u << (i % 8));
            Decoded ref = RefDecode(bad);
            int w = 0, h = 0, n = 0;
            // A header the probe refuses must fail in the reference too. The reverse is not
            // required, since damage after the header shows up only while decoding.
            if (!JpegBufGetInfo(bad.data(), static_cast<int>(bad.size()), &w, &h, &n)) {
                EXPECT_FALSE(ref.bOk);
                continue;
            }
            // the destination is exactly what the header asks for, so any
            // write past it is caught by the guard (or by the sanitizer)
            Result r = DecodeInto(bad, static_cast<size_t>(w) * h * 3);
            ASSERT_EQ(r.pResult != nullptr, ref.bOk);
            // Four-component references are skipped, because RefDecodeInto copies just their first
            // three channels.
            if (ref.bOk && n != 4) {
                EXPECT_EQ(Head(r, ref.rgb.size()), ref.rgb);
            }
            EXPECT_TRUE(AllSentinel(r.dest, static_cast<size_t>(w) * h * 3));
        }
    }
    captured_stderr();
}

// An error after the lines were read still gives null, with the size
// reported and the lines already placed left in the destination.
TEST(JpegBufToRGB, ErrorAfterTheLinesKeepsSizeAndPlacedLines)
{
    EncodeOpts o = kCases[1].opts;
    Bytes jpeg = Encode(o);
    Decoded clean = RefDecode(jpeg);
    // a second start-of-image before the end marker
    jpeg.insert(jpeg.end() - 2, {0xFF, 0xD8});
    capture_stderr();
    Result r = DecodeInto(jpeg, clean.rgb.size());
    std::string err = captured_stderr();
    EXPECT_EQ(r.pResult, nullptr);
    EXPECT_EQ(r.nWid, o.nWid);
    EXPECT_EQ(r.nHei, o.nHei);
    // Compared with the undamaged picture, since every row was complete before the error.
    EXPECT_EQ(Head(r, clean.rgb.size()), clean.rgb);
    EXPECT_FALSE(err.empty());
}

} // namespace
