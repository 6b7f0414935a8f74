// The capture calls against a device that lies: frame counts, memory size and
// offsets, capability sizes and name it cannot have, waits that fail with the
// frame still queued, short and oversized reads; on V4L2, line lengths, image
// sizes, buffer lengths, filled lengths and buffer numbers. Whatever the
// device says, a frame handed out lies wholly inside the memory the driver
// mapped (or is a heap frame of its own size), nothing crashes or hangs and a
// failure leaves its text.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "grab-ng.h"
#include "kqux_def.h"
#include "zw_test_support.h"
#include "zwcamsim.h"

namespace {

// 4 device frames of 64 x 48 x 4 bytes (three 4 KiB pages each): 48 KiB
const char kBase[] = "max=64x48 min=32x32 frames=4 ";
constexpr int kW = 64, kH = 48;
constexpr int kTries = 12;

struct Mapping {
    unsigned long start = 0, end = 0;
    std::string path;
};

// the mapping of this process that holds address a
Mapping mapping_at(const void *a)
{
    Mapping m;
    FILE *f = fopen("/proc/self/maps", "r");
    if (!f)
        return m;
    char line[512];
    const unsigned long at = (unsigned long)a;
    while (fgets(line, sizeof line, f)) {
        unsigned long s, e;
        int n = 0;
        if (sscanf(line, "%lx-%lx %*s %*s %*s %*s %n", &s, &e, &n) < 2 || at < s || at >= e)
            continue;
        m.start = s;
        m.end = e;
        m.path = n > 0 ? std::string(line + n) : "";
        break;
    }
    fclose(f);
    return m;
}

// length the driver asked the device to map, from the journal; 0 if none
unsigned long mapped_length(const std::vector<std::string> &lines)
{
    for (const std::string &l : lines)
        if (l.rfind("mmap length=", 0) == 0 && l.find("-> 0") != std::string::npos)
            return strtoul(l.c_str() + 12, nullptr, 10);
    return 0;
}

struct Outcome {
    int format = 0;               // KQMSetCaptureFormat's result
    int frames = 0;               // frames delivered out of kTries
    std::vector<std::string> errors;  // distinct error texts left by failures
};

void note_error(std::vector<std::string> *errors)
{
    std::string e = KQGetErrInfo();
    for (const std::string &seen : *errors)
        if (seen == e)
            return;
    errors->push_back(e);
}

// Opens camera 0, sets 64 x 48 grey, streams kTries frames and checks each.
Outcome capture(const std::string &options)
{
    Outcome r;
    EXPECT_EQ(zwsim_configure((kBase + options).c_str()), 0) << options;
    zwsim_journal_clear();
    int h = KQOpenVideo(0);
    if (h < 0) {
        r.format = -1;
        note_error(&r.errors);
        return r;
    }
    unsigned long mapped = mapped_length(journal_lines("cam0"));
    r.format = KQMSetCaptureFormat(h, 0, 0, kW, kH, NG_VFMT_GRAY8);
    if (r.format < 0)
        note_error(&r.errors);
    if (KQMStartCapture(h, 4) < 0)
        note_error(&r.errors);
    for (int i = 0; i < kTries; i++) {
        unsigned char *data = KQMGetNextFrame(h);
        if (data == nullptr) {
            note_error(&r.errors);
            continue;
        }
        r.frames++;
        int width = 0, height = 0, bpl = 0;
        EXPECT_EQ(KQMGetFrameFormat(h, &width, &height, &bpl), 0);
        size_t size = (size_t)bpl * (size_t)height;
        if (mapped != 0 && size > 0) {
            // a mapped frame: first and last byte in the driver's own mapping
            Mapping m = mapping_at(data);
            EXPECT_NE(m.path.find("zwcamsim"), std::string::npos) << options << ": " << m.path;
            EXPECT_EQ(m.end - m.start, mapped) << options << ": frame in another mapping";
            EXPECT_LE((unsigned long)data + size, m.end) << options << ": frame runs past it";
        }
        unsigned sum = 0;  // every byte is read: ASan sees a heap frame overrun
        for (size_t b = 0; b < size; b++)
            sum += data[b];
        (void)sum;
        EXPECT_EQ(KQMReleaseBuf(h), 0);
    }
    KQMStopCapture(h);
    KQCloseVideo(h);
    return r;
}

// the texts go on with the device's reason, where it gave one
const std::string kFormat = "Error: v4l_setformat.";
const std::string kBelowMin = "Error: window 64x48 is below the camera's smallest, 100x100.\n";
const std::string kNoFrame = "Error: v4l_nextframe, buf is NULL.";

bool starts_with(const std::string &s, const std::string &prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

struct Case {
    const char *options;
    int min_frames;     // -1: the format is refused
    int max_frames;
    const char *why;
};

const Case kCases[] = {
    {"lie_frames=0", -1, 0, "no frames: no ring"},
    {"lie_frames=-3", -1, 0, "negative count: no ring"},
    {"report_frames=33", kTries, kTries, "33 frames: the ring keeps 32"},
    {"lie_frames=33", kTries, kTries, "33 frames, 4 of them real: the ring keeps 4"},
    {"lie_size=4096", -1, 0, "frames beyond the reported memory"},
    {"lie_size=-1", kTries, kTries, "no memory to map: read()"},
    {"lie_offset=1:-4096", -1, 0, "offset before the memory"},
    {"lie_offset=2:2147479552", -1, 0, "offset far beyond the memory"},
    {"lie_offset=3:47104", -1, 0, "last frame runs past the end"},
    {"lie_max=-1x-1", -1, 0, "negative maximum"},
    {"lie_max=0x0", -1, 0, "zero maximum"},
    {"lie_min=100x100", -1, 0, "minimum above the maximum"},
    {"lie_min=-32x-32", -1, 0, "negative minimum"},
    {"lie_name=1", kTries, kTries, "name without a terminator"},
    {"lie_sync=4", kTries * 2 / 3, kTries - 1, "every 4th wait fails, frame kept queued"},
    {"lie_sync=1", -1, 0, "every wait fails, the probe too: no hang"},
    {"mode=read shortread=1", 0, 0, "short reads"},
    {"mode=read lie_read=100", 0, 0, "reads claiming more than asked for"},
    {"mode=read lie_max=-1x-1", -1, 0, "negative maximum, read()"},
};

TEST(HostileDevice, CaptureCallsHoldAgainstEveryLie)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(std::string(c.options) + " (" + c.why + ")");
        ng_debug = 1;  // the open's trace prints the name
        capture_stderr();
        Outcome r = capture(c.options);
        captured_stderr();
        ng_debug = 0;

        if (c.min_frames < 0) {
            EXPECT_LT(r.format, 0);
            EXPECT_EQ(r.frames, 0);
            ASSERT_FALSE(r.errors.empty());
            // a minimum above the window is refused before the device hears of it
            if (std::string(c.options) == "lie_min=100x100")
                EXPECT_EQ(r.errors[0], kBelowMin);
            else
                EXPECT_PRED2(starts_with, r.errors[0], kFormat);
            continue;
        }
        EXPECT_EQ(r.format, 0);
        EXPECT_GE(r.frames, c.min_frames);
        EXPECT_LE(r.frames, c.max_frames);
        if (r.frames < kTries) {
            ASSERT_EQ(r.errors.size(), 1u);
            EXPECT_PRED2(starts_with, r.errors[0], kNoFrame);
        }
    }
}

// A device that refuses a wait but keeps the frame: the ring takes the frame
// back from the device and goes on, instead of stalling for good.
TEST(HostileDevice, FailedWaitWithTheFrameKeptDoesNotStallTheRing)
{
    ASSERT_EQ(zwsim_configure((std::string(kBase) + "lie_sync=3").c_str()), 0);
    int h = KQOpenVideo(0);
    ASSERT_GT(h, 0) << KQGetErrInfo();
    ASSERT_EQ(KQMSetCaptureFormat(h, 0, 0, kW, kH, NG_VFMT_GRAY8), 0);
    ASSERT_EQ(KQMStartCapture(h, 4), 0);
    capture_stderr();
    int got[2] = {0, 0};  // frames in the first and the second 15 tries
    for (int i = 0; i < 30; i++) {
        bool ok = KQMGetNextFrame(h) != nullptr;
        if (ok)
            KQMReleaseBuf(h);
        got[i / 15] += ok;
    }
    captured_stderr();
    KQMStopCapture(h);
    KQCloseVideo(h);
    // every third wait fails; a kept frame costs one more wait to take back
    EXPECT_GE(got[0], 5);
    EXPECT_GE(got[1], 5) << "the ring stalled";
}


// ---- the V4L2 face ----

// 4 buffers of 64 x 48: 3072 bytes of grey, 6144 of YUYV, in whole 4 KiB pages
const char kBase2[] = "api=v4l2 max=64x48 min=32x32 formats=GBRG,YUYV,MJPG ";

struct V4l2Outcome {
    int frames = 0;
    std::vector<std::string> errors;  // distinct error texts left by failures
    std::vector<int> heights;         // of the frames, distinct
};

// Opens camera 0, sets a 64 x 48 format, starts a ring of 4 and takes kTries
// frames, each checked against the mapping its buffer has.
V4l2Outcome capture_v4l2(const std::string &options, int format)
{
    V4l2Outcome r;
    EXPECT_EQ(zwsim_configure((kBase2 + options).c_str()), 0) << options;
    zwsim_journal_clear();
    int h = KQOpenVideo(0);
    if (h < 0) {
        note_error(&r.errors);
        return r;
    }
    if (KQMSetCaptureFormat(h, 0, 0, kW, kH, format) < 0)
        note_error(&r.errors);
    if (KQMStartCapture(h, 4) < 0)
        note_error(&r.errors);
    unsigned long mapped = mapped_length(journal_lines("cam0"));
    for (int i = 0; i < kTries; i++) {
        kq_frame f;
        if (KQMGetFrame(h, 2000, &f) != 0) {
            note_error(&r.errors);
            continue;
        }
        r.frames++;
        if (std::find(r.heights.begin(), r.heights.end(), f.height) == r.heights.end())
            r.heights.push_back(f.height);
        EXPECT_LE((size_t)f.height * (size_t)f.bytesperline, f.size);
        EXPECT_GE(f.bytesperline, format == NG_VFMT_MJPEG ? 0 : kW);
        if (mapped != 0) {
            // a buffer is mapped from its start: the frame is the first bytes
            // of the length the driver mapped
            Mapping m = mapping_at(f.data);
            EXPECT_NE(m.path.find("zwcamsim"), std::string::npos) << m.path;
            EXPECT_EQ((unsigned long)f.data, m.start);
            EXPECT_LE(f.size, mapped) << "the frame runs past the mapping";
        }
        volatile unsigned sum = 0;  // ASan sees a heap frame overrun
        for (size_t b = 0; b < f.size && (mapped == 0 || b < mapped); b++)
            sum = sum + f.data[b];
        EXPECT_EQ(KQMReleaseFrame(h, &f), 0);
    }
    KQMStopCapture(h);
    KQCloseVideo(h);
    return r;
}

enum Frames { kAll, kSome, kNone };

struct V4l2Case {
    const char *options;
    int format;
    Frames frames;      // of kTries
    int height;         // of every frame delivered
    const char *error;  // the first failure's text
};

const V4l2Case kV4l2Cases[] = {
    // line lengths: none means unpadded; shorter than the pixels, or more
    // lines than the image holds, are refused as the format is set
    {"lie_bpl=0", NG_VFMT_GRAY8, kAll, kH, nullptr},
    {"lie_bpl=1", NG_VFMT_GRAY8, kNone, 0,
     "Error: v4l_setformat. the camera gives a line length of 1, shorter than 64 pixels of "
     "GBRG.\n"},
    {"lie_bpl=127", NG_VFMT_YUYV, kNone, 0,
     "Error: v4l_setformat. the camera gives a line length of 127, shorter than 64 pixels of "
     "YUYV.\n"},
    {"lie_bpl=65", NG_VFMT_GRAY8, kNone, 0,
     "Error: v4l_setformat. the camera's images of 3072 bytes cannot hold 48 lines of 65 "
     "bytes.\n"},
    {"lie_bpl=4294967295", NG_VFMT_GRAY8, kNone, 0,
     "Error: v4l_setformat. the camera's 48 lines of 4294967295 bytes make too large a "
     "frame.\n"},
    {"lie_bpl=4294967295", NG_VFMT_MJPEG, kAll, kH, nullptr},
    // image sizes: an uncompressed frame is its lines whatever the image size
    // above them; a compressed one needs a size
    {"lie_sizeimage=0", NG_VFMT_GRAY8, kAll, kH, nullptr},
    {"lie_sizeimage=4294967295", NG_VFMT_GRAY8, kAll, kH, nullptr},
    {"mode=read lie_sizeimage=4294967295", NG_VFMT_GRAY8, kAll, kH, nullptr},
    {"lie_sizeimage=3071", NG_VFMT_GRAY8, kNone, 0,
     "Error: v4l_setformat. the camera's images of 3071 bytes cannot hold 48 lines of 64 "
     "bytes.\n"},
    {"lie_sizeimage=0", NG_VFMT_MJPEG, kNone, 0,
     "Error: v4l_setformat. the camera gives MJPG images of 0 bytes.\n"},
    {"lie_sizeimage=4294967295", NG_VFMT_MJPEG, kNone, 0,
     "Error: v4l_setformat. the camera gives MJPG images of 4294967295 bytes.\n"},
    // lines and image agree, the buffers are too short for them
    {"lie_bpl=128 lie_sizeimage=6144", NG_VFMT_GRAY8, kNone, 0,
     "Error: v4l_startvideo. the camera's buffer 0 of 4096 bytes cannot hold a frame of "
     "6144.\n"},
    // buffer lengths: too short for a frame, or beyond the memory there is
    {"lie_length=0", NG_VFMT_GRAY8, kNone, 0,
     "Error: v4l_startvideo. the camera's buffer 0 of 0 bytes cannot hold a frame of 3072.\n"},
    {"lie_length=3071", NG_VFMT_GRAY8, kNone, 0,
     "Error: v4l_startvideo. the camera's buffer 0 of 3071 bytes cannot hold a frame of "
     "3072.\n"},
    {"lie_length=3072", NG_VFMT_GRAY8, kAll, kH, nullptr},
    {"lie_length=4097", NG_VFMT_GRAY8, kNone, 0,
     "Error: v4l_startvideo. the camera's buffer 0 of 4097 bytes cannot be mapped (Invalid "
     "argument).\n"},
    {"lie_length=4294967295", NG_VFMT_GRAY8, kNone, 0,
     "Error: v4l_startvideo. the camera's buffer 0 of 4294967295 bytes cannot be mapped "
     "(Invalid argument).\n"},
    // filled lengths: a short frame has the rows it holds; one longer than
    // the buffer is taken as the whole frame
    {"lie_bytesused=0", NG_VFMT_GRAY8, kAll, kH, nullptr},
    {"lie_bytesused=1", NG_VFMT_GRAY8, kAll, 0, nullptr},
    {"lie_bytesused=1000", NG_VFMT_GRAY8, kAll, 15, nullptr},
    {"lie_bytesused=4096", NG_VFMT_GRAY8, kAll, kH, nullptr},
    {"lie_bytesused=4097", NG_VFMT_GRAY8, kAll, kH, nullptr},
    {"lie_bytesused=4294967295", NG_VFMT_GRAY8, kAll, kH, nullptr},
    // buffer numbers beyond the ring are never frames; one within it the ring
    // did not hand over, or one it then cannot hand back, starts the ring over
    {"lie_index=4", NG_VFMT_GRAY8, kNone, 0,
     "Error: v4l_nextframe, buf is NULL. the camera gave back buffer 4, which the ring of 4 "
     "did not hand it.\n"},
    {"lie_index=4294967295", NG_VFMT_GRAY8, kNone, 0,
     "Error: v4l_nextframe, buf is NULL. the camera gave back buffer 4294967295, which the "
     "ring of 4 did not hand it.\n"},
    {"lie_index=2", NG_VFMT_GRAY8, kSome, kH,
     "Error: v4l_nextframe, buf is NULL. Invalid argument.\n"},
};

TEST(HostileDevice, V4l2CaptureHoldsAgainstEveryLie)
{
    for (const V4l2Case &c : kV4l2Cases) {
        SCOPED_TRACE(std::string(c.options) + " format " + std::to_string(c.format));
        V4l2Outcome r = capture_v4l2(c.options, c.format);
        const int least[] = {kTries, kTries / 3, 0}, most[] = {kTries, kTries - 1, 0};
        EXPECT_GE(r.frames, least[c.frames]) << "the ring stalled";
        EXPECT_LE(r.frames, most[c.frames]);
        if (r.frames > 0) {
            EXPECT_EQ(r.heights, std::vector<int>{c.height});
        }
        if (c.error == nullptr) {
            EXPECT_TRUE(r.errors.empty()) << r.errors[0];
            continue;
        }
        if (r.errors.empty()) {
            ADD_FAILURE() << "no failure";
            continue;
        }
        EXPECT_EQ(r.errors[0], c.error);
        // a wait that fails ends at once with its reason, never a time-out
        if (strstr(c.error, "v4l_nextframe")) {
            EXPECT_EQ(r.errors.size(), 1u) << r.errors.back();
        }
    }
}

}  // namespace
