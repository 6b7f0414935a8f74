// The camera API on a V4L2 camera (the simulator's V4L2 face): the V4L2
// driver's frames, formats, window, colour filter, frame rate and failures,
// and the camera's settings through the family's private requests or, on a
// camera without them, through its V4L2 controls.
#include <gtest/gtest.h>

#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "zw_test_support.h"

namespace {

constexpr int W = 320, H = 240;

class V4l2Cam : public SimCamTest {
protected:
    // KQGetCaps into a record of `size` bytes whose rest holds 0x5a
    static int caps_of(int h, size_t size, kq_caps *caps)
    {
        memset(caps, 0x5a, sizeof *caps);
        caps->size = (uint32_t)size;
        return KQGetCaps(h, caps);
    }

    // a frame of camera 0 under the options, its sequence stamp left out
    std::vector<unsigned char> frame_of(const std::string &options, int x, int y, int w, int h)
    {
        configure(options.c_str());
        int cam = open_cam();
        EXPECT_EQ(KQMSetCaptureFormat(cam, x, y, w, h, NG_VFMT_GRAY8), 0) << err_text();
        EXPECT_EQ(KQMStartCapture(cam, 2), 0) << err_text();
        kq_frame f;
        std::vector<unsigned char> pixels;
        if (KQMGetFrame(cam, 5000, &f) == 0) {
            EXPECT_EQ(f.width, w);
            EXPECT_EQ(f.height, h);
            EXPECT_EQ(f.bytesperline, w);
            EXPECT_GE(f.size, (size_t)w * h);
            pixels.assign(f.data + 4, f.data + (size_t)w * h);
            EXPECT_EQ(KQMReleaseFrame(cam, &f), 0);
        } else {
            ADD_FAILURE() << err_text();
        }
        EXPECT_EQ(KQMStopCapture(cam), 0);
        close_cam(cam);
        return pixels;
    }
};

// The same camera gives the same picture through either interface, also for
// a window at an offset (V4L2: format size plus crop).
TEST_F(V4l2Cam, FramesAreTheV4l1FacesPicture)
{
    struct Case {
        int x, y, w, h;
    } cases[] = {{0, 0, 1280, 1024}, {64, 32, W, H}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        std::vector<unsigned char> v1 = frame_of("", c.x, c.y, c.w, c.h);
        std::vector<unsigned char> v2 = frame_of("api=v4l2", c.x, c.y, c.w, c.h);
        ASSERT_FALSE(v1.empty());
        EXPECT_TRUE(v1 == v2) << "the faces' pictures differ";
    }
}

// What reached the device: the format, the crop at the window's offset, the
// ring, and frames taken from it with the device's time stamps.
TEST_F(V4l2Cam, WindowFormatAndRingReachTheDevice)
{
    configure("api=v4l2");
    int h = open_cam();
    ASSERT_EQ(KQMSetCaptureFormat(h, 64, 32, W, H, NG_VFMT_GRAY8), 0) << err_text();
    ASSERT_EQ(KQMStartCapture(h, 3), 0) << err_text();
    std::vector<std::string> lines = journal_lines("cam0");
    EXPECT_GE(find_line(lines, "VIDIOC_S_FMT type=1 width=320 height=240 pixelformat=GBRG"), 0);
    EXPECT_GE(find_line(lines, "VIDIOC_S_SELECTION"), 0);
    EXPECT_GE(find_line(lines, "VIDIOC_REQBUFS count=3 type=1 memory=1 -> count=3"), 0);
    EXPECT_GE(find_line(lines, "VIDIOC_STREAMON type=1 -> 0"), 0);
    kq_frame f[2];
    int64_t before = 0;
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(KQMGetFrame(h, 5000, &f[i]), 0) << err_text();
        EXPECT_EQ(f[i].sequence, (uint64_t)i);
        EXPECT_GT(f[i].timestamp, before);
        before = f[i].timestamp;
    }
    for (kq_frame &fr : f)
        EXPECT_EQ(KQMReleaseFrame(h, &fr), 0);
    EXPECT_EQ(KQMStopCapture(h), 0);
    lines = journal_lines("cam0");
    EXPECT_GE(find_line(lines, "VIDIOC_STREAMOFF type=1 -> 0"), 0);
}

// A window the camera cannot give is refused with what it gives instead,
// never delivered as another frame.
TEST_F(V4l2Cam, WindowTheCameraCannotGiveIsRefusedByName)
{
    configure("api=v4l2 max=640x480 min=64x48");
    int h = open_cam();
    EXPECT_EQ(KQMSetCaptureFormat(h, 400, 0, 320, 240, NG_VFMT_GRAY8), -1);
    EXPECT_TRUE(has_prefix(err_text(), "Error: v4l_setformat. the camera crops ")) << err_text();
    EXPECT_EQ(KQMSetCaptureFormat(h, 0, 0, 40, 48, NG_VFMT_GRAY8), -1);
    EXPECT_EQ(err_text(), "Error: window 40x48 is below the camera's smallest, 64x48.\n");
    EXPECT_EQ(KQMSetCaptureFormat(h, 0, 0, 320, 240, NG_VFMT_YUYV), -1);
    EXPECT_EQ(err_text(), "Error: v4l_setformat. the camera offers GBRG GREY.\n");
    EXPECT_EQ(KQMSetCaptureFormat(h, 320, 240, 320, 240, NG_VFMT_GRAY8), 0) << err_text();
}

// A Bayer format names the colour filter; grey and the V4L1 face do not.
TEST_F(V4l2Cam, ColourFilterComesFromTheFormat)
{
    struct Case {
        const char *options;
        int rc;
        const char *filter;
    } cases[] = {
        {"api=v4l2 layout=GB", 0, "gbrg"},
        {"api=v4l2 layout=RG", 0, "rggb"},
        {"api=v4l2 layout=BG", 0, "bggr"},
        {"api=v4l2 layout=GR", 0, "grbg"},
        {"api=v4l2 formats=GREY", 0, ""},
        {"api=v4l1", -1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        configure(c.options);
        int h = open_cam();
        ASSERT_EQ(KQMSetCaptureFormat(h, 0, 0, W, H, NG_VFMT_GRAY8), 0) << err_text();
        char name[8] = "x";
        EXPECT_EQ(KQMGetColourFilter(h, name, sizeof name), c.rc);
        if (c.rc == 0)
            EXPECT_STREQ(name, c.filter);
        else
            EXPECT_EQ(err_text(), "Error: the camera does not report its colour filter.\n");
        close_cam(h);
    }
}

// The frame interval the device reports; V4L1 has no request for it.
TEST_F(V4l2Cam, FrameIntervalFromTheDevice)
{
    configure("api=v4l2 fps=25");
    int h = open_cam();
    unsigned num = 0, den = 0;
    EXPECT_EQ(KQMGetFrameInterval(h, &num, &den), 0) << err_text();
    EXPECT_EQ(num, 1u);
    EXPECT_EQ(den, 25u);
    close_cam(h);

    configure("fps=25");
    h = open_cam();
    EXPECT_EQ(KQMGetFrameInterval(h, &num, &den), -1);
    EXPECT_EQ(err_text(), "Error: the camera does not report its frame rate.\n");
}

// Every setting reaches the camera: as the family's private request where the
// camera knows them, else through its V4L2 control (exposure in 100 us steps
// with manual exposure first). A setting without a control is refused by
// name, with nothing sent in its place.
TEST_F(V4l2Cam, SettingsReachTheCameraWithOrWithoutPrivateRequests)
{
    struct Case {
        const char *what;
        int (*call)(int h);
        const char *private_line;              // journal line's start, private=1
        unsigned long code;                    // the private request's code
        std::vector<const char *> control_lines;  // private=0
    } cases[] = {
        {"exposure", [](int h) { return KQAECControl(h, SHUTTER_MS, 12); },
         "zw_ioctl_AECControl", zw_ioctl_AECControl,
         {"VIDIOC_S_CTRL id=0x009a0901 value=1 -> 0", "VIDIOC_S_CTRL id=0x009a0902 value=120 -> 0"}},
        {"gain", [](int h) { return KQAGCControl(h, AGC_GAIN, 7); }, "zw_ioctl_AGCControl", zw_ioctl_AGCControl,
         {"VIDIOC_S_CTRL id=0x00980913 value=7 -> 0"}},
        {"trigger mode", [](int h) { return KQSetSnapMode(h, TRIGGER); }, "zw_ioctl_SetSnapMode", zw_ioctl_SetSnapMode,
         {"VIDIOC_S_CTRL id=0x009a1f00 value=1 -> 0"}},
        {"strobe polarity", [](int h) { return KQSetStrobePolarity(h, HIGH); },
         "zw_ioctl_SetStrobePolarity", zw_ioctl_SetStrobePolarity, {"VIDIOC_S_CTRL id=0x009a1f02 value=1 -> 0"}},
        {"ADC bits", [](int h) { return KQADCControl(h, ADC_BITS, 2); }, "zw_ioctl_ADCControl", zw_ioctl_ADCControl,
         {"VIDIOC_S_CTRL id=0x009a1f04 value=2 -> 0"}},
        {"readout speed", [](int h) { return KQSetSnapSpeed(h, HIGH_SPEED); },
         "zw_ioctl_SetSnapSpeed", zw_ioctl_SetSnapSpeed, {"VIDIOC_S_CTRL id=0x009a1f07 value=1 -> 0"}},
        {"horizontal blanking", [](int h) { return KQSetHBlanking(h, 100); },
         "zw_ioctl_SetHBlanking", zw_ioctl_SetHBlanking, {"VIDIOC_S_CTRL id=0x009e0902 value=100 -> 0"}},
        {"software trigger", [](int h) { return KQSoftTriggerSnap(h); }, "zw_ioctl_SoftTriggerSnap", zw_ioctl_SoftTriggerSnap,
         {"VIDIOC_S_CTRL id=0x009a1f03 value=1 -> 0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        configure("api=v4l2 private=1");
        int h = open_cam();
        EXPECT_EQ(c.call(h), 0) << err_text();
        std::vector<std::string> lines = journal_lines("cam0");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(has_prefix(lines[0], c.private_line)) << lines[0];
        close_cam(h);

        configure("api=v4l2 private=0");
        h = open_cam();
        EXPECT_EQ(c.call(h), 0) << err_text();
        lines = journal_lines("cam0");
        ASSERT_GE(lines.size(), c.control_lines.size() + 1);
        // the camera does not know the private request
        char refused[48];
        snprintf(refused, sizeof refused, "ioctl 0x%08lx -> -1 ENOTTY", c.code);
        EXPECT_EQ(lines[0], refused);
        std::vector<std::string> sets;
        for (const std::string &l : lines)
            if (has_prefix(l, "VIDIOC_S_CTRL"))
                sets.push_back(l);
        EXPECT_EQ(sets, std::vector<std::string>(c.control_lines.begin(), c.control_lines.end()));
        close_cam(h);
    }
}

// A sensor driver that calls its gain analogue gain: the gain is set, read
// back and offered through it.
TEST_F(V4l2Cam, GainThroughAnalogueGain)
{
    configure("api=v4l2 private=0 analogue_gain=1");
    int h = open_cam();
    ASSERT_EQ(KQAGCControl(h, AGC_GAIN, 9), 0) << err_text();
    std::vector<std::string> sets;
    for (const std::string &l : journal_lines("cam0"))
        if (has_prefix(l, "VIDIOC_S_CTRL"))
            sets.push_back(l);
    EXPECT_EQ(sets, std::vector<std::string>{"VIDIOC_S_CTRL id=0x009e0903 value=9 -> 0"});
    int value = -1;
    EXPECT_EQ(KQGetControlValue(h, "gain", &value), KQ_VALUE_CAMERA) << err_text();
    EXPECT_EQ(value, 9);
    kq_caps caps;
    ASSERT_EQ(caps_of(h, sizeof caps, &caps), 0) << err_text();
    const kq_caps_control &gain = caps.controls[KQFindControl("gain") - KQGetControl(0)];
    EXPECT_EQ(gain.flags, KQ_CAPS_CTL_HAS | KQ_CAPS_CTL_READS);
    EXPECT_EQ(gain.max, 63);
    close_cam(h);
}

TEST_F(V4l2Cam, SettingWithoutAControlIsRefusedByName)
{
    configure("api=v4l2 private=0 channel_ctrls=0");
    int h = open_cam();
    EXPECT_EQ(KQAGCControl(h, AGC_GAIN_RED_CHANNEL, 5), -1);
    EXPECT_EQ(err_text(), "Error: channel gain is not supported by this camera.\n");
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(KQADCControl(h, ADC_BLKLEVEL_CAL_BLUECHANNEL, 5), -1);
    EXPECT_EQ(err_text(), "Error: channel black level is not supported by this camera.\n");
    std::vector<std::string> lines = journal_lines("cam0");
    for (const std::string &l : lines)
        EXPECT_FALSE(has_prefix(l, "VIDIOC_S_CTRL")) << "sent in its place: " << l;
    // a value the control refuses keeps the request's name and gives the reason
    EXPECT_EQ(KQSetSnapMode(h, (kq_snap_mode_t)9), -1);
    EXPECT_EQ(err_text(), "Error: zw_ioctl_SetSnapMode. Numerical result out of range.\n");
}

// The camera information: the private request, else the USB device's ids
// and the start of the camera's name; never ids made up.
TEST_F(V4l2Cam, CameraInformationFromTheUsbDevice)
{
    configure("api=v4l2 private=0 vendor=0x1b2c product=0x3d4e name=Sensor-Model-X-1234567");
    int h = open_cam();
    kq_cam_info info;
    memset(&info, 0x55, sizeof info);
    ASSERT_EQ(KQGetCamInfo(h, &info), 0) << err_text();
    EXPECT_EQ(info.idvendor, 0x1b2c);
    EXPECT_EQ(info.idproduct, 0x3d4e);
    EXPECT_STREQ((const char *)info.cam_name, std::string("Sensor-Model-X-1234567").substr(0, 15).c_str());
}

// Failures of the device on the V4L2 path carry its reason; a trigger that
// does not come ends in the time-out.
TEST_F(V4l2Cam, DeviceFailuresAndTimeOutsCarryTheirReason)
{
    struct Case {
        const char *options;
        const char *text;
    } cases[] = {
        {"api=v4l2 unplug=1", "Error: camera 0 was unplugged.\n"},
        {"api=v4l2 fault=VIDIOC_DQBUF:EIO:1", "Error: v4l_nextframe, buf is NULL. Input/output error.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        configure(c.options);
        int h = streaming_cam(2, 0, W, H);
        kq_frame f;
        ASSERT_EQ(KQMGetFrame(h, 5000, &f), 0) << err_text();
        EXPECT_EQ(KQMReleaseFrame(h, &f), 0);
        EXPECT_EQ(KQMGetFrame(h, 5000, &f), -1);
        EXPECT_EQ(err_text(), c.text);
        EXPECT_EQ(KQMStopCapture(h), 0);
        close_cam(h);
    }
    configure("api=v4l2");
    int h = streaming_cam(2, 0, W, H);
    ASSERT_EQ(KQSetSnapMode(h, TRIGGER), 0);
    kq_frame f;
    EXPECT_EQ(KQMGetFrame(h, 30, &f), -1);
    EXPECT_EQ(err_text(), "Error: no frame within 30 ms.\n");
    ASSERT_EQ(KQSoftTriggerSnap(h), 0);
    ASSERT_EQ(KQMGetFrame(h, 5000, &f), 0) << err_text();
    EXPECT_EQ(KQMReleaseFrame(h, &f), 0);
}

// Motion-JPEG frames are as long as the device filled them, each a JPEG.
TEST_F(V4l2Cam, CompressedFramesHaveTheirOwnLength)
{
    configure("api=v4l2 formats=YUYV,MJPG");
    int h = open_cam();
    ASSERT_EQ(KQMSetCaptureFormat(h, 0, 0, 640, 480, NG_VFMT_MJPEG), 0) << err_text();
    ASSERT_EQ(KQMStartCapture(h, 2), 0) << err_text();
    kq_frame f;
    ASSERT_EQ(KQMGetFrame(h, 5000, &f), 0) << err_text();
    ASSERT_GT(f.size, 4u);
    EXPECT_LT(f.size, (size_t)640 * 480 * 2);
    EXPECT_EQ(f.data[0], 0xff);
    EXPECT_EQ(f.data[1], 0xd8);
    EXPECT_EQ(f.data[f.size - 2], 0xff);
    EXPECT_EQ(f.data[f.size - 1], 0xd9);
    EXPECT_EQ(KQMReleaseFrame(h, &f), 0);
}

}  // namespace

namespace {

// What a camera offers, from either interface.
TEST_F(V4l2Cam, CapabilitiesOfEitherInterface)
{
    struct Case {
        const char *options;
        uint32_t interface;
        const char *bus;
        std::vector<int32_t> formats;
        const char *filter;
        int32_t step_w, step_h;
    } cases[] = {
        {"api=v4l2 min=64x48 max=640x480", KQ_IFACE_V4L2, "usb-zwcamsim-1", {NG_VFMT_GRAY8}, "gbrg", 4, 2},
        {"api=v4l2 min=64x48 max=640x480 formats=YUYV,MJPG", KQ_IFACE_V4L2, "usb-zwcamsim-1",
         {NG_VFMT_YUYV, NG_VFMT_MJPEG}, "", 4, 2},
        {"api=v4l1 min=64x48 max=640x480", KQ_IFACE_V4L1, "", {NG_VFMT_GRAY8}, "?", 4, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        configure(c.options);
        int h = open_cam();
        kq_caps caps;
        ASSERT_EQ(caps_of(h, sizeof caps, &caps), 0) << err_text();
        EXPECT_EQ(caps.interface, c.interface);
        EXPECT_STREQ(caps.name, "ZW Simulated Camera");
        EXPECT_STREQ(caps.bus, c.bus);
        EXPECT_EQ(caps.min_width, 64);
        EXPECT_EQ(caps.min_height, 48);
        EXPECT_EQ(caps.max_width, 640);
        EXPECT_EQ(caps.max_height, 480);
        EXPECT_EQ(caps.step_width, c.step_w);
        EXPECT_EQ(caps.step_height, c.step_h);
        EXPECT_EQ(std::vector<int32_t>(caps.formats, caps.formats + caps.nformats), c.formats);
        EXPECT_STREQ(caps.colour_filter, c.filter);
        close_cam(h);
    }
    int h = open_cam();
    EXPECT_EQ(KQGetCaps(h, nullptr), -1);
    EXPECT_EQ(err_text(), "Error: KQGetCaps, caps is NULL or its size is below 8.\n");
}

// Which controls a camera has and their range there: all of them with the
// family's private requests, else those its own controls stand for. Finding
// out asks the camera once per open, and only a caller that wants to know.
TEST_F(V4l2Cam, CapabilitiesSayWhichControlsTheCameraHas)
{
    const uint32_t has = KQ_CAPS_CTL_HAS, priv = KQ_CAPS_CTL_PRIVATE, reads = KQ_CAPS_CTL_READS;
    struct Want {
        const char *control;
        kq_caps_control on;
    };
    // a camera without them journals the request by its code
    char unknown[64];
    snprintf(unknown, sizeof unknown, "cam0 ioctl 0x%08lx -> -1 ENOTTY",
             (unsigned long)zw_ioctl_GetCamInfo);
    struct Case {
        const char *options;
        std::string asked;  // the journal line of the question
        std::vector<Want> want;
    } cases[] = {
        {"api=v4l1", "cam0 zw_ioctl_GetCamInfo -> 0",
         {{"exposure", {has | priv, 1, 10000000}}, {"gain-red", {has | priv, 0, 63}}}},
        {"api=v4l2", "cam0 zw_ioctl_GetCamInfo -> 0",
         {{"exposure", {has | priv | reads, 1, 10000000}},
          {"trigger", {has | priv | reads, 0, 3}},
          {"soft-trigger", {has | priv, 0, 0}}}},
        // the camera's exposure counts 100 us; no per-channel controls
        {"api=v4l2 private=0 channel_ctrls=0", unknown,
         {{"exposure", {has | reads, 100, 10000000}},
          {"gain", {has | reads, 0, 63}},
          {"gain-red", {0, 0, 0}},
          {"black-level-blue", {0, 0, 0}},
          {"soft-trigger", {has, 0, 0}}}},
    };
    int catalogued = 0;
    while (KQGetControl(catalogued) != nullptr)
        catalogued++;
    auto asked = [] {
        std::vector<std::string> lines;
        for (const std::string &l : journal_lines())
            if (has_prefix(l, "cam0 zw_ioctl") || has_prefix(l, "cam0 ioctl "))
                lines.push_back(l);
        return lines;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        configure(c.options);
        int h = open_cam();
        kq_caps caps;
        ASSERT_EQ(caps_of(h, offsetof(kq_caps, ncontrols), &caps), 0) << err_text();
        EXPECT_EQ(caps.ncontrols, 0x5a5a5a5au) << "filled past the size given";
        EXPECT_TRUE(asked().empty()) << "asked for a caller that did not want it";
        for (int round = 0; round < 2; round++) {
            ASSERT_EQ(caps_of(h, sizeof caps, &caps), 0) << err_text();
            ASSERT_EQ(caps.ncontrols, (uint32_t)catalogued);
            for (const Want &w : c.want) {
                SCOPED_TRACE(w.control);
                const kq_control *k = KQFindControl(w.control);
                ASSERT_NE(k, nullptr);
                const kq_caps_control &on = caps.controls[k - KQGetControl(0)];
                EXPECT_EQ(on.flags, w.on.flags);
                EXPECT_EQ(on.min, w.on.min);
                EXPECT_EQ(on.max, w.on.max);
            }
        }
        EXPECT_EQ(asked(), std::vector<std::string>{c.asked})
            << "asked once per open";
        close_cam(h);
    }

    // a camera that fails the question for another reason says why
    configure("api=v4l2 fault=zw_ioctl_GetCamInfo:EIO:0");
    int h = open_cam();
    kq_caps caps;
    EXPECT_EQ(caps_of(h, sizeof caps, &caps), -1);
    EXPECT_EQ(err_text(), "Error: zw_ioctl_GetCamInfo. Input/output error.\n");
    close_cam(h);
}

}  // namespace
