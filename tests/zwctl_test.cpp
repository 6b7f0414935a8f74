// zwctl end to end under the simulated camera: what each verb prints, what
// reached the camera (the journal), the files grab writes, and the refusals
// with their messages and exit statuses.
#include <gtest/gtest.h>

#include <fstream>
#include <png.h>

#include <signal.h>

#include <cstring>
#include <thread>

#include "control_cases.h"
#include "raw2rgb.h"
#include "tool_run.h"
#include "zwcamsim.h"

namespace {

constexpr int GREY = 1, RGB24 = 4;  // simulated camera palettes

bool starts_with(const std::string &s, const std::string &prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

// Uses two folders: dir is the tool's working folder and receives its pictures, logs holds the
// journal. Keeping them apart lets dir.files() list exactly what zwctl wrote.
class Zwctl : public ::testing::Test {
protected:
    // zwctl ARGS under the launcher with the simulator options SIM
    std::vector<std::string> argv(const std::string &sim, const std::vector<std::string> &args)
    {
        std::vector<std::string> v = {tool_bin_dir() + "/zwcamsim", "journal=" + (logs / "j.txt")};
        // The options are split at white space, so a value cannot contain a space; camera names
        // are written with underscores, which the simulator shows as spaces.
        std::istringstream words(sim);
        for (std::string w; words >> w;)
            v.push_back(w);
        v.push_back("--");
        v.push_back(tool_bin_dir() + "/zwctl");
        v.insert(v.end(), args.begin(), args.end());
        return v;
    }
    ToolRun zwctl(const std::string &sim, const std::vector<std::string> &args)
    {
        return run_tool(argv(sim, args), dir.path());
    }
    // Reads the file anew at each call, so a test can poll it while the tool is still running.
    // Tests that start zwctl several times unlink the file between runs where they need the lines
    // of one run alone.
    std::vector<std::string> journal() { return lines_of(slurp(logs / "j.txt")); }
    // journal lines of camera 0 that start with `prefix`
    std::vector<std::string> journal(const std::string &prefix)
    {
        std::vector<std::string> out;
        // The camera is selected by the prefix itself: callers begin it with "cam0 ".
        for (const std::string &l : journal())
            if (starts_with(l, prefix))
                out.push_back(l);
        return out;
    }
    // sequence numbers of the frames delivered after the stream went on
    std::vector<unsigned> delivered()
    {
        // Reads the V4L1 journal only. Frames synced before capture goes on belong to the
        // library's format probe and are not counted, and reading ends when capture goes off. So
        // the first entry is the first frame of the stream, whatever number it has.
        std::vector<unsigned> seqs;
        bool on = false;
        for (const std::string &l : journal()) {
            on = on || starts_with(l, "cam0 VIDIOCCAPTURE on=1");
            size_t at = l.find(" seq=");
            // A sync that failed has no seq= in its line and is passed over. The number starts
            // five characters on, after " seq=".
            if (on && starts_with(l, "cam0 VIDIOCSYNC") && at != std::string::npos)
                seqs.push_back((unsigned)strtoul(l.c_str() + at + 5, nullptr, 10));
            if (starts_with(l, "cam0 VIDIOCCAPTURE on=0"))
                break;
        }
        return seqs;
    }

    ToolScratch dir, logs;
};

std::string rendered(const char *sim, unsigned seq, int palette, int w, int h, int bytes_pp)
{
    // Sets the simulator in the test process to the options the tool ran with, so that the same
    // frame number gives the same picture, stamp included, as the camera gave in the other
    // process.
    EXPECT_EQ(zwsim_configure(sim), 0);
    std::string frame((size_t)w * h * bytes_pp, '\0');
    EXPECT_EQ(zwsim_render_frame(0, seq, palette, w, h, (unsigned char *)frame.data(),
                                 frame.size()),
              (long)frame.size());
    return frame;
}

// ---------------------------------------------------------------- list, info

TEST_F(Zwctl, ListShowsEveryCaptureNodeWithItsInterface)
{
    const std::string head =
        "camera  device        api   sensor     formats              bus                name\n";
    // In the bus column the number is the camera's plus one: camera 0 is on usb-zwcamsim-1, camera
    // 3 on usb-zwcamsim-4. A V4L1 camera tells no bus and gets "-". The last three rows have
    // nothing to list, for different reasons, and must end alike with status 1.
    struct {
        const char *sim;
        int status;
        std::string out, err;
    } cases[] = {
        {"cameras=0,3 max=640x480 name=Bench_Camera", 0,
         head + "0       /dev/video0   V4L1  640x480    gray8                -                  Bench Camera\n"
                "3       /dev/video3   V4L1  640x480    gray8                -                  Bench Camera\n",
         ""},
        {"api=v4l2 cameras=0,3 max=640x480 name=Bench_Camera", 0,
         head + "0       /dev/video0   V4L2  640x480    gray8                usb-zwcamsim-1     Bench Camera\n"
                "3       /dev/video3   V4L2  640x480    gray8                usb-zwcamsim-4     Bench Camera\n",
         ""},
        {"api=v4l2 formats=YUYV,MJPG max=320x240 name=Desk_Camera", 0,
         head + "0       /dev/video0   V4L2  320x240    yuyv,mjpeg           usb-zwcamsim-1     Desk Camera\n",
         ""},
        // nodes without video capture are no cameras
        {"api=v4l2 mode=nocap cameras=0,1", 1, "", ""},
        {"mode=nocap", 1, "", ""},
        {"cameras=none", 1, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sim);
        ToolRun run = zwctl(c.sim, {"list"});
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.status == 0 ? ""
                                         : "zwctl: no camera found at /dev/video0 to /dev/video15; "
                                           "check that it is plugged in and its driver loaded\n");
        EXPECT_TRUE(journal("cam0 zw_ioctl").empty()) << "list sets nothing";
    }
}

TEST_F(Zwctl, InfoShowsWhatTheCameraOffersOnEitherInterface)
{
    // Ends in a space so that a row can append further options to it. cameras=2 is the camera's
    // number, which is why the tool is called with -d 2.
    const std::string sim = "cameras=2 max=2048x1536 min=64x48 name=Line_Scanner_XL_2 "
                            "product=0x1234 vendor=0xabcd layout=RG fps=25 ";
    // The record's name stops after 15 characters: "Line Scanner XL 2" appears whole as the device
    // name, but here without its last two characters. The product and vendor are those set in sim.
    const std::string record = "  camera name:     Line Scanner XL\n"
                               "  product id:      0x1234\n"
                               "  vendor id:       0xabcd\n"
                               "  grab strategy:   every\n"
                               "  reconnect:       off (zwctl grab --reconnect rides out an unplug)\n";
    struct {
        std::string sim, out;
        // Samples, not the whole block. With private=0 the exposure range starts at 100 us instead
        // of 1, as the standard V4L2 control counts in steps of 100 us.
        std::vector<std::string> controls;  // lines of the controls block
    } cases[] = {
        {sim,
         "camera 2 (/dev/video2)\n"
         "  interface:       V4L1\n"
         "  device name:     Line Scanner XL 2\n"
         "  bus:             not told\n"
         "  sensor size:     2048x1536\n"
         "  smallest window: 64x48\n"
         "  window steps:    4x2\n"
         "  formats:         gray8\n"
         "  colour filter:   not told\n"
         "  frame interval:  not told\n" + record,
         {"    trigger              continuous, soft, edge or level; private request",
          "    exposure             1 to 10000000 us; private request",
          "    gain-red             0 to 63; private request"}},
        {sim + "api=v4l2 formats=BAYER,YUYV",
         "camera 2 (/dev/video2)\n"
         "  interface:       V4L2\n"
         "  device name:     Line Scanner XL 2\n"
         "  bus:             usb-zwcamsim-3\n"
         "  sensor size:     2048x1536\n"
         "  smallest window: 64x48\n"
         "  window steps:    4x2\n"
         "  formats:         gray8, yuyv\n"
         "  colour filter:   rggb\n"
         "  frame interval:  1/25 s\n" + record,
         {"    speed                normal or high; private request, reads back",
          "    gain-red             0 to 63; private request, reads back",
          "    soft-trigger         action; private request"}},
        // a camera of another make: its own controls, over their ranges
        {"cameras=2 api=v4l2 private=0 channel_ctrls=0 vendor=0xabcd product=0x1234 "
         "name=Line_Scanner_XL_2",
         "", {"    exposure             100 to 10000000 us; camera control, reads back",
              "    gain                 0 to 63; camera control, reads back",
              "    gain-red             not on this camera",
              "    soft-trigger         action; camera control"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sim);
        ToolRun run = zwctl(c.sim, {"info", "-d", "2"});
        EXPECT_EQ(run.status, 0) << run.err;
        // Splits the output in two: the part before the heading is compared as a whole where a row
        // gives one, the part after it line by line.
        size_t block = run.out.find("  controls:\n");
        ASSERT_NE(block, std::string::npos) << run.out;
        if (!c.out.empty()) {
            EXPECT_EQ(run.out.substr(0, block), c.out);
        }
        std::vector<std::string> lines = lines_of(run.out.substr(block));
        int catalogued = 0;
        // The catalogue has no count function: KQGetControl returns null past the last entry. The
        // block must have that many lines plus its heading, so a new control is covered without a
        // change here.
        while (KQGetControl(catalogued) != nullptr)
            catalogued++;
        EXPECT_EQ(lines.size(), (size_t)catalogued + 1) << "a line for every control";
        for (const std::string &want : c.controls)
            EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end())
                << want << " not in\n" << run.out;
    }
}

// ---------------------------------------------------------------- set, trigger

TEST_F(Zwctl, SetSendsEveryControlAsTypedInOrder)
{
    // The words cover the ways of writing a value: choices by name or by number, and times with or
    // without a unit. 1.5ms must arrive as 1500 and 2s as 2000000, while a bare 40 means
    // microseconds.
    struct {
        const char *word, *sent;
    } cases[] = {
        {"resolution=mode2", "zw_ioctl_SetResolution value=2"},
        {"speed=high", "zw_ioctl_SetSnapSpeed value=1"},
        {"trigger=soft", "zw_ioctl_SetSnapMode value=1"},
        {"trigger=level", "zw_ioctl_SetSnapMode value=3"},
        {"trigger=continuous", "zw_ioctl_SetSnapMode value=0"},
        {"trigger-polarity=low", "zw_ioctl_SetTriggerPolarity value=0"},
        {"strobe-polarity=high", "zw_ioctl_SetStrobePolarity value=1"},
        {"trigger=2", "zw_ioctl_SetSnapMode value=2"},
        {"exposure=10ms", "zw_ioctl_AECControl unit=0 value=10000"},
        {"exposure=250us", "zw_ioctl_AECControl unit=0 value=250"},
        {"exposure=2s", "zw_ioctl_AECControl unit=0 value=2000000"},
        {"exposure=1.5ms", "zw_ioctl_AECControl unit=0 value=1500"},
        {"exposure=40", "zw_ioctl_AECControl unit=0 value=40"},
        {"gain=8", "zw_ioctl_AGCControl ctrl=2 value=8"},
        {"gain-red=63", "zw_ioctl_AGCControl ctrl=16 value=63"},
        {"gain-green1=1", "zw_ioctl_AGCControl ctrl=17 value=1"},
        {"gain-green2=2", "zw_ioctl_AGCControl ctrl=18 value=2"},
        {"gain-blue=0", "zw_ioctl_AGCControl ctrl=19 value=0"},
        {"adc-bits=level2", "zw_ioctl_ADCControl ctrl=0 active=0 value=0 level=2"},
        {"black-level-cal=on", "zw_ioctl_ADCControl ctrl=1 active=1 value=0 level=0"},
        {"black-level-red=40", "zw_ioctl_ADCControl ctrl=16 active=0 value=40 level=0"},
        {"black-level-green1=41", "zw_ioctl_ADCControl ctrl=17 active=0 value=41 level=0"},
        {"black-level-green2=42", "zw_ioctl_ADCControl ctrl=18 active=0 value=42 level=0"},
        {"black-level-blue=255", "zw_ioctl_ADCControl ctrl=19 active=0 value=255 level=0"},
        {"hblank=4095", "zw_ioctl_SetHBlanking value=4095"},
        {"vblank=0", "zw_ioctl_SetVBlanking value=0"},
        {"soft-trigger", "zw_ioctl_SoftTriggerSnap value=1"},
    };
    // All words go into one command, so comparing the two lists checks the order of the requests
    // as well as their contents, and that nothing extra was sent.
    std::vector<std::string> args = {"set", "-d", "0"}, want;
    for (const auto &c : cases) {
        args.push_back(c.word);
        want.push_back(std::string("cam0 ") + c.sent + " -> 0");
    }
    ToolRun run = zwctl("", args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_EQ(journal("cam0 zw_ioctl"), want);
}

TEST_F(Zwctl, TriggerSendsOneSoftwareTriggerEach)
{
    // The empty string stands for a run without --timeout; the option must not change what is
    // sent.
    for (const char *timeout : {"", "5"}) {
        SCOPED_TRACE(std::string("--timeout ") + timeout);
        // The next comparison expects exactly three lines, so those of the round before have to
        // go.
        unlink((logs / "j.txt").c_str());
        std::vector<std::string> args = {"trigger", "-n", "3"};
        if (*timeout) {
            args.push_back("--timeout");
            args.push_back(timeout);
        }
        ToolRun run = zwctl("", args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(journal("cam0 zw_ioctl"),
                  std::vector<std::string>(3, "cam0 zw_ioctl_SoftTriggerSnap value=1 -> 0"));
    }
}

TEST_F(Zwctl, SetWalksTheCatalogueAtItsLimitsDefaultsAndOnePastThem)
{
    std::vector<ControlCase> rows = control_cases();
    ASSERT_FALSE(rows.empty());
    std::vector<std::string> args = {"set"}, want;
    for (const ControlCase &r : rows)
        if (r.accepted) {
            // A button has no value and is given by its bare name, the rest as NAME=VALUE. The
            // accepted words run as one command and must arrive in catalogue order.
            args.push_back(r.what == "press" ? r.control : r.control + "=" + r.text);
            want.push_back("cam0 " + r.sent + " -> 0");
        }
    ToolRun run = zwctl("", args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(journal("cam0 zw_ioctl"), want);

    // Refused values need a run apiece, as the message is for a single word and one bad word ends
    // the command.
    for (const ControlCase &r : rows) {
        if (r.accepted)
            continue;
        SCOPED_TRACE(r.control + " " + r.what);
        unlink((logs / "j.txt").c_str());
        std::string word = r.control + "=" + r.text;
        ToolRun bad = zwctl("", {"set", word});
        EXPECT_EQ(bad.status, 2);
        EXPECT_EQ(bad.err, "zwctl: " + word + ": " + r.refusal + "\n");
        // The whole journal must be empty, not just its control requests: the value is judged
        // before the camera is opened.
        EXPECT_EQ(journal(), std::vector<std::string>{}) << "a refused value reached the camera";
    }
}

TEST_F(Zwctl, GetReadsWhatAV4l2CameraTellsAndNothingElse)
{
    // The first row asks for a control the camera lacks, which is answered "not known" and is no
    // error: the status stays 0.
    struct {
        const char *sim;
        std::vector<std::string> names;
        std::string out;
    } cases[] = {
        // snap=N: the camera starts in that trigger mode; channel_ctrls=0:
        // a camera without the per-channel gains
        {"api=v4l2 snap=2 channel_ctrls=0", {"trigger", "exposure", "gain", "gain-red", "adc-bits"},
         "trigger=edge\nexposure=10000us\ngain=0\ngain-red: not known\nadc-bits=level0\n"},
        {"api=v4l2 private=0 snap=3", {"trigger"}, "trigger=level\n"},
        // a V4L1 camera tells no value, and zwctl invents none
        {"snap=2", {"trigger", "gain"}, "trigger: not known\ngain: not known\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sim);
        std::vector<std::string> args = {"get"};
        args.insert(args.end(), c.names.begin(), c.names.end());
        ToolRun run = zwctl(c.sim, args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.out);
        EXPECT_TRUE(journal("cam0 zw_ioctl").empty()) << "get sets nothing";
    }

    // every control with a value, as NAME=VALUE that zwctl set takes back
    ToolRun all = zwctl("api=v4l2 snap=1", {"get"});
    ASSERT_EQ(all.status, 0) << all.err;
    std::vector<std::string> lines = lines_of(all.out), args = {"set"};
    size_t with_value = 0;
    // Buttons are left out of the count because they have no value to print.
    for (int i = 0; const kq_control *c = KQGetControl(i); i++)
        with_value += c->kind != KQ_CTL_BUTTON;
    EXPECT_EQ(lines.size(), with_value) << all.out;
    // snap=1 started the camera in soft trigger mode, so this shows that the value was read from
    // the camera and is not a default.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "trigger=soft"), lines.end()) << all.out;
    args.insert(args.end(), lines.begin(), lines.end());
    // Everything get printed goes back in as arguments of set, on a camera started without snap=1.
    // This fails if get ever prints a form that set does not read.
    ToolRun back = zwctl("api=v4l2", args);
    EXPECT_EQ(back.status, 0) << back.err;
}

TEST_F(Zwctl, RefusalsSayWhatToDoAndSendNothingOnBadUsage)
{
    // In the gain=64 row a valid exposure comes first and still nothing is sent: the words are all
    // checked before the camera is opened. When the camera itself refuses, the earlier settings
    // stay: with the AGCControl fault the exposure is sent, the gain fails and vblank is never
    // tried.
    struct {
        const char *sim;
        std::vector<std::string> args;
        int status;
        std::string message;  // after "zwctl: "
        std::vector<std::string> sent;  // control requests that reached camera 0
    } cases[] = {
        {"", {"set", "gian=8"}, 2, "unknown control 'gian'; 'zwctl set --help' lists them", {}},
        {"", {"set", "exposure=10ms", "gain=64"}, 2, "gain=64: gain takes 0 to 63, not 64.", {}},
        {"", {"set", "black-level-red=-1"}, 2,
         "black-level-red=-1: black-level-red takes 0 to 255, not -1.", {}},
        {"", {"set", "exposure=11s"}, 2, "exposure=11s: exposure takes 1 to 10000000us, not 11s.", {}},
        {"", {"set", "exposure=0.5us"}, 2,
         "exposure=0.5us: exposure takes whole microseconds, not 0.5us.", {}},
        {"", {"set", "exposure=1.0005ms"}, 2,
         "exposure=1.0005ms: exposure takes whole microseconds, not 1.0005ms.", {}},
        {"", {"set", "exposure=10min"}, 2, "exposure=10min: exposure takes 1 to 10000000us, not 10min.", {}},
        {"", {"set", "trigger=off"}, 2,
         "trigger=off: trigger takes continuous, soft, edge or level, not off.", {}},
        {"", {"set", "gain=8x"}, 2, "gain=8x: gain takes 0 to 63, not 8x.", {}},
        {"", {"get", "gian"}, 2, "unknown control 'gian'; 'zwctl get --help' lists them", {}},
        {"", {"get", "soft-trigger"}, 2, "soft-trigger is an action and has no value", {}},
        {"", {"set", "gain"}, 2, "'gain': give controls as NAME=VALUE, e.g. gain=8 (zwctl set --help)", {}},
        {"", {"set"}, 2, "give at least one control, e.g. zwctl set -d 0 gain=8 (zwctl set --help)", {}},
        {"", {"set", "-d", "16", "gain=1"}, 2, "-d 16: give a camera number from 0 to 15", {}},
        {"", {"set", "-x"}, 2, "unknown option -x; see zwctl set --help", {}},
        {"", {"set", "-d"}, 2, "-d needs a value; see zwctl set --help", {}},
        {"", {"trigger", "-n", "0"}, 2, "-n 0: give a count from 1 to 1000000", {}},
        {"", {"trigger", "--timeout", "soon"}, 2,
         "--timeout soon: give a number of seconds from 0.001 to 86400", {}},
        {"", {"frob"}, 2, "unknown verb 'frob'; the verbs are list, info, set, get, load, trigger and grab", {}},
        {"", {}, 2, "give a verb: list, info, set, get, load, trigger or grab (zwctl --help)", {}},
        {"cameras=0", {"set", "-d", "3", "gain=1"}, 1,
         "camera 3: cannot open /dev/video3: No such file or directory; is it plugged in and its "
         "driver loaded? 'zwctl list' shows the cameras present", {}},
        {"cameras=0", {"info", "-d", "1"}, 1,
         "camera 1: cannot open /dev/video1: No such file or directory; is it plugged in and its "
         "driver loaded? 'zwctl list' shows the cameras present", {}},
        {"fault=zw_ioctl_AGCControl:EIO:0", {"set", "exposure=5ms", "gain=8", "vblank=3"}, 1,
         "camera 0 refused gain=8 (Error: zw_ioctl_AGCControl.); the controls before it are set",
         {"cam0 zw_ioctl_AECControl unit=0 value=5000 -> 0",
          "cam0 zw_ioctl_AGCControl ctrl=2 value=8 -> -1 EIO"}},
        {"fault=zw_ioctl_SoftTriggerSnap:EIO:0", {"trigger"}, 1,
         "camera 0 refused the software trigger (Error: zw_ioctl_SoftTriggerSnap.)",
         {"cam0 zw_ioctl_SoftTriggerSnap value=1 -> -1 EIO"}},
        {"fault=zw_ioctl_GetCamInfo:EIO:0", {"info"}, 1,
         "camera 0 refused its information record (Error: zw_ioctl_GetCamInfo.)",
         {"cam0 zw_ioctl_GetCamInfo -> -1 EIO"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        unlink((logs / "j.txt").c_str());
        ToolRun run = zwctl(c.sim, c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, "zwctl: " + c.message + "\n");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(journal("cam0 zw_ioctl"), c.sent);
        // For bad usage the journal must not even show an open. For the other failures the camera
        // may have been opened, but capture must not have started.
        if (c.status == 2)
            EXPECT_EQ(journal(), std::vector<std::string>{}) << "bad usage reached the device";
        else
            EXPECT_EQ(journal("cam0 VIDIOCCAPTURE").size(), 0u);
    }
}

TEST_F(Zwctl, EveryVerbHasHelp)
{
    for (const char *verb : {"list", "info", "set", "get", "trigger", "grab"}) {
        SCOPED_TRACE(verb);
        ToolRun run = zwctl("", {verb, "--help"});
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(starts_with(run.out, std::string("usage: zwctl ") + verb)) << run.out;
        EXPECT_EQ(run.err, "");
    }
    ToolRun set = zwctl("", {"set", "-h"});
    // The search text begins with a line break and two spaces and ends in a space, so it matches a
    // control's own entry at the start of a line, not a mention of it in running text.
    for (const char *control : {"exposure", "black-level-green2", "strobe-polarity", "vblank"})
        EXPECT_NE(set.out.find(std::string("\n  ") + control + " "), std::string::npos) << control;
    // The journal was not cleared in between, so this covers the help runs of all the verbs above.
    EXPECT_TRUE(journal().empty());
}

// ---------------------------------------------------------------- grab

TEST_F(Zwctl, GrabWritesNumberedGreymapsOfTheDeliveredFrames)
{
    const char *sim = "max=320x240";
    ToolRun run = zwctl(sim, {"grab", "-n", "3"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    // not a terminal: one summary line, and the stream's statistics
    ASSERT_EQ(lines_of(run.err).size(), 2u) << run.err;
    EXPECT_TRUE(starts_with(run.err, "zwctl: 3 frames from camera 0 in ")) << run.err;
    EXPECT_TRUE(starts_with(lines_of(run.err)[1], "zwctl: camera 0: 3 delivered, dropped not "
                                                  "known, 0 skipped, 0 bad, 0 time-outs, 0 "
                                                  "reconnects, "))
        << run.err;
    EXPECT_NE(run.err.find(" fps): frame-0000.pgm to frame-0002.pgm\n"), std::string::npos)
        << run.err;
    EXPECT_EQ(dir.files(),
              (std::vector<std::string>{"frame-0000.pgm", "frame-0001.pgm", "frame-0002.pgm"}));

    EXPECT_EQ(journal("cam0 VIDIOCSWIN"),
              std::vector<std::string>{"cam0 VIDIOCSWIN x=0 y=0 width=320 height=240 chromakey=0 "
                                       "flags=0 clipcount=0 -> 0"})
        << "the whole sensor by default";
    // At least three and not exactly three: the library may take further frames from the camera
    // before capture stops. The files must hold the first three, without a gap.
    std::vector<unsigned> seqs = delivered();
    ASSERT_GE(seqs.size(), 3u);
    for (int i = 0; i < 3; i++) {
        char name[32];
        snprintf(name, sizeof(name), "frame-%04d.pgm", i);
        // The expected picture is rendered for the frame number found in the journal, so it
        // includes the right stamp and the files can be compared byte for byte.
        EXPECT_TRUE(slurp(dir / name) == "P5\n320 240 255\n" + rendered(sim, seqs[i], GREY, 320, 240, 1))
            << name << " should hold frame " << seqs[i];
    }
    std::vector<std::string> tail = journal();
    ASSERT_GE(tail.size(), 2u);
    // The close must be the very last thing the camera sees, and the next check wants capture
    // stopped exactly once before it.
    EXPECT_EQ(tail[tail.size() - 1], "cam0 close -> 0");
    EXPECT_EQ(journal("cam0 VIDIOCCAPTURE on=0"), std::vector<std::string>{"cam0 VIDIOCCAPTURE on=0 -> 0"});
}

TEST_F(Zwctl, GrabWindowAndColourFormatIntoPng)
{
    const char *sim = "max=128x96";
    ToolRun run = zwctl(sim, {"grab", "--format", "bgr24", "--window", "16,8,64x32", "-o",
                              "shot-%d.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(journal("cam0 VIDIOCSWIN"),
              std::vector<std::string>{"cam0 VIDIOCSWIN x=16 y=8 width=64 height=32 chromakey=0 "
                                       "flags=0 clipcount=0 -> 0"});
    std::vector<unsigned> seqs = delivered();
    ASSERT_FALSE(seqs.empty());

    png_image img;
    memset(&img, 0, sizeof(img));
    img.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&img, (dir / "shot-0.png").c_str()));
    img.format = PNG_FORMAT_RGB;
    std::string rgb(PNG_IMAGE_SIZE(img), '\0');
    ASSERT_TRUE(png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr));
    ASSERT_EQ(img.width, 64u);
    ASSERT_EQ(img.height, 32u);

    // the window is the sensor area from (16, 8): a crop of the whole frame,
    // except the sequence stamp in the first four bytes of each frame
    std::string whole = rendered(sim, seqs[0], RGB24, 128, 96, 3);
    // Mismatches are counted and checked once, as a failure for each of the 64 * 32 * 3 = 6144
    // bytes would flood the output.
    int mismatches = 0;
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 64; x++)
            for (int c = 0; c < 3; c++) {
                // The index of channel c in the PNG, which is RGB. The captured frame is BGR, so
                // the same channel lies at 2 - c within its pixel there.
                size_t at = ((size_t)y * 64 + x) * 3 + c;
                // Turns the PNG index into the captured frame's index. Pixel 1 shows why: its blue
                // is at 5 in the PNG but at 5 - 2 + 0 = 3 in the frame and is skipped; its red is
                // at 3 in the PNG but at 5 in the frame and is compared.
                if (at - c + (2 - c) < 4)  // stamped byte of the captured (BGR) frame
                    continue;
                // The window's pixel (0, 0) is (16, 8) in the full frame: (8 * 128 + 16) * 3 =
                // 3120, and its red is two bytes on, at 3122.
                char want = whole[((size_t)(y + 8) * 128 + (x + 16)) * 3 + (2 - c)];
                mismatches += rgb[at] != want;
            }
    EXPECT_EQ(mismatches, 0);
}

// --demosaic: the gray8 frame (the sensor mosaic) through the image library
// into a colour pixmap, with the method and layout given.
TEST_F(Zwctl, GrabDemosaicsTheMosaicIntoColour)
{
    const char *sim = "max=128x96";
    ToolRun run = zwctl(sim, {"grab", "--demosaic", "quality", "--layout", "rg", "-o", "c.ppm"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<unsigned> seqs = delivered();
    ASSERT_FALSE(seqs.empty());
    // Rendered with the frame's own number, so its stamp is the same as in the captured mosaic.
    // The stamped samples then have the same effect on both colour pictures and no byte needs to
    // be left out.
    std::string mosaic = rendered(sim, seqs[0], GREY, 128, 96, 1);
    std::string rgb(128 * 96 * 3, '\0');
    ConvertBayer2Rgb((BYTE *)rgb.data(), (BYTE *)mosaic.data(), 128, 96, BAYER2RGB_QUALITY, nullptr,
                     nullptr, nullptr, 0, BAYER_RG);
    EXPECT_TRUE(slurp(dir / "c.ppm") == "P6\n128 96 255\n" + rgb);
}

// On a camera that names its colour filter (V4L2) --demosaic takes it from
// the camera; --layout still overrides; a camera of grey frames is refused.
TEST_F(Zwctl, GrabDemosaicTakesTheLayoutTheCameraNames)
{
    const char *sim = "max=128x96 api=v4l2 layout=BG";
    // Three pictures from the same simulated camera: with the layout it names, with the same
    // layout given by hand, and with another. The first two must agree; the third must differ, or
    // the comparison would prove nothing.
    ASSERT_EQ(zwctl(sim, {"grab", "--demosaic", "pattern", "-o", "named.ppm"}).status, 0);
    ASSERT_EQ(zwctl(sim, {"grab", "--demosaic", "pattern", "--layout", "bg", "-o", "bg.ppm"}).status, 0);
    ASSERT_EQ(zwctl(sim, {"grab", "--demosaic", "pattern", "--layout", "gb", "-o", "gb.ppm"}).status, 0);
    std::string named = slurp(dir / "named.ppm");
    ASSERT_FALSE(named.empty());
    EXPECT_TRUE(named == slurp(dir / "bg.ppm")) << "the camera's layout was not taken";
    EXPECT_FALSE(named == slurp(dir / "gb.ppm")) << "--layout did not override";
    // With GREY as the only format the camera has no colour mosaic. That is known only once the
    // camera has been asked, hence status 1 and not 2.
    ToolRun grey = zwctl("max=128x96 api=v4l2 formats=GREY", {"grab", "--demosaic", "pattern",
                                                              "-o", "grey.ppm"});
    EXPECT_EQ(grey.status, 1);
    EXPECT_NE(grey.err.find("gives grey frames without a colour mosaic"), std::string::npos)
        << grey.err;
}

TEST_F(Zwctl, GrabRefusalsLeaveNoFile)
{
    // The rows with status 2 are wrong in themselves or in combination, whatever the camera. Those
    // with status 1 need the camera's answer, its silence or the file system: a window of 640x480
    // is well formed but too large for a 320x240 sensor, and 0.2 s is reported by the library as
    // 200 ms.
    struct {
        const char *sim;
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {"", {"grab", "--window", "2,0,64x32"}, 2,
         "--window 2,0,64x32: X and W must be multiples of 4, Y and H multiples of 2"},
        {"", {"grab", "--window", "0,0,64"}, 2, "--window 0,0,64: give X,Y,WxH, e.g. 0,0,640x480"},
        {"", {"grab", "--format", "rgb48"}, 2,
         "--format rgb48: unknown; use one of gray8, bgr24, bgr32, rgb565, rgb555, yuyv, uyvy, "
         "yuv422p, yuv420p"},
        {"", {"grab", "--format", "bgr24"}, 2,
         "-o frame-%04d.pgm: a greymap holds gray8 frames; use .ppm or .png for bgr24"},
        {"", {"grab", "--format", "yuyv", "-o", "f%d.png"}, 2,
         "--format yuyv is written only as raw bytes: name the files .raw"},
        {"", {"grab", "-o", "frame.tif"}, 2, "-o frame.tif: name the files .pgm, .ppm, .png or .raw"},
        {"", {"grab", "-n", "2", "-o", "frame.pgm"}, 2,
         "-o frame.pgm: give a number field such as %04d for more than one frame"},
        {"", {"grab", "-o", "f%s.pgm"}, 2,
         "-o f%s.pgm: use one number field such as %04d (and %% for a percent sign)"},
        {"", {"grab", "-n", "0"}, 2, "-n 0: give a number of frames from 1 to 1000000000"},
        {"", {"grab", "--strategy", "oldest"}, 2, "--strategy oldest: give every or newest"},
        {"", {"grab", "--timeout", "0"}, 2,
         "--timeout 0: give a number of seconds from 0.001 to 86400"},
        {"", {"grab", "--demosaic", "bilinear", "-o", "f.ppm"}, 2,
         "--demosaic bilinear: unknown; use one of pattern, neighbour, quality"},
        {"", {"grab", "--demosaic", "quality"}, 2,
         "-o frame-%04d.pgm: --demosaic writes colour files; name them .ppm or .png"},
        {"", {"grab", "--demosaic", "quality", "--format", "bgr24", "-o", "f.png"}, 2,
         "--demosaic colours gray8 sensor mosaics, not bgr24"},
        {"", {"grab", "--layout", "rg", "-o", "f.png"}, 2,
         "--layout is the mosaic's layout for --demosaic; give --demosaic too"},
        {"cameras=1", {"grab"}, 1,
         "camera 0: cannot open /dev/video0: No such file or directory; is it plugged in and its "
         "driver loaded? 'zwctl list' shows the cameras present"},
        {"max=320x240", {"grab", "--window", "0,0,640x480"}, 1,
         "camera 0 refused the window 0,0,640x480 in gray8 (Error: zw_ioctl_set_windows. Invalid "
         "argument.); "
         "'zwctl info -d 0' gives the sensor size"},
        {"", {"grab", "--window", "0,0,8x8"}, 1,
         "camera 0 refused the window 0,0,8x8 in gray8 (Error: window 8x8 is below the camera's "
         "smallest, 32x32.)"},
        // in trigger mode no frame comes without a trigger
        {"snap=1 max=320x240", {"grab", "-n", "2", "--timeout", "0.2"}, 1,
         "camera 0 delivered no frame within 0.2 s after 0 (Error: no frame within 200 ms.); in "
         "a trigger mode each frame waits for its trigger: zwctl trigger -d 0"},
        {"max=320x240", {"grab", "-n", "2", "-o", "no/such/f%d.pgm"}, 1,
         "cannot write no/such/f0.pgm: No such file or directory"},
        // the format probe gets its frame, the stream's first wait fails
        {"max=320x240 fault=VIDIOCSYNC:EIO:1", {"grab", "--window", "0,0,320x240"}, 1,
         "camera 0 delivered no frame after 0 (Error: v4l_nextframe, buf is NULL. Input/output "
         "error.)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        unlink((logs / "j.txt").c_str());
        ToolRun run = zwctl(c.sim, c.args);
        EXPECT_EQ(run.status, c.status);
        // zwctl's line last, after the statistics of a capture that started:
        // the capture driver prints nothing of its own
        std::vector<std::string> err = lines_of(run.err);
        ASSERT_FALSE(err.empty());
        // Only the last line is the refusal. Once capture has started a statistics line comes
        // before it, and the loop below lets nothing else through.
        EXPECT_EQ(err.back(), "zwctl: " + c.message);
        for (size_t i = 0; i + 1 < err.size(); i++)
            EXPECT_TRUE(starts_with(err[i], "zwctl: camera 0: 0 delivered, ")) << err[i];
        // dir is shared by the rows, so a file left by one of them would fail the later rows too.
        EXPECT_EQ(dir.files(), std::vector<std::string>{}) << "a file was left behind";
        std::vector<std::string> j = journal();
        if (c.status == 2) {
            EXPECT_TRUE(j.empty()) << "bad usage reached the device";
        } else if (!journal("cam0 VIDIOCCAPTURE on=1").empty()) {
            // A capture that was started has to be stopped exactly once, and the camera closed
            // last, also when no frame was ever delivered.
            EXPECT_EQ(journal("cam0 VIDIOCCAPTURE on=0").size(), 1u) << "capture not stopped";
            EXPECT_EQ(j.back(), "cam0 close -> 0") << "camera not closed";
        }
    }
}

TEST_F(Zwctl, GrabStopsCleanlyOnCtrlC)
{
    // in trigger mode the wait for a frame blocks until a software trigger
    ToolProcess proc = start_tool(argv("snap=1 max=320x240", {"grab", "-n", "5"}), dir.path());
    ASSERT_GT(proc.pid, 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits for the journal to show that capture is on, so the signal does not reach zwctl before
    // it has started streaming. The 30 s limit keeps the test from hanging if capture never
    // starts.
    while (journal("cam0 VIDIOCCAPTURE on=1").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // into the wait
    kill(proc.pid, SIGINT);
    ToolRun run = finish_tool(proc);
    // Five frames were asked for and none came, so an interrupted run does not count as a success.
    EXPECT_EQ(run.status, 1);
    std::vector<std::string> err = lines_of(run.err);
    ASSERT_GE(err.size(), 2u) << run.err;
    // The summary comes second to last and the statistics last, the same order as after a run that
    // completes.
    EXPECT_TRUE(starts_with(err[err.size() - 2], "zwctl: interrupted: 0 frames from camera 0"))
        << run.err;
    EXPECT_TRUE(starts_with(err.back(), "zwctl: camera 0: 0 delivered, ")) << run.err;
    EXPECT_TRUE(dir.files().empty());
    std::vector<std::string> j = journal();
    ASSERT_FALSE(j.empty());
    EXPECT_EQ(j.back(), "cam0 close -> 0");
    EXPECT_EQ(journal("cam0 VIDIOCCAPTURE on=0").size(), 1u) << "capture not stopped";
}

TEST_F(Zwctl, GrabOnTheV4l2FaceTakesTheWholeSensor)
{
    const char *sim = "api=v4l2 max=320x240";
    ToolRun run = zwctl(sim, {"grab", "-n", "3"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> fmt = journal("cam0 VIDIOC_S_FMT");
    // Exactly one format is set, for the whole sensor. The camera's gray8 samples are asked for by
    // their mosaic name GBRG, which is the simulator's layout when none is given.
    ASSERT_EQ(fmt.size(), 1u);
    EXPECT_NE(fmt[0].find(" width=320 height=240 pixelformat=GBRG -> "), std::string::npos) << fmt[0];
    std::vector<unsigned> seqs;
    // This face has no VIDIOCSYNC lines for delivered() to read, so the numbers come from the
    // dequeues. There must be exactly three: no frame goes to a format probe here.
    for (const std::string &l : journal("cam0 VIDIOC_DQBUF"))
        seqs.push_back((unsigned)strtoul(l.c_str() + l.find(" seq=") + 5, nullptr, 10));
    ASSERT_EQ(seqs.size(), 3u);
    for (int i = 0; i < 3; i++) {
        char name[32];
        snprintf(name, sizeof(name), "frame-%04d.pgm", i);
        EXPECT_TRUE(slurp(dir / name) == "P5\n320 240 255\n" + rendered(sim, seqs[i], GREY, 320, 240, 1))
            << name << " should hold frame " << seqs[i];
    }
    // V4L2's sequence numbers make lost frames countable, so the statistics say "0 dropped" where
    // the V4L1 runs say "dropped not known".
    EXPECT_TRUE(starts_with(lines_of(run.err).back(), "zwctl: camera 0: 3 delivered, 0 dropped, "))
        << "a V4L2 camera numbers its frames: " << run.err;
}

TEST_F(Zwctl, GrabReconnectRidesOutAnUnplugOnBothFaces)
{
    struct {
        const char *api;
        bool reconnect;
        int status;
        size_t files;
        std::string last;  // the start of the statistics line, or the refusal
    } cases[] = {
        {"v4l1", true, 0, 100, "zwctl: camera 0: 100 delivered, dropped not known, 0 skipped, 0 bad, "
                               "0 time-outs, 1 reconnect, "},
        {"v4l2", true, 0, 100, "zwctl: camera 0: 100 delivered, 0 dropped, 0 skipped, 0 bad, "
                               "0 time-outs, 1 reconnect, "},
        // without it the unplug ends the run, with the frames before it
        // (the library's format probe took one)
        {"v4l1", false, 1, 29, "zwctl: camera 0 delivered no frame after 29 (Error: camera 0 was "
                               "unplugged.)"},
        {"v4l2", false, 1, 30, "zwctl: camera 0 delivered no frame after 30 (Error: camera 0 was "
                               "unplugged.)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.api) + (c.reconnect ? " --reconnect" : ""));
        unlink((logs / "j.txt").c_str());
        // The number of files is compared, so the pictures of the row before are removed; the
        // journal is cleared for the same reason, as it must show a single unplug.
        for (const std::string &f : dir.files())
            unlink((dir / f).c_str());
        std::vector<std::string> args = {"grab", "-n", "100", "-o", "f%03d.pgm"};
        if (c.reconnect)
            args.push_back("--reconnect");
        ToolRun run = zwctl(std::string("api=") + c.api + " max=64x48 unplug=30:1 replug=50", args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(dir.files().size(), c.files);
        std::vector<std::string> err = lines_of(run.err);
        ASSERT_FALSE(err.empty());
        EXPECT_TRUE(starts_with(err.back(), c.last)) << run.err;
        EXPECT_EQ(journal("cam0 unplug").size(), 1u);
    }
}

// the count of `what` ("skipped", ...) in the last statistics line
long stats_count(const std::string &err, const std::string &what)
{
    // Takes the number in front of a word: in "0 dropped, 12 skipped" it finds the space before
    // "skipped", goes back to the space before that and reads 12. Returns -1 when there is no line
    // or no such word, which differs from a true count of 0.
    std::vector<std::string> lines = lines_of(err);
    if (lines.empty())
        return -1;
    size_t at = lines.back().find(" " + what);
    if (at == std::string::npos)
        return -1;
    size_t start = lines.back().rfind(' ', at - 1);
    return strtol(lines.back().c_str() + start + 1, nullptr, 10);
}

TEST_F(Zwctl, GrabStrategyNewestSkipsWhatASlowWriterMissed)
{
    // a sensor running at its own pace of 1000 frames a second fills the ring
    // while each PNG file is written
    const char *sim = "clock=sensor fps=1000 max=640x480";
    // Both strategies run on the same camera settings. Newest must report skipped frames and every
    // none, so the count depends on the strategy and not merely on a slow writer.
    ToolRun newest = zwctl(sim, {"grab", "-n", "5", "--newest", "-o", "n%d.png"});
    ASSERT_EQ(newest.status, 0) << newest.err;
    EXPECT_GT(stats_count(newest.err, "skipped"), 0) << newest.err;
    ToolRun every = zwctl(sim, {"grab", "-n", "5", "--strategy", "every", "-o", "e%d.png"});
    ASSERT_EQ(every.status, 0) << every.err;
    EXPECT_EQ(stats_count(every.err, "skipped"), 0) << every.err;
}

TEST_F(Zwctl, GrabStatsEverySecondWhileItRuns)
{
    // Fourteen frames at 10 a second span 13 intervals of 100 ms, about 1.3 s: long enough for one
    // line from the one-second timer, yet short for a test.
    ToolRun run = zwctl("fps=10 max=64x48", {"grab", "-n", "14", "--stats", "-o", "f%d.pgm"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> err = lines_of(run.err);
    ASSERT_GE(err.size(), 3u) << "a line a second, the summary and the statistics: " << run.err;
    // Covers all lines but the last two, which are the summary and the final statistics.
    for (size_t i = 0; i + 2 < err.size(); i++)
        EXPECT_TRUE(starts_with(err[i], "zwctl: camera 0: ")) << err[i];
    EXPECT_TRUE(starts_with(err[err.size() - 2], "zwctl: 14 frames from camera 0")) << run.err;
}

}  // namespace

namespace {

// set --save writes the settings in force; load applies them to a camera in
// another run, and refuses a bad file whole.
TEST_F(Zwctl, SavedSettingsLoadInAnotherRun)
{
    std::string file = dir / "cam.txt";
    // The settings are both applied and saved in this run. The path is the full one, so the next
    // run can name the same file.
    ToolRun saved = zwctl("", {"set", "gain=9", "trigger=soft", "--save", file});
    ASSERT_EQ(saved.status, 0) << saved.err;
    std::string text = slurp(dir / "cam.txt");
    // With a line break on both sides the setting must be a whole line, which "gain=90" or
    // "black-level-gain=9" would not satisfy.
    EXPECT_NE(text.find("\ngain=9\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\ntrigger=soft\n"), std::string::npos) << text;

    // Without this the requests of the set command would still be in the journal and load would
    // pass without sending anything.
    unlink((logs / "j.txt").c_str());
    ToolRun loaded = zwctl("", {"load", file});
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    std::vector<std::string> j = journal();
    // Captures j by reference, so the second use below sees the journal read after the refused
    // load.
    auto has = [&j](const std::string &prefix) {
        for (const std::string &l : j)
            if (l.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    };
    EXPECT_TRUE(has("cam0 zw_ioctl_AGCControl ctrl=2 value=9"));
    EXPECT_TRUE(has("cam0 zw_ioctl_SetSnapMode value=1"));

    // The unnamed stream is destroyed at the end of this statement, which closes the file, so its
    // contents are complete before zwctl reads it.
    std::ofstream(dir / "bad.txt") << "gain=9\ngain=99\n";
    unlink((logs / "j.txt").c_str());
    ToolRun bad = zwctl("", {"load", dir / "bad.txt"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("bad.txt:2: gain takes 0 to 63, not 99."), std::string::npos) << bad.err;
    j = journal();
    EXPECT_FALSE(has("cam0 zw_ioctl_AGCControl")) << "a line of a refused file was applied";
}

// -o -: the raw frames one after another on standard output, for pipes.
TEST_F(Zwctl, GrabToStandardOutputWritesTheRawFramesInOrder)
{
    ToolRun run = zwctl("max=64x32", {"grab", "-n", "3", "-o", "-"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Exactly three frames of 64 x 32 = 2048 bytes, 6144 in all: a header or a message on standard
    // output would break the size.
    ASSERT_EQ(run.out.size(), 3u * 64 * 32);
    unsigned first = 0;
    for (int i = 0; i < 3; i++) {
        unsigned stamp;
        // The stamp is the frame's first four bytes. memcpy is used because the position in the
        // string need not be aligned for an unsigned.
        memcpy(&stamp, run.out.data() + (size_t)i * 64 * 32, sizeof stamp);
        if (i == 0)
            first = stamp;
        // Counted from the first frame's own number, not from 1, since the format probe may have
        // used up earlier ones. Consecutive numbers show that no frame was lost, repeated or
        // written out of order.
        EXPECT_EQ(stamp, first + (unsigned)i) << "frame " << i;
    }
    // The summary goes to standard error, which keeps it out of the stream of pixels.
    EXPECT_NE(run.err.find("3 frames from camera 0"), std::string::npos) << run.err;
    EXPECT_EQ(dir.files(), std::vector<std::string>{}) << "a file was written";
}

}  // namespace
