// poll() on a simulated camera: ready when a wait (VIDIOCSYNC or read) would
// not block, gone when the camera is unplugged, and correct in sets that mix
// it with other descriptors.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "kqux_def.h"
#include "v4l1.h"
#include "zwcamsim.h"

namespace {

using namespace std::chrono_literals;
using clk = std::chrono::steady_clock;

class SimPoll : public ::testing::Test {
protected:
    void start(const char *options)
    {
        ASSERT_EQ(zwsim_configure(options), 0) << options;
        fd_ = open("/dev/video0", O_RDWR);
        ASSERT_GE(fd_, 0);
        int on = 1;
        ASSERT_EQ(ioctl(fd_, VIDIOCCAPTURE, &on), 0);
        ASSERT_EQ(queue(), 0);
    }
    void TearDown() override
    {
        if (fd_ >= 0)
            close(fd_);
    }
    int queue(unsigned frame = 0)
    {
        video_mmap m{frame, 48, 64, VIDEO_PALETTE_GREY};
        return ioctl(fd_, VIDIOCMCAPTURE, &m);
    }
    int sync(int frame = 0) { return ioctl(fd_, VIDIOCSYNC, &frame); }
    int trigger()
    {
        int32_t one = 1;
        return ioctl(fd_, zw_ioctl_SoftTriggerSnap, &one);
    }
    // revents of a poll with the given time-out, or -1 when poll failed
    int poll_cam(int timeout_ms, short events = POLLIN)
    {
        pollfd p = {fd_, events, 0};
        int r = poll(&p, 1, timeout_ms);
        return r < 0 ? -1 : r == 0 ? 0 : p.revents;
    }

    int fd_ = -1;
};

TEST_F(SimPoll, ReadyWhenTheWaitWouldNotBlock)
{
    start("");  // continuous: always ready
    EXPECT_EQ(poll_cam(0), POLLIN);
    EXPECT_EQ(poll_cam(0, POLLOUT), 0);  // only what was asked, or an error
    EXPECT_EQ(sync(), 0);
    close(fd_);

    start("snap=1");  // a trigger mode: ready only after the trigger
    EXPECT_EQ(poll_cam(0), 0);
    auto t0 = clk::now();
    EXPECT_EQ(poll_cam(30), 0);
    EXPECT_GE(clk::now() - t0, 30ms);
    ASSERT_EQ(trigger(), 0);
    EXPECT_EQ(poll_cam(0), POLLIN);
    EXPECT_EQ(sync(), 0);
    EXPECT_EQ(poll_cam(0), 0);  // the trigger was used up
    close(fd_);

    start("clock=sensor fps=10 snap=1");  // the sensor's own clock: ready once filled
    EXPECT_EQ(poll_cam(20), 0);
    ASSERT_EQ(trigger(), 0);
    EXPECT_EQ(poll_cam(0), POLLIN);
    EXPECT_EQ(sync(), 0);
}

TEST_F(SimPoll, ReadyAtTheNextFrameTime)
{
    start("fps=4 max=320x240");
    for (int i = 0; i < 2; i++) {  // the first renders the scene, which takes its time
        ASSERT_EQ(sync(), 0);
        ASSERT_EQ(queue(), 0);
    }
    EXPECT_EQ(poll_cam(0), 0);
    auto t0 = clk::now();
    EXPECT_EQ(poll_cam(5000), POLLIN);
    EXPECT_GE(clk::now() - t0, 150ms);  // a quarter second after the first, less our own delay
}

TEST_F(SimPoll, UnpluggedCameraReportsAnErrorAndHangUp)
{
    start("unplug=1");
    ASSERT_EQ(sync(), 0);
    EXPECT_EQ(poll_cam(1000), POLLERR | POLLHUP);
}

TEST_F(SimPoll, TriggerFromAnotherThreadEndsAWaitWithoutLimit)
{
    start("snap=1");
    std::thread t([this] {
        std::this_thread::sleep_for(20ms);
        trigger();
    });
    EXPECT_EQ(poll_cam(-1), POLLIN);
    t.join();
}

// A camera among other descriptors: each reports its own readiness.
TEST_F(SimPoll, SetsMixingCamerasAndOtherDescriptors)
{
    start("snap=1");
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    pollfd set[3] = {{p[0], POLLIN, 0}, {fd_, POLLIN, 0}, {-1, POLLIN, 0}};
    EXPECT_EQ(poll(set, 3, 20), 0);

    ASSERT_EQ(write(p[1], "x", 1), 1);
    EXPECT_EQ(poll(set, 3, 1000), 1);
    EXPECT_EQ(set[0].revents, POLLIN);
    EXPECT_EQ(set[1].revents, 0);
    EXPECT_EQ(set[1].fd, fd_);  // the set is given back as it came

    char c;
    ASSERT_EQ(read(p[0], &c, 1), 1);
    std::thread t([this] {
        std::this_thread::sleep_for(20ms);
        trigger();
    });
    EXPECT_EQ(poll(set, 3, 5000), 1);
    EXPECT_EQ(set[0].revents, 0);
    EXPECT_EQ(set[1].revents, POLLIN);
    t.join();
    close(p[0]);
    close(p[1]);
}

}  // namespace
