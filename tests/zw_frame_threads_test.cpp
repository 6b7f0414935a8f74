// Frames given back from another thread while the capturing thread waits for
// the next one, and several threads waiting on cameras of their own. Run
// under ThreadSanitizer too (CTest label "threads").
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "zw_test_support.h"

namespace {

using namespace std::chrono_literals;

constexpr int W = 320, H = 240;
constexpr int FRAMES = 12;

class FrameThreads : public SimCamTest {
protected:
    void SetUp() override { configure("max=320x240 cameras=0,1"); }
};

// Frames handed from the capturing thread to the releasing one.
struct handover {
    std::mutex m;
    std::condition_variable cv;
    std::deque<kq_frame> frames;
    int requests = 0;  // requests the capturing thread has begun
    bool done = false;
};

enum release_timing { SOON_AFTER_THE_FRAME, LATE_AFTER_THE_NEXT_REQUEST };

// Capture FRAMES frames while another thread releases each one, either about
// 1 ms after it came or 20 ms after the next request began (so that request
// waits for the release when the ring is full).
void capture_while_releasing(int h, release_timing timing)
{
    handover q;
    std::atomic<int> release_failures{0};
    std::thread releaser([&] {
        for (int n = 0; n < FRAMES; n++) {
            std::unique_lock<std::mutex> lk(q.m);
            q.cv.wait(lk, [&] {
                return !q.frames.empty() &&
                       (timing == SOON_AFTER_THE_FRAME || q.requests > n + 1 || q.done);
            });
            kq_frame f = q.frames.front();
            q.frames.pop_front();
            lk.unlock();
            std::this_thread::sleep_for(timing == SOON_AFTER_THE_FRAME ? 1ms : 20ms);
            if (KQMReleaseFrame(h, &f) != 0)
                release_failures++;
        }
    });
    uint64_t expect = 0;
    for (int n = 0; n < FRAMES; n++) {
        {
            std::lock_guard<std::mutex> lk(q.m);
            q.requests++;
        }
        q.cv.notify_all();
        kq_frame f;
        int rc = KQMGetFrame(h, 5000, &f);
        EXPECT_EQ(rc, 0) << "frame " << n;
        if (rc != 0)
            break;
        EXPECT_EQ(f.sequence, expect++);
        {
            std::lock_guard<std::mutex> lk(q.m);
            q.frames.push_back(f);
        }
        q.cv.notify_all();
    }
    {
        std::lock_guard<std::mutex> lk(q.m);
        q.done = true;
    }
    q.cv.notify_all();
    releaser.join();
    EXPECT_EQ(release_failures.load(), 0);
}

TEST_F(FrameThreads, ReleasedFromAnotherThreadWhileTheNextIsAwaited)
{
    for (unsigned ring : {1u, 2u})
        for (release_timing t : {SOON_AFTER_THE_FRAME, LATE_AFTER_THE_NEXT_REQUEST}) {
            SCOPED_TRACE("ring " + std::to_string(ring) + " timing " + std::to_string(t));
            int h = streaming_cam(ring, 0, W, H);
            capture_while_releasing(h, t);
            EXPECT_EQ(KQMStopCapture(h), 0);
            close_cam(h);
        }
}

// The one-frame interface misused across threads: a release from another
// thread may find the frame given back already, but nothing races or hangs.
TEST_F(FrameThreads, OneFrameReleasedFromAnotherThreadNeitherRacesNorHangs)
{
    int h = streaming_cam(2, 0, W, H);
    std::atomic<bool> stop{false};
    std::thread releaser([&] {
        while (!stop) {
            KQMReleaseBuf(h);
            std::this_thread::sleep_for(1ms);
        }
    });
    int got = 0;
    for (int n = 0; n < FRAMES; n++)
        got += KQMGetNextFrameTimeout(h, 5000) != nullptr;
    stop = true;
    releaser.join();
    EXPECT_EQ(got, FRAMES);
}

// Two threads wait on two triggered cameras at once: both time out, and a
// trigger to one brings that camera's frame only.
TEST_F(FrameThreads, ThreadsWaitOnCamerasOfTheirOwn)
{
    int h[2] = {streaming_cam(2, 0, W, H), streaming_cam(2, 1, W, H)};
    for (int c : h)
        ASSERT_EQ(KQSetSnapMode(c, TRIGGER), 0);
    int rc[2] = {0, 0};
    auto wait_both = [&](int timeout_ms) {
        std::thread t0([&] {
            kq_frame f;
            rc[0] = KQMGetFrame(h[0], timeout_ms, &f);
            if (rc[0] == 0)
                KQMReleaseFrame(h[0], &f);
        });
        std::thread t1([&] {
            kq_frame f;
            rc[1] = KQMGetFrame(h[1], timeout_ms, &f);
            if (rc[1] == 0)
                KQMReleaseFrame(h[1], &f);
        });
        t0.join();
        t1.join();
    };
    wait_both(30);
    EXPECT_EQ(rc[0], -1);
    EXPECT_EQ(rc[1], -1);
    EXPECT_EQ(err_text(), "Error: no frame within 30 ms.\n");
    ASSERT_EQ(KQSoftTriggerSnap(h[1]), 0);
    wait_both(300);
    EXPECT_EQ(rc[0], -1);
    EXPECT_EQ(rc[1], 0);
}

// A trigger from another thread ends a wait without a limit.
TEST_F(FrameThreads, TriggerFromAnotherThreadEndsAnEndlessWait)
{
    int h = streaming_cam(2, 0, W, H);
    ASSERT_EQ(KQSetSnapMode(h, TRIGGER), 0);
    std::thread trigger([&] {
        std::this_thread::sleep_for(20ms);
        KQSoftTriggerSnap(h);
    });
    kq_frame f;
    EXPECT_EQ(KQMGetFrame(h, -1, &f), 0) << err_text();
    trigger.join();
    EXPECT_EQ(KQMReleaseFrame(h, &f), 0);
}

}  // namespace
