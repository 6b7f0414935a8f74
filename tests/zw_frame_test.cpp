// Frames of the camera API: the one-frame interface's held-frame rule, owned
// frames (several held, given back in any order), time-outs and what stop
// and close do with frames still held.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "v4l1.h"
#include "zw_test_support.h"

namespace {

constexpr int W = 320, H = 240;

// sequence number the simulated camera stamps into a frame's first bytes
unsigned stamp(const unsigned char *data)
{
    unsigned s;
    memcpy(&s, data, sizeof s);
    return s;
}

class Frames : public SimCamTest {
protected:
    void SetUp() override { configure("max=320x240"); }

    int cam(unsigned ring) { return streaming_cam(ring, 0, W, H); }
};

// Asking for the next frame while one is held gives the held one back, so a
// caller that never releases keeps getting fresh frames (a ring of 2 used to
// hang on the third call).
TEST_F(Frames, NextFrameGivesBackTheFrameHeldFirst)
{
    for (const char *mode : {"max=320x240 mode=mmap", "max=320x240 mode=read"})
        for (unsigned ring : {1u, 2u, 4u}) {
            SCOPED_TRACE(std::string(mode) + " ring " + std::to_string(ring));
            configure(mode);
            int h = cam(ring);
            unsigned prev = 0;
            for (unsigned i = 0; i < 3 * ring + 2; i++) {
                unsigned char *f = KQMGetNextFrame(h);
                ASSERT_NE(f, nullptr) << i << ": " << err_text();
                EXPECT_GT(stamp(f), prev);
                prev = stamp(f);
            }
            EXPECT_EQ(KQMReleaseBuf(h), 0);
            EXPECT_EQ(KQMReleaseBuf(h), -1);
            EXPECT_EQ(err_text(), "Error: ng_release_video_buf.\n");
            EXPECT_EQ(KQMStopCapture(h), 0);
            close_cam(h);
        }
}

// Stop leaves the one-frame interface's frame held and KQMReleaseBuf
// still gives it back; a start with it still held gives it back first, so a
// ring of one does not stall.
TEST_F(Frames, OneFrameHeldOverStopGoesBackAtReleaseOrStart)
{
    int h = cam(1);
    ASSERT_NE(KQMGetNextFrame(h), nullptr);
    ASSERT_EQ(KQMStopCapture(h), 0);
    EXPECT_EQ(KQMReleaseBuf(h), 0);

    ASSERT_GE(KQMStartCapture(h, 1), 0);
    ASSERT_NE(KQMGetNextFrame(h), nullptr);
    ASSERT_EQ(KQMStopCapture(h), 0);
    ASSERT_GE(KQMStartCapture(h, 1), 0) << err_text();
    EXPECT_NE(KQMGetNextFrame(h), nullptr) << err_text();
    EXPECT_EQ(KQMReleaseBuf(h), 0);
}

TEST_F(Frames, OwnedFramesAreHeldTogetherAndGoBackInAnyOrder)
{
    for (const char *mode : {"max=320x240 mode=mmap", "max=320x240 mode=read"}) {
        SCOPED_TRACE(mode);
        configure(mode);
        int h = cam(4);
        std::vector<kq_frame> held(4);
        std::set<unsigned char *> data;
        for (int i = 0; i < 4; i++) {
            kq_frame &f = held[i];
            ASSERT_EQ(KQMGetFrame(h, 1000, &f), 0) << err_text();
            EXPECT_EQ(f.sequence, (uint64_t)i);
            EXPECT_EQ(f.width, W);
            EXPECT_EQ(f.height, H);
            EXPECT_EQ(f.bytesperline, W);
            EXPECT_EQ(f.format, NG_VFMT_GRAY8);
            EXPECT_GE(f.size, (size_t)W * H);
            if (i > 0) {
                EXPECT_GE(f.timestamp, held[i - 1].timestamp);
                EXPECT_EQ(stamp(f.data), stamp(held[i - 1].data) + 1);
            }
            data.insert(f.data);
        }
        EXPECT_EQ(data.size(), 4u);  // four frames of their own, none overwritten yet
        std::vector<unsigned char> want((size_t)W * H);
        ASSERT_EQ(zwsim_render_frame(0, stamp(held[2].data), VIDEO_PALETTE_GREY, W, H,
                                     want.data(), want.size()),
                  (long)want.size());
        EXPECT_EQ(memcmp(held[2].data, want.data(), want.size()), 0);

        for (int i : {2, 0, 3, 1})
            EXPECT_EQ(KQMReleaseFrame(h, &held[i]), 0) << i;
        EXPECT_EQ(KQMReleaseFrame(h, &held[2]), -1);  // given back already
        EXPECT_EQ(err_text(), "Error: KQMReleaseFrame, not a frame held.\n");
        kq_frame next;
        ASSERT_EQ(KQMGetFrame(h, 1000, &next), 0) << err_text();
        EXPECT_EQ(next.sequence, 4u);
        EXPECT_EQ(KQMReleaseFrame(h, &next), 0);
        EXPECT_EQ(KQMStopCapture(h), 0);
        close_cam(h);
    }
}

TEST_F(Frames, ReleaseRefusesWhatIsNotAFrameHeld)
{
    int h = cam(2);
    kq_frame f;
    ASSERT_EQ(KQMGetFrame(h, 1000, &f), 0);
    kq_frame forged = f;
    forged.priv = nullptr;
    kq_frame other = f;
    other.priv = (void *)((uintptr_t)f.priv ^ 1);  // the record next to it
    for (kq_frame *bad : {&forged, &other, (kq_frame *)nullptr}) {
        g_zw_ErrInfo[0] = '\0';
        EXPECT_EQ(KQMReleaseFrame(h, bad), -1);
        EXPECT_EQ(err_text(), "Error: KQMReleaseFrame, not a frame held.\n");
    }
    EXPECT_EQ(KQMReleaseFrame(-5, &f), -1);  // not an open camera
    EXPECT_EQ(KQMReleaseFrame(h, &f), 0);
    EXPECT_EQ(KQMGetFrame(h, 1000, nullptr), -1);
    EXPECT_EQ(err_text(), "Error: KQMGetFrame, frame is NULL.\n");
}

// The one-frame interface's frame is one more held frame: the two mix.
TEST_F(Frames, OneFrameAndOwnedFramesMix)
{
    int h = cam(4);
    unsigned char *one = KQMGetNextFrame(h);
    ASSERT_NE(one, nullptr);
    kq_frame f;
    ASSERT_EQ(KQMGetFrame(h, 1000, &f), 0);
    EXPECT_NE(f.data, one);
    ASSERT_NE(KQMGetNextFrame(h), nullptr);  // gives back only the first
    EXPECT_EQ(KQMReleaseFrame(h, &f), 0);
    EXPECT_EQ(KQMReleaseBuf(h), 0);
}

// Every slot held: the next slot frees only by a release.
TEST_F(Frames, WaitForAHeldSlotTimesOutThenGoesOnAfterTheRelease)
{
    for (unsigned ring : {1u, 2u}) {
        SCOPED_TRACE(ring);
        int h = cam(ring);
        std::vector<kq_frame> held(ring);
        for (kq_frame &f : held)
            ASSERT_EQ(KQMGetFrame(h, 1000, &f), 0) << err_text();
        kq_frame f;
        StderrCapture cap;
        EXPECT_EQ(KQMGetFrame(h, 0, &f), -1);
        EXPECT_EQ(err_text(), "Error: no frame within 0 ms.\n");
        EXPECT_EQ(KQMGetNextFrameTimeout(h, 30), nullptr);
        EXPECT_EQ(err_text(), "Error: no frame within 30 ms.\n");
        cap.text();
        EXPECT_EQ(KQMReleaseFrame(h, &held[0]), 0);
        ASSERT_EQ(KQMGetFrame(h, 1000, &f), 0) << err_text();
        EXPECT_EQ(f.sequence, ring);
        EXPECT_EQ(KQMReleaseFrame(h, &f), 0);
        EXPECT_EQ(KQMStopCapture(h), 0);
        close_cam(h);
    }
}

// A triggered camera delivers only after its trigger: the wait gives up, the
// ring stays usable, and the trigger brings the frame. Also through read().
TEST_F(Frames, TimeOutOnATriggeredCamera)
{
    for (const char *mode : {"max=320x240 mode=mmap", "max=320x240 mode=read"}) {
        SCOPED_TRACE(mode);
        configure(mode);
        int h = cam(2);
        ASSERT_EQ(KQSetSnapMode(h, TRIGGER), 0);
        kq_frame f;
        EXPECT_EQ(KQMGetFrame(h, 30, &f), -1);
        EXPECT_EQ(err_text(), "Error: no frame within 30 ms.\n");
        EXPECT_EQ(KQMGetNextFrameTimeout(h, 0), nullptr);
        EXPECT_EQ(err_text(), "Error: no frame within 0 ms.\n");
        for (int i = 0; i < 3; i++) {
            ASSERT_EQ(KQSoftTriggerSnap(h), 0);
            ASSERT_EQ(KQMGetFrame(h, 1000, &f), 0) << err_text();
            EXPECT_EQ(f.sequence, (uint64_t)i);
            EXPECT_EQ(KQMReleaseFrame(h, &f), 0);
        }
        EXPECT_EQ(KQMStopCapture(h), 0);
        close_cam(h);
    }
}

// At two frames a second, the frame after the first is not there within 20 ms
// but comes to a wait without a limit.
TEST_F(Frames, TimeOutAtASlowFrameRate)
{
    configure("max=320x240 fps=2");
    int h = cam(2);
    unsigned char *first = KQMGetNextFrameTimeout(h, 1000);
    ASSERT_NE(first, nullptr) << err_text();
    EXPECT_EQ(KQMGetNextFrameTimeout(h, 20), nullptr);
    EXPECT_EQ(err_text(), "Error: no frame within 20 ms.\n");
    kq_frame f;
    ASSERT_EQ(KQMGetFrame(h, -1, &f), 0) << err_text();
    EXPECT_EQ(f.sequence, 1u);
    EXPECT_EQ(KQMReleaseFrame(h, &f), 0);
}

// A time-out sets no alarm or timer of the process and leaves its handlers.
TEST_F(Frames, TimeOutLeavesTheProcessAlarmAlone)
{
    int h = cam(2);
    ASSERT_EQ(KQSetSnapMode(h, TRIGGER), 0);
    struct sigaction before, after;
    sigaction(SIGALRM, nullptr, &before);
    alarm(100);
    EXPECT_EQ(KQMGetNextFrameTimeout(h, 20), nullptr);
    unsigned left = alarm(0);
    EXPECT_GE(left, 99u);
    EXPECT_LE(left, 100u);
    sigaction(SIGALRM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// Stop and close give owned frames back: a later release is refused without
// touching them, the ring starts again, and read() frames are not leaked.
TEST_F(Frames, StopAndCloseGiveBackOwnedFrames)
{
    for (const char *mode : {"max=320x240 mode=mmap", "max=320x240 mode=read"}) {
        SCOPED_TRACE(mode);
        configure(mode);
        int h = cam(1);
        kq_frame f;
        ASSERT_EQ(KQMGetFrame(h, 1000, &f), 0);
        ASSERT_EQ(KQMStopCapture(h), 0);
        EXPECT_EQ(KQMReleaseFrame(h, &f), -1);
        ASSERT_GE(KQMStartCapture(h, 1), 0);
        ASSERT_EQ(KQMGetFrame(h, 1000, &f), 0) << err_text();  // the slot is free again
        EXPECT_EQ(f.sequence, 0u);
        close_cam(h);  // with f held
        EXPECT_EQ(KQMReleaseFrame(h, &f), -1);
    }
}

}  // namespace
