// The capture calls against a device that lies: frame counts, memory size and
// offsets, capability sizes and name it cannot have, waits that fail with the
// frame still queued, short and oversized reads. Whatever the device says, a
// frame handed out lies wholly inside the memory the driver mapped (or is a
// heap frame of its own size), nothing crashes and a failure leaves its text.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

void note_error(Outcome *r)
{
    std::string e = KQGetErrInfo();
    for (const std::string &seen : r->errors)
        if (seen == e)
            return;
    r->errors.push_back(e);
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
        note_error(&r);
        return r;
    }
    unsigned long mapped = mapped_length(journal_lines("cam0"));
    r.format = KQMSetCaptureFormat(h, 0, 0, kW, kH, NG_VFMT_GRAY8);
    if (r.format < 0)
        note_error(&r);
    if (KQMStartCapture(h, 4) < 0)
        note_error(&r);
    for (int i = 0; i < kTries; i++) {
        unsigned char *data = KQMGetNextFrame(h);
        if (data == nullptr) {
            note_error(&r);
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

}  // namespace
