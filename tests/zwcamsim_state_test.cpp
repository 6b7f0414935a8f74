// state=DIR: a camera keeps its settings between programs. In this process
// (a new configuration forgets everything the model held, as a new program
// starts without it): settings made through one face come back in the next
// session through either face, a file the camera cannot take leaves the
// defaults, a replug writes the defaults back. Through the launcher: one
// program sets, a second one grabs with what the first set.
#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

#include "kqux_def.h"
#include "tool_run.h"
#include "v4l2.h"
#include "zwcamsim_support.h"

namespace {

const char *kSim = "max=64x48 min=8x8";

/* one private request, its record as up to four ints */
struct Private {
    unsigned long code;
    int32_t rec[4];
};

/* a value other than the default for every control the private requests set */
const Private kPrivate[] = {
    {zw_ioctl_SetResolution, {2}},        {zw_ioctl_SetSnapSpeed, {1}},
    {zw_ioctl_SetTriggerPolarity, {1}},   {zw_ioctl_SetStrobePolarity, {1}},
    {zw_ioctl_SetHBlanking, {100}},       {zw_ioctl_SetVBlanking, {200}},
    {zw_ioctl_AGCControl, {AGC_GAIN, 20}}, {zw_ioctl_AGCControl, {AGC_GAIN_RED_CHANNEL, 5}},
    {zw_ioctl_ADCControl, {16, 0, 9, 0}}, {zw_ioctl_ADCControl, {ADC_BITS, 0, 0, 1}},
    {zw_ioctl_ADCControl, {ADC_BLKLEVEL_CAL, 1, 0, 0}}, {zw_ioctl_AECControl, {1, 20}},
    {zw_ioctl_SetSnapMode, {1}},
};

/* the same settings as the V4L2 face reads them */
struct Ctrl {
    uint32_t id;
    int32_t value;
};
const Ctrl kCtrls[] = {
    {ZW_CID_RESOLUTION_MODE, 2}, {ZW_CID_READOUT_SPEED, 1}, {ZW_CID_TRIGGER_POL, 1},
    {ZW_CID_STROBE_POL, 1},      {V4L2_CID_HBLANK, 100},    {V4L2_CID_VBLANK, 200},
    {V4L2_CID_GAIN, 20},         {ZW_CID_RED_GAIN, 5},      {ZW_CID_RED_BLACK, 9},
    {ZW_CID_ADC_BITS, 1},        {ZW_CID_BLACK_CAL, 1},     {V4L2_CID_EXPOSURE_ABSOLUTE, 200},
    {ZW_CID_TRIGGER_MODE, 1},
};

int get_ctrl(int fd, uint32_t id)
{
    v4l2_control c{};
    c.id = id;
    return ioctl(fd, VIDIOC_G_CTRL, &c) == 0 ? c.value : -1000;
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class State : public ::testing::Test {
protected:
    /* configure with state= our folder: what a new program under the
     * launcher starts with */
    void start(const std::string &more = "")
    {
        configure((std::string(kSim) + " state=" + dir.path() + " " + more).c_str());
    }
    std::string file() { return slurp(dir / "cam0.state"); }
    ToolScratch dir;
};

TEST_F(State, SettingsMadeThroughEitherFaceComeBackInTheNextSession)
{
    start();
    int fd = open("/dev/video0", O_RDWR);
    ASSERT_GE(fd, 0);
    video_window w{};
    w.x = 8;
    w.y = 4;
    w.width = 32;
    w.height = 24;
    ASSERT_EQ(ioctl(fd, VIDIOCSWIN, &w), 0);
    video_picture p = {1, 2, 3, 4, 5, 24, VIDEO_PALETTE_RGB24};
    ASSERT_EQ(ioctl(fd, VIDIOCSPICT, &p), 0);
    for (const Private &s : kPrivate)
        ASSERT_EQ(ioctl(fd, s.code, (void *)s.rec), 0) << std::hex << s.code;
    close(fd);
    std::string saved = file();
    for (const char *line : {"origin=set\n", "window=8,4,32,24\n", "picture=1,2,3,4,5\n",
                             "palette=4\n", "gain=20\n", "channel_gain=5,0,0,0\n",
                             "black_level=9,0,0,0\n", "exposure_us=20000\n", "trigger_mode=1\n"})
        EXPECT_TRUE(has(saved, line)) << line << " in\n" << saved;
    EXPECT_EQ(dir.files(), std::vector<std::string>{"cam0.state"}) << "no temporary file left";

    // a new program on the V4L1 face: the window, picture and the image the
    // controls make
    std::vector<unsigned char> want(32 * 24 * 3), fresh(want.size());
    start();
    fd = open("/dev/video0", O_RDWR);
    ASSERT_GE(fd, 0);
    video_window gw{};
    ASSERT_EQ(ioctl(fd, VIDIOCGWIN, &gw), 0);
    EXPECT_EQ(gw.x, 8u);
    EXPECT_EQ(gw.width, 32u);
    video_picture gp{};
    ASSERT_EQ(ioctl(fd, VIDIOCGPICT, &gp), 0);
    EXPECT_EQ(gp.hue, 2);
    EXPECT_EQ(gp.palette, VIDEO_PALETTE_RGB24);
    ASSERT_EQ(zwsim_render_frame(0, 1, VIDEO_PALETTE_RGB24, 32, 24, want.data(), want.size()),
              (long)want.size());
    close(fd);
    std::string j = take_journal();
    EXPECT_TRUE(has(j, "cam0 open flags=O_RDWR -> 0\ncam0 state-load origin=set window=8,4,32,24 "))
        << j;
    EXPECT_TRUE(has(j, " gain=20 ")) << j;
    EXPECT_FALSE(has(j, "state-save")) << "reading the file back is no change\n" << j;
    configure(kSim);
    ASSERT_EQ(zwsim_render_frame(0, 1, VIDEO_PALETTE_RGB24, 32, 24, fresh.data(), fresh.size()),
              (long)fresh.size());
    EXPECT_NE(want, fresh) << "the saved controls reach the image";

    // the V4L2 face reads the same camera's controls, and what it sets comes
    // back as well
    start("api=v4l2");
    fd = open("/dev/video0", O_RDWR);
    ASSERT_GE(fd, 0);
    for (const Ctrl &c : kCtrls)
        EXPECT_EQ(get_ctrl(fd, c.id), c.value) << std::hex << c.id;
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.width = 40;
    f.fmt.pix.height = 30;
    f.fmt.pix.pixelformat = V4L2_PIX_FMT_GREY;
    ASSERT_EQ(ioctl(fd, VIDIOC_S_FMT, &f), 0);
    v4l2_selection crop{};
    crop.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    crop.target = V4L2_SEL_TGT_CROP;
    crop.r = {8, 4, 40, 30};
    ASSERT_EQ(ioctl(fd, VIDIOC_S_SELECTION, &crop), 0);
    v4l2_control gain = {V4L2_CID_GAIN, 7};
    ASSERT_EQ(ioctl(fd, VIDIOC_S_CTRL, &gain), 0);
    close(fd);
    start("api=v4l2");
    fd = open("/dev/video0", O_RDWR);
    ASSERT_GE(fd, 0);
    v4l2_format g{};
    g.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ASSERT_EQ(ioctl(fd, VIDIOC_G_FMT, &g), 0);
    EXPECT_EQ(g.fmt.pix.width, 40u);
    EXPECT_EQ(g.fmt.pix.height, 30u);
    EXPECT_EQ(g.fmt.pix.pixelformat, (uint32_t)V4L2_PIX_FMT_GREY);
    EXPECT_EQ(get_ctrl(fd, V4L2_CID_GAIN), 7);
    v4l2_selection sel{};
    sel.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    sel.target = V4L2_SEL_TGT_CROP;
    ASSERT_EQ(ioctl(fd, VIDIOC_G_SELECTION, &sel), 0);
    EXPECT_EQ(sel.r.left, 8);
    EXPECT_EQ(sel.r.top, 4);
    close(fd);
}

TEST_F(State, SessionsOfOneProgramKeepTheSettingsToo)
{
    start();
    int fd = open("/dev/video0", O_RDWR);
    ASSERT_GE(fd, 0);
    int32_t agc[2] = {AGC_GAIN, 11};
    ASSERT_EQ(ioctl(fd, zw_ioctl_AGCControl, agc), 0);
    close(fd);
    fd = open("/dev/video0", O_RDWR);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_TRUE(has(take_journal(), "cam0 state-load origin=set gain=11 -> 0"));
}

/* files the camera does not take: the session starts from the defaults */
struct Bad {
    const char *what;
    const char *text;
    const char *journal;
};

const Bad kBad[] = {
    {"unknown key", "version=1\ncamera=0\norigin=set\ngain=9\ncolour=red\n", "line=5 -> -1 EINVAL"},
    {"value out of range", "version=1\ncamera=0\norigin=set\ngain=64\n", "line=4 -> -1 EINVAL"},
    {"negative value", "version=1\ncamera=0\norigin=set\ngain=-1\n", "line=4 -> -1 EINVAL"},
    {"too few fields", "version=1\ncamera=0\norigin=set\ngain=9\nwindow=0,0,64\n", "line=5 -> -1 EINVAL"},
    {"another camera's", "version=1\ncamera=1\norigin=set\ngain=9\n", "line=2 -> -1 EINVAL"},
    {"newer version", "version=2\ncamera=0\norigin=set\ngain=9\n", "line=1 -> -1 EINVAL"},
    {"no origin", "version=1\ncamera=0\ngain=9\n", "line=0 -> -1 EINVAL"},
    {"window beyond the sensor", "version=1\ncamera=0\norigin=set\ngain=9\nwindow=0,0,128,48\n",
     "refused=window -> -1 EINVAL"},
    {"format not offered", "version=1\ncamera=0\norigin=set\ngain=9\nformat=YUYV\n",
     "refused=format -> -1 EINVAL"},
    {"size below the minimum", "version=1\ncamera=0\norigin=set\ngain=9\nsize=4,4\n",
     "refused=size -> -1 EINVAL"},
};

TEST_F(State, FileTheCameraCannotTakeLeavesEverySettingAtItsDefault)
{
    for (const Bad &b : kBad) {
        spit(dir / "cam0.state", b.text);
        start("api=v4l2");
        int fd = open("/dev/video0", O_RDWR);
        ASSERT_GE(fd, 0) << b.what;
        EXPECT_EQ(get_ctrl(fd, V4L2_CID_GAIN), 0) << b.what;
        close(fd);
        std::string j = take_journal();
        EXPECT_TRUE(has(j, std::string("cam0 state-load ") + b.journal)) << b.what << "\n" << j;
    }
}

TEST_F(State, ReplugPutsTheDefaultsBackAndSaysSo)
{
    spit(dir / "cam0.state", "version=1\ncamera=0\norigin=set\ngain=9\n");
    start("unplug=0:1 replug=0");  // away from the start, back at the first call
    int fd = open("/dev/video0", O_RDWR);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string j = take_journal();
    EXPECT_TRUE(has(j, "cam0 replug -> 0\ncam0 state-save origin=replug -> 0\n"
                       "cam0 open flags=O_RDWR -> 0\ncam0 state-load origin=replug -> 0\n"))
        << j;
    std::string text = file();
    EXPECT_TRUE(has(text, "origin=replug\n")) << text;
    EXPECT_TRUE(has(text, "gain=0\n")) << text;
}

TEST_F(State, SaveThatFailsIsJournalledAndTheRequestStillTakesEffect)
{
    std::string blocked = dir / "file";
    spit(blocked, "not a folder");
    configure((std::string(kSim) + " api=v4l2 state=" + blocked).c_str());
    int fd = open("/dev/video0", O_RDWR);
    ASSERT_GE(fd, 0);
    v4l2_control gain = {V4L2_CID_GAIN, 7};
    EXPECT_EQ(ioctl(fd, VIDIOC_S_CTRL, &gain), 0);
    EXPECT_EQ(get_ctrl(fd, V4L2_CID_GAIN), 7);
    close(fd);
    std::string j = take_journal();
    EXPECT_TRUE(has(j, "cam0 state-save origin=set gain=7 -> -1 ENOTDIR\n")) << j;
    EXPECT_TRUE(has(j, "cam0 state-load -> -1 ENOTDIR\n")) << j;
}

/* Two programs under the launcher, one after the other: zwctl sets, then
 * runs again in a process of its own. Its grab reads the V4L1 face; on the
 * V4L2 face the second run sets another control over the saved ones. */
struct Second {
    const char *face;
    std::vector<std::string> args;
    const char *saved;  /* the second run's save, "" for none */
};

class StateLauncher : public ::testing::TestWithParam<Second> {
protected:
    ToolRun run(const std::vector<std::string> &args)
    {
        std::vector<std::string> v = {tool_bin_dir() + "/zwcamsim", "max=64x48", "min=8x8",
                                      GetParam().face, "state=" + (dir / "state"),
                                      "journal=" + (dir / "j.txt"), "--",
                                      tool_bin_dir() + "/zwctl"};
        v.insert(v.end(), args.begin(), args.end());
        return run_tool(v, dir.path());
    }
    ToolScratch dir;
};

TEST_P(StateLauncher, SecondProgramStartsFromWhatTheFirstSet)
{
    ToolRun set = run({"set", "-d", "0", "gain=8", "exposure=20ms"});
    ASSERT_EQ(set.status, 0) << set.err;
    std::string first = slurp(dir / "j.txt");
    EXPECT_TRUE(has(first, "cam0 state-save origin=set exposure_us=20000 gain=8 -> 0")) << first;
    ToolRun again = run(GetParam().args);
    ASSERT_EQ(again.status, 0) << again.err;
    std::string second = slurp(dir / "j.txt").substr(first.size());
    EXPECT_TRUE(has(second, "cam0 state-load origin=set exposure_us=20000 gain=8 -> 0\n"))
        << second;
    if (*GetParam().saved) {
        EXPECT_TRUE(has(second, GetParam().saved)) << second;
        return;
    }

    // the frame grabbed is the one a camera with those settings gives
    std::string pgm = slurp(dir / "f-0000.pgm");
    ASSERT_GT(pgm.size(), 64u * 48u);
    std::string pixels = pgm.substr(pgm.size() - 64 * 48);
    configure((std::string(kSim) + " state=" + (dir / "state")).c_str());
    int fd = open("/dev/video0", O_RDWR);
    ASSERT_GE(fd, 0);
    std::string want(64 * 48, '\0'), fresh(want.size(), '\0');
    zwsim_render_frame(0, 1, VIDEO_PALETTE_GREY, 64, 48, (unsigned char *)want.data(), want.size());
    close(fd);
    configure(kSim);
    zwsim_render_frame(0, 1, VIDEO_PALETTE_GREY, 64, 48, (unsigned char *)fresh.data(),
                       fresh.size());
    EXPECT_NE(want.substr(4), fresh.substr(4));
    EXPECT_EQ(pixels.substr(4), want.substr(4)) << "past the sequence stamp";
}

const Second kSeconds[] = {
    {"api=v4l1", {"grab", "-d", "0", "-n", "1", "-o", "f-%04d.pgm"}, ""},
    {"api=v4l2", {"set", "-d", "0", "gain=9"}, "cam0 state-save origin=set exposure_us=20000 gain=9 -> 0"},
};

INSTANTIATE_TEST_SUITE_P(Faces, StateLauncher, ::testing::ValuesIn(kSeconds),
                         [](const ::testing::TestParamInfo<Second> &i) {
                             return std::string(i.param.face + 4);
                         });

}  // namespace
