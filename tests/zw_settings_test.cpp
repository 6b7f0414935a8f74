// Control values and settings files: where a value comes from (the camera,
// this process, the default), a file written with the settings in force,
// and a file checked whole before any line reaches the camera.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zw_test_support.h"

namespace {

// Each test gets a fresh simulated camera from the base fixture and a private directory for its
// settings files. Tests set controls through the library, then check the answers it gives, the
// text of a saved file or the journal of calls that reached the device. The journal is emptied
// just before a load, so what it holds afterwards came from that load alone.
class Settings : public SimCamTest {
protected:
    std::string dir;
    void SetUp() override
    {
        SimCamTest::SetUp();
        // A writable array, since mkdtemp puts the real name in place of the X's.
        char tmpl[] = "/tmp/zw-settings-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        // Cameras are closed first, then the directory goes.
        SimCamTest::TearDown();
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    // A file that cannot be opened reads as an empty string, so a missing file shows up as a
    // failed search in the caller.
    std::string read(const std::string &path)
    {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // load follows. Opening truncates, so nothing of an earlier case remains.
    void write(const std::string &path, const std::string &text) { std::ofstream(path) << text; }
};

TEST_F(Settings, ValuesComeFromTheCameraThisProcessOrTheDefault)
{
    struct Case {
        const char *options;
        int from_gain;  // after the gain was set
        int from_vblank;  // never set
    } cases[] = {
        {"", KQ_VALUE_SET, KQ_VALUE_DEFAULT},
        {"api=v4l2", KQ_VALUE_CAMERA, KQ_VALUE_CAMERA},
        {"api=v4l2 private=0", KQ_VALUE_CAMERA, KQ_VALUE_CAMERA},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        configure(c.options);
        int h = open_cam();
        int v = -1;
        // Before any set, the first row expects the default and turns to KQ_VALUE_SET only after
        // the set below; the v4l2 rows expect the camera to answer both times.
        EXPECT_EQ(KQGetControlValue(h, "gain", &v), c.from_gain == KQ_VALUE_SET ? KQ_VALUE_DEFAULT
                                                                               : KQ_VALUE_CAMERA);
        EXPECT_EQ(v, 0);
        ASSERT_EQ(KQSetControl(h, "gain", 9), 0) << err_text();
        ASSERT_EQ(KQSetControl(h, "exposure", 2500), 0) << err_text();
        EXPECT_EQ(KQGetControlValue(h, "gain", &v), c.from_gain);
        EXPECT_EQ(v, 9);
        EXPECT_EQ(KQGetControlValue(h, "exposure", &v), c.from_gain);
        EXPECT_EQ(v, 2500);
        EXPECT_EQ(KQGetControlValue(h, "vblank", &v), c.from_vblank);
        EXPECT_EQ(v, 0);
        close_cam(h);
    }
    // The last row's options are still in force here; TearDown closes this camera.
    int h = open_cam();
    int v;
    EXPECT_EQ(KQGetControlValue(h, "soft-trigger", &v), -1);
    EXPECT_EQ(err_text(), "Error: soft-trigger is an action, it has no value.\n");
    EXPECT_EQ(KQGetControlValue(h, "zoom", &v), -1);
    EXPECT_EQ(err_text(), "Error: no control named zoom.\n");
}

// A file saved from one camera, loaded into another, makes the same settings
// again: the controls in the file's order, then the window and format.
TEST_F(Settings, SavedSettingsLoadIntoAnotherCamera)
{
    configure("cameras=0,1 max=640x480");
    int a = open_cam(0);
    ASSERT_EQ(KQSetControl(a, "trigger", 1), 0) << err_text();
    ASSERT_EQ(KQSetControl(a, "gain-red", 12), 0) << err_text();
    ASSERT_EQ(KQMSetCaptureFormat(a, 16, 8, 320, 240, NG_VFMT_GRAY8), 0) << err_text();
    std::string path = dir + "/cam.txt";
    ASSERT_EQ(KQSaveSettings(a, path.c_str()), 0) << err_text();
    std::string text = read(path);
    // The leading newline ties the match to the start of a line. The trigger was set as 1 and is
    // saved by name, as soft.
    EXPECT_NE(text.find("\ntrigger=soft\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\ngain-red=12\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\ngain=0  # default: neither read nor set\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nexposure=10000us  # default"), std::string::npos) << text;
    // One search across both lines also proves that format directly follows window.
    EXPECT_NE(text.find("\nwindow=16,8,320x240\nformat=gray8\n"), std::string::npos) << text;

    int b = open_cam(1);
    zwsim_journal_clear();
    ASSERT_EQ(KQLoadSettings(b, path.c_str()), 0) << err_text();
    // Only cam1 lines lose their prefix, so a cam0 line cannot match the searches below.
    std::vector<std::string> lines = journal_lines("cam1");
    int trigger = find_line(lines, "zw_ioctl_SetSnapMode value=1");
    int red = find_line(lines, "zw_ioctl_AGCControl ctrl=16 value=12");
    int window = find_line(lines, "VIDIOCSWIN x=16 y=8 width=320 height=240");
    // find_line gives -1 for a missing line, so this check and the two after it prove presence as
    // well as order.
    EXPECT_GE(trigger, 0);
    EXPECT_GT(red, trigger);
    EXPECT_GT(window, red);
    int v;
    EXPECT_EQ(KQGetControlValue(b, "gain-red", &v), KQ_VALUE_SET);
    EXPECT_EQ(v, 12);
}

// One bad line refuses the whole file, naming it and the line; nothing
// reaches the camera.
TEST_F(Settings, ABadLineAppliesNothing)
{
    struct Case {
        const char *text;
        const char *error;  // after "Error: <file>:"
    } cases[] = {
        {"gain=5\n# a comment\ngain=99\n", "3: gain takes 0 to 63, not 99.\n"},
        {"trigger=soft\nzoom=2\n", "2: no control named zoom.\n"},
        {"exposure=10ms\nwindow=1,2,3\n", "2: window takes X,Y,WxH, not 1,2,3.\n"},
        {"format=png\n", "1: no format named png.\n"},
        {"gain 5\n", "1: \"gain 5\" is not name=value.\n"},
    };
    int h = open_cam();
    std::string path = dir + "/s.txt";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        write(path, c.text);
        zwsim_journal_clear();
        EXPECT_EQ(KQLoadSettings(h, path.c_str()), -1);
        // For the first case this makes the path, then ":3: gain takes 0 to 63, not 99."
        EXPECT_EQ(err_text(), "Error: " + path + ":" + c.error);
        EXPECT_EQ(journal_lines(), std::vector<std::string>{});
    }
    // Nothing writes none.txt into this test's own directory, so the open must fail.
    EXPECT_EQ(KQLoadSettings(h, (dir + "/none.txt").c_str()), -1);
    EXPECT_TRUE(has_prefix(err_text(), "Error: cannot read ")) << err_text();
}

}  // namespace
