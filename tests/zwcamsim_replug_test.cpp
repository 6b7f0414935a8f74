// Unplug and replug: a camera taken away by unplug= comes back replug= ms
// later as a new device. Through the interposer on both faces (every setting
// at its default again, the node gone while away, a descriptor number
// reopened onto the dead one, blocked waits ended, the journal's lines), and
// at the model's level, all on a clock the test drives.
#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <memory>

#include "kqux_def.h"
#include "sim-clock.h"
#include "sim-model.h"
#include "sim-v4l1.h"
#include "v4l2.h"
#include "zwcamsim_support.h"

namespace {

const int kW = 64, kH = 48;
const long long kMs = 1000000;

long long g_now;
long long test_clock(void) { return g_now; }

/* the bytes of frame `seq` of a session at its defaults: rendered right
 * after a configuration, when every camera's settings are the defaults */
std::vector<unsigned char> fresh_frame(unsigned seq)
{
    std::vector<unsigned char> out(kW * kH);
    zwsim_render_frame(0, seq, VIDEO_PALETTE_GREY, kW, kH, out.data(), out.size());
    return out;
}

/* Capture through one face, as a program does it: frames of the format a
 * session starts with (the whole sensor, 8-bit samples). */
struct Face {
    virtual ~Face() = default;
    /* map the device's memory and switch the stream on: 0, or -1 */
    virtual int start(int fd) = 0;
    /* wait for a frame in slot `slot` (V4L1's frame number): 0, or -1 */
    virtual int wait(int fd, int slot) = 0;
    /* the next frame's bytes, or none with errno set */
    virtual std::vector<unsigned char> frame(int fd) = 0;
    /* a window and format other than the session's first: 0, or -1 */
    virtual int set_geometry(int fd) = 0;
    /* what a session starts with, read back */
    virtual void expect_defaults(int fd) = 0;
};

struct V4l1Face : Face {
    video_mbuf mb{};
    unsigned char *mem = nullptr;
    int next = 0;

    ~V4l1Face() override
    {
        if (mem)
            munmap(mem, (size_t)mb.size);
    }
    int start(int fd) override
    {
        if (ioctl(fd, VIDIOCGMBUF, &mb) != 0)
            return -1;
        void *p = mmap(nullptr, (size_t)mb.size, PROT_READ, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED)
            return -1;
        mem = (unsigned char *)p;
        return stream(fd, 1);
    }
    int wait(int fd, int slot) override
    {
        video_mmap m{(unsigned)slot, kH, kW, VIDEO_PALETTE_GREY};
        return ioctl(fd, VIDIOCMCAPTURE, &m) == 0 ? ioctl(fd, VIDIOCSYNC, &slot) : -1;
    }
    std::vector<unsigned char> frame(int fd) override
    {
        int slot = next;
        next ^= 1;
        if (wait(fd, slot) != 0)
            return {};
        const unsigned char *p = mem + mb.offsets[slot];
        return std::vector<unsigned char>(p, p + kW * kH);
    }
    int set_geometry(int fd) override
    {
        video_window w{};
        w.x = 8;
        w.y = 4;
        w.width = 32;
        w.height = 24;
        video_picture p = {1, 2, 3, 4, 5, 24, VIDEO_PALETTE_RGB24};
        return ioctl(fd, VIDIOCSWIN, &w) == 0 ? ioctl(fd, VIDIOCSPICT, &p) : -1;
    }
    void expect_defaults(int fd) override
    {
        video_window w{};
        ASSERT_EQ(ioctl(fd, VIDIOCGWIN, &w), 0);
        EXPECT_EQ(w.x, 0u);
        EXPECT_EQ(w.y, 0u);
        EXPECT_EQ(w.width, (unsigned)kW);
        EXPECT_EQ(w.height, (unsigned)kH);
        video_picture p{};
        ASSERT_EQ(ioctl(fd, VIDIOCGPICT, &p), 0);
        EXPECT_EQ(p.depth, 8);
        EXPECT_EQ(p.palette, VIDEO_PALETTE_GREY);
        EXPECT_EQ(p.brightness, 32768);
    }
};

struct V4l2Face : Face {
    std::vector<void *> maps;
    std::vector<size_t> lengths;

    ~V4l2Face() override
    {
        for (size_t i = 0; i < maps.size(); i++)
            munmap(maps[i], lengths[i]);
    }
    static v4l2_buffer record(unsigned index = 0)
    {
        v4l2_buffer b{};
        b.index = index;
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        return b;
    }
    int start(int fd) override
    {
        v4l2_requestbuffers r{};
        r.count = 2;
        r.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        r.memory = V4L2_MEMORY_MMAP;
        if (ioctl(fd, VIDIOC_REQBUFS, &r) != 0)
            return -1;
        for (unsigned i = 0; i < r.count; i++) {
            v4l2_buffer b = record(i);
            if (ioctl(fd, VIDIOC_QUERYBUF, &b) != 0)
                return -1;
            void *p = mmap(nullptr, b.length, PROT_READ, MAP_SHARED, fd, b.m.offset);
            if (p == MAP_FAILED || ioctl(fd, VIDIOC_QBUF, &b) != 0)
                return -1;
            maps.push_back(p);
            lengths.push_back(b.length);
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        return ioctl(fd, VIDIOC_STREAMON, &type);
    }
    int wait(int fd, int) override
    {
        v4l2_buffer b = record();
        return ioctl(fd, VIDIOC_DQBUF, &b);
    }
    std::vector<unsigned char> frame(int fd) override
    {
        v4l2_buffer b = record();
        if (ioctl(fd, VIDIOC_DQBUF, &b) != 0)
            return {};
        const unsigned char *p = (const unsigned char *)maps[b.index];
        std::vector<unsigned char> out(p, p + b.bytesused);
        ioctl(fd, VIDIOC_QBUF, &b);  // fails when that frame was the camera's last
        return out;
    }
    int set_geometry(int fd) override
    {
        v4l2_format f{};
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        f.fmt.pix.width = 32;
        f.fmt.pix.height = 24;
        f.fmt.pix.pixelformat = V4L2_PIX_FMT_GREY;
        f.fmt.pix.field = V4L2_FIELD_NONE;
        v4l2_selection s{};
        s.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        s.target = V4L2_SEL_TGT_CROP;
        s.r = {8, 4, 32, 24};
        uint32_t prio = V4L2_PRIORITY_RECORD;
        return ioctl(fd, VIDIOC_S_FMT, &f) == 0 && ioctl(fd, VIDIOC_S_SELECTION, &s) == 0
                   ? ioctl(fd, VIDIOC_S_PRIORITY, &prio)
                   : -1;
    }
    void expect_defaults(int fd) override
    {
        v4l2_fmtdesc first{};
        first.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        ASSERT_EQ(ioctl(fd, VIDIOC_ENUM_FMT, &first), 0);
        v4l2_format f{};
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        ASSERT_EQ(ioctl(fd, VIDIOC_G_FMT, &f), 0);
        EXPECT_EQ(f.fmt.pix.pixelformat, first.pixelformat);
        EXPECT_EQ(f.fmt.pix.width, (unsigned)kW);
        EXPECT_EQ(f.fmt.pix.height, (unsigned)kH);
        v4l2_selection s{};
        s.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        s.target = V4L2_SEL_TGT_CROP;
        ASSERT_EQ(ioctl(fd, VIDIOC_G_SELECTION, &s), 0);
        EXPECT_EQ(s.r.left, 0);
        EXPECT_EQ(s.r.top, 0);
        uint32_t prio = 0;
        ASSERT_EQ(ioctl(fd, VIDIOC_G_PRIORITY, &prio), 0);
        EXPECT_EQ(prio, (uint32_t)V4L2_PRIORITY_DEFAULT) << "no file of the old device counts";
        // every control that holds a value reads its default
        v4l2_queryctrl q{};
        q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
        int seen = 0;
        while (ioctl(fd, VIDIOC_QUERYCTRL, &q) == 0) {
            if (q.type != V4L2_CTRL_TYPE_CTRL_CLASS && q.type != V4L2_CTRL_TYPE_BUTTON &&
                !(q.flags & V4L2_CTRL_FLAG_WRITE_ONLY)) {
                v4l2_control c{q.id, -1};
                ASSERT_EQ(ioctl(fd, VIDIOC_G_CTRL, &c), 0) << q.name;
                EXPECT_EQ(c.value, q.default_value) << q.name;
                seen++;
            }
            q.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
        }
        EXPECT_GT(seen, 10);
    }
};

struct FaceCase {
    const char *api;
    std::unique_ptr<Face> (*make)();
};

const FaceCase kFaces[] = {
    {"v4l1", [] { return std::unique_ptr<Face>(new V4l1Face); }},
    {"v4l2", [] { return std::unique_ptr<Face>(new V4l2Face); }},
};

std::string face_name(const ::testing::TestParamInfo<FaceCase> &i) { return i.param.api; }
void PrintTo(const FaceCase &c, std::ostream *os) { *os << c.api; }

/* Each test runs on the model's clock, driven by hand, on one face. */
class Replug : public ::testing::TestWithParam<FaceCase> {
protected:
    void SetUp() override
    {
        g_now = 1000 * kMs;
        sim_clock_use(test_clock);
    }
    void TearDown() override { sim_clock_use(nullptr); }
    void configure_face(const std::string &options)
    {
        configure((std::string("api=") + GetParam().api + " max=64x48 min=8x8 " + options).c_str());
    }
    std::unique_ptr<Face> face() const { return GetParam().make(); }
};

/* one of the camera's own requests, the same on both faces */
struct Private {
    unsigned long code;
    int32_t rec[4];
};

/* every one of the camera's own settings away from its default */
const Private kSettings[] = {
    {zw_ioctl_SetResolution, {2}},       {zw_ioctl_SetSnapSpeed, {1}},
    {zw_ioctl_SetTriggerPolarity, {1}},  {zw_ioctl_SetStrobePolarity, {1}},
    {zw_ioctl_SetHBlanking, {100}},      {zw_ioctl_SetVBlanking, {200}},
    {zw_ioctl_AGCControl, {AGC_GAIN, 20}}, {zw_ioctl_AGCControl, {AGC_GAIN_RED_CHANNEL, 5}},
    {zw_ioctl_ADCControl, {16, 0, 9, 0}}, {zw_ioctl_ADCControl, {0, 0, 0, 1}},
    {zw_ioctl_ADCControl, {1, 1, 0, 0}}, {zw_ioctl_AECControl, {1, 20}},
    {zw_ioctl_SetSnapMode, {1}},         {zw_ioctl_SoftTriggerSnap, {1}},
};

bool has_line(const std::string &j, const std::string &line) { return j.find(line) != std::string::npos; }

TEST_P(Replug, CameraComesBackAsANewDeviceWithEverySettingAtItsDefault)
{
    configure_face("unplug=1:1 replug=500");
    const std::vector<unsigned char> fresh = fresh_frame(1);
    int fd = open("/dev/video0", O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::unique_ptr<Face> old = face();
    ASSERT_EQ(old->set_geometry(fd), 0);
    for (const Private &p : kSettings)
        ASSERT_EQ(ioctl(fd, p.code, (void *)p.rec), 0) << std::hex << p.code;
    ASSERT_EQ(old->start(fd), 0);
    std::vector<unsigned char> first = old->frame(fd);  // the trigger sent lets it come
    ASSERT_FALSE(first.empty()) << strerror(errno);
    EXPECT_NE(first, fresh) << "the settings reach the image";

    // gone after that frame: its descriptor fails, its node is gone
    EXPECT_TRUE(old->frame(fd).empty());
    EXPECT_EQ(errno, ENODEV);
    const char *gone[] = {"/dev/video0", "/sys/dev/char/81:0/dev"};
    for (const char *path : gone) {
        errno = 0;
        EXPECT_EQ(open(path, O_RDONLY), -1) << path;
        EXPECT_EQ(errno, ENOENT) << path;
    }
    struct stat st {};
    EXPECT_EQ(stat("/dev/video0", &st), -1);
    EXPECT_EQ(access("/dev/video0", F_OK), -1);
    g_now += 499 * kMs;
    EXPECT_EQ(open("/dev/video0", O_RDWR), -1) << "back only 500 ms after it went";

    g_now += 1 * kMs;
    EXPECT_EQ(stat("/dev/video0", &st), 0);
    int again = open("/dev/video0", O_RDWR | O_NONBLOCK);
    ASSERT_GE(again, 0);
    std::unique_ptr<Face> now = face();
    now->expect_defaults(again);
    ASSERT_EQ(now->start(again), 0);
    // continuous mode, the whole sensor from its corner, no gain or black
    // level, and the sequence counting from 1 again
    EXPECT_EQ(now->frame(again), fresh);
    EXPECT_TRUE(old->frame(fd).empty()) << "the old device's descriptor stays dead";
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(now->frame(again), fresh_frame(2));

    old.reset();
    EXPECT_EQ(close(fd), 0);
    EXPECT_FALSE(now->frame(again).empty()) << "closing the old descriptor leaves the new one";
    now.reset();
    close(again);

    std::string j = take_journal();
    size_t unplug = j.find("cam0 unplug frames=1 -> 0\n");
    ASSERT_NE(unplug, std::string::npos) << j;
    EXPECT_EQ(j.rfind(" seq=1 -> 0\n", unplug), unplug - strlen(" seq=1 -> 0\n"))
        << "the unplug comes right after the frame that used it up\n" << j;
    EXPECT_TRUE(has_line(j, "cam0 open flags=O_RDWR -> -1 ENOENT\ncam0 replug -> 0\n"
                            "cam0 open flags=O_RDWR|O_NONBLOCK -> 0\n")) << j;
    EXPECT_EQ(j.find("cam0 replug"), j.rfind("cam0 replug")) << j;
}

/* ways a library reopens a node onto the descriptor number a program holds */
struct Reopen {
    const char *name;
    int (*onto)(int fd, int to);
};

const Reopen kReopens[] = {
    {"dup2", [](int fd, int to) { return dup2(fd, to); }},
    {"dup3", [](int fd, int to) { return dup3(fd, to, O_CLOEXEC); }},
    {"syscall_dup3", [](int fd, int to) { return (int)syscall(SYS_dup3, fd, to, 0); }},
};

TEST_P(Replug, DescriptorReopenedOntoTheDeadOneJoinsTheNewSession)
{
    for (const Reopen &way : kReopens) {
        SCOPED_TRACE(way.name);
        configure_face("unplug=1:1 replug=100");
        int held = open("/dev/video0", O_RDWR | O_NONBLOCK);
        ASSERT_GE(held, 0);
        {
            std::unique_ptr<Face> old = face();
            ASSERT_EQ(old->start(held), 0);
            ASSERT_FALSE(old->frame(held).empty());
        }
        g_now += 100 * kMs;
        int fresh = open("/dev/video0", O_RDWR | O_NONBLOCK);
        ASSERT_GE(fresh, 0);
        ASSERT_EQ(way.onto(fresh, held), held);
        ASSERT_EQ(close(fresh), 0);
        {
            std::unique_ptr<Face> now = face();
            ASSERT_EQ(now->start(held), 0) << strerror(errno);
            EXPECT_EQ(now->frame(held), fresh_frame(1));
            kq_agc_ctrl gain = {AGC_GAIN, 20};
            EXPECT_EQ(ioctl(held, zw_ioctl_AGCControl, &gain), 0);
        }
        ASSERT_EQ(close(held), 0);
        // that was the session's last descriptor: the next open starts anew
        int next = open("/dev/video0", O_RDWR | O_NONBLOCK);
        ASSERT_GE(next, 0);
        {
            std::unique_ptr<Face> after = face();
            ASSERT_EQ(after->start(next), 0);
            EXPECT_EQ(after->frame(next), fresh_frame(1));
        }
        close(next);
        std::string j = take_journal();
        // the old open file's release by the reopen, the new session's end
        // and the last open's
        size_t closes = 0;
        for (size_t at = j.find("cam0 close -> 0\n"); at != std::string::npos;
             at = j.find("cam0 close -> 0\n", at + 1))
            closes++;
        EXPECT_EQ(closes, 3u) << j;
    }
}

struct Waiter {
    Face *face;
    int fd, slot, result = 0, err = 0;
    pthread_t th{};
};

void *wait_frame(void *p)
{
    Waiter *w = (Waiter *)p;
    w->result = w->face->wait(w->fd, w->slot);
    w->err = errno;
    return nullptr;
}

TEST_P(Replug, WaitsBlockedOnTheCameraEndWithEnodevWhenItGoes)
{
    configure_face("unplug=1 replug=100");
    int fd = open("/dev/video0", O_RDWR);
    ASSERT_GE(fd, 0);
    std::unique_ptr<Face> f = face();
    int mode = 1;
    ASSERT_EQ(ioctl(fd, zw_ioctl_SetSnapMode, &mode), 0);
    ASSERT_EQ(f->start(fd), 0);
    Waiter w[2] = {{f.get(), fd, 0}, {f.get(), fd, 1}};
    for (Waiter &x : w)
        pthread_create(&x.th, nullptr, wait_frame, &x);
    usleep(20000);  // both asleep for a trigger, most likely
    int one = 1;
    ASSERT_EQ(ioctl(fd, zw_ioctl_SoftTriggerSnap, &one), 0);
    // one trigger: one frame, and with it the camera is gone; the other
    // wait would sleep for ever without the unplug ending it
    for (Waiter &x : w)
        pthread_join(x.th, nullptr);
    EXPECT_EQ((w[0].result == 0) + (w[1].result == 0), 1);
    for (const Waiter &x : w)
        EXPECT_TRUE(x.result == 0 || x.err == ENODEV) << strerror(x.err);
    f.reset();
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(Faces, Replug, ::testing::ValuesIn(kFaces), face_name);

/* ---- repeated unplugs, and the model's calls themselves ---- */

class DrivenClock : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_now = 1000 * kMs;
        sim_clock_use(test_clock);
    }
    void TearDown() override { sim_clock_use(nullptr); }
};

class ReplugV4l1 : public DrivenClock {};
class ReplugModel : public DrivenClock {};

TEST_F(ReplugV4l1, UnplugCountsAgainAfterEachReplugUnlessLimited)
{
    const struct {
        const char *options;
        size_t unplugs;  /* after two sessions of two frames */
    } cases[] = {
        {"max=64x48 min=8x8 unplug=2 replug=100", 2},
        {"max=64x48 min=8x8 unplug=2:1 replug=100", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options);
        configure(c.options);
        auto first = std::make_unique<Cam>();
        ASSERT_FALSE(first->grab(0, kW, kH).empty());
        ASSERT_FALSE(first->grab(1, kW, kH).empty());
        EXPECT_EQ(first->queue(2, kW, kH), -1);
        g_now += 100 * kMs;
        Cam second;
        first.reset();  // the old device's last close ends nothing of the new one
        ASSERT_FALSE(second.grab(0, kW, kH).empty());
        EXPECT_EQ(second.seq(0), 1u);
        ASSERT_FALSE(second.grab(1, kW, kH).empty());
        EXPECT_EQ(second.queue(2, kW, kH), c.unplugs == 2 ? -1 : 0);
        std::string j = take_journal();
        size_t n = 0;
        for (size_t at = j.find("cam0 unplug frames=2 -> 0\n"); at != std::string::npos;
             at = j.find("cam0 unplug", at + 1))
            n++;
        EXPECT_EQ(n, c.unplugs) << j;
        EXPECT_TRUE(has_line(j, "cam0 VIDIOCSYNC frame=1 seq=2 -> 0\ncam0 unplug frames=2 -> 0\n"
                                "cam0 VIDIOCMCAPTURE frame=2"))
            << j;
    }
}

TEST_F(ReplugModel, CameraPluggedInLaterHasNoNodeUntilThen)
{
    configure("unplug=0 replug=300");
    unsigned epoch, file;
    sim_node node;
    char text[64];
    EXPECT_EQ(sim_dev_open(0, O_RDWR, &epoch, &file), -ENOENT);
    EXPECT_EQ(sim_dev_node(0, &node), -ENOENT);
    EXPECT_EQ(sim_dev_sysfs(0, "dev", text, sizeof text), -ENOENT);
    g_now += 300 * kMs - 1;
    EXPECT_EQ(sim_dev_node(0, &node), -ENOENT);
    g_now += 1;
    EXPECT_EQ(sim_dev_sysfs(0, "dev", text, sizeof text), 5);
    int fd = sim_dev_open(0, O_RDWR, &epoch, &file);
    ASSERT_GE(fd, 0);
    // there from now on: unplug=0 took it away only until then
    for (int i = 0; i < 3; i++) {
        video_mmap m{0, kH, kW, VIDEO_PALETTE_GREY};
        int frame = 0;
        ASSERT_EQ(sim_v4l1_ioctl(0, epoch, fd, VIDIOCMCAPTURE, &m), 0);
        ASSERT_EQ(sim_v4l1_ioctl(0, epoch, fd, VIDIOCSYNC, &frame), 0) << i;
    }
    close(fd);  // not ours: the model hears of it below
    sim_dev_closed(0, epoch, file, 0, 0);
    EXPECT_EQ(take_journal(),
              "cam0 open flags=O_RDWR -> -1 ENOENT\n"
              "cam0 replug -> 0\n"
              "cam0 open flags=O_RDWR -> 0\n"
              "cam0 VIDIOCMCAPTURE frame=0 height=48 width=64 format=1 -> 0\n"
              "cam0 VIDIOCSYNC frame=0 seq=1 -> 0\n"
              "cam0 VIDIOCMCAPTURE frame=0 height=48 width=64 format=1 -> 0\n"
              "cam0 VIDIOCSYNC frame=0 seq=2 -> 0\n"
              "cam0 VIDIOCMCAPTURE frame=0 height=48 width=64 format=1 -> 0\n"
              "cam0 VIDIOCSYNC frame=0 seq=3 -> 0\n"
              "cam0 close -> 0\n");
}

}  // namespace
