// Frames given back from another thread while the capturing thread waits for
// the next one, and several threads waiting on cameras of their own. Run
// under ThreadSanitizer too (CTest label "threads").
#include <gtest/gtest.h>

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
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

// the camera through either interface
const char *const kFaces[] = {"max=320x240", "max=320x240 api=v4l2"};

// Kernel thread id of the calling thread.
pid_t this_tid()
{
    return (pid_t)syscall(SYS_gettid);
}

// Until thread `tid` of this process sleeps (state S in its stat file), at most 5 s.
void wait_until_asleep(pid_t tid)
{
    std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    for (int i = 0; i < 5000; i++) {
        char state = 0;
        if (FILE *f = fopen(path.c_str(), "r")) {
            // the state follows the command name in parentheses
            if (fscanf(f, "%*d (%*[^)]) %c", &state) != 1)
                state = 0;
            fclose(f);
        }
        if (state == 'S')
            return;
        std::this_thread::sleep_for(1ms);
    }
}

enum waiter_kind { GET_FRAME_UNTIMED, GET_FRAME_TIMED, NEXT_FRAME };

// One wait of the kind on h: 0 with a frame (given back), or -1.
int wait_once(int h, waiter_kind kind, int *err)
{
    kq_frame f;
    int rc;
    switch (kind) {
    case NEXT_FRAME:
        rc = KQMGetNextFrame(h) != nullptr ? 0 : -1;
        *err = errno;
        if (rc == 0)
            KQMReleaseBuf(h);
        return rc;
    default:
        rc = KQMGetFrame(h, kind == GET_FRAME_TIMED ? 5000 : -1, &f);
        *err = errno;
        if (rc == 0)
            KQMReleaseFrame(h, &f);
        return rc;
    }
}

// A close or a stop from another thread ends a wait for a trigger that never
// comes: the wait fails with a text saying why and ECANCELED, the close or
// stop completes, and nothing freed is touched (ASan, TSan).
TEST_F(FrameThreads, CloseOrStopFromAnotherThreadEndsAWait)
{
    struct Case {
        bool close;
        waiter_kind kind;
        const char *text;
    } cases[] = {
        {true, GET_FRAME_UNTIMED, "Error: camera closed while waiting for a frame.\n"},
        {true, GET_FRAME_TIMED, "Error: camera closed while waiting for a frame.\n"},
        {true, NEXT_FRAME, "Error: camera closed while waiting for a frame.\n"},
        {false, GET_FRAME_UNTIMED, "Error: capture stopped while waiting for a frame.\n"},
        {false, GET_FRAME_TIMED, "Error: capture stopped while waiting for a frame.\n"},
        {false, NEXT_FRAME, "Error: capture stopped while waiting for a frame.\n"},
    };
    for (const char *face : kFaces)
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(face) + (c.close ? " close" : " stop") + " kind " +
                     std::to_string(c.kind));
        configure(face);
        int h = streaming_cam(2, 0, W, H);
        ASSERT_EQ(KQSetSnapMode(h, TRIGGER), 0);
        std::atomic<pid_t> tid{0};
        int rc = 0, err = 0;
        std::thread waiter([&] {
            tid = this_tid();
            rc = wait_once(h, c.kind, &err);
        });
        while (tid == 0)
            std::this_thread::yield();
        wait_until_asleep(tid);
        if (c.close)
            close_cam(h);
        else
            EXPECT_EQ(KQMStopCapture(h), 0);
        waiter.join();
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(err, ECANCELED);
        EXPECT_EQ(err_text(), c.text);
        if (!c.close)
            close_cam(h);
    }
}

// Closing at random moments while another thread grabs and gives frames back
// as fast as it can: the close always completes, the grabber ends with a
// failure and never touches freed memory (ASan, TSan).
TEST_F(FrameThreads, CloseAtRandomMomentsWhileAnotherThreadGrabs)
{
    std::mt19937 rng(1217);
    for (int round = 0; round < 200; round++) {
        configure(kFaces[round % 4 < 2 ? 0 : 1]);
        int h = streaming_cam(2, 0, W, H);
        waiter_kind kind = round % 2 ? NEXT_FRAME : GET_FRAME_TIMED;
        std::atomic<int> grabbed{0};
        std::thread grabber([&] {
            int err;
            while (wait_once(h, kind, &err) == 0)
                grabbed++;
        });
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
        ASSERT_EQ(KQCloseVideo(h), 0) << "round " << round;
        open_.clear();
        grabber.join();
    }
}

// Several threads grabbing from one camera at once take turns: every frame
// comes to exactly one of them, in order, and none fails.
TEST_F(FrameThreads, ThreadsSharingOneCameraTakeTurns)
{
    int h = streaming_cam(4, 0, W, H);
    constexpr int THREADS = 4, EACH = 25;
    std::mutex m;
    std::vector<uint64_t> seen;
    std::atomic<int> failures{0};
    std::vector<std::thread> grabbers;
    for (int t = 0; t < THREADS; t++)
        grabbers.emplace_back([&] {
            for (int n = 0; n < EACH; n++) {
                kq_frame f;
                if (KQMGetFrame(h, 5000, &f) != 0) {
                    failures++;
                    continue;
                }
                {
                    std::lock_guard<std::mutex> lk(m);
                    seen.push_back(f.sequence);
                }
                if (KQMReleaseFrame(h, &f) != 0)
                    failures++;
            }
        });
    for (std::thread &t : grabbers)
        t.join();
    EXPECT_EQ(failures, 0) << err_text();
    std::sort(seen.begin(), seen.end());
    std::vector<uint64_t> want(THREADS * EACH);
    for (size_t i = 0; i < want.size(); i++)
        want[i] = i;
    EXPECT_EQ(seen, want);
}

void on_signal(int) {}

// A signal whose handler was installed without SA_RESTART ends a wait at once,
// timed or not, with EINTR, so that the program can act on it.
TEST_F(FrameThreads, SignalHandlerEndsAWait)
{
    struct sigaction act, old;
    memset(&act, 0, sizeof act);
    act.sa_handler = on_signal;
    sigemptyset(&act.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &act, &old), 0);
    for (const char *face : kFaces)
    for (waiter_kind kind : {GET_FRAME_TIMED, GET_FRAME_UNTIMED}) {
        SCOPED_TRACE(std::string(face) + " kind " + std::to_string(kind));
        configure(face);
        int h = streaming_cam(2, 0, W, H);
        ASSERT_EQ(KQSetSnapMode(h, TRIGGER), 0);
        std::atomic<pid_t> tid{0};
        pthread_t self = 0;
        int rc = 0, err = 0;
        std::thread waiter([&] {
            self = pthread_self();
            tid = this_tid();
            rc = wait_once(h, kind, &err);
        });
        while (tid == 0)
            std::this_thread::yield();
        wait_until_asleep(tid);
        pthread_kill(self, SIGUSR1);
        waiter.join();
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(err, EINTR);
        EXPECT_EQ(err_text(), "Error: v4l_nextframe, buf is NULL. Interrupted system call.\n");
        // the camera goes on: a trigger brings the next frame
        ASSERT_EQ(KQSoftTriggerSnap(h), 0);
        kq_frame f;
        EXPECT_EQ(KQMGetFrame(h, 5000, &f), 0) << err_text();
        EXPECT_EQ(KQMReleaseFrame(h, &f), 0);
        close_cam(h);
    }
    sigaction(SIGUSR1, &old, nullptr);
}

}  // namespace
