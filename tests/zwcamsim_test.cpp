// The simulated camera, seen as a program sees it: device calls on
// /dev/video<N>, the frames in its memory and the journal.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kqux_def.h"
#include "v4l1.h"
#include "zwcamsim.h"
#include "tool_run.h"
#include "zwcamsim_support.h"
#include "zw_test_support.h"

namespace {

// The first call, with a null buffer and length 0, only asks for the frame's size; the second
// draws into a buffer of that size. A size of zero or less leaves the vector empty. The frame
// follows the configuration, window and controls in force at the time of the call, so compare
// before changing any of them.
std::vector<unsigned char> expected(unsigned seq, int w, int h,
                                    unsigned palette = VIDEO_PALETTE_GREY, int cam = 0)
{
    long n = zwsim_render_frame(cam, seq, palette, (unsigned)w, (unsigned)h, nullptr, 0);
    std::vector<unsigned char> out(n > 0 ? (size_t)n : 0);
    zwsim_render_frame(cam, seq, palette, (unsigned)w, (unsigned)h, out.data(), out.size());
    return out;
}

// The fields not passed in stay zero: no chroma key, no flags and no clips, so a test that needs
// those fills in its own record.
video_window window(unsigned x, unsigned y, unsigned width, unsigned height)
{
    video_window w{};
    w.x = x;
    w.y = y;
    w.width = width;
    w.height = height;
    return w;
}

// The stamp is the sequence number in the first four bytes, lowest byte first: 2, 1, 0, 0 reads as
// 2 + 256 = 258. The cast on the last byte keeps a value of 128 or more from being shifted into
// the sign of an int. A frame under four bytes gives 0, which no delivered frame here carries, as
// sequences start at 1.
unsigned stamp(const std::vector<unsigned char> &f)
{
    return f.size() < 4 ? 0 : f[0] | f[1] << 8 | f[2] << 16 | (unsigned)f[3] << 24;
}

}  // namespace

TEST(ZwcamsimConfig, RefusesBadOptionsAndKeepsTheConfiguration)
{
    // the largest frame memory whose size VIDIOCGMBUF can still report
    EXPECT_EQ(zwsim_configure("max=4096x4096 frames=31"), 0);
    // The value of cameras is a camera's number, not a count, which is why /dev/video3 can be
    // opened below.
    configure("cameras=3 max=640x480");
    // Each string must be refused as a whole. The spacing of frames is four bytes a pixel, so 4096
    // x 4096 takes 64 MiB: 31 frames make 2080374784 bytes and fit an int, 32 make 2147483648, one
    // more than it can hold.
    const char *bad[] = {
        "nonsense",        "colour=1",         "cameras=64",      "cameras=a",
        "frames=0",        "frames=33",        "max=0x10",        "max=640",
        "min=700x10 max=640x480", "mode=fast",  "layout=GG",      "scene=flat:1,2",
        "scene=flat:1,2,300", "palettes=17",   "fault=VIDIOCXYZ:EIO:1", "fault=VIDIOCSYNC:EWHAT:1",
        "fault=VIDIOCSYNC:EIO", "report_frames=1001", "snap=4", "name=abcdefghijklmnopqrstuvwxyz0123456",
        "max=4096x4096 frames=32",  // 2 GiB of frame memory: beyond an int size
        "replug=100",      "unplug=2:0",       "unplug=2:",       "unplug=:1",
        "replug=-1 unplug=1", "replug=86400001 unplug=1",
    };
    // Several of these strings carry a part that is valid by itself, such as max=4096x4096. If
    // options were applied one by one before the refusal, the size checked after this loop would
    // no longer be 640 x 480.
    for (const char *opt : bad)
        EXPECT_EQ(zwsim_configure(opt), -1) << opt;
    // still camera 3 at 640 x 480
    int fd = open("/dev/video3", O_RDWR);
    ASSERT_GE(fd, 0);
    video_capability cap{};
    ASSERT_EQ(ioctl(fd, VIDIOCGCAP, &cap), 0);
    EXPECT_EQ(cap.maxwidth, 640);
    EXPECT_EQ(cap.maxheight, 480);
    close(fd);
}

TEST(ZwcamsimDevice, OpensOnlyConfiguredCamerasOnRealDescriptors)
{
    configure("cameras=0,2");
    // Cleared first, so that the ENOENT checked next can only come from this open.
    errno = 0;
    EXPECT_EQ(open("/dev/video1", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
    // The number in the path is read to its end: video12 is journalled as cam12 and not mistaken
    // for camera 1.
    EXPECT_EQ(open("/dev/video12", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);

    int a = open("/dev/video0", O_RDWR | O_CLOEXEC);
    int b = open("/dev/video2", O_RDWR);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_NE(a, b);
    // fcntl works on these descriptors as on any other. The close-on-exec flag is there only for
    // the camera opened with O_CLOEXEC, and it can be set later on the other one.
    EXPECT_EQ(fcntl(a, F_GETFD), FD_CLOEXEC);
    EXPECT_EQ(fcntl(b, F_GETFD), 0);
    EXPECT_EQ(fcntl(b, F_SETFD, FD_CLOEXEC), 0);
    EXPECT_EQ(close(a), 0);
    EXPECT_EQ(close(b), 0);
    // The whole journal is compared, so this also shows that fcntl adds no line. Failed opens are
    // listed with their error, under the number asked for.
    EXPECT_EQ(take_journal(),
              "cam1 open flags=O_RDWR -> -1 ENOENT\n"
              "cam12 open flags=O_RDWR -> -1 ENOENT\n"
              "cam0 open flags=O_RDWR|O_CLOEXEC -> 0\n"
              "cam2 open flags=O_RDWR -> 0\n"
              "cam0 close -> 0\n"
              "cam2 close -> 0\n");

    // other paths are the C library's
    int n = open("/dev/null", O_RDONLY);
    ASSERT_GE(n, 0);
    char c;
    EXPECT_EQ(read(n, &c, 1), 0);
    EXPECT_EQ(close(n), 0);
    // Empty for two reasons: the earlier call took the lines out, and calls on an ordinary file
    // such as /dev/null are not journalled.
    EXPECT_EQ(take_journal(), "");

    zwsim_configure("cameras=none");
    EXPECT_EQ(open("/dev/video0", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(ZwcamsimDevice, ReportsCapabilitiesAndFrameMemory)
{
    // Blanks separate the options, so a blank inside the name is written as an underscore:
    // Bench_Cam is reported as "Bench Cam".
    configure("name=Bench_Cam type=9 max=640x480 min=16x8 frames=3");
    Cam cam;
    ASSERT_GT(cam.fd, 0);
    video_capability cap{};
    ASSERT_EQ(ioctl(cam.fd, VIDIOCGCAP, &cap), 0);
    EXPECT_STREQ(cap.name, "Bench Cam");
    EXPECT_EQ(cap.type, 9);
    EXPECT_EQ(cap.maxwidth, 640);
    EXPECT_EQ(cap.maxheight, 480);
    EXPECT_EQ(cap.minwidth, 16);
    EXPECT_EQ(cap.minheight, 8);

    EXPECT_EQ(cam.mbuf.frames, 3);
    // Every frame has to start on a page boundary and have room for the largest frame at four
    // bytes a pixel, here 640 * 480 * 4 = 1228800 bytes, whatever palette is captured later.
    long page = sysconf(_SC_PAGESIZE);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(cam.mbuf.offsets[i] % page, 0) << i;
        if (i > 0) {
            EXPECT_GE(cam.mbuf.offsets[i] - cam.mbuf.offsets[i - 1], 640 * 480 * 4);
        }
    }
    // The last frame has no following offset to measure against, so its room is counted up to the
    // end of the memory.
    EXPECT_GE(cam.mbuf.size - cam.mbuf.offsets[2], 640 * 480 * 4);
    ASSERT_NE(cam.mem, nullptr);
    // The first three lines come from the constructor of Cam, in the order it opens, asks for the
    // layout and maps; only VIDIOCGCAP was sent by the test body.
    EXPECT_EQ(take_journal(),
              "cam0 open flags=O_RDWR -> 0\n"
              "cam0 VIDIOCGMBUF size=" + std::to_string(cam.mbuf.size) + " frames=3 -> 0\n"
              "cam0 mmap length=" + std::to_string(cam.mbuf.size) + " offset=0 -> 0\n"
              "cam0 VIDIOCGCAP -> 0\n");
}

TEST(ZwcamsimDevice, ReportedFrameCountBeyondTheOffsets)
{
    // This changes only the number reported, not what can be queued. The offsets array ends at
    // index 31, so a program that trusts the 40 would run past it; the device itself takes frame
    // 31 and refuses frame 32.
    configure("report_frames=40");
    Cam cam;
    EXPECT_EQ(cam.mbuf.frames, 40);
    EXPECT_GT(cam.mbuf.offsets[31], 0);
    EXPECT_EQ(cam.queue(31, 64, 64), 0);
    EXPECT_EQ(cam.queue(32, 64, 64), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST(ZwcamsimCapture, FramesAreRenderedInWaitOrderWithSequenceStamps)
{
    configure("");
    Cam cam;
    ASSERT_NE(cam.mem, nullptr);
    ASSERT_EQ(cam.queue(0, 48, 32), 0);
    ASSERT_EQ(cam.queue(1, 48, 32), 0);
    // The sequence number is given out at the wait, not when a frame is queued. Frame 1 was queued
    // second but is waited for first, so it carries stamp 1 and frame 0 carries stamp 2.
    ASSERT_EQ(cam.sync(1), 0);
    ASSERT_EQ(cam.sync(0), 0);
    // Copied out of the mapping so that a later capture cannot change what is compared. Grey takes
    // one byte a pixel: 48 * 32 = 1536 bytes.
    std::vector<unsigned char> f1(cam.mem + cam.mbuf.offsets[1], cam.mem + cam.mbuf.offsets[1] + 48 * 32);
    std::vector<unsigned char> f0(cam.mem + cam.mbuf.offsets[0], cam.mem + cam.mbuf.offsets[0] + 48 * 32);
    EXPECT_EQ(stamp(f1), 1u);
    EXPECT_EQ(stamp(f0), 2u);
    EXPECT_EQ(f1, expected(1, 48, 32));
    EXPECT_EQ(f0, expected(2, 48, 32));
    // apart from the stamp, frames of one configuration are the same
    EXPECT_TRUE(std::equal(f0.begin() + 4, f0.end(), f1.begin() + 4));

    // a full-size frame in an RGB palette
    std::vector<unsigned char> rgb = cam.grab(2, 1280, 1024, VIDEO_PALETTE_RGB24, 1280 * 1024 * 3);
    // This is the third wait of the session, hence sequence 3, although it uses frame 2. At three
    // bytes a pixel the frame holds 1280 * 1024 * 3 = 3932160 bytes.
    EXPECT_EQ(rgb, expected(3, 1280, 1024, VIDEO_PALETTE_RGB24));

    std::string j = take_journal();
    // The lines show the order of the calls: both requests first, then the waits with the sequence
    // numbers they received. The format field is the palette number, 1 for grey.
    EXPECT_NE(j.find("cam0 VIDIOCMCAPTURE frame=0 height=32 width=48 format=1 -> 0\n"
                     "cam0 VIDIOCMCAPTURE frame=1 height=32 width=48 format=1 -> 0\n"
                     "cam0 VIDIOCSYNC frame=1 seq=1 -> 0\n"
                     "cam0 VIDIOCSYNC frame=0 seq=2 -> 0\n"),
              std::string::npos)
        << j;

}

TEST(ZwcamsimCapture, SequenceStartsAgainWithEveryOpen)
{
    configure("");
    {
        // The inner scope ends the first session, as the destructor of Cam unmaps and closes.
        // Without that the next grab would not belong to a new open, and its stamp would be 3
        // rather than 1.
        Cam cam;
        EXPECT_EQ(stamp(cam.grab(0, 48, 32)), 1u);
        EXPECT_EQ(stamp(cam.grab(1, 48, 32)), 2u);
    }
    Cam cam;
    EXPECT_EQ(stamp(cam.grab(0, 48, 32)), 1u);
}

// render=0: a completed frame gets its sequence stamp and nothing else, so a
// benchmark can measure the rest of a capture
TEST(ZwcamsimCapture, RenderingOffWritesOnlyTheStamp)
{
    // Called directly, because configure() would report a refused option as a test failure.
    EXPECT_EQ(zwsim_configure("render=2"), -1);
    configure("render=0");
    Cam cam;
    ASSERT_NE(cam.mem, nullptr);
    unsigned char *frame = cam.mem + cam.mbuf.offsets[0];
    // A known pattern makes every byte the device writes visible. Writing here needs the mapping
    // to be writable, which it is because Cam opens with O_RDWR by default.
    memset(frame, 0x55, 48 * 32);
    std::vector<unsigned char> f = cam.grab(0, 48, 32);
    EXPECT_EQ(stamp(f), 1u);
    // Of the 1536 bytes only the four of the stamp may have changed, so 1532 must still hold the
    // pattern.
    EXPECT_EQ(std::count(f.begin() + 4, f.end(), 0x55), 48 * 32 - 4);
}

TEST(ZwcamsimCapture, RefusesBadCaptureRequests)
{
    // Two frames mean that 0 and 1 are valid numbers. The limits are set so that each entry of the
    // table breaks exactly one of them while its other values are acceptable.
    configure("frames=2 palettes=1,4 min=32x32 max=640x480");
    Cam cam;
    struct {
        unsigned frame;
        int w, h;
        unsigned palette;
    } refused[] = {
        {2, 64, 64, 1},   // no such frame
        {0, 64, 64, 3},   // palette not accepted
        {0, 31, 64, 1},   // below the minimum
        {0, 64, 16, 1},
        {0, 641, 64, 1},  // above the maximum
        {0, 64, 481, 1},
        {0, -64, 64, 1},
    };
    for (auto &r : refused) {
        errno = 0;
        EXPECT_EQ(cam.queue(r.frame, r.w, r.h, r.palette), -1) << r.frame << " " << r.w;
        EXPECT_EQ(errno, EINVAL);
    }
    // This also proves that the refused requests above left no trace: had one of them queued frame
    // 0, the wait would succeed.
    EXPECT_EQ(cam.sync(0), -1);  // nothing queued
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(cam.sync(-1), -1);
    EXPECT_EQ(errno, EINVAL);

    // A frame goes through one cycle: queueing makes it busy, a second request before the wait
    // gets EBUSY, one wait delivers it, and a further wait has nothing to deliver and gets EINVAL.
    ASSERT_EQ(cam.queue(0, 640, 480), 0);
    EXPECT_EQ(cam.queue(0, 640, 480), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(cam.sync(0), 0);
    EXPECT_EQ(cam.sync(0), -1);  // already delivered
    EXPECT_EQ(errno, EINVAL);
    std::string j = take_journal();
    EXPECT_NE(j.find("cam0 VIDIOCMCAPTURE frame=2 height=64 width=64 format=1 -> -1 EINVAL\n"),
              std::string::npos);
    // A wait that fails is journalled without a seq field, since no sequence number was given out
    // for it.
    EXPECT_NE(j.find("cam0 VIDIOCSYNC frame=0 -> -1 EINVAL\n"), std::string::npos);
    EXPECT_NE(j.find("cam0 VIDIOCMCAPTURE frame=0 height=480 width=640 format=1 -> -1 EBUSY\n"),
              std::string::npos);
}

TEST(ZwcamsimCapture, WindowSelectsTheSensorAreaReadOut)
{
    configure("max=256x256 min=8x8 scene=gradient");
    Cam cam;
    // The full sensor image serves as the reference from which the windowed frame must be cut.
    std::vector<unsigned char> full = cam.grab(0, 256, 256);
    video_window w = window(8, 6, 64, 32);
    ASSERT_EQ(ioctl(cam.fd, VIDIOCSWIN, &w), 0);
    std::vector<unsigned char> part = cam.grab(1, 64, 32);
    ASSERT_EQ(part.size(), 64u * 32);
    // Row 0 is left out because its first four bytes hold the stamp, which differs between the two
    // frames. A sample of the window at row 1, column 0 must equal the full image at row 7, column
    // 8, which is index 7 * 256 + 8 = 1800.
    for (int row = 1; row < 32; row++)
        for (int col = 0; col < 64; col++)
            ASSERT_EQ(part[row * 64 + col], full[(row + 6) * 256 + col + 8]) << row << "," << col;
    EXPECT_EQ(part, expected(2, 64, 32));

    // Empty windows and windows one sample too far are refused: 200 + 57 and 250 + 7 both give 257
    // on a sensor of 256. In the last entry x + width wraps round to 1 in 32 bits, so a plain sum
    // compared with 256 would let it through.
    struct {
        unsigned x, y, w, h;
    } refused[] = {{0, 0, 0, 10}, {0, 0, 10, 0}, {200, 0, 57, 10}, {0, 250, 10, 7},
                   {0xffffffffu, 0, 2, 2}};
    for (auto &r : refused) {
        video_window bad{};
        bad.x = r.x, bad.y = r.y, bad.width = r.w, bad.height = r.h;
        EXPECT_EQ(ioctl(cam.fd, VIDIOCSWIN, &bad), -1) << r.x << " " << r.w;
        EXPECT_EQ(errno, EINVAL);
    }
    std::string j = take_journal();
    EXPECT_NE(j.find("cam0 VIDIOCSWIN x=8 y=6 width=64 height=32 chromakey=0 flags=0 clipcount=0 -> 0\n"),
              std::string::npos)
        << j;
}

TEST(ZwcamsimCapture, MosaicFollowsTheSensorLayout)
{
    // red 200, green 100, blue 50 everywhere: each sample shows its colour
    struct {
        // The two letters name the colours that start an even row; the arrays give the values
        // expected in an even and in an odd row. With GB an even row reads green, blue and an odd
        // one red, green.
        const char *layout;
        unsigned char row0[2], row1[2];
    } cases[] = {
        {"GB", {100, 50}, {200, 100}},
        {"GR", {100, 200}, {50, 100}},
        {"BG", {50, 100}, {100, 200}},
        {"RG", {200, 100}, {100, 50}},
    };
    for (auto &c : cases) {
        configure((std::string("scene=flat:200,100,50 layout=") + c.layout).c_str());
        Cam cam;
        std::vector<unsigned char> f = cam.grab(0, 32, 32);
        ASSERT_EQ(f.size(), 32u * 32);
        // row 0 starts with the stamp; look at rows 2 and 3
        for (int col = 0; col < 32; col++) {
            // The mosaic repeats every two rows and columns, so rows 2 and 3 stand for rows 0 and
            // 1, and the lowest bit of the column picks the colour.
            EXPECT_EQ(f[2 * 32 + col], c.row0[col & 1]) << c.layout << " col " << col;
            EXPECT_EQ(f[3 * 32 + col], c.row1[col & 1]) << c.layout << " col " << col;
        }
    }
}

TEST(ZwcamsimDevice, ModesDecideHowFramesAreReached)
{
    // In this mode there is no frame memory to ask about, so VIDIOCGMBUF itself is refused.
    configure("mode=read");
    {
        int fd = open("/dev/video0", O_RDWR);
        video_mbuf mb{};
        EXPECT_EQ(ioctl(fd, VIDIOCGMBUF, &mb), -1);
        EXPECT_EQ(errno, EINVAL);
        close(fd);
    }
    // Here the layout is still reported, with the default four frames, but mapping it fails with
    // ENODEV. Cam then leaves mem null, so grab() must not be used in this block.
    configure("mode=nomap");
    {
        Cam cam;
        EXPECT_EQ(cam.mbuf.frames, 4);
        EXPECT_EQ(cam.mem, nullptr);
        EXPECT_NE(take_journal().find("cam0 mmap length=" + std::to_string(cam.mbuf.size) +
                                      " offset=0 -> -1 ENODEV\n"),
                  std::string::npos);
    }
    // The capture bit, value 1, is taken out of the type: 11 is 8 + 2 + 1, and 10 is what remains.
    configure("mode=nocap type=11");
    {
        int fd = open("/dev/video0", O_RDWR);
        video_capability cap{};
        ASSERT_EQ(ioctl(fd, VIDIOCGCAP, &cap), 0);
        EXPECT_EQ(cap.type, 10);
        close(fd);
    }
}

TEST(ZwcamsimDevice, FaultRulesFailARequestAfterNCalls)
{
    // A rule is request, error and the number of calls that still succeed. The error may be a name
    // or a number, 5 being EIO. Rules can be joined by commas, and a second fault option adds to
    // the first instead of replacing it.
    configure("fault=VIDIOCSYNC:EIO:1,VIDIOCGCAP:5:0 fault=open:ENXIO:1");
    Cam cam;
    ASSERT_NE(cam.mem, nullptr);
    // This grab uses up the one wait the VIDIOCSYNC rule lets through; from here on each wait
    // fails.
    EXPECT_EQ(cam.grab(0, 48, 32).size(), 48u * 32);
    EXPECT_EQ(cam.queue(1, 48, 32), 0);
    EXPECT_EQ(cam.sync(1), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(cam.queue(1, 48, 32), 0);  // the failed wait gave the frame up
    EXPECT_EQ(cam.sync(1), -1);
    EXPECT_EQ(errno, EIO);
    video_capability cap{};
    EXPECT_EQ(ioctl(cam.fd, VIDIOCGCAP, &cap), -1);
    EXPECT_EQ(errno, EIO);
    // The constructor of Cam made the one open that the rule allows, so this second one fails
    // while the first descriptor stays usable.
    EXPECT_EQ(open("/dev/video0", O_RDWR), -1);
    EXPECT_EQ(errno, ENXIO);
    std::string j = take_journal();
    EXPECT_NE(j.find("cam0 VIDIOCSYNC frame=1 -> -1 EIO\n"), std::string::npos) << j;
    EXPECT_NE(j.find("cam0 open flags=O_RDWR -> -1 ENXIO\n"), std::string::npos) << j;
}

TEST(ZwcamsimDevice, UnknownRequestsAndSignExtendedCodes)
{
    configure("");
    int fd = open("/dev/video0", O_RDWR);
    ASSERT_GT(fd, 0);
    int x = 0;
    EXPECT_EQ(ioctl(fd, 0xc0047699u, &x), -1);
    EXPECT_EQ(errno, ENOTTY);
    // VIDIOCGCAP passed through a negative int reaches the device as itself
    int code = (int)VIDIOCGCAP;
    video_capability cap{};
    // The code has its top bit set, so on a 64-bit system the int is negative and widening it
    // fills the upper half with ones. The device must go by the lower 32 bits, and the journal
    // still gives the request its name.
    EXPECT_EQ(ioctl(fd, (unsigned long)(long)code, &cap), 0);
    EXPECT_EQ(cap.maxwidth, 1280);
    EXPECT_EQ(ioctl(fd, VIDIOCGCAP, nullptr), -1);
    EXPECT_EQ(errno, EFAULT);
    close(fd);
    std::string j = take_journal();
    EXPECT_NE(j.find("cam0 ioctl 0xc0047699 -> -1 ENOTTY\n"), std::string::npos) << j;
    EXPECT_NE(j.find("cam0 VIDIOCGCAP -> 0\n"), std::string::npos);
}

TEST(ZwcamsimDevice, UnplugAfterNFramesAndReconfigureWhileOpen)
{
    // Counts delivered frames, not calls: two grabs succeed and the next request of either kind
    // finds the camera gone.
    configure("unplug=2");
    {
        Cam cam;
        EXPECT_FALSE(cam.grab(0, 48, 32).empty());
        EXPECT_FALSE(cam.grab(1, 48, 32).empty());
        EXPECT_EQ(cam.queue(2, 48, 32), -1);
        EXPECT_EQ(errno, ENODEV);
        video_capability cap{};
        EXPECT_EQ(ioctl(cam.fd, VIDIOCGCAP, &cap), -1);
        EXPECT_EQ(errno, ENODEV);
    }
    // A camera that is configured but unplugged answers ENODEV. ENOENT is the answer for one that
    // was never configured.
    EXPECT_EQ(open("/dev/video0", O_RDWR), -1);
    EXPECT_EQ(errno, ENODEV);

    configure("");
    Cam cam;
    ASSERT_NE(cam.mem, nullptr);
    // Kept apart because cam.mem is cleared further down while the address is still needed for
    // munmap.
    unsigned char *mem = cam.mem;
    ASSERT_EQ(cam.queue(0, 48, 32), 0);
    configure("");  // forgets the camera: the open descriptor answers as unplugged
    EXPECT_EQ(cam.sync(0), -1);
    EXPECT_EQ(errno, ENODEV);
    // The volatile read forces a real access to the page. If the new configuration had taken the
    // mapping away, the test would crash here.
    volatile unsigned char first = mem[0];  // the old mapping stays readable
    (void)first;
    // Cleared so that the destructor of Cam does not unmap the same range a second time. The
    // descriptor is set to -1 after its close for the same reason, since its number may have been
    // given to another file by then.
    cam.mem = nullptr;
    EXPECT_EQ(munmap(mem, (size_t)cam.mbuf.size), 0);
    EXPECT_EQ(close(cam.fd), 0);
    cam.fd = -1;
    // The configuration emptied the journal, so it starts at the wait. The old descriptor's unmap
    // and close are still journalled as successes.
    EXPECT_EQ(take_journal(), "cam0 VIDIOCSYNC frame=0 -> -1 ENODEV\ncam0 munmap -> 0\ncam0 close -> 0\n");
}

namespace {
// Does nothing on purpose: a caught signal interrupts a blocked call, whereas an ignored one would
// not and the default action would end the program.
void on_signal(int) {}

/* SIGUSR1 for the calling thread after 100 ms, caught by `handler` installed
 * with `flags` (by default without SA_RESTART); the old action comes back at
 * the end of the scope. */
struct SignalSoon {
    struct sigaction old {};
    // Taken when the object is built, so the signal goes to the thread that declares it. That must
    // be the thread about to wait.
    pthread_t target = pthread_self(), thread{};

    explicit SignalSoon(void (*handler)(int) = on_signal, int flags = 0)
    {
        struct sigaction sa {};
        sa.sa_handler = handler;
        sa.sa_flags = flags;
        sigemptyset(&sa.sa_mask);
        // The handler is in place before the thread starts; the other way round, an early signal
        // could meet the default action and end the program.
        sigaction(SIGUSR1, &sa, &old);
        pthread_create(&thread, nullptr, run, this);
    }
    ~SignalSoon()
    {
        // The join comes first, so the signal has been sent before the old action returns and the
        // thread no longer uses this object when it goes away.
        pthread_join(thread, nullptr);
        sigaction(SIGUSR1, &old, nullptr);
    }
    static void *run(void *arg)
    {
        usleep(100000);
        pthread_kill(((SignalSoon *)arg)->target, SIGUSR1);
        return nullptr;
    }
};

/* Ends the program with a message if the scope is not left in time: a
 * deadlock would otherwise hang the suite. */
struct Watchdog {
    std::atomic<bool> done{false};
    int seconds;
    pthread_t thread{};

    explicit Watchdog(int s) : seconds(s) { pthread_create(&thread, nullptr, run, this); }
    // Setting the flag ends the thread at its next look, so leaving the scope may take up to a
    // tenth of a second.
    ~Watchdog()
    {
        done = true;
        pthread_join(thread, nullptr);
    }
    static void *run(void *arg)
    {
        Watchdog *w = (Watchdog *)arg;
        // Ten looks a second, so a limit of 20 gives 200 rounds of 100 ms.
        for (int i = 0; i < w->seconds * 10 && !w->done; i++)
            usleep(100000);
        if (!w->done) {
            fprintf(stderr, "no progress in %d s: deadlock\n", w->seconds);
            // _exit skips destructors and exit handlers, which might themselves block on whatever
            // is stuck.
            _exit(1);
        }
        return nullptr;
    }
};
}  // namespace

TEST(ZwcamsimCapture, PacedWaitIsInterruptedBySignal)
{
    // The signal must land inside the second-long wait; a machine too loaded
    // to place it there gets another try rather than a verdict on nothing.
    int rc = 0, err = 0;
    for (int attempt = 0; attempt < 5 && rc == 0; attempt++) {
        // Configured anew for each attempt, so that the first frame comes at once again and the
        // second has to wait about a second. It also clears the journal, leaving only the last
        // attempt's lines for the check at the end.
        configure("fps=1");
        Cam cam;
        EXPECT_FALSE(cam.grab(0, 48, 32).empty());  // the first frame comes at once
        ASSERT_EQ(cam.queue(1, 48, 32), 0);
        // Declared after the frame is queued, so that the 100 ms run against the wait alone. It is
        // destroyed before cam, so the signal has been sent before the camera is closed.
        SignalSoon sig;
        rc = cam.sync(1);
        // Saved at once, because the destructor of sig makes calls of its own before errno would
        // be looked at.
        err = errno;
    }
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(err, EINTR);
    EXPECT_NE(take_journal().find("cam0 VIDIOCSYNC frame=1 -> -1 EINTR\n"), std::string::npos);
}

TEST(ZwcamsimLauncher, RunsAProgramAgainstThePreloadedCamera)
{
    ZW_SKIP_UNLESS_SYSTEM_WORD_SIZE();
    std::string bin = bin_dir();
    ASSERT_FALSE(bin.empty());
    // An array and not a pointer to a literal, since mkdtemp writes the final name over the X
    // characters.
    char dir[] = "/tmp/zwcamsim-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string journal = std::string(dir) + "/journal";
    std::string out = std::string(dir) + "/out";
    // the tools run here are not ours: their leaks are not our business
    std::string cmd = "ASAN_OPTIONS=detect_leaks=0 " + bin + "/zwcamsim mode=read max=64x64 min=8x8 journal=" + journal +
                      " -- /bin/sh -c 'head -c 100 /dev/video0 > " + out + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);

    FILE *f = fopen(out.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<unsigned char> got(100);
    EXPECT_EQ(fread(got.data(), 1, got.size(), f), 100u);
    fclose(f);
    // The model in this process gets the same camera options as the launched program had, so both
    // draw the same first frame. With no window set the frame is the full 64 x 64, and the 100
    // bytes read are its beginning.
    configure("mode=read max=64x64 min=8x8");
    std::vector<unsigned char> want = expected(1, 64, 64);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()));

    f = fopen(journal.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char text[512] = {};
    fread(text, 1, sizeof text - 1, f);
    fclose(f);
    // An exact match: of all the files that the shell and head open, only the device appears, with
    // the single read of 100 bytes.
    EXPECT_STREQ(text, "cam0 open flags=O_RDONLY -> 0\ncam0 read count=100 -> 100\ncam0 close -> 0\n");

    // a bad option stops the launcher before the program runs
    std::string bad = bin + "/zwcamsim colour=red -- /bin/true 2>/dev/null";
    int st = system(bad.c_str());
    // system() returns a wait status, so the exit code has to be taken out of it before it is
    // compared with 2.
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 2);
    unlink(journal.c_str());
    unlink(out.c_str());
    rmdir(dir);
}

// -h and --help among the launcher's own words print the usage on standard
// output and succeed without running the program; bad usage goes to standard
// error with status 2; after "--" the words are the program's.
TEST(ZwcamsimLauncher, HelpOnStandardOutputAndBadUsageOnStandardError)
{
    const std::string sim = bin_dir() + "/zwcamsim";
    struct Case {
        std::vector<std::string> args;
        int status;
        bool on_stdout;
    };
    // The third entry names /bin/false as the program: status 0 shows that it was not run, since
    // it would have returned 1.
    const Case cases[] = {
        {{"--help"}, 0, true},
        {{"-h"}, 0, true},
        {{"fps=30", "--help", "--", "/bin/false"}, 0, true},
        {{}, 2, false},
        {{"fps=30"}, 2, false},
        {{"--"}, 2, false},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv{sim};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ToolRun run = run_tool(argv, "/");
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(run.status, c.status);
        const std::string &usage = c.on_stdout ? run.out : run.err;
        const std::string &other = c.on_stdout ? run.err : run.out;
        // rfind with position 0 can match only at the very start, so this checks a prefix: no
        // other text may come before the usage.
        EXPECT_EQ(usage.rfind("usage: zwcamsim [key=value ...] -- PROGRAM", 0), 0u) << usage;
        EXPECT_NE(usage.find("zwcamsim(1)"), std::string::npos) << usage;
        EXPECT_EQ(other, "");
    }
    // Running /bin/sh under the launcher needs system programs of the same word size as the
    // simulated camera, so this part is left out where they differ or an emulator is in use.
    if (system_programs_share_word_size() && !getenv("ZWCAMSIM_EMULATOR")) {
        // After -c and its command, the shell takes "sh" as its own name and the rest as
        // arguments. Getting "-h --help" back shows that the launcher passed them on without
        // acting on them.
        ToolRun run = run_tool({sim, "--", "/bin/sh", "-c", "echo \"$*\"", "sh", "-h", "--help"}, "/");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "-h --help\n");
    }
}

namespace {
/* one private request with up to four int fields */
struct Ctl {
    const char *what;
    unsigned long code;
    // Values not listed are zero. A request with a shorter record takes the leading ones: one int
    // for a plain value, two for the gain and exposure records, four for the converter record.
    int32_t v[4];
    int err;  /* 0: accepted */
};

int send(int fd, const Ctl &c)
{
    // A copy, because the table is constant while ioctl takes a pointer through which a device may
    // write.
    int32_t arg[4] = {c.v[0], c.v[1], c.v[2], c.v[3]};
    return ioctl(fd, c.code, arg);
}
}  // namespace

TEST(ZwcamsimControls, CheckValuesTheWayTheCameraDoes)
{
    configure("");
    int fd = open("/dev/video0", O_RDWR);
    ASSERT_GT(fd, 0);
    // Most limits are tried from both sides, such as gain 63 and 64. Exposure units are 0 for
    // microseconds, 1 for milliseconds and 2 for seconds, and the limit is the same in each: 10 s
    // passes, while 11 s and 10000001 us do not.
    const Ctl cases[] = {
        {"resolution 3", zw_ioctl_SetResolution, {3}, 0},
        {"resolution 4", zw_ioctl_SetResolution, {4}, EINVAL},
        {"resolution -1", zw_ioctl_SetResolution, {-1}, EINVAL},
        {"speed 1", zw_ioctl_SetSnapSpeed, {1}, 0},
        {"speed 2", zw_ioctl_SetSnapSpeed, {2}, EINVAL},
        {"snap 3", zw_ioctl_SetSnapMode, {3}, 0},
        {"snap 4", zw_ioctl_SetSnapMode, {4}, EINVAL},
        {"trigger polarity 2", zw_ioctl_SetTriggerPolarity, {2}, EINVAL},
        {"strobe polarity -1", zw_ioctl_SetStrobePolarity, {-1}, EINVAL},
        {"strobe polarity 1", zw_ioctl_SetStrobePolarity, {1}, 0},
        {"agc gain 63", zw_ioctl_AGCControl, {2, 63}, 0},
        {"agc gain 64", zw_ioctl_AGCControl, {2, 64}, EINVAL},
        {"agc ctrl 3", zw_ioctl_AGCControl, {3, 10}, EINVAL},
        {"agc blue 0", zw_ioctl_AGCControl, {19, 0}, 0},
        {"agc red -1", zw_ioctl_AGCControl, {16, -1}, EINVAL},
        {"adc bits 3", zw_ioctl_ADCControl, {0, 0, 0, 3}, 0},
        {"adc bits 4", zw_ioctl_ADCControl, {0, 0, 0, 4}, EINVAL},
        {"adc cal 2", zw_ioctl_ADCControl, {1, 2, 0, 0}, EINVAL},
        {"adc black 255", zw_ioctl_ADCControl, {17, 0, 255, 0}, 0},
        {"adc black 256", zw_ioctl_ADCControl, {19, 0, 256, 0}, EINVAL},
        {"adc ctrl 5", zw_ioctl_ADCControl, {5, 0, 0, 0}, EINVAL},
        {"aec 10 s", zw_ioctl_AECControl, {2, 10}, 0},
        {"aec 11 s", zw_ioctl_AECControl, {2, 11}, EINVAL},
        {"aec 10000001 us", zw_ioctl_AECControl, {0, 10000001}, EINVAL},
        {"aec value 0", zw_ioctl_AECControl, {1, 0}, EINVAL},
        {"aec unit 3", zw_ioctl_AECControl, {3, 1}, EINVAL},
        {"hblank 4095", zw_ioctl_SetHBlanking, {4095}, 0},
        {"hblank 4096", zw_ioctl_SetHBlanking, {4096}, EINVAL},
        {"vblank -1", zw_ioctl_SetVBlanking, {-1}, EINVAL},
        {"trigger 1", zw_ioctl_SoftTriggerSnap, {1}, 0},
        {"trigger 2", zw_ioctl_SoftTriggerSnap, {2}, EINVAL},
    };
    for (const Ctl &c : cases) {
        // Needed for the accepted entries: a successful call does not reset errno, so an error
        // left by the previous entry would be compared with 0.
        errno = 0;
        EXPECT_EQ(send(fd, c), c.err ? -1 : 0) << c.what;
        EXPECT_EQ(errno, c.err) << c.what;
    }
    EXPECT_EQ(ioctl(fd, zw_ioctl_GetCamInfo, nullptr), -1);
    EXPECT_EQ(errno, EFAULT);
    close(fd);
    std::string j = take_journal();
    for (const char *line : {"cam0 zw_ioctl_SetResolution value=3 -> 0\n",
                             "cam0 zw_ioctl_AGCControl ctrl=2 value=64 -> -1 EINVAL\n",
                             "cam0 zw_ioctl_ADCControl ctrl=0 active=0 value=0 level=3 -> 0\n",
                             "cam0 zw_ioctl_AECControl unit=2 value=10 -> 0\n",
                             "cam0 zw_ioctl_SoftTriggerSnap value=1 -> 0\n",
                             "cam0 zw_ioctl_GetCamInfo -> -1 EFAULT\n"})
        EXPECT_NE(j.find(line), std::string::npos) << line << j;
}

TEST(ZwcamsimControls, CameraInformationFromTheOptions)
{
    // Numbers may be given in hexadecimal or decimal: 4660 is the same value as 0x1234.
    configure("name=Line_Scan_Camera_Model_X product=0x1234 vendor=4660");
    int fd = open("/dev/video0", O_RDWR);
    kq_cam_info info;
    // Filled with ones so that the end of the name must come from the device. The name is cut to
    // fifteen characters followed by a zero.
    memset(&info, 0xff, sizeof info);
    ASSERT_EQ(ioctl(fd, zw_ioctl_GetCamInfo, &info), 0);
    EXPECT_EQ(info.idproduct, 0x1234);
    EXPECT_EQ(info.idvendor, 4660);
    EXPECT_STREQ((const char *)info.cam_name, "Line Scan Camer");
    close(fd);
}

TEST(ZwcamsimControls, ImageControlsChangeTheSamplesAsDocumented)
{
    // scene value 100 in every channel; layout GB: even sensor rows G2 B,
    // odd rows R G1. Expected red, first green, second green, blue.
    struct {
        const char *what;
        // Sent in this order before the frame is taken. In the gain and black level records 16 is
        // red, 17 the first green, 18 the second green and 19 blue; control 2 is the gain of all
        // channels.
        std::vector<Ctl> ctls;
        // Worked from a scene of 100 at the default 10 ms. Exposure scales in proportion, so 5 ms
        // gives 50. A gain of g multiplies by 1 + g/16: with 8 overall a sample is 150, and a
        // further 16 on red makes 300, held at 255. Each step of the converter bits doubles, and
        // black levels are added unless calibration is on.
        int r, g1, g2, b;
    } cases[] = {
        {"defaults", {}, 100, 100, 100, 100},
        {"exposure 5 ms", {{"", zw_ioctl_AECControl, {1, 5}, 0}}, 50, 50, 50, 50},
        {"exposure 25000 us", {{"", zw_ioctl_AECControl, {0, 25000}, 0}}, 250, 250, 250, 250},
        {"gain 16", {{"", zw_ioctl_AGCControl, {2, 16}, 0}}, 200, 200, 200, 200},
        {"gain 8, red gain 16",
         {{"", zw_ioctl_AGCControl, {2, 8}, 0}, {"", zw_ioctl_AGCControl, {16, 16}, 0}},
         255, 150, 150, 150},
        {"second green gain 4", {{"", zw_ioctl_AGCControl, {18, 4}, 0}}, 100, 100, 125, 100},
        {"black levels", {{"", zw_ioctl_ADCControl, {19, 0, 7, 0}, 0},
                          {"", zw_ioctl_ADCControl, {17, 0, 3, 0}, 0}},
         100, 103, 100, 107},
        {"black levels under calibration", {{"", zw_ioctl_ADCControl, {19, 0, 7, 0}, 0},
                                            {"", zw_ioctl_ADCControl, {1, 1, 0, 0}, 0}},
         100, 100, 100, 100},
        {"adc bits 1", {{"", zw_ioctl_ADCControl, {0, 0, 0, 1}, 0}}, 200, 200, 200, 200},
        {"adc bits 2", {{"", zw_ioctl_ADCControl, {0, 0, 0, 2}, 0}}, 255, 255, 255, 255},
    };
    for (auto &c : cases) {
        // A new configuration for each case puts the controls back to their defaults, so that no
        // case builds on the one before.
        configure("scene=flat:100,100,100 layout=GB");
        Cam cam;
        for (const Ctl &k : c.ctls)
            ASSERT_EQ(send(cam.fd, k), 0) << c.what;
        std::vector<unsigned char> f = cam.grab(0, 32, 32);
        ASSERT_EQ(f.size(), 32u * 32) << c.what;
        // Rows 2 and 3 repeat the pattern of rows 0 and 1 without the stamp, so the four samples
        // checked are one complete colour cell.
        EXPECT_EQ(f[2 * 32 + 0], c.g2) << c.what;
        EXPECT_EQ(f[2 * 32 + 1], c.b) << c.what;
        EXPECT_EQ(f[3 * 32 + 0], c.r) << c.what;
        EXPECT_EQ(f[3 * 32 + 1], c.g1) << c.what;
        EXPECT_EQ(f, expected(1, 32, 32)) << c.what;
    }
}

// Frames are copies of one drawn for the window and settings in force: a
// change of either within a session shows in the very next frame, and going
// back gives the first frame's bytes again.
TEST(ZwcamsimControls, ChangedSettingsShowInTheNextFrame)
{
    configure("scene=flat:100,100,100 layout=GB");
    Cam cam;
    // Drops the stamp so that frames with different sequence numbers can be compared whole. Every
    // index is then four less than in the frame: element 2 * 32 is row 2, column 4, still a second
    // green because the shift is even. A frame too short to hold more than a stamp is returned as
    // it is.
    auto body = [&](unsigned frame, int w, int h) {
        std::vector<unsigned char> f = cam.grab(frame, w, h);
        return f.size() > 4 ? std::vector<unsigned char>(f.begin() + 4, f.end()) : f;
    };
    std::vector<unsigned char> first = body(0, 32, 32);
    ASSERT_EQ(first.size(), 32u * 32 - 4);
    EXPECT_EQ(first[2 * 32], 100);
    // 20000 us is twice the default exposure, so 100 becomes 200.
    kq_aec_ctrl twice{0, 20000};
    ASSERT_EQ(ioctl(cam.fd, zw_ioctl_AECControl, &twice), 0);
    EXPECT_EQ(body(1, 32, 32)[2 * 32], 200);
    kq_adc_ctrl blue_black{19, 0, 9, 0};
    ASSERT_EQ(ioctl(cam.fd, zw_ioctl_ADCControl, &blue_black), 0);
    // One element further is a blue sample. The black level is added after the exposure is
    // applied: 100 * 2 + 9 = 209.
    EXPECT_EQ(body(2, 32, 32)[2 * 32 + 1], 209);
    kq_aec_ctrl back{0, 10000};
    kq_adc_ctrl no_black{19, 0, 0, 0};
    ASSERT_EQ(ioctl(cam.fd, zw_ioctl_AECControl, &back), 0);
    ASSERT_EQ(ioctl(cam.fd, zw_ioctl_ADCControl, &no_black), 0);
    // Both controls are back at their starting values, so no trace of the two changes may remain
    // in the frame.
    EXPECT_EQ(body(3, 32, 32), first);

    // a window 8 rows lower: its row 1 is the first window's row 9
    configure("scene=gradient");
    Cam grad;
    std::vector<unsigned char> top = grad.grab(0, 32, 32);
    // 8 + 1016 = 1024, so the window ends exactly at the sensor's last row; a greater height would
    // be refused.
    video_window win{0, 8, 1280, 1016, 0, 0, nullptr, 0};
    ASSERT_EQ(ioctl(grad.fd, VIDIOCSWIN, &win), 0);
    std::vector<unsigned char> lower = grad.grab(1, 32, 32);
    ASSERT_EQ(lower.size(), top.size());
    auto row = [](const std::vector<unsigned char> &f, int r) {
        return std::vector<unsigned char>(f.begin() + r * 32, f.begin() + (r + 1) * 32);
    };
    // Row 1 is used because row 0 carries the stamp. With the window 8 rows down, it shows sensor
    // row 9.
    EXPECT_EQ(row(lower, 1), row(top, 9));
    // Guards the check above: in a scene whose rows are all alike the rows would match even if the
    // window had not moved.
    EXPECT_NE(row(lower, 1), row(top, 1));
}

namespace {
struct Trigger {
    int fd;
    int delay_ms;
    volatile int sent;
};

void *trigger_later(void *arg)
{
    Trigger *t = (Trigger *)arg;
    usleep((useconds_t)t->delay_ms * 1000);
    int one = 1;
    // Set before the request and not after it: the waiting thread may return as soon as the
    // trigger arrives and would otherwise read 0.
    t->sent = 1;
    ioctl(t->fd, zw_ioctl_SoftTriggerSnap, &one);
    return nullptr;
}
}  // namespace

TEST(ZwcamsimTrigger, WaitBlocksUntilASoftwareTrigger)
{
    configure("");
    Cam cam;
    int mode = 1, one = 1;
    ASSERT_EQ(ioctl(cam.fd, zw_ioctl_SetSnapMode, &mode), 0);

    // stream off: waits complete at once, trigger mode or not
    EXPECT_FALSE(cam.grab(0, 48, 32).empty());

    // Only with the stream on does the trigger mode hold a wait back, so everything below depends
    // on this request.
    ASSERT_EQ(stream(cam.fd, 1), 0);
    // a trigger sent before the wait is not lost
    ASSERT_EQ(ioctl(cam.fd, zw_ioctl_SoftTriggerSnap, &one), 0);
    EXPECT_FALSE(cam.grab(1, 48, 32).empty());

    // with no trigger pending the wait blocks until another thread sends one;
    // that thread's request is answered while this one waits
    Trigger t{cam.fd, 150, 0};
    pthread_t th;
    // Queued before the thread starts, which leaves its whole delay of 150 ms for this thread to
    // get into the wait.
    ASSERT_EQ(cam.queue(2, 48, 32), 0);
    pthread_create(&th, nullptr, trigger_later, &t);
    EXPECT_EQ(cam.sync(2), 0);
    // If the wait had returned without a trigger, the thread would still be in its delay and this
    // would be 0.
    EXPECT_EQ(t.sent, 1);
    pthread_join(th, nullptr);

    // stopping the stream releases a blocked wait
    ASSERT_EQ(cam.queue(3, 48, 32), 0);
    struct Stop {
        int fd;
        static void *run(void *a)
        {
            usleep(100000);
            stream(((Stop *)a)->fd, 0);
            return nullptr;
        }
    } stop{cam.fd};
    pthread_create(&th, nullptr, Stop::run, &stop);
    EXPECT_EQ(cam.sync(3), 0);
    pthread_join(th, nullptr);
    // The released wait counts as a delivery: it returns a frame with the next sequence number,
    // the fourth after the three grabbed before.
    EXPECT_NE(take_journal().find("cam0 VIDIOCSYNC frame=3 seq=4 -> 0\n"), std::string::npos);
}

TEST(ZwcamsimTrigger, SignalInterruptsTheWaitForATrigger)
{
    // The snap option puts the camera in a trigger mode from the start, without a SetSnapMode
    // request.
    configure("snap=2");
    Cam cam;
    ASSERT_EQ(stream(cam.fd, 1), 0);
    ASSERT_EQ(cam.queue(0, 48, 32), 0);
    {
        // In a scope of its own, so that the thread has been joined and the old signal action
        // restored before the frame is queued again.
        SignalSoon sig;
        EXPECT_EQ(cam.sync(0), -1);
        EXPECT_EQ(errno, EINTR);
    }
    // the interrupted capture was given up: the frame can be queued again
    EXPECT_EQ(cam.queue(0, 48, 32), 0);
}

namespace {
// Globals, because a signal handler is given nothing but the signal's number. The result starts at
// 1, so a 0 proves that the handler ran and its request was accepted.
int g_trigger_fd = -1;
volatile sig_atomic_t g_trigger_rc = 1;

/* a handler that sends the software trigger itself */
void trigger_from_handler(int)
{
    // The handler may run between a failed call and the test's look at errno, so it has to leave
    // errno as it found it.
    int saved = errno, one = 1;
    g_trigger_rc = ioctl(g_trigger_fd, zw_ioctl_SoftTriggerSnap, &one);
    errno = saved;
}
}  // namespace

TEST(ZwcamsimTrigger, InterruptedWaitRestartsOnlyUnderSaRestart)
{
    struct {
        const char *what;
        int flags;
        int result;
    } cases[] = {
        {"handler without SA_RESTART: the wait fails", 0, -1},
        {"handler with SA_RESTART: the wait goes on and takes the handler's trigger", SA_RESTART,
         0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        configure("snap=1");
        Cam cam;
        ASSERT_EQ(stream(cam.fd, 1), 0);
        ASSERT_EQ(cam.queue(0, 48, 32), 0);
        // Both are set before SignalSoon exists, since the handler may use them from then on.
        g_trigger_fd = cam.fd;
        g_trigger_rc = 1;
        // The handler calls the device on the very thread that is waiting in it. If the wait held
        // a lock that the request needs, neither could go on, and this turns the hang into a
        // failure.
        Watchdog dog(20);
        int r, err;
        {
            SignalSoon sig(trigger_from_handler, c.flags);
            r = cam.sync(0);
            // Read inside the scope, before the destructor of sig can change errno.
            err = errno;
        }
        EXPECT_EQ(g_trigger_rc, 0);  // the request from the handler was answered
        EXPECT_EQ(r, c.result);
        if (c.result < 0) {
            EXPECT_EQ(err, EINTR);
            // the trigger is kept for the next wait
            ASSERT_EQ(cam.queue(0, 48, 32), 0);
            // No new trigger is sent here, so this wait can complete only with the one the handler
            // sent while the first wait was failing.
            EXPECT_EQ(cam.sync(0), 0);
        }
        // Sequence 1 in both cases: the interrupted wait used up no number.
        EXPECT_NE(take_journal().find("cam0 VIDIOCSYNC frame=0 seq=1 -> 0\n"), std::string::npos);
    }
}

namespace {
int g_busy_fd = -1, g_pipe_fd = -1;
// Atomic, because handlers change them while the test's own code may be at any point; they are
// read once the signals have stopped.
std::atomic<int> g_handled{0}, g_handler_failures{0};

/* calls on a simulated and on an ordinary descriptor from a signal handler */
void calls_from_handler(int)
{
    int saved = errno;
    video_capability cap;
    char c;
    // The pipe is empty and does not block, so its read must fail with -1. Any other result, or a
    // refused device request, counts as a failure. The handler only counts, and the test checks
    // the total afterwards.
    if (ioctl(g_busy_fd, VIDIOCGCAP, &cap) != 0 || read(g_pipe_fd, &c, 1) != -1)
        g_handler_failures++;
    g_handled++;
    errno = saved;
}

/* pelts a thread with SIGUSR2 until stopped */
struct Pelt {
    pthread_t target = pthread_self(), thread{};
    std::atomic<bool> stop{false};

    Pelt() { pthread_create(&thread, nullptr, run, this); }
    ~Pelt()
    {
        // The join makes sure that no further signal is sent after this object's scope, which the
        // restoring of the old action relies on.
        stop = true;
        pthread_join(thread, nullptr);
    }
    static void *run(void *arg)
    {
        Pelt *p = (Pelt *)arg;
        while (!p->stop) {
            pthread_kill(p->target, SIGUSR2);
            usleep(500);
        }
        return nullptr;
    }
};
}  // namespace

TEST(ZwcamsimThreads, SignalHandlersMayCallTheDeviceAtAnyMoment)
{
    configure("");
    Cam cam;
    ASSERT_NE(cam.mem, nullptr);
    int p[2];
    // Without O_NONBLOCK the read in the handler would block for good on the empty pipe.
    ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
    g_busy_fd = cam.fd;
    g_pipe_fd = p[0];
    struct sigaction sa {}, old{};
    sa.sa_handler = calls_from_handler;
    // Lets an interrupted wait go on; without it a signal would fail a grab and end the loop
    // early.
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR2, &sa, &old), 0);
    int frames = 0;
    {
        Watchdog dog(60);
        // Declared after the watchdog and so destroyed first: the watchdog still covers the join
        // of the signalling thread.
        Pelt pelt;
        // full-size frames keep the device busy for a while at every wait;
        // at least 8 of them, for at least 300 ms
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        // Goes round the default four frames. A grab that fails returns nothing and ends the loop,
        // which the count of at least 8 then reveals.
        while ((frames < 8 || std::chrono::steady_clock::now() < end) &&
               !cam.grab((unsigned)frames % 4, 1280, 1024).empty())
            frames++;
    }
    // Only after the block above, when no more signals are coming: the default action of SIGUSR2
    // would end the program.
    sigaction(SIGUSR2, &old, nullptr);
    close(p[0]);
    close(p[1]);
    EXPECT_GE(frames, 8);
    EXPECT_GT(g_handled.load(), 0);
    EXPECT_EQ(g_handler_failures.load(), 0);
}

namespace {
int set_window(int fd, unsigned w, unsigned h)
{
    // Position 0, 0 and no clips, so only the size can be a reason for refusal.
    video_window win{};
    win.width = w;
    win.height = h;
    return ioctl(fd, VIDIOCSWIN, &win);
}

int set_picture(int fd, unsigned depth, unsigned palette)
{
    // Brightness, hue and the other levels are sent as zero; the tests here depend on depth and
    // palette only.
    video_picture pict{};
    pict.depth = (uint16_t)depth;
    pict.palette = (uint16_t)palette;
    return ioctl(fd, VIDIOCSPICT, &pict);
}
}  // namespace

TEST(ZwcamsimRead, EachReadIsOneNewFrameOfTheWindow)
{
    configure("mode=read max=320x240 min=16x16");
    int fd = open("/dev/video0", O_RDWR);
    ASSERT_GT(fd, 0);
    ASSERT_EQ(set_window(fd, 64, 48), 0);
    ASSERT_EQ(set_picture(fd, 8, VIDEO_PALETTE_GREY), 0);
    // 100 bytes more than a frame: the read must stop at the frame's end, returning 3072 of the
    // 3172 asked for, and not begin the next one.
    std::vector<unsigned char> buf(64 * 48 + 100);
    EXPECT_EQ(read(fd, buf.data(), buf.size()), 64 * 48);
    buf.resize(64 * 48);
    EXPECT_EQ(buf, expected(1, 64, 48));

    // a smaller buffer gets the start of the next frame
    std::vector<unsigned char> part(10);
    // The rest of this frame is dropped: the next read returns sequence 3, not the remainder of
    // frame 2.
    EXPECT_EQ(read(fd, part.data(), part.size()), 10);
    std::vector<unsigned char> second = expected(2, 64, 48);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), second.begin()));

    // RGB24 at depth 24: three bytes a pixel
    ASSERT_EQ(set_picture(fd, 24, VIDEO_PALETTE_RGB24), 0);
    std::vector<unsigned char> rgb(64 * 48 * 3);
    EXPECT_EQ(read(fd, rgb.data(), rgb.size()), (ssize_t)rgb.size());
    EXPECT_EQ(rgb, expected(3, 64, 48, VIDEO_PALETTE_RGB24));

    // the size follows the depth set: grey at depth 16 fills up with 0x80
    ASSERT_EQ(set_picture(fd, 16, VIDEO_PALETTE_GREY), 0);
    // Depth 16 makes two bytes a pixel, 6144 in all. The grey samples fill the first 3072 and the
    // padding fills the rest.
    std::vector<unsigned char> wide(64 * 48 * 2);
    EXPECT_EQ(read(fd, wide.data(), wide.size()), (ssize_t)wide.size());
    std::vector<unsigned char> grey = expected(4, 64, 48);
    EXPECT_TRUE(std::equal(grey.begin(), grey.end(), wide.begin()));
    EXPECT_EQ(wide.back(), 0x80);
    close(fd);
    std::string j = take_journal();
    EXPECT_NE(j.find("cam0 read count=3172 -> 3072\n"), std::string::npos) << j;
    EXPECT_NE(j.find("cam0 VIDIOCSPICT depth=24 palette=4 -> 0\n"), std::string::npos) << j;
}

TEST(ZwcamsimRead, ShortReadsAndRefusals)
{
    // A mode without mapping still allows reads. shortread takes five bytes off each one.
    configure("mode=nomap shortread=5 palettes=1");
    int fd = open("/dev/video0", O_RDWR);
    ASSERT_EQ(set_window(fd, 32, 32), 0);
    EXPECT_EQ(set_picture(fd, 24, VIDEO_PALETTE_RGB24), -1);
    EXPECT_EQ(errno, EINVAL);
    std::vector<unsigned char> buf(32 * 32);
    EXPECT_EQ(read(fd, buf.data(), buf.size()), 32 * 32 - 5);
    // Three bytes less five stops at 0 and does not turn negative, which a caller would take for
    // an error.
    EXPECT_EQ(read(fd, buf.data(), 3), 0);
    close(fd);

    configure("mode=nocap");
    fd = open("/dev/video0", O_RDWR);
    EXPECT_EQ(read(fd, buf.data(), buf.size()), -1);
    EXPECT_EQ(errno, EINVAL);
    close(fd);
}

TEST(ZwcamsimOverlay, WindowPositionIsOnTheScreenForAnOverlayDevice)
{
    // Type 9 is capture, 1, plus overlay, 8. It is the overlay bit that makes the window's
    // position one on the screen.
    configure("type=9 max=256x256 min=8x8 scene=gradient");
    Cam cam;
    std::vector<unsigned char> corner = cam.grab(0, 64, 32);
    // a full-size overlay at 16, 12 on the screen reaches past the sensor edge
    video_window w = window(16, 12, 256, 256);
    // 16 + 256 = 272 is beyond the sensor's 256; a camera without overlay refuses such a window.
    EXPECT_EQ(ioctl(cam.fd, VIDIOCSWIN, &w), 0);
    // the screen position does not move the readout off the sensor's corner
    std::vector<unsigned char> after = cam.grab(1, 64, 32);
    ASSERT_EQ(after.size(), corner.size());
    EXPECT_TRUE(std::equal(after.begin() + 4, after.end(), corner.begin() + 4));
    EXPECT_EQ(after, expected(2, 64, 32));
    // the size still has to fit the sensor
    for (auto size : {std::pair<unsigned, unsigned>{257, 10}, {10, 257}, {0, 10}}) {
        w.width = size.first;
        w.height = size.second;
        EXPECT_EQ(ioctl(cam.fd, VIDIOCSWIN, &w), -1) << size.first << "x" << size.second;
        EXPECT_EQ(errno, EINVAL);
    }
}

TEST(ZwcamsimOverlay, FrameBufferTunerAndClipsFollowTheCapabilities)
{
    // The parts of fbuf are width x height, depth, bytes a line and the base address, which is
    // hexadecimal without a prefix.
    configure("type=59 fbuf=800x600:15:1600:f0001000 signal=7 freq=100");
    int fd = open("/dev/video0", O_RDWR);
    ASSERT_GT(fd, 0);
    video_buffer fb{};
    ASSERT_EQ(ioctl(fd, VIDIOCGFBUF, &fb), 0);
    EXPECT_EQ(fb.base, (void *)0xf0001000UL);
    EXPECT_EQ(fb.width, 800);
    EXPECT_EQ(fb.height, 600);
    EXPECT_EQ(fb.depth, 15);
    EXPECT_EQ(fb.bytesperline, 1600);

    video_tuner tu{};
    ASSERT_EQ(ioctl(fd, VIDIOCGTUNER, &tu), 0);
    EXPECT_EQ(tu.signal, 7);
    // There is a single tuner, number 0, so asking for number 1 is refused.
    tu.tuner = 1;
    EXPECT_EQ(ioctl(fd, VIDIOCGTUNER, &tu), -1);
    EXPECT_EQ(errno, EINVAL);

    unsigned long f = 0;
    ASSERT_EQ(ioctl(fd, VIDIOCGFREQ, &f), 0);
    EXPECT_EQ(f, 100u);
    f = 1600;
    ASSERT_EQ(ioctl(fd, VIDIOCSFREQ, &f), 0);
    // Cleared so that the 1600 read back must come from the device and not from this variable.
    f = 0;
    ASSERT_EQ(ioctl(fd, VIDIOCGFREQ, &f), 0);
    EXPECT_EQ(f, 1600u);

    // The clips are found by clipcount as an array; the link in each one stays null.
    video_clip clips[2] = {{1, 2, 3, 4, nullptr}, {10, 20, 30, 40, nullptr}};
    video_window w{};
    w.width = 320;
    w.height = 240;
    w.chromakey = 0xff00ff;
    w.clips = clips;
    w.clipcount = 2;
    EXPECT_EQ(ioctl(fd, VIDIOCSWIN, &w), 0);
    // The count is still 2, so a null list cannot be read and the answer is EFAULT rather than a
    // window without clips.
    w.clips = nullptr;
    EXPECT_EQ(ioctl(fd, VIDIOCSWIN, &w), -1);
    EXPECT_EQ(errno, EFAULT);
    close(fd);
    std::string j = take_journal();
    // The journal writes the chroma key in decimal, 0xff00ff being 16711935, and each clip as x,
    // y, width and height, with a semicolon between clips.
    for (const char *line :
         {"cam0 VIDIOCGFBUF base=0xf0001000 height=600 width=800 depth=15 bytesperline=1600 -> 0\n",
          "cam0 VIDIOCGTUNER tuner=0 signal=7 -> 0\n", "cam0 VIDIOCGTUNER tuner=1 -> -1 EINVAL\n",
          "cam0 VIDIOCSFREQ freq=1600 -> 0\n", "cam0 VIDIOCGFREQ freq=1600 -> 0\n",
          "cam0 VIDIOCSWIN x=0 y=0 width=320 height=240 chromakey=16711935 flags=0 clipcount=2 "
          "clips=1,2,3,4;10,20,30,40 -> 0\n"})
        EXPECT_NE(j.find(line), std::string::npos) << line << j;

    // a screen may be larger than any sensor, or all zero
    const struct {
        // The frame buffer describes the screen, so its size is not held to the sensor limits that
        // a window has to meet.
        const char *opt;
        int width, height;
    } screens[] = {{"type=9 fbuf=5120x2880:32:20480:0", 5120, 2880},
                   {"type=9 fbuf=0x0:0:0:0", 0, 0}};
    for (const auto &sc : screens) {
        configure(sc.opt);
        fd = open("/dev/video0", O_RDWR);
        EXPECT_EQ(ioctl(fd, VIDIOCGFBUF, &fb), 0) << sc.opt;
        EXPECT_EQ(fb.width, sc.width) << sc.opt;
        EXPECT_EQ(fb.height, sc.height) << sc.opt;
        close(fd);
    }

    // a capture-only camera has neither frame buffer nor tuner
    configure("");
    fd = open("/dev/video0", O_RDWR);
    EXPECT_EQ(ioctl(fd, VIDIOCGFBUF, &fb), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(ioctl(fd, VIDIOCGTUNER, &tu), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(ioctl(fd, VIDIOCSFREQ, &f), -1);
    EXPECT_EQ(errno, EINVAL);
    close(fd);
}
