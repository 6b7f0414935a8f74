// A camera unplugged and plugged in again: without reconnection every call
// fails at once; with it, a wait rides out the unplug and the program's
// settings reach the new session, in order, before its first frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zw_test_support.h"

namespace {

constexpr int W = 320, H = 240;

class Reconnect : public SimCamTest {};

// the journal lines from the replug on, without the camera's name
std::vector<std::string> after_replug(const std::vector<std::string> &lines)
{
    std::vector<std::string> out;
    bool seen = false;
    for (const std::string &l : lines) {
        seen = seen || l == "cam0 replug -> 0";
        if (seen && has_prefix(l, "cam0 "))
            out.push_back(l.substr(5));
    }
    return out;
}

TEST_F(Reconnect, FramesGoOnAcrossAnUnplugWithTheSettingsMadeAgain)
{
    struct Face {
        const char *options;
        const char *frame_line;  // the journal line of a frame of the new session
    } faces[] = {{"max=320x240 unplug=4:1 replug=50", "VIDIOCSYNC"},
                 {"max=320x240 unplug=4:1 replug=50 api=v4l2", "VIDIOC_DQBUF"}};
    for (const Face &f : faces) {
        SCOPED_TRACE(f.options);
        configure(f.options);
        int h = open_cam();
        EXPECT_EQ(KQGetReconnect(h), 0);
        ASSERT_EQ(KQSetReconnect(h, 1), 0);
        EXPECT_EQ(KQGetReconnect(h), 1);
        ASSERT_EQ(KQAECControl(h, SHUTTER_MS, 12), 0) << err_text();
        ASSERT_EQ(KQAGCControl(h, AGC_GAIN, 5), 0) << err_text();
        ASSERT_EQ(KQSetSnapSpeed(h, HIGH_SPEED), 0) << err_text();
        ASSERT_EQ(KQAECControl(h, SHUTTER_MS, 20), 0) << err_text();  // made again, last
        ASSERT_EQ(KQMSetCaptureFormat(h, 32, 16, W - 64, H - 32, NG_VFMT_GRAY8), 0) << err_text();
        ASSERT_EQ(KQMStartCapture(h, 2), 0) << err_text();
        zwsim_journal_clear();
        for (int i = 0; i < 10; i++) {
            kq_frame fr;
            ASSERT_EQ(KQMGetFrame(h, 5000, &fr), 0) << "frame " << i << ": " << err_text();
            EXPECT_EQ(fr.width, W - 64);
            EXPECT_EQ(KQMReleaseFrame(h, &fr), 0);
        }
        kq_stats s;
        s.size = sizeof s;
        ASSERT_EQ(KQMGetStats(h, &s), 0);
        EXPECT_EQ(s.reconnects, 1u);
        EXPECT_EQ(s.delivered, 10u);

        std::vector<std::string> lines = after_replug(journal_lines());
        ASSERT_FALSE(lines.empty()) << "no replug in the journal";
        int first_frame = find_line(lines, f.frame_line);
        ASSERT_GT(first_frame, 0);
        std::vector<std::string> before(lines.begin(), lines.begin() + first_frame);
        // the settings, in the order last made, before the first frame
        int gain = find_line(before, "zw_ioctl_AGCControl ctrl=2 value=5");
        int speed = find_line(before, "zw_ioctl_SetSnapSpeed");
        int exposure = find_line(before, "zw_ioctl_AECControl unit=1 value=20");
        EXPECT_GE(gain, 0);
        EXPECT_GT(speed, gain);
        EXPECT_GT(exposure, speed);
        EXPECT_EQ(find_line(before, "zw_ioctl_AECControl unit=1 value=12"), -1)
            << "a setting made again with a value it no longer has";
        close_cam(h);
    }
}

// While the camera is away, a wait with a time-out ends at it, with the
// unplug's text; a camera without reconnection fails at once.
TEST_F(Reconnect, WaitsEndWhileTheCameraIsAway)
{
    for (int reconnect : {0, 1}) {
        SCOPED_TRACE(reconnect);
        configure("max=320x240 unplug=2:1 replug=60000");
        int h = streaming_cam(2, 0, W, H);
        ASSERT_EQ(KQSetReconnect(h, reconnect), 0);
        kq_frame f;
        ASSERT_EQ(KQMGetFrame(h, 5000, &f), 0) << err_text();
        EXPECT_EQ(KQMReleaseFrame(h, &f), 0);
        EXPECT_EQ(KQMGetFrame(h, 100, &f), -1);
        EXPECT_EQ(err_text(), "Error: camera 0 was unplugged.\n");
        EXPECT_EQ(KQMGetFrame(h, 0, &f), -1);
        EXPECT_EQ(err_text(), "Error: camera 0 was unplugged.\n");
        close_cam(h);
    }
}

}  // namespace
