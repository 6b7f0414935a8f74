// V4L1 driver: the frame-buffer check, the overlay window and switch, and the
// tuner, driven through v4l_driver against the simulated camera.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grab-ng.h"
#include "zw_test_support.h"
#include "zwcamsim.h"

namespace {

// One open device of a freshly configured camera; the journal starts empty.
struct Dev {
    // Stays null when open fails; the destructor then skips close.
    void *h = nullptr;

    // EXPECT is used because ASSERT returns from the function, which a constructor does not allow.
    // A failed open is therefore reported and the test carries on. The journal is cleared last, so
    // the requests sent by open itself do not show up in the lists the tests compare.
    explicit Dev(const std::string &options)
    {
        EXPECT_EQ(zwsim_configure(options.c_str()), 0) << options;
        h = v4l_driver.open((char *)"/dev/video0");
        EXPECT_NE(h, nullptr) << options;
        zwsim_journal_clear();
    }
    ~Dev()
    {
        if (h)
            v4l_driver.close(h);
    }
    int setupfb(unsigned fmtid, unsigned w, unsigned hgt, unsigned bpl, void *base)
    {
        ng_video_fmt fmt{fmtid, w, hgt, bpl};
        return v4l_driver.setupfb(h, &fmt, base);
    }
    // fmt is passed on as a pointer because null has a meaning of its own: it switches overlay
    // off. The clip list is also handed over directly, so changes the driver makes to it are
    // visible to the caller.
    int overlay(ng_video_fmt *fmt, int x, int y, OVERLAY_CLIP *oc = nullptr, int count = 0,
                int aspect = 0)
    {
        return v4l_driver.overlay(h, fmt, x, y, oc, count, aspect);
    }
};

// These texts are compared with the whole of stderr, so wording, line breaks and order all count.
// A failing check adds its block in the order size, depth, base, and kOff closes the list.
const std::string kSize = "WARNING: v4l and x11 disagree about the screen size\n"
                          "WARNING: Is v4l-conf installed correctly?\n";
const std::string kOff = "WARNING: overlay mode disabled\n";

// fb is the depth the device reports and screen the one derived from the format passed to setupfb,
// so swapping the arguments breaks the match: a 24-bit device against BGR32 is depth_warning(24,
// 32).
std::string depth_warning(int fb, int screen)
{
    return "WARNING: v4l and x11 disagree about the color depth\nWARNING: fbuf.depth=" +
           std::to_string(fb) + ", x11 depth=" + std::to_string(screen) +
           "\nWARNING: Is v4l-conf installed correctly?\n";
}

// The pointers go through %p so that they are spelled the way the C library prints them. With two
// 64-bit pointers of 18 characters each the text is 161 characters long, which fits the buffer; a
// longer wording needs a larger one, as snprintf would cut it silently.
std::string base_warning(void *fb, void *base)
{
    char text[200];
    snprintf(text, sizeof text,
             "WARNING: v4l and dga disagree about the framebuffer base\n"
             "WARNING: fbuf.base=%p, dga=%p\nWARNING: Is v4l-conf installed correctly?\n",
             fb, base);
    return text;
}

// Turns a number into a pointer that is only compared or printed here, not read through. Zero
// gives the null pointer, which setupfb takes as "base unknown".
void *addr(uintptr_t a)
{
    return reinterpret_cast<void *>(a);
}

// Type 9 is capture (1) plus overlay (8). The fbuf fields are size, depth, bytes per line and
// base.
const char *const kOverlayCam = "type=9 fbuf=1024x768:16:2048:0x12345000";

} // namespace

// Each row changes one property of the screen, except the last, which fails all the checks at once
// to fix the order of the warnings. Bases are compared by 4 KiB page: 0x12345800 and 0x12345ffc
// both lie in page 0x12345 and agree, while 0x12346000 starts the next page and does not.
TEST(V4lSetupfb, ComparesTheDeviceFrameBufferWithTheScreen)
{
    struct Case {
        const char *what;
        const char *fbuf; // depth and base vary; size stays 1024x768, 2048 bytes a line
        // A bpl of 0 means the line length is unknown and is not compared; 4096 against the
        // device's 2048 is reported with the size warning, as there is no separate text for it.
        unsigned fmtid, w, h, bpl;
        // 0 leaves the base out of the comparison, which is why rows with a device base of
        // 0x12345000 and 0 here give no base warning.
        uintptr_t base;
        int rc;
        std::string err;
    } cases[] = {
        {"all agree, line length unknown", "16:2048:0x12345000", NG_VFMT_RGB16LE, 1024, 768, 0,
         0x12345000, 0, ""},
        {"line length given and equal", "16:2048:0x12345000", NG_VFMT_RGB16LE, 1024, 768, 2048, 0,
         0, ""},
        {"line length given and different", "16:2048:0x12345000", NG_VFMT_RGB16LE, 1024, 768,
         4096, 0, -1, kSize + kOff},
        {"width differs", "16:2048:0x12345000", NG_VFMT_RGB16LE, 1280, 768, 0, 0, -1,
         kSize + kOff},
        {"height differs", "16:2048:0x12345000", NG_VFMT_RGB16LE, 1024, 1024, 0, 0, -1,
         kSize + kOff},
        {"depth 15 is a 16-bit screen (RGB15LE)", "15:2048:0", NG_VFMT_RGB15LE, 1024, 768, 0, 0, 0,
         ""},
        {"depth 15 is a 16-bit screen (RGB16LE)", "15:2048:0", NG_VFMT_RGB16LE, 1024, 768, 0, 0, 0,
         ""},
        {"depth 24 matches BGR24", "24:2048:0", NG_VFMT_BGR24, 1024, 768, 0, 0, 0, ""},
        {"depth 24 does not match BGR32", "24:2048:0", NG_VFMT_BGR32, 1024, 768, 0, 0, -1,
         depth_warning(24, 32) + kOff},
        {"same 4 KiB page, other low bits", "16:2048:0x12345800", NG_VFMT_RGB16LE, 1024, 768, 0,
         0x12345ffc, 0, ""},
        {"next page", "16:2048:0x12345000", NG_VFMT_RGB16LE, 1024, 768, 0, 0x12346000, -1,
         base_warning(addr(0x12345000), addr(0x12346000)) + kOff},
        {"every check fails, each warns once", "24:2048:0x12345000", NG_VFMT_RGB16LE, 640, 480, 0,
         0x1000, -1, kSize + depth_warning(24, 16) + base_warning(addr(0x12345000), addr(0x1000)) +
                         kOff},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new device for every row is necessary, because one disagreement makes all later
        // setupfb calls on the same handle fail.
        Dev dev(std::string("type=9 fbuf=1024x768:") + c.fbuf);
        capture_stderr();
        EXPECT_EQ(dev.setupfb(c.fmtid, c.w, c.h, c.bpl, addr(c.base)), c.rc);
        EXPECT_EQ(captured_stderr(), c.err);
        // the description compared is the one the device gave
        std::vector<std::string> j = journal_lines("cam0");
        // One request is expected even when several checks fail. ASSERT stops here if the list is
        // empty, since j[0] is read next.
        ASSERT_EQ(j.size(), 1u);
        EXPECT_EQ(j[0].substr(0, 12), "VIDIOCGFBUF ");
        // The first two characters of fbuf are taken as the depth, so a new row needs a two-digit
        // depth.
        EXPECT_NE(j[0].find(std::string(" depth=") + std::string(c.fbuf, 2) + " "),
                  std::string::npos);
    }
}

// The refusal is kept in the open handle: after one mismatch, a call whose values all agree still
// returns -1, and it prints only kOff because nothing is compared any more. Capabilities fall from
// 15 to 13, so the bit of value 2 is gone and bits 1, 4 and 8 remain.
TEST(V4lSetupfb, DisagreementDisablesOverlayAndCaptureForGood)
{
    Dev dev(std::string("type=27 fbuf=1024x768:16:2048:0x12345000"));
    EXPECT_EQ(v4l_driver.capabilities(dev.h), 15);

    capture_stderr();
    EXPECT_EQ(dev.setupfb(NG_VFMT_RGB16LE, 800, 600, 0, nullptr), -1);
    EXPECT_EQ(captured_stderr(), kSize + kOff);

    capture_stderr();
    EXPECT_EQ(dev.setupfb(NG_VFMT_RGB16LE, 1024, 768, 2048, addr(0x12345000)), -1);
    EXPECT_EQ(captured_stderr(), kOff);
    EXPECT_EQ(v4l_driver.capabilities(dev.h), 13);

    // overlay now refuses silently and sends nothing
    journal_lines("cam0");
    ng_video_fmt fmt{NG_VFMT_RGB16LE, 320, 240, 0};
    capture_stderr();
    EXPECT_EQ(dev.overlay(&fmt, 0, 0), -1);
    EXPECT_EQ(dev.overlay(nullptr, 0, 0), -1);
    EXPECT_EQ(captured_stderr(), "");
    EXPECT_TRUE(journal_lines("cam0").empty());
}

// These refusals come before any request, so the journal must stay empty. They also print nothing
// at debug level 0, unlike a mismatch, which warns at that level.
TEST(V4lSetupfb, RefusesWithoutAskingTheDevice)
{
    struct Case {
        const char *what;
        const char *options;
        unsigned fmtid;
        int debug;
        std::string err;
        // Has a default so that only the row passing a null format needs to name it.
        bool no_fmt = false;
    } cases[] = {
        {"no overlay bit", "type=1 fbuf=1024x768:16:2048:0", NG_VFMT_RGB16LE, 0, ""},
        {"no overlay bit, traced", "type=1 fbuf=1024x768:16:2048:0", NG_VFMT_RGB16LE, 1,
         "v4l: device has no overlay support\n"},
        {"screen format beyond the tables", kOverlayCam, NG_VFMT_COUNT, 0, ""},
        {"no screen format", kOverlayCam, NG_VFMT_RGB16LE, 0, "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Dev dev(c.options);
        // ng_debug is global to the driver. It is raised after the device is open, to keep open's
        // own traces out, and put back to 0 before the checks so that it does not leak into the
        // next row or test.
        ng_debug = c.debug;
        capture_stderr();
        if (c.no_fmt) {
            EXPECT_EQ(v4l_driver.setupfb(dev.h, nullptr, nullptr), -1);
        } else {
            EXPECT_EQ(dev.setupfb(c.fmtid, 1024, 768, 0, nullptr), -1);
        }
        ng_debug = 0;
        EXPECT_EQ(captured_stderr(), c.err);
        EXPECT_TRUE(journal_lines("cam0").empty());
    }

    // an unknown screen format says nothing about the device: overlay stays usable
    Dev dev(kOverlayCam);
    EXPECT_EQ(dev.setupfb(NG_VFMT_COUNT + 5, 1024, 768, 0, nullptr), -1);
    EXPECT_EQ(dev.setupfb(NG_VFMT_RGB16LE, 1024, 768, 0, nullptr), 0);
}

// The last field of a fault is the number of calls let through first, so 0 makes the very first
// query fail. The driver goes on with an all-zero description: 0x0 differs from 1024x768 and depth
// 0 from 16, hence both warnings. The base is not compared, as null was passed.
TEST(V4lSetupfb, RefusedFrameBufferQueryCountsAsDisagreement)
{
    Dev dev(std::string(kOverlayCam) + " fault=VIDIOCGFBUF:EIO:0");
    ng_debug = 1;
    capture_stderr();
    EXPECT_EQ(dev.setupfb(NG_VFMT_RGB16LE, 1024, 768, 0, nullptr), -1);
    ng_debug = 0;
    EXPECT_EQ(captured_stderr(),
              ": Input/output error\n"
              "v4l: 0x0, 0 bit/pixel, 0 byte/scanline\n" +
                  kSize + depth_warning(0, 16) + kOff);
}

// The driver remembers whether overlay is running. Three calls matter: the first sends the window
// and then on=1, the second sends the window alone, and of the two switch-offs only the first
// reaches the device although both are traced.
TEST(V4lOverlay, SwitchesOnOnceAndOffOnlyWhenRunning)
{
    Dev dev("type=9");
    ng_video_fmt fmt{NG_VFMT_RGB16LE, 320, 240, 0};
    const std::string win = "VIDIOCSWIN x=10 y=20 width=320 height=240 chromakey=0 flags=0 "
                            "clipcount=0 -> 0";

    EXPECT_EQ(dev.overlay(&fmt, 10, 20), 0);
    EXPECT_EQ(journal_lines("cam0"), (std::vector<std::string>{"VIDIOCGCAP -> 0",
                                                   "VIDIOCSPICT depth=0 palette=3 -> 0", win,
                                                   "VIDIOCCAPTURE on=1 -> 0"}));
    // already running: the new window takes effect without another switch
    EXPECT_EQ(dev.overlay(&fmt, 10, 20), 0);
    EXPECT_EQ(journal_lines("cam0"), (std::vector<std::string>{"VIDIOCGCAP -> 0",
                                                   "VIDIOCSPICT depth=0 palette=3 -> 0", win}));

    ng_debug = 1;
    capture_stderr();
    EXPECT_EQ(dev.overlay(nullptr, 0, 0), 0);
    EXPECT_EQ(dev.overlay(nullptr, 0, 0), 0);
    ng_debug = 0;
    EXPECT_EQ(captured_stderr(), "v4l: overlay off\nv4l: overlay off\n");
    EXPECT_EQ(journal_lines("cam0"), (std::vector<std::string>{"VIDIOCCAPTURE on=0 -> 0"}));
}

// The fault lets one window through and refuses the second with EINVAL. The driver then switches
// the running overlay off and still returns 0, so a caller cannot tell from the return value that
// the window was refused.
TEST(V4lOverlay, RefusedWindowStopsOverlayButStillSucceeds)
{
    Dev dev("type=9 fault=VIDIOCSWIN:EINVAL:1");
    ng_video_fmt fmt{NG_VFMT_BGR24, 320, 240, 0};

    EXPECT_EQ(dev.overlay(&fmt, 0, 0), 0); // accepted: overlay runs
    // Reading the journal also empties it, so the list taken below holds only the requests of the
    // second call.
    journal_lines("cam0");
    capture_stderr();
    EXPECT_EQ(dev.overlay(&fmt, 0, 0), 0); // refused while running
    EXPECT_EQ(captured_stderr(), ": Invalid argument\n");
    std::vector<std::string> j = journal_lines("cam0");
    ASSERT_EQ(j.size(), 4u);
    EXPECT_EQ(j[2].substr(0, 11), "VIDIOCSWIN ");
    EXPECT_NE(j[2].find("-> -1 EINVAL"), std::string::npos);
    EXPECT_EQ(j[3], "VIDIOCCAPTURE on=0 -> 0");

    // overlay is still wanted but stopped: switching it off sends nothing
    EXPECT_EQ(dev.overlay(nullptr, 0, 0), 0);
    EXPECT_TRUE(journal_lines("cam0").empty());
}

// The window is shrunk and then moved by half of what was cut off, on top of the offset asked for.
// 800 wide against a maximum of 768 gives x = (800 - 768) / 2 = 16, and with an offset of 100 it
// gives 116. Aspect fitting aims at 4:3: 640x360 becomes 360 * 4 / 3 = 480 wide at x = 80, and
// 400x400 becomes 300 high at y = 50.
TEST(V4lOverlay, WindowIsFittedToTheDevice)
{
    struct Case {
        const char *what;
        const char *max;
        unsigned w, h;
        int x, y, aspect;
        const char *sent;
    } cases[] = {
        {"fits as asked", "1280x1024", 640, 480, 5, 7, 0, "x=5 y=7 width=640 height=480"},
        {"oversized: cut to the maximum and centred", "768x576", 800, 600, 0, 0, 0,
         "x=16 y=12 width=768 height=576"},
        {"oversized at an offset", "768x576", 800, 576, 100, 0, 0,
         "x=116 y=0 width=768 height=576"},
        {"aspect fitting narrows a wide window", "1280x1024", 640, 360, 0, 0, 1,
         "x=80 y=0 width=480 height=360"},
        {"aspect fitting lowers a tall window", "1280x1024", 400, 400, 0, 0, 1,
         "x=0 y=50 width=400 height=300"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Dev dev(std::string("type=9 max=") + c.max);
        ng_video_fmt fmt{NG_VFMT_RGB16LE, c.w, c.h, 0};
        // the simulated sensor refuses a window reaching past its edge; only
        // what was sent matters here
        ng_debug = 1;
        capture_stderr();
        EXPECT_EQ(dev.overlay(&fmt, c.x, c.y, nullptr, 0, c.aspect), 0);
        ng_debug = 0;
        const std::string err = captured_stderr();
        std::vector<std::string> j = journal_lines("cam0");
        ASSERT_GE(j.size(), 3u);
        // The comparison stops before the colour key, which leaves out the clip fields and the
        // result, as the device may refuse the window.
        EXPECT_EQ(j[2].substr(0, j[2].find(" chromakey=")), std::string("VIDIOCSWIN ") + c.sent);
        // the trace names the geometry asked for, not the fitted window
        const std::string asked = "v4l: overlay win=" + std::to_string(c.w) + "x" +
                                  std::to_string(c.h) + "+" + std::to_string(c.x) + "+" +
                                  std::to_string(c.y) + ", 0 clips\n";
        EXPECT_NE(err.find(asked), std::string::npos) << err;
    }
}

// Bit 16 of the type asks for a colour key, 16711935 or 0xff00ff, and bit 32 for clips. Input
// rectangles are x1, x2, y1, y2, but the device gets x, y, width, height: {0,10,0,10} and
// {0,10,10,20} join to 0,0,10,20. The one starting at x = 400 is dropped, being beyond the width
// of 320. The trace counts 2 clips even where the device is sent none.
TEST(V4lOverlay, ClipsAndColourKeyFollowTheDeviceBits)
{
    struct Case {
        const char *what;
        int type;
        const char *sent;
    } cases[] = {
        {"neither clipping nor colour key", 9, "chromakey=0 flags=0 clipcount=0 -> 0"},
        {"colour key only", 9 | 16, "chromakey=16711935 flags=0 clipcount=0 -> 0"},
        {"clipping only", 9 | 32, "chromakey=0 flags=0 clipcount=2 clips=0,0,10,20;50,50,10,10 -> 0"},
        {"both", 9 | 16 | 32,
         "chromakey=16711935 flags=0 clipcount=2 clips=0,0,10,20;50,50,10,10 -> 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Dev dev("type=" + std::to_string(c.type));
        ng_video_fmt fmt{NG_VFMT_RGB16LE, 320, 240, 0};
        // two stacked rectangles join, one lies outside the window
        OVERLAY_CLIP oc[] = {{0, 10, 0, 10}, {0, 10, 10, 20}, {50, 60, 50, 60}, {400, 500, 0, 10}};
        ng_debug = 1;
        capture_stderr();
        EXPECT_EQ(dev.overlay(&fmt, 0, 0, oc, 4), 0);
        ng_debug = 0;
        std::string err = captured_stderr();
        EXPECT_NE(err.find("v4l: overlay win=320x240+0+0, 2 clips\n"), std::string::npos) << err;
        std::vector<std::string> j = journal_lines("cam0");
        ASSERT_GE(j.size(), 3u);
        EXPECT_EQ(j[2], std::string("VIDIOCSWIN x=0 y=0 width=320 height=240 ") + c.sent);
        // the caller's list was cleaned in place either way
        EXPECT_EQ(oc[0].y2, 20);
        EXPECT_EQ(oc[1].x1, 50);
    }
}

// Clips arrive relative to the position asked for and must be shifted when fitting moves the
// window. Here x 60 to 90 less 80 is -20 to 10, cut at the left edge to 0 to 10, so the device
// gets 0,0,10,10.
TEST(V4lOverlay, ClipsAreRelativeToTheFittedWindow)
{
    Dev dev("type=41");
    ng_video_fmt fmt{NG_VFMT_RGB16LE, 640, 360, 0};
    // the window moves to x=80 by aspect fitting; this screen rectangle is its left edge
    OVERLAY_CLIP oc[] = {{60, 90, 0, 10}};
    EXPECT_EQ(dev.overlay(&fmt, 0, 0, oc, 1, 1), 0);
    std::vector<std::string> j = journal_lines("cam0");
    ASSERT_GE(j.size(), 3u);
    EXPECT_EQ(j[2], "VIDIOCSWIN x=80 y=0 width=480 height=360 chromakey=0 flags=0 clipcount=1 "
                    "clips=0,0,10,10 -> 0");

    // a later window without clips drops the old clip array
    EXPECT_EQ(dev.overlay(&fmt, 0, 0, nullptr, 0, 1), 0);
    j = journal_lines("cam0");
    ASSERT_GE(j.size(), 3u);
    EXPECT_NE(j[2].find("clipcount=0 -> 0"), std::string::npos) << j[2];
}

// Unlike setupfb, which refuses such a format, overlay carries on with palette 0 and returns 0.
// The index must be checked before the palette table is read.
TEST(V4lOverlay, FormatBeyondTheTablesStartsWithPaletteZero)
{
    Dev dev("type=9 palettes=0,1,3");
    ng_video_fmt fmt{NG_VFMT_COUNT + 3, 320, 240, 0};
    EXPECT_EQ(dev.overlay(&fmt, 0, 0), 0);
    std::vector<std::string> j = journal_lines("cam0");
    ASSERT_GE(j.size(), 2u);
    EXPECT_EQ(j[1], "VIDIOCSPICT depth=0 palette=0 -> 0");
}

// Any non-zero signal counts as tuned, be it 5 or 65535. Type 1 lacks the tuner bit (2), so the
// query fails and the answer is 0. Two equal journal lines show that the result is not cached.
TEST(V4lTuner, SignalOfTheFirstTuner)
{
    struct Case {
        const char *options;
        int tuned;
        const char *line;
    } cases[] = {
        {"type=3 signal=0", 0, "VIDIOCGTUNER tuner=0 signal=0 -> 0"},
        {"type=3 signal=5", 1, "VIDIOCGTUNER tuner=0 signal=5 -> 0"},
        {"type=3 signal=65535", 1, "VIDIOCGTUNER tuner=0 signal=65535 -> 0"},
        {"type=1 signal=5", 0, "VIDIOCGTUNER tuner=0 -> -1 EINVAL"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        Dev dev(c.options);
        capture_stderr();
        EXPECT_EQ(v4l_driver.is_tuned(dev.h), c.tuned);
        EXPECT_EQ(v4l_driver.is_tuned(dev.h), c.tuned); // asks tuner 0 again
        // Ends the capture and drops the text; the error output of the refused row is not judged
        // here.
        captured_stderr();
        EXPECT_EQ(journal_lines("cam0"), (std::vector<std::string>{c.line, c.line}));
    }
}

// Frequencies are in sixteenths of a MHz, so 1600 is traced as 1600 / 16 = 100.000. The read-back
// after setfreq goes to the device again, as the third journal line shows.
TEST(V4lTuner, SetAndReadTheFrequency)
{
    Dev dev("type=3 freq=1234");
    EXPECT_EQ(v4l_driver.getfreq(dev.h), 1234ul);

    ng_debug = 1;
    capture_stderr();
    v4l_driver.setfreq(dev.h, 1600);
    ng_debug = 0;
    EXPECT_EQ(captured_stderr(), "v4l: freq: 100.000\n");
    EXPECT_EQ(v4l_driver.getfreq(dev.h), 1600ul);
    EXPECT_EQ(journal_lines("cam0"), (std::vector<std::string>{"VIDIOCGFREQ freq=1234 -> 0",
                                                   "VIDIOCSFREQ freq=1600 -> 0",
                                                   "VIDIOCGFREQ freq=1600 -> 0"}));
}

// Without a tuner getfreq reports the failure as 0, and setfreq still sends its request. Each
// refusal leaves one error line.
TEST(V4lTuner, RefusedFrequencyRequests)
{
    Dev dev("type=1 freq=1234");
    capture_stderr();
    EXPECT_EQ(v4l_driver.getfreq(dev.h), 0ul);
    v4l_driver.setfreq(dev.h, 1600); // silent at level 0 but for the error line
    EXPECT_EQ(captured_stderr(),
              ": Invalid argument\n: Invalid argument\n");
    EXPECT_EQ(journal_lines("cam0"), (std::vector<std::string>{"VIDIOCGFREQ -> -1 EINVAL",
                                                   "VIDIOCSFREQ freq=1600 -> -1 EINVAL"}));
}
