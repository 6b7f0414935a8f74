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

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kqux_def.h"
#include "v4l1.h"
#include "zwcamsim.h"

namespace {

std::string take_journal()
{
    char *t = zwsim_journal_take();
    std::string s = t ? t : "";
    free(t);
    return s;
}

void configure(const char *options)
{
    ASSERT_EQ(zwsim_configure(options), 0) << options;
    zwsim_journal_clear();
}

/* An open camera with its frame memory mapped. */
struct Cam {
    int fd = -1;
    video_mbuf mbuf{};
    unsigned char *mem = nullptr;

    explicit Cam(const char *path = "/dev/video0")
    {
        fd = open(path, O_RDWR);
        if (fd >= 0 && ioctl(fd, VIDIOCGMBUF, &mbuf) == 0) {
            void *p = mmap(nullptr, (size_t)mbuf.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            mem = p == MAP_FAILED ? nullptr : (unsigned char *)p;
        }
    }
    ~Cam()
    {
        if (mem)
            munmap(mem, (size_t)mbuf.size);
        if (fd >= 0)
            close(fd);
    }
    int queue(unsigned frame, int w, int h, unsigned palette = VIDEO_PALETTE_GREY)
    {
        video_mmap m{frame, h, w, palette};
        return ioctl(fd, VIDIOCMCAPTURE, &m);
    }
    int sync(int frame) { return ioctl(fd, VIDIOCSYNC, &frame); }
    /* queue, wait and copy out one frame */
    std::vector<unsigned char> grab(unsigned frame, int w, int h,
                                    unsigned palette = VIDEO_PALETTE_GREY, size_t bytes = 0)
    {
        if (queue(frame, w, h, palette) != 0 || sync((int)frame) != 0)
            return {};
        if (!bytes)
            bytes = (size_t)w * (size_t)h;
        const unsigned char *p = mem + mbuf.offsets[frame];
        return std::vector<unsigned char>(p, p + bytes);
    }
};

std::vector<unsigned char> expected(unsigned seq, int w, int h,
                                    unsigned palette = VIDEO_PALETTE_GREY, int cam = 0)
{
    long n = zwsim_render_frame(cam, seq, palette, (unsigned)w, (unsigned)h, nullptr, 0);
    std::vector<unsigned char> out(n > 0 ? (size_t)n : 0);
    zwsim_render_frame(cam, seq, palette, (unsigned)w, (unsigned)h, out.data(), out.size());
    return out;
}

unsigned stamp(const std::vector<unsigned char> &f)
{
    return f.size() < 4 ? 0 : f[0] | f[1] << 8 | f[2] << 16 | (unsigned)f[3] << 24;
}

}  // namespace

TEST(ZwcamsimConfig, RefusesBadOptionsAndKeepsTheConfiguration)
{
    configure("cameras=3 max=640x480");
    const char *bad[] = {
        "nonsense",        "colour=1",         "cameras=64",      "cameras=a",
        "frames=0",        "frames=33",        "max=0x10",        "max=640",
        "min=700x10 max=640x480", "mode=fast",  "layout=GG",      "scene=flat:1,2",
        "scene=flat:1,2,300", "palettes=17",   "fault=VIDIOCXYZ:EIO:1", "fault=VIDIOCSYNC:EWHAT:1",
        "fault=VIDIOCSYNC:EIO", "report_frames=1001", "snap=4", "name=" "abcdefghijklmnopqrstuvwxyz0123456",
    };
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
    errno = 0;
    EXPECT_EQ(open("/dev/video1", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(open("/dev/video12", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);

    int a = open("/dev/video0", O_RDWR | O_CLOEXEC);
    int b = open("/dev/video2", O_RDWR);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(fcntl(a, F_GETFD), FD_CLOEXEC);
    EXPECT_EQ(fcntl(b, F_GETFD), 0);
    EXPECT_EQ(fcntl(b, F_SETFD, FD_CLOEXEC), 0);
    EXPECT_EQ(close(a), 0);
    EXPECT_EQ(close(b), 0);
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
    EXPECT_EQ(take_journal(), "");

    zwsim_configure("cameras=none");
    EXPECT_EQ(open("/dev/video0", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(ZwcamsimDevice, ReportsCapabilitiesAndFrameMemory)
{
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
    long page = sysconf(_SC_PAGESIZE);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(cam.mbuf.offsets[i] % page, 0) << i;
        if (i > 0) {
            EXPECT_GE(cam.mbuf.offsets[i] - cam.mbuf.offsets[i - 1], 640 * 480 * 4);
        }
    }
    EXPECT_GE(cam.mbuf.size - cam.mbuf.offsets[2], 640 * 480 * 4);
    ASSERT_NE(cam.mem, nullptr);
    EXPECT_EQ(take_journal(),
              "cam0 open flags=O_RDWR -> 0\n"
              "cam0 VIDIOCGMBUF size=" + std::to_string(cam.mbuf.size) + " frames=3 -> 0\n"
              "cam0 mmap length=" + std::to_string(cam.mbuf.size) + " offset=0 -> 0\n"
              "cam0 VIDIOCGCAP -> 0\n");
}

TEST(ZwcamsimDevice, ReportedFrameCountBeyondTheOffsets)
{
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
    ASSERT_EQ(cam.sync(1), 0);
    ASSERT_EQ(cam.sync(0), 0);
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
    EXPECT_EQ(rgb, expected(3, 1280, 1024, VIDEO_PALETTE_RGB24));

    std::string j = take_journal();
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
        Cam cam;
        EXPECT_EQ(stamp(cam.grab(0, 48, 32)), 1u);
        EXPECT_EQ(stamp(cam.grab(1, 48, 32)), 2u);
    }
    Cam cam;
    EXPECT_EQ(stamp(cam.grab(0, 48, 32)), 1u);
}

TEST(ZwcamsimCapture, RefusesBadCaptureRequests)
{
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
    EXPECT_EQ(cam.sync(0), -1);  // nothing queued
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(cam.sync(-1), -1);
    EXPECT_EQ(errno, EINVAL);

    ASSERT_EQ(cam.queue(0, 640, 480), 0);
    EXPECT_EQ(cam.queue(0, 640, 480), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(cam.sync(0), 0);
    EXPECT_EQ(cam.sync(0), -1);  // already delivered
    EXPECT_EQ(errno, EINVAL);
    std::string j = take_journal();
    EXPECT_NE(j.find("cam0 VIDIOCMCAPTURE frame=2 height=64 width=64 format=1 -> -1 EINVAL\n"),
              std::string::npos);
    EXPECT_NE(j.find("cam0 VIDIOCSYNC frame=0 -> -1 EINVAL\n"), std::string::npos);
    EXPECT_NE(j.find("cam0 VIDIOCMCAPTURE frame=0 height=480 width=640 format=1 -> -1 EBUSY\n"),
              std::string::npos);
}

TEST(ZwcamsimCapture, WindowSelectsTheSensorAreaReadOut)
{
    configure("max=256x256 min=8x8 scene=gradient");
    Cam cam;
    std::vector<unsigned char> full = cam.grab(0, 256, 256);
    video_window w{};
    w.x = 8;
    w.y = 6;
    w.width = 64;
    w.height = 32;
    ASSERT_EQ(ioctl(cam.fd, VIDIOCSWIN, &w), 0);
    std::vector<unsigned char> part = cam.grab(1, 64, 32);
    ASSERT_EQ(part.size(), 64u * 32);
    for (int row = 1; row < 32; row++)
        for (int col = 0; col < 64; col++)
            ASSERT_EQ(part[row * 64 + col], full[(row + 6) * 256 + col + 8]) << row << "," << col;
    EXPECT_EQ(part, expected(2, 64, 32));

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
            EXPECT_EQ(f[2 * 32 + col], c.row0[col & 1]) << c.layout << " col " << col;
            EXPECT_EQ(f[3 * 32 + col], c.row1[col & 1]) << c.layout << " col " << col;
        }
    }
}

TEST(ZwcamsimDevice, ModesDecideHowFramesAreReached)
{
    configure("mode=read");
    {
        int fd = open("/dev/video0", O_RDWR);
        video_mbuf mb{};
        EXPECT_EQ(ioctl(fd, VIDIOCGMBUF, &mb), -1);
        EXPECT_EQ(errno, EINVAL);
        close(fd);
    }
    configure("mode=nomap");
    {
        Cam cam;
        EXPECT_EQ(cam.mbuf.frames, 4);
        EXPECT_EQ(cam.mem, nullptr);
        EXPECT_NE(take_journal().find("cam0 mmap length=" + std::to_string(cam.mbuf.size) +
                                      " offset=0 -> -1 ENODEV\n"),
                  std::string::npos);
    }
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
    configure("fault=VIDIOCSYNC:EIO:1,VIDIOCGCAP:5:0 fault=open:ENXIO:1");
    Cam cam;
    ASSERT_NE(cam.mem, nullptr);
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
    EXPECT_EQ(open("/dev/video0", O_RDWR), -1);
    EXPECT_EQ(errno, ENODEV);

    configure("");
    Cam cam;
    ASSERT_NE(cam.mem, nullptr);
    unsigned char *mem = cam.mem;
    ASSERT_EQ(cam.queue(0, 48, 32), 0);
    configure("");  // forgets the camera: the open descriptor answers as unplugged
    EXPECT_EQ(cam.sync(0), -1);
    EXPECT_EQ(errno, ENODEV);
    volatile unsigned char first = mem[0];  // the old mapping stays readable
    (void)first;
    cam.mem = nullptr;
    EXPECT_EQ(munmap(mem, (size_t)cam.mbuf.size), 0);
    EXPECT_EQ(close(cam.fd), 0);
    cam.fd = -1;
    EXPECT_EQ(take_journal(), "cam0 VIDIOCSYNC frame=0 -> -1 ENODEV\ncam0 munmap -> 0\ncam0 close -> 0\n");
}

namespace {
void on_signal(int) {}

struct Poke {
    pthread_t target;
    int delay_ms;
};

void *poke(void *arg)
{
    Poke *p = (Poke *)arg;
    usleep((useconds_t)p->delay_ms * 1000);
    pthread_kill(p->target, SIGUSR1);
    return nullptr;
}
}  // namespace

TEST(ZwcamsimCapture, PacedWaitIsInterruptedBySignal)
{
    configure("fps=1");
    struct sigaction sa{}, old{};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGUSR1, &sa, &old);
    Cam cam;
    EXPECT_FALSE(cam.grab(0, 48, 32).empty());  // the first frame comes at once
    ASSERT_EQ(cam.queue(1, 48, 32), 0);
    Poke p{pthread_self(), 100};
    pthread_t t;
    pthread_create(&t, nullptr, poke, &p);
    EXPECT_EQ(cam.sync(1), -1);
    EXPECT_EQ(errno, EINTR);
    pthread_join(t, nullptr);
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_NE(take_journal().find("cam0 VIDIOCSYNC frame=1 -> -1 EINTR\n"), std::string::npos);
}

TEST(ZwcamsimLauncher, RunsAProgramAgainstThePreloadedCamera)
{
    const char *bin = getenv("ZW_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    char dir[] = "/tmp/zwcamsim-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string journal = std::string(dir) + "/journal";
    std::string out = std::string(dir) + "/out";
    // the tools run here are not ours: their leaks are not our business
    std::string cmd = "ASAN_OPTIONS=detect_leaks=0 " + std::string(bin) + "/zwcamsim mode=read max=64x64 min=8x8 journal=" + journal +
                      " -- /bin/sh -c 'head -c 100 /dev/video0 > " + out + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);

    FILE *f = fopen(out.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<unsigned char> got(100);
    EXPECT_EQ(fread(got.data(), 1, got.size(), f), 100u);
    fclose(f);
    configure("mode=read max=64x64 min=8x8");
    std::vector<unsigned char> want = expected(1, 64, 64);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()));

    f = fopen(journal.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char text[512] = {};
    fread(text, 1, sizeof text - 1, f);
    fclose(f);
    EXPECT_STREQ(text, "cam0 open flags=O_RDONLY -> 0\ncam0 read count=100 -> 100\ncam0 close -> 0\n");

    // a bad option stops the launcher before the program runs
    std::string bad = std::string(bin) + "/zwcamsim colour=red -- /bin/true 2>/dev/null";
    int st = system(bad.c_str());
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 2);
    unlink(journal.c_str());
    unlink(out.c_str());
    rmdir(dir);
}
