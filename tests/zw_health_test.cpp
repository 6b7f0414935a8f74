// Stream health through the camera API: statistics against the simulated
// camera's own account of its frames (its journal), the grab strategies, and
// each frame's metadata.
#include <gtest/gtest.h>

#include <string.h>
#include <time.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "zw_test_support.h"

namespace {

using namespace std::chrono_literals;

constexpr int W = 320, H = 240;

// the device's sequence numbers of the V4L2 frames dequeued, from the journal
std::vector<unsigned> dequeued(const std::vector<std::string> &lines)
{
    std::vector<unsigned> seqs;
    for (const std::string &l : lines) {
        if (!has_prefix(l, "cam0 VIDIOC_DQBUF") || l.find("-> 0") == std::string::npos)
            continue;
        size_t at = l.find(" sequence=");
        if (at != std::string::npos)
            seqs.push_back((unsigned)std::stoul(l.substr(at + 10)));
    }
    return seqs;
}

kq_stats stats_of(int h)
{
    kq_stats s;
    memset(&s, 0x5a, sizeof s);
    s.size = sizeof s;
    EXPECT_EQ(KQMGetStats(h, &s), 0) << err_text();
    return s;
}

kq_frame_meta meta_of(int h, const kq_frame *f)
{
    kq_frame_meta m;
    memset(&m, 0x5a, sizeof m);
    m.size = sizeof m;
    EXPECT_EQ(KQMGetFrameMeta(h, f, &m), 0) << err_text();
    return m;
}

class Health : public SimCamTest {};

// A consumer slower than the sensor: the frames the device numbered and
// never delivered are the kit's dropped count, and delivered, dropped and
// skipped add up to what the device captured, for either strategy.
TEST_F(Health, CountsAddUpToWhatTheDeviceCaptured)
{
    for (int strategy : {KQ_GRAB_EVERY, KQ_GRAB_NEWEST}) {
        SCOPED_TRACE(strategy);
        configure("api=v4l2 clock=sensor fps=200 max=320x240");
        int h = open_cam();
        ASSERT_EQ(KQMSetGrabStrategy(h, strategy), 0);
        EXPECT_EQ(KQMGetGrabStrategy(h), strategy);
        ASSERT_EQ(KQMSetCaptureFormat(h, 0, 0, W, H, NG_VFMT_GRAY8), 0) << err_text();
        ASSERT_EQ(KQMStartCapture(h, 3), 0) << err_text();
        zwsim_journal_clear();
        for (int i = 0; i < 8; i++) {
            kq_frame f;
            ASSERT_EQ(KQMGetFrame(h, 5000, &f), 0) << err_text();
            std::this_thread::sleep_for(25ms);  // five sensor frames pass meanwhile
            EXPECT_EQ(KQMReleaseFrame(h, &f), 0);
        }
        kq_stats s = stats_of(h);
        std::vector<unsigned> seqs = dequeued(journal_lines());
        ASSERT_FALSE(seqs.empty());
        EXPECT_EQ(s.flags, KQ_STATS_DROPS_KNOWN);
        EXPECT_EQ(s.delivered, 8u);
        EXPECT_GT(s.dropped, 0u) << "the sensor outran a ring of 3";
        EXPECT_EQ(s.delivered + s.skipped, seqs.size()) << "every frame dequeued is seen or skipped";
        EXPECT_EQ(s.delivered + s.dropped + s.skipped, seqs.back() + 1u);
        if (strategy == KQ_GRAB_EVERY)
            EXPECT_EQ(s.skipped, 0u);
        else
            EXPECT_GT(s.skipped, 0u);
        EXPECT_GT(s.fps, 0.0);
        EXPECT_EQ(s.timeouts, 0u);
        EXPECT_EQ(KQMResetStats(h), 0);
        EXPECT_EQ(stats_of(h).delivered, 0u);
        close_cam(h);
    }
}

// After a pause the newest strategy hands out the latest frame the device
// completed, where every-frame hands out the oldest.
TEST_F(Health, NewestGivesTheLatestFrameAfterAPause)
{
    configure("api=v4l2 clock=sensor fps=100 max=320x240");
    int h = open_cam();
    ASSERT_EQ(KQMSetGrabStrategy(h, KQ_GRAB_NEWEST), 0);
    ASSERT_EQ(KQMSetCaptureFormat(h, 0, 0, W, H, NG_VFMT_GRAY8), 0) << err_text();
    ASSERT_EQ(KQMStartCapture(h, 4), 0) << err_text();
    kq_frame f;
    ASSERT_EQ(KQMGetFrame(h, 5000, &f), 0) << err_text();
    EXPECT_EQ(KQMReleaseFrame(h, &f), 0);
    std::this_thread::sleep_for(100ms);  // the ring fills meanwhile
    ASSERT_EQ(KQMResetStats(h), 0);      // the first grab may have skipped frames too
    zwsim_journal_clear();
    ASSERT_EQ(KQMGetFrame(h, 5000, &f), 0) << err_text();
    std::vector<unsigned> seqs = dequeued(journal_lines());
    ASSERT_GE(seqs.size(), 2u) << "the completed frames were taken";
    EXPECT_EQ(meta_of(h, &f).device_sequence, seqs.back());
    EXPECT_EQ(stats_of(h).skipped, seqs.size() - 1);
    EXPECT_EQ(KQMReleaseFrame(h, &f), 0);
    EXPECT_EQ(KQMSetGrabStrategy(h, 7), -1);
    EXPECT_EQ(err_text(), "Error: KQMSetGrabStrategy, no such strategy.\n");
}

double mean(const kq_frame &f)
{
    double sum = 0;
    for (int y = 0; y < f.height; y++)
        for (int x = 0; x < f.width; x++)
            sum += f.data[(size_t)y * f.bytesperline + x];
    return sum / (f.width * f.height);
}

// Exposure and gain changed between frames show on the first frame exposed
// with them, the very frame whose picture changes; times are the device's,
// the realtime instant near the system clock and rising.
TEST_F(Health, MetadataFollowsTheSettingsFrameByFrame)
{
    for (const char *face : {"max=320x240", "max=320x240 api=v4l2"}) {
        SCOPED_TRACE(face);
        configure(face);
        int h = streaming_cam(2, 0, W, H);
        ASSERT_EQ(KQAECControl(h, SHUTTER_MS, 5), 0) << err_text();
        ASSERT_EQ(KQAGCControl(h, AGC_GAIN, 2), 0) << err_text();
        kq_frame a, b;
        ASSERT_EQ(KQMGetFrame(h, 5000, &a), 0) << err_text();
        ASSERT_EQ(KQAECControl(h, SHUTTER_MS, 10), 0) << err_text();
        ASSERT_EQ(KQMGetFrame(h, 5000, &b), 0) << err_text();
        kq_frame_meta ma = meta_of(h, &a), mb = meta_of(h, &b);
        EXPECT_EQ(ma.exposure_us, 5000);
        EXPECT_EQ(mb.exposure_us, 10000);
        EXPECT_GT(mean(b), mean(a)) << "the longer exposure is in frame b's picture";
        EXPECT_EQ(ma.gain, 2);
        EXPECT_EQ(mb.gain, 2);
        EXPECT_EQ(ma.trigger, -1) << "never set";
        EXPECT_GT(mb.mono_ns, ma.mono_ns);
        EXPECT_EQ(mb.mono_ns, b.timestamp);
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        int64_t real_now = (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
        EXPECT_LT(real_now - mb.realtime_ns, 5000000000LL);
        EXPECT_GE(real_now, mb.realtime_ns);
        EXPECT_EQ(mb.realtime_ns - ma.realtime_ns, mb.mono_ns - ma.mono_ns);
        bool v4l2 = strstr(face, "v4l2") != nullptr;
        EXPECT_EQ(mb.flags,
                  v4l2 ? KQ_META_DEVICE_SEQUENCE | KQ_META_DEVICE_TIME : 0u);
        EXPECT_EQ(mb.device_sequence, ma.device_sequence + 1);
        EXPECT_EQ(KQMReleaseFrame(h, &a), 0);
        EXPECT_EQ(KQMReleaseFrame(h, &b), 0);
        EXPECT_EQ(KQMGetFrameMeta(h, &b, &mb), -1);
        EXPECT_EQ(err_text(), "Error: KQMGetFrameMeta, not a frame held.\n");
        close_cam(h);
    }
}

// Records grow at their end: a caller of an older, shorter record gets only
// its own bytes; a record without room for its head is refused.
TEST_F(Health, RecordsFillOnlyTheSizeTheCallerKnows)
{
    int h = streaming_cam(2, 0, W, H);
    ASSERT_NE(KQMGetNextFrame(h), nullptr) << err_text();
    unsigned char raw[sizeof(kq_stats) + 8];
    memset(raw, 0xee, sizeof raw);
    kq_stats *s = reinterpret_cast<kq_stats *>(raw);
    s->size = 16;
    ASSERT_EQ(KQMGetStats(h, s), 0);
    EXPECT_EQ(s->flags, 0u) << "V4L1 does not number frames";
    EXPECT_EQ(s->delivered, 1u);
    for (size_t i = 16; i < sizeof raw; i++)
        ASSERT_EQ(raw[i], 0xee) << "byte " << i << " past the caller's record";
    s->size = 4;
    EXPECT_EQ(KQMGetStats(h, s), -1);
    EXPECT_EQ(err_text(), "Error: KQMGetStats, stats is NULL or its size is below 8.\n");
    EXPECT_EQ(KQMGetStats(h, nullptr), -1);
    kq_frame_meta m;
    m.size = sizeof m;
    EXPECT_EQ(KQMGetFrameMeta(h, nullptr, &m), 0) << "the one-frame interface's frame";
    EXPECT_EQ(m.device_sequence, 0u);
}

}  // namespace
