// Camera API against the simulated camera: the camera table, the error text,
// the private control requests and the capture calls, checked through their
// results, the error text and the simulator's journal of what reached the
// device.
#include <gtest/gtest.h>

#include <errno.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "grab-ng.h"
#include "kqux_def.h"
#include "v4l1.h"
#include "zwcamsim.h"
#include "zw_test_support.h"

namespace {

// Bytes in one full grey picture, 1280 * 1024 = 1310720. It holds for one byte a pixel without
// padding, so a test comparing frames of another size or format needs a length of its own.
constexpr size_t FULL_FRAME = 1280 * 1024;

// sequence number the camera stamped into the frame its last wait delivered
unsigned last_seq(const std::vector<std::string> &lines)
{
    // Searches from the newest line back. The test on i-- lets the unsigned index reach 0 and then
    // ends the loop, where a plain i >= 0 would stay true and wrap around.
    for (size_t i = lines.size(); i-- > 0;) {
        size_t at = lines[i].find(" seq=");
        // The text " seq=" has five characters with its leading space, so at + 5 below is the
        // first digit. A line "... seq=12 ..." gives 12, as strtoul stops at the first character
        // that is no digit.
        if (has_prefix(lines[i], "cam0 VIDIOCSYNC") && at != std::string::npos)
            return (unsigned)strtoul(lines[i].c_str() + at + 5, nullptr, 10);
    }
    // The ASSERT macros return without a value and so cannot stand in a function returning
    // unsigned. ADD_FAILURE marks the test failed and goes on, hence the explicit 0 below.
    ADD_FAILURE() << "no delivered frame in the journal";
    return 0;
}

// format of the grey frame held on h
void expect_frame_format(int h, int width, int height)
{
    int w = 0, ht = 0, bpl = 0;
    EXPECT_EQ(KQMGetFrameFormat(h, &w, &ht, &bpl), 0) << err_text();
    EXPECT_EQ(w, width);
    EXPECT_EQ(ht, height);
    // Grey takes one byte a pixel, so a row without padding is as long in bytes as the picture is
    // wide. Comparing a whole frame with one memcmp depends on this.
    EXPECT_EQ(bpl, width);
}

// Plants a known text by an open that is refused, for tests that check a later call leaves the
// text alone. It returns nothing because of the ASSERT macros, and a failure in here leaves this
// helper, not the test that called it.
void set_error_text()
{
    ASSERT_EQ(KQOpenVideo(99), -1);
    ASSERT_EQ(err_text(), "Invalid card ID,max ID should be 15\n");
}

class CamApi : public SimCamTest {};

// --------------------------------------------------------------------------
// error text, opening and closing

// The process-first behaviour (the text before any call, the first open
// blanking it) is in zw_errtext_first_test.cpp and zw_open_first_test.cpp.

TEST_F(CamApi, OpenRefusesCameraNumbersOutsideTheTable)
{
    // 16 is the first number past the table, whose last is 15; the others cover both signs and the
    // lowest int.
    for (int no : {16, -1, 1000, INT_MIN}) {
        // Blanked in every round, since the expected text is the same for all four numbers and one
        // left from the round before would pass as this call's.
        g_zw_ErrInfo[0] = '\0';
        EXPECT_EQ(KQOpenVideo(no), -1) << no;
        EXPECT_EQ(err_text(), "Invalid card ID,max ID should be 15\n") << no;
    }
    EXPECT_EQ(journal_text(), "");
}

TEST_F(CamApi, OpenBuildsTheDevicePathFromTheNumber)
{
    configure("cameras=0,12");
    int h = open_cam(12);
    ASSERT_GT(h, 0);
    // Any control that succeeds would do: its journal line begins with the camera that received
    // it, which shows that 12 and not 0 was opened.
    EXPECT_EQ(KQSetResolution(h, RES_MODE1), 0);
    std::vector<std::string> lines = journal_lines();
    // One line, the control's: the journal must hold nothing of the open by the time open_cam
    // returns.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "cam12 zw_ioctl_SetResolution value=1 -> 0");
}

TEST_F(CamApi, OpenTwiceRefusesAndKeepsTheFirstHandle)
{
    int h = open_cam();
    ASSERT_GT(h, 0);
    EXPECT_EQ(KQOpenVideo(0), -1);
    EXPECT_EQ(err_text(), "Cam0 is already opened.\n");
    EXPECT_EQ(journal_text(), "");  // no second open reached the device
    // The refused second open must not have disturbed the first, so the old handle still has to
    // set a format.
    EXPECT_EQ(KQMSetCaptureFormat(h, 0, 0, 1280, 1024, NG_VFMT_GRAY8), 0) << err_text();
}

TEST_F(CamApi, OpenWithoutADeviceNodeFails)
{
    configure("cameras=none");
    EXPECT_EQ(KQOpenVideo(0), -1);
    EXPECT_EQ(err_text(), "Error: zw_OpenVideo.\n");
    configure("");
    EXPECT_EQ(KQOpenVideo(3), -1);  // only camera 0 is attached
    EXPECT_EQ(err_text(), "Error: zw_OpenVideo.\n");
}

TEST_F(CamApi, DescriptorZeroIsRefusedAndClosed)
{
    // The camera's memory holds a descriptor of its own while the camera is
    // open; open it here first so that the library's open gets descriptor 0.
    int keep = open("/dev/video0", O_RDWR);
    // Without this descriptor the rest proves nothing, so the test stops here, before standard
    // input is touched.
    ASSERT_GE(keep, 0);
    // Reading the journal also empties it. This drops the lines of the open above, so that the
    // "cam0 open" found later is the library's.
    journal_text();
    int saved = dup(0);  // -1 when standard input is closed already
    if (saved >= 0) {
        // open() returns the lowest free descriptor, so with 0 closed and the camera's memory
        // already held by keep, the library's open gets 0. When dup failed, 0 was free already.
        ASSERT_EQ(close(0), 0);
    }
    int h = KQOpenVideo(0);
    // Taken before keep is closed, so that the close found below cannot be that of keep.
    std::vector<std::string> lines = journal_lines();
    if (saved >= 0) {
        // Standard input is put back before the checks on the library's result, since a failed
        // ASSERT among them returns at once and would leave the process without it.
        ASSERT_EQ(dup2(saved, 0), 0);
        close(saved);
    }
    close(keep);

    EXPECT_EQ(h, -1);
    EXPECT_EQ(err_text(), "Error: zw_OpenVideo.\n");
    // In an open line the number after the arrow is the descriptor, so "-> 0" confirms that the
    // case was really brought about.
    int opened = find_line(lines, "cam0 open ");
    ASSERT_GE(opened, 0);
    EXPECT_NE(lines[opened].find("-> 0"), std::string::npos) << lines[opened];
    // The search starts at the open's own line, so a close from before it does not count.
    EXPECT_GE(find_line(lines, "cam0 close", opened), 0) << "descriptor 0 left open";
    // the slot stayed free
    EXPECT_GT(open_cam(), 0) << err_text();
}

TEST_F(CamApi, CloseOfAHandleNotInTheTableLeavesTheTextAlone)
{
    int h = open_cam();
    set_error_text();
    // h + 100 looks like a handle but was not given out; 0, -1 and INT_MIN can be no handle at
    // all, as a successful open returns a number above 0.
    for (int bad : {h + 100, 0, -1, INT_MIN}) {
        EXPECT_EQ(KQCloseVideo(bad), -1) << bad;
        EXPECT_EQ(err_text(), "Invalid card ID,max ID should be 15\n") << bad;
    }
    EXPECT_EQ(journal_text(), "");
}

TEST_F(CamApi, ClosedCameraOpensAgain)
{
    int h = open_cam();
    close_cam(h);
    std::vector<std::string> lines = journal_lines();
    EXPECT_GE(find_line(lines, "cam0 close"), 0);
    // Tried before the camera is opened again: the new handle may well have the old one's number,
    // and this close would then succeed on it.
    EXPECT_EQ(KQCloseVideo(h), -1);  // the slot is free now
    int again = open_cam();
    EXPECT_GT(again, 0);
}

TEST_F(CamApi, SuccessLeavesTheLastFailureText)
{
    int h = open_cam();
    set_error_text();
    EXPECT_EQ(KQSetResolution(h, RES_MODE2), 0);
    EXPECT_EQ(KQMSetCaptureFormat(h, 0, 0, 1280, 1024, NG_VFMT_GRAY8), 0);
    close_cam(h);
    EXPECT_GT(open_cam(), 0);  // only the first open of the process blanks the text
    EXPECT_EQ(err_text(), "Invalid card ID,max ID should be 15\n");
}

// --------------------------------------------------------------------------
// control requests

struct ControlCase {
    const char *request;  // name in the journal and in the error text
    // The lambdas in the table capture nothing, so they convert to this plain pointer. Each
    // returns the result of the control it calls.
    int (*call)(int h);
    const char *payload;  // as the journal decodes it
};

// Shared by three tests: requests that succeed, requests the camera refuses, and requests on a
// closed handle. An entry needs values the simulated camera takes, or the first of them fails. The
// payload begins with a space because it is joined straight to the request's name, as in "cam0
// zw_ioctl_SetHBlanking value=100 -> 0".
const ControlCase k_controls[] = {
    {"zw_ioctl_SetResolution", [](int h) { return KQSetResolution(h, RES_MODE3); }, " value=3"},
    {"zw_ioctl_SetSnapSpeed", [](int h) { return KQSetSnapSpeed(h, HIGH_SPEED); }, " value=1"},
    {"zw_ioctl_SetSnapMode", [](int h) { return KQSetSnapMode(h, TRIGGER_LEVEL); }, " value=3"},
    {"zw_ioctl_SetTriggerPolarity", [](int h) { return KQSetTriggerPolarity(h, HIGH); },
     " value=1"},
    {"zw_ioctl_SetStrobePolarity", [](int h) { return KQSetStrobePolarity(h, LOW); },
     " value=0"},
    {"zw_ioctl_AGCControl", [](int h) { return KQAGCControl(h, AGC_GAIN_BLUE_CHANNEL, 7); },
     " ctrl=19 value=7"},
    {"zw_ioctl_ADCControl", [](int h) { return KQADCControl(h, ADC_BLKLEVEL_CAL, 1); },
     " ctrl=1 active=1 value=0 level=0"},
    {"zw_ioctl_AECControl", [](int h) { return KQAECControl(h, SHUTTER_MS, 20); },
     " unit=1 value=20"},
    {"zw_ioctl_SetHBlanking", [](int h) { return KQSetHBlanking(h, 100); }, " value=100"},
    {"zw_ioctl_SetVBlanking", [](int h) { return KQSetVBlanking(h, 50); }, " value=50"},
    {"zw_ioctl_SoftTriggerSnap", [](int h) { return KQSoftTriggerSnap(h); }, " value=1"},
    {"zw_ioctl_GetCamInfo",
     [](int h) {
         // Filled and dropped here, where the request alone matters.
         // CamInfoIsFilledByTheDriverAndNullIsPassedOn looks at the contents.
         kq_cam_info info;
         return KQGetCamInfo(h, &info);
     },
     ""},
};

TEST_F(CamApi, EachControlSendsItsRequestAndPayload)
{
    int h = open_cam();
    g_zw_ErrInfo[0] = '\0';
    for (const ControlCase &c : k_controls) {
        EXPECT_EQ(c.call(h), 0) << c.request << ": " << err_text();
        // Reading empties the journal, so a count of 1 in every round means that this control sent
        // one request and no more.
        std::vector<std::string> lines = journal_lines();
        ASSERT_EQ(lines.size(), 1u) << c.request;
        EXPECT_EQ(lines[0], std::string("cam0 ") + c.request + c.payload + " -> 0");
    }
    EXPECT_STREQ(KQGetErrInfo(), "");  // no failure on the way
}

TEST_F(CamApi, EachControlReportsARefusedRequest)
{
    std::string rules;
    // One rule for each request, set apart by the space at its end, as in
    // "fault=zw_ioctl_SetHBlanking:EIO:0 ". The last number is how many calls go through before
    // the fault; with 0 the first one is refused.
    for (const ControlCase &c : k_controls)
        rules += std::string("fault=") + c.request + ":EIO:0 ";
    configure(rules.c_str());
    int h = open_cam();
    for (const ControlCase &c : k_controls) {
        EXPECT_LT(c.call(h), 0) << c.request;
        EXPECT_EQ(err_text(), std::string("Error: ") + c.request + ".\n");
        std::vector<std::string> lines = journal_lines();
        ASSERT_EQ(lines.size(), 1u) << c.request;
        // The payload is compared here as well: the refusal comes from the device, after the whole
        // request reached it.
        EXPECT_EQ(lines[0], std::string("cam0 ") + c.request + c.payload + " -> -1 EIO");
    }
}

TEST_F(CamApi, ControlsUseTheHandleUncheckedAsTheDescriptor)
{
    int h = open_cam();
    close_cam(h);
    // Drops the line of the close, so that the empty journal at the end speaks for the controls
    // alone.
    journal_text();
    for (const ControlCase &c : k_controls) {
        g_zw_ErrInfo[0] = '\0';
        EXPECT_LT(c.call(h), 0) << c.request;
        // The controls set their own text even for a closed handle, whereas the capture calls
        // leave the text as it was for a handle they do not know.
        EXPECT_EQ(err_text(), std::string("Error: ") + c.request + ".\n");
    }
    EXPECT_EQ(journal_text(), "");  // no camera behind that descriptor any more
}

TEST_F(CamApi, ValuesAreSentUnchangedForTheCameraToJudge)
{
    int h = open_cam();
    EXPECT_LT(KQSetResolution(h, (kq_resolution_t)7), 0);
    EXPECT_EQ(err_text(), "Error: zw_ioctl_SetResolution.\n");
    std::vector<std::string> lines = journal_lines();
    ASSERT_EQ(lines.size(), 1u);
    // The journal line shows that the 7 got as far as the camera, and that EINVAL is the camera's
    // verdict and no range check of the library's.
    EXPECT_EQ(lines[0], "cam0 zw_ioctl_SetResolution value=7 -> -1 EINVAL");
}

TEST_F(CamApi, AdcValueGoesToTheFieldItsSettingUses)
{
    // The request has an active, a value and a level field, and the setting decides which of them
    // receives the number: ADC_LEVEL2 arrives as level=2, the 9 for the red channel as value=9,
    // and the fields not in use are sent as 0.
    struct {
        int param, value;
        const char *sent;
    } cases[] = {
        {ADC_BITS, ADC_LEVEL2, "ctrl=0 active=0 value=0 level=2"},
        {ADC_BLKLEVEL_CAL, 1, "ctrl=1 active=1 value=0 level=0"},
        {ADC_BLKLEVEL_CAL_REDCHANNEL, 9, "ctrl=16 active=0 value=9 level=0"},
        {ADC_BLKLEVEL_CAL_GREENCHANNEL1, 10, "ctrl=17 active=0 value=10 level=0"},
        {ADC_BLKLEVEL_CAL_GREENCHANNEL2, 11, "ctrl=18 active=0 value=11 level=0"},
        {ADC_BLKLEVEL_CAL_BLUECHANNEL, 40, "ctrl=19 active=0 value=40 level=0"},
        {5, 77, "ctrl=5 active=0 value=0 level=0"},  // unknown: sent, value nowhere
    };
    int h = open_cam();
    for (const auto &c : cases) {
        KQADCControl(h, (kq_adc_control_t)c.param, c.value);
        std::vector<std::string> lines = journal_lines();
        ASSERT_EQ(lines.size(), 1u) << c.sent;
        // Only what was sent is compared, not the result. The " ->" closes the last number, so
        // that level=0 cannot match a longer one that begins with the same digit.
        EXPECT_TRUE(has_prefix(lines[0], std::string("cam0 zw_ioctl_ADCControl ") + c.sent + " ->"))
            << lines[0];
    }
}

TEST_F(CamApi, CamInfoIsFilledByTheDriverAndNullIsPassedOn)
{
    // An underscore in the name stands for a space, which would otherwise end the setting; the
    // check below expects "Bench Cam".
    configure("product=0x1234 vendor=0x5a57 name=Bench_Cam");
    int h = open_cam();
    kq_cam_info info;
    // Filled with a pattern first, so that a field the driver left alone would show up as 0xAA
    // bytes and not as a believable zero.
    memset(&info, 0xAA, sizeof(info));
    ASSERT_EQ(KQGetCamInfo(h, &info), 0);
    EXPECT_EQ(info.idproduct, 0x1234);
    EXPECT_EQ(info.idvendor, 0x5a57);
    EXPECT_STREQ((const char *)info.cam_name, "Bench Cam");

    EXPECT_LT(KQGetCamInfo(h, nullptr), 0);
    EXPECT_EQ(err_text(), "Error: zw_ioctl_GetCamInfo.\n");
    std::vector<std::string> lines = journal_lines();
    ASSERT_EQ(lines.size(), 2u);
    // EFAULT in the journal means that the null pointer travelled to the device and was refused
    // there.
    EXPECT_EQ(lines[1], "cam0 zw_ioctl_GetCamInfo -> -1 EFAULT");
}

// --------------------------------------------------------------------------
// capture

TEST_F(CamApi, CaptureCallsIgnoreHandlesNotInTheTable)
{
    int h = open_cam();
    set_error_text();
    for (int bad : {h + 100, 0, -1}) {
        EXPECT_EQ(KQMSetCaptureFormat(bad, 0, 0, 1280, 1024, NG_VFMT_GRAY8), -1);
        EXPECT_EQ(KQMStartCapture(bad, 4), -1);
        EXPECT_EQ(KQMGetNextFrame(bad), nullptr);
        EXPECT_EQ(KQMReleaseBuf(bad), -1);
        EXPECT_EQ(KQMStopCapture(bad), -1);
        EXPECT_EQ(KQMGetFrameFormat(bad, nullptr, nullptr, nullptr), -1);
    }
    // Checked once after all 18 calls (six for each of three handles): had any of them written a
    // text, the planted one would be gone or changed.
    EXPECT_EQ(err_text(), "Invalid card ID,max ID should be 15\n");
    EXPECT_EQ(journal_text(), "");
}

TEST_F(CamApi, MisalignedWindowIsRefusedBeforeTheDevice)
{
    struct {
        // Each row breaks the rule in one place: x = 2 is no multiple of 4, y = 1 is odd, 1282
        // leaves 2 when divided by 4, and 1023 is odd. The offsets are thus held to the same steps
        // as the size.
        int x, y, w, h;
    } bad[] = {{2, 0, 1280, 1024}, {0, 1, 1280, 1024}, {0, 0, 1282, 1024}, {0, 0, 1280, 1023}};
    int h = open_cam();
    for (const auto &b : bad) {
        g_zw_ErrInfo[0] = '\0';
        EXPECT_EQ(KQMSetCaptureFormat(h, b.x, b.y, b.w, b.h, NG_VFMT_GRAY8), -1);
        EXPECT_EQ(err_text(), "Error: width is not Multiple of 4 or height is not Multiple of 2.\n");
    }
    EXPECT_EQ(journal_text(), "");
    EXPECT_EQ(KQMSetCaptureFormat(h, 0, 0, 1280, 1024, NG_VFMT_GRAY8), 0);
}

TEST_F(CamApi, FormatIdOutsideTheTableIsRefusedBeforeTheDevice)
{
    int h = open_cam();
    // NG_VFMT_COUNT is the first id past the table. The text names 18 as the highest, so the valid
    // ids run from 0 to 18.
    for (int id : {NG_VFMT_COUNT, -1, 1000}) {
        g_zw_ErrInfo[0] = '\0';
        EXPECT_EQ(KQMSetCaptureFormat(h, 0, 0, 1280, 1024, id), -1) << id;
        EXPECT_EQ(err_text(), "Error: pallete is not a video format id, max id should be 18\n");
    }
    // a misaligned window is told first
    EXPECT_EQ(KQMSetCaptureFormat(h, 2, 0, 1280, 1024, NG_VFMT_COUNT), -1);
    EXPECT_EQ(err_text(), "Error: width is not Multiple of 4 or height is not Multiple of 2.\n");
    EXPECT_EQ(journal_text(), "");
}

TEST_F(CamApi, WindowGoesToTheCameraBeforeTheFormatProbe)
{
    int h = open_cam();
    ASSERT_EQ(KQMSetCaptureFormat(h, 8, 4, 640, 480, NG_VFMT_GRAY8), 0) << err_text();
    std::vector<std::string> lines = journal_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0],
              "cam0 VIDIOCSWIN x=8 y=4 width=640 height=480 chromakey=0 flags=0 clipcount=0 -> 0");
    // Greater than 0 rather than not -1: index 0 is the window's line, so the probe has to be
    // there and to come later.
    EXPECT_GT(find_line(lines, "cam0 VIDIOCMCAPTURE"), 0);  // the probe, after the window
}

// A window below the camera's smallest used to be taken, and every frame
// then failed: it is refused with the size the camera needs, before anything
// reaches the device.
TEST_F(CamApi, WindowBelowTheSmallestIsRefusedUpFront)
{
    configure("min=64x48");
    int h = open_cam();
    struct Case {
        int width, height;
    } cases[] = {{60, 48}, {64, 46}, {0, 0}, {-4, 48}};
    // All four sizes keep to the steps of 4 and 2, since misalignment is reported first and would
    // hide this text. 60x48 is too narrow only, 64x46 too low only.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(KQMSetCaptureFormat(h, 0, 0, c.width, c.height, NG_VFMT_GRAY8), -1);
        EXPECT_EQ(err_text(), "Error: window " + std::to_string(c.width) + "x" +
                                  std::to_string(c.height) +
                                  " is below the camera's smallest, 64x48.\n");
        EXPECT_EQ(journal_lines(), std::vector<std::string>{});
    }
    // The limit itself is allowed: 64x48 passes.
    EXPECT_EQ(KQMSetCaptureFormat(h, 0, 0, 64, 48, NG_VFMT_GRAY8), 0) << err_text();
}

// A ring the device will not queue is a failed start: the stream stays off
// and the text gives the device's reason.
TEST_F(CamApi, StartWhoseRingTheDeviceRefusesFails)
{
    // The 1 lets one VIDIOCMCAPTURE through, which the format probe uses up, so the first frame
    // queued for the ring is the one refused.
    configure("fault=VIDIOCMCAPTURE:EINVAL:1");  // the format probe still queues its frame
    int h = open_cam();
    ASSERT_EQ(KQMSetCaptureFormat(h, 0, 0, 640, 480, NG_VFMT_GRAY8), 0) << err_text();
    zwsim_journal_clear();
    EXPECT_EQ(KQMStartCapture(h, 4), -1);
    EXPECT_EQ(err_text(), "Error: v4l_startvideo. Invalid argument.\n");
    std::vector<std::string> lines = journal_lines();
    EXPECT_EQ(find_line(lines, "cam0 VIDIOCCAPTURE"), -1) << "stream switched on";
    EXPECT_EQ(KQMGetNextFrame(h), nullptr);
    // No reason follows the text here, unlike after a wait that the device itself failed: no
    // stream is running that could have given one.
    EXPECT_EQ(err_text(), "Error: v4l_nextframe, buf is NULL.\n");
}

// An unplugged camera says so, in the same words, in the wait that found it
// gone and in every call after it, which fails at once.
TEST_F(CamApi, UnplugIsNamedInTheText)
{
    // Of the three frames the camera still gives, the probe takes one and the loop below two, so
    // the fourth wait finds it gone.
    configure("unplug=3");  // the format probe takes the first frame
    int h = streaming_cam();
    for (int i = 0; i < 2; i++) {
        ASSERT_NE(KQMGetNextFrame(h), nullptr) << err_text();
        EXPECT_EQ(KQMReleaseBuf(h), 0);
    }
    EXPECT_EQ(KQMGetNextFrame(h), nullptr);
    EXPECT_EQ(err_text(), "Error: camera 0 was unplugged.\n");
    kq_frame f;
    EXPECT_EQ(KQMGetFrame(h, 1000, &f), -1);
    EXPECT_EQ(err_text(), "Error: camera 0 was unplugged.\n");
    EXPECT_EQ(errno, ENODEV);
    // Stopping still succeeds on a camera that is gone, so a program can clean up in its usual
    // order.
    EXPECT_EQ(KQMStopCapture(h), 0);
    zwsim_journal_clear();
    EXPECT_EQ(KQMSetCaptureFormat(h, 0, 0, 640, 480, NG_VFMT_GRAY8), -1);
    EXPECT_EQ(err_text(), "Error: camera 0 was unplugged.\n");
    EXPECT_EQ(KQMStartCapture(h, 2), -1);
    EXPECT_EQ(err_text(), "Error: camera 0 was unplugged.\n");
    // Covers the format and start calls above. The control comes after this check, so nothing is
    // claimed about whether its request reaches the device.
    EXPECT_EQ(journal_lines(), std::vector<std::string>{}) << "calls reached the device";
    EXPECT_LT(KQSetSnapMode(h, TRIGGER), 0);
    EXPECT_EQ(err_text(), "Error: camera 0 was unplugged.\n");
}

TEST_F(CamApi, RefusedWindowOrFormatIsReported)
{
    configure("fault=VIDIOCSWIN:EIO:0");
    int h = open_cam();
    EXPECT_LT(KQMSetCaptureFormat(h, 0, 0, 1280, 1024, NG_VFMT_GRAY8), 0);
    EXPECT_EQ(err_text(), "Error: zw_ioctl_set_windows. Input/output error.\n");
    std::vector<std::string> lines = journal_lines();
    EXPECT_EQ(find_line(lines, "cam0 VIDIOCMCAPTURE"), -1) << "format set after a refused window";
    KQCloseVideo(h);
    open_.clear();

    // Takes the fault away before the camera is opened anew, so that the failure below is due to
    // the format and not to the window.
    configure("");
    h = open_cam();
    // the driver cannot ask the camera for this format
    EXPECT_EQ(KQMSetCaptureFormat(h, 0, 0, 1280, 1024, NG_VFMT_RGB24), -1);
    EXPECT_EQ(err_text(), "Error: v4l_setformat.\n");
}

TEST_F(CamApi, DriverIsStartedBeforeTheStreamAndStoppedAfterIt)
{
    int h = open_cam();
    ASSERT_EQ(KQMSetCaptureFormat(h, 0, 0, 1280, 1024, NG_VFMT_GRAY8), 0);
    // Drops the lines of the format probe, which queues a frame too and would spoil the count of 2
    // below.
    journal_text();
    ASSERT_EQ(KQMStartCapture(h, 2), 0) << err_text();
    std::vector<std::string> start = journal_lines();
    int on = find_line(start, "cam0 VIDIOCCAPTURE on=1 -> 0");
    // Being the last line of the start, the switch comes after both buffers were queued.
    ASSERT_EQ(on, (int)start.size() - 1);
    EXPECT_EQ(count_lines(start, "cam0 VIDIOCMCAPTURE"), 2);  // the ring of 2, queued first

    ASSERT_EQ(KQMStopCapture(h), 0);
    std::vector<std::string> stop = journal_lines();
    ASSERT_FALSE(stop.empty());
    EXPECT_EQ(stop[0], "cam0 VIDIOCCAPTURE on=0 -> 0");
    // No frame was taken, so both buffers are still queued, and each needs its wait once the
    // stream is off.
    EXPECT_EQ(count_lines(stop, "cam0 VIDIOCSYNC"), 2);  // then the driver drains its ring
}

TEST_F(CamApi, StartRefusesAnEmptyRing)
{
    int h = open_cam();
    ASSERT_EQ(KQMSetCaptureFormat(h, 0, 0, 1280, 1024, NG_VFMT_GRAY8), 0);
    journal_text();
    EXPECT_EQ(KQMStartCapture(h, 0), -1);
    EXPECT_EQ(err_text(), "Error: buffers should be at least 1.\n");
    // The refusal comes before the device is asked for anything.
    EXPECT_EQ(journal_text(), "");
    EXPECT_EQ(KQMGetNextFrame(h), nullptr);  // nothing was started
}

TEST_F(CamApi, RefusedStreamSwitchIsReportedAndStopStillSucceeds)
{
    configure("fault=VIDIOCCAPTURE:EIO:0");
    int h = open_cam();
    ASSERT_EQ(KQMSetCaptureFormat(h, 0, 0, 1280, 1024, NG_VFMT_GRAY8), 0);
    EXPECT_LT(KQMStartCapture(h, 4), 0);
    EXPECT_EQ(err_text(), "Error: zw_ioctl_StartStream.\n");
    // Blanked so that the text read next is the one from the stop and not from the failed start.
    g_zw_ErrInfo[0] = '\0';
    // A refused switch-off shows in the text alone; the result is still 0. The fault has no end,
    // so it meets the start and both stops alike.
    EXPECT_EQ(KQMStopCapture(h), 0);
    EXPECT_EQ(err_text(), "Error: zw_ioctl_StopStream.\n");
    EXPECT_EQ(KQMStopCapture(h), 0);  // a second stop in a row
    std::vector<std::string> lines = journal_lines();
    // Two, one for each stop: the second one asks the device again. The start's line has on=1 and
    // is not counted.
    EXPECT_EQ(count_lines(lines, "cam0 VIDIOCCAPTURE on=0 -> -1 EIO"), 2);
}

TEST_F(CamApi, NoFrameBeforeTheStreamStarts)
{
    int h = open_cam();
    ASSERT_EQ(KQMSetCaptureFormat(h, 0, 0, 1280, 1024, NG_VFMT_GRAY8), 0);
    EXPECT_EQ(KQMGetNextFrame(h), nullptr);
    EXPECT_EQ(err_text(), "Error: v4l_nextframe, buf is NULL.\n");
    g_zw_ErrInfo[0] = '\0';
    EXPECT_EQ(KQMReleaseBuf(h), -1);  // nothing was handed out
    EXPECT_EQ(err_text(), "Error: ng_release_video_buf.\n");
}

TEST_F(CamApi, ReleaseWithoutAFrameTakenFails)
{
    // The stream runs, but no frame has been handed out, so there is nothing to give back.
    int h = streaming_cam();
    EXPECT_EQ(KQMReleaseBuf(h), -1);
    EXPECT_EQ(err_text(), "Error: ng_release_video_buf.\n");
}

TEST_F(CamApi, FramesAreTheCameraImagesInOrder)
{
    int h = streaming_cam();
    std::vector<unsigned char> want(FULL_FRAME);
    unsigned prev = 0;
    for (int i = 0; i < 6; i++) {  // more than the ring holds
        unsigned char *frame = KQMGetNextFrame(h);
        ASSERT_NE(frame, nullptr) << err_text();
        // The journal is read in every round, which empties it, so the number found belongs to the
        // wait just made.
        unsigned seq = last_seq(journal_lines());
        // Rising is enough, as numbers may be skipped. Since prev starts at 0, the 0 that last_seq
        // returns when it finds nothing fails here too.
        EXPECT_GT(seq, prev);
        prev = seq;
        // The picture depends on the sequence number, so the simulator can draw the expected one
        // afresh. The result is the number of bytes drawn, which has to fill the buffer before the
        // comparison means anything.
        ASSERT_EQ(zwsim_render_frame(0, seq, VIDEO_PALETTE_GREY, 1280, 1024, want.data(),
                                     want.size()),
                  (long)FULL_FRAME);
        EXPECT_EQ(memcmp(frame, want.data(), FULL_FRAME), 0) << "frame " << seq;

        // Has to come before the release, as the format can be asked for only while a frame is
        // held.
        expect_frame_format(h, 1280, 1024);
        EXPECT_EQ(KQMReleaseBuf(h), 0);
    }
    EXPECT_EQ(KQMStopCapture(h), 0);
}

// In mapped mode a second release would drop the count of a frame the ring
// already reuses; in read() mode the frame is freed by its first release.
TEST_F(CamApi, SecondReleaseOfAFrameIsRefusedAndCaptureRunsOn)
{
    for (const char *mode : {"mode=mmap", "mode=read"}) {
        SCOPED_TRACE(mode);
        configure(mode);
        int h = streaming_cam();
        ASSERT_NE(KQMGetNextFrame(h), nullptr) << err_text();
        ASSERT_EQ(KQMReleaseBuf(h), 0);
        EXPECT_EQ(KQMReleaseBuf(h), -1);
        EXPECT_EQ(err_text(), "Error: ng_release_video_buf.\n");
        // The refused release must not have brought the frame back: with none held, the format is
        // refused too.
        EXPECT_EQ(KQMGetFrameFormat(h, nullptr, nullptr, nullptr), -1);  // nothing held now
        EXPECT_EQ(err_text(), "Error: KQMGetFrameFormat, no frame held.\n");
        // a count gone wrong would stall the ring within one round
        for (int i = 0; i < 10; i++) {
            ASSERT_NE(KQMGetNextFrame(h), nullptr) << i;
            ASSERT_EQ(KQMReleaseBuf(h), 0) << i;
        }
        EXPECT_EQ(KQMStopCapture(h), 0);
        close_cam(h);
    }
}

TEST_F(CamApi, FrameFormatDescribesTheFrameHeld)
{
    configure("max=640x480");
    int h = open_cam();
    ASSERT_EQ(KQMSetCaptureFormat(h, 0, 0, 640, 480, NG_VFMT_GRAY8), 0) << err_text();
    ASSERT_EQ(KQMStartCapture(h, 4), 0);
    ASSERT_NE(KQMGetNextFrame(h), nullptr);
    // Checked with a size other than the 1280x1024 of the test above, so a fixed answer would be
    // found out.
    expect_frame_format(h, 640, 480);
    EXPECT_EQ(KQMReleaseBuf(h), 0);
    EXPECT_EQ(KQMStopCapture(h), 0);
}

TEST_F(CamApi, FailedWaitGivesNoFrameAndNothingToRelease)
{
    configure("fault=VIDIOCSYNC:EIO:1");  // the format probe still gets its frame
    int h = streaming_cam();
    EXPECT_EQ(KQMGetNextFrame(h), nullptr);
    // the device's reason comes with the text
    EXPECT_EQ(err_text(), "Error: v4l_nextframe, buf is NULL. Input/output error.\n");
    // The failed wait must leave nothing marked as handed out, or this release would give back a
    // frame the caller never had.
    EXPECT_EQ(KQMReleaseBuf(h), -1);
    EXPECT_EQ(err_text(), "Error: ng_release_video_buf.\n");
    // The fault is still in force, so the waits of the stop fail as well, and it has to succeed
    // all the same.
    EXPECT_EQ(KQMStopCapture(h), 0);
}

}  // namespace
