// The simulated camera where a program can tell a driver from a stand-in:
// checked copies of its memory, access modes, non-blocking calls, the release
// after a close, the device node, the read-back requests and the sensor's own
// clock.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kqux_def.h"
#include "sim-model.h"
#include "v4l1.h"
#include "zwcamsim.h"
#include "zwcamsim_support.h"
#include "zw_test_support.h"

namespace {

bool has_line(const std::string &journal, const std::string &line)
{
    return journal.find(line) != std::string::npos;
}

/* a page the program may read but not write, and an address nothing maps */
struct BadMemory {
    long page = sysconf(_SC_PAGESIZE);
    unsigned char *ro = nullptr, *gone = nullptr;

    BadMemory()
    {
        void *p = mmap(nullptr, (size_t)page * 2, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ro = (unsigned char *)p;
        gone = ro + page;
        munmap(gone, (size_t)page);
        mprotect(ro, (size_t)page, PROT_READ);
    }
    ~BadMemory() { munmap(ro, (size_t)page); }
};

unsigned stamp(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | (unsigned)p[3] << 24; }

/* the number after "key=" in the last journal line that has it, or -1 */
long last_field(const std::string &journal, const std::string &key)
{
    size_t at = journal.rfind(" " + key + "=");
    return at == std::string::npos ? -1 : atol(journal.c_str() + at + key.size() + 2);
}

}  // namespace

TEST(ZwcamsimDriver, BadAddressesFailWithEfaultAndNeverCrash)
{
    configure("type=3");
    BadMemory bad;
    int fd = open("/dev/video0", O_RDWR);
    ASSERT_GE(fd, 0);
    // a window whose clip list lies in unmapped memory
    video_window clipped{};
    clipped.width = 64;
    clipped.height = 48;
    clipped.clipcount = 2;
    clipped.clips = (video_clip *)bad.gone;
    const struct {
        const char *what;
        unsigned long request;
        void *arg;
    } cases[] = {
        {"capabilities into read-only memory", VIDIOCGCAP, bad.ro},
        {"capabilities into unmapped memory", VIDIOCGCAP, bad.gone},
        {"frame memory into read-only memory", VIDIOCGMBUF, bad.ro},
        {"capture from unmapped memory", VIDIOCMCAPTURE, bad.gone},
        {"a frame number where its address belongs", VIDIOCSYNC, (void *)3},
        {"window from unmapped memory", VIDIOCSWIN, bad.gone},
        {"window with unmapped clips", VIDIOCSWIN, &clipped},
        {"window read back into read-only memory", VIDIOCGWIN, bad.ro},
        {"tuner straddling the end of the mapping", VIDIOCGTUNER, bad.gone - 8},
        {"camera information into read-only memory", zw_ioctl_GetCamInfo, bad.ro},
        {"a control value where its address belongs", zw_ioctl_SetSnapMode, (void *)1},
    };
    for (const auto &c : cases) {
        errno = 0;
        EXPECT_EQ(ioctl(fd, c.request, c.arg), -1) << c.what;
        EXPECT_EQ(errno, EFAULT) << c.what;
    }
    // a request that only reads its record may take it from read-only memory
    EXPECT_EQ(ioctl(fd, VIDIOCSPICT, bad.ro), -1);
    EXPECT_EQ(errno, EINVAL) << "palette 0 of a zero page, refused by value, not by address";

    // read() into memory the program cannot write
    for (unsigned char *p : {bad.ro, bad.gone}) {
        EXPECT_EQ(read(fd, p, 100), -1);
        EXPECT_EQ(errno, EFAULT);
    }
    close(fd);
    std::string j = take_journal();
    // a failed copy-in shows no fields; a failed copy-out none of the output
    EXPECT_TRUE(has_line(j, "cam0 VIDIOCSYNC -> -1 EFAULT\n")) << j;
    EXPECT_TRUE(has_line(j, "cam0 VIDIOCGMBUF -> -1 EFAULT\n")) << j;
    EXPECT_TRUE(has_line(j, "cam0 VIDIOCSWIN x=0 y=0 width=64 height=48 chromakey=0 flags=0 "
                            "clipcount=2 -> -1 EFAULT\n"))
        << j;
    EXPECT_TRUE(has_line(j, "cam0 read count=100 -> -1 EFAULT\n")) << j;
}

TEST(ZwcamsimDriver, PipeCopyChecksAddressesToo)
{
    // the way taken where process_vm_readv/writev are not allowed
    BadMemory bad;
    std::vector<unsigned char> src(10000), dst(10000, 0);
    for (size_t i = 0; i < src.size(); i++)
        src[i] = (unsigned char)(i * 7);
    EXPECT_EQ(sim_pipe_copy(dst.data(), src.data(), src.size()), 0);
    EXPECT_EQ(dst, src);
    EXPECT_EQ(sim_pipe_copy(dst.data(), bad.gone, 16), -EFAULT);
    EXPECT_EQ(sim_pipe_copy(bad.ro, src.data(), 16), -EFAULT);
    // a copy that runs off the end of the mapping part way
    EXPECT_EQ(sim_pipe_copy(dst.data(), bad.gone - 100, 200), -EFAULT);
    EXPECT_EQ(sim_copy_from_user(dst.data(), bad.gone - 100, 200), -EFAULT);
}

TEST(ZwcamsimDriver, AccessModesAreEnforcedAsByADriver)
{
    configure("");
    long page = sysconf(_SC_PAGESIZE);
    auto map = [&](int fd, int prot, int flags) {
        void *p = mmap(nullptr, (size_t)page, prot, flags, fd, 0);
        int err = p == MAP_FAILED ? errno : 0;
        if (p != MAP_FAILED)
            munmap(p, (size_t)page);
        return err;
    };
    auto do_read = [](int fd) {
        char buf[64];
        return read(fd, buf, sizeof buf) < 0 ? errno : 0;
    };
    auto do_write = [](int fd) {
        char buf[64] = {1};
        return write(fd, buf, sizeof buf) < 0 ? errno : 0;
    };
    const struct {
        const char *what;
        int open_flags;
        int err;
        std::function<int(int)> call;
    } cases[] = {
        {"read-only: shared writable mapping", O_RDONLY, EACCES,
         [&](int fd) { return map(fd, PROT_READ | PROT_WRITE, MAP_SHARED); }},
        {"read-only: read-only mapping", O_RDONLY, 0,
         [&](int fd) { return map(fd, PROT_READ, MAP_SHARED); }},
        {"read-only: private writable mapping", O_RDONLY, 0,
         [&](int fd) { return map(fd, PROT_READ | PROT_WRITE, MAP_PRIVATE); }},
        {"write-only: any mapping", O_WRONLY, EACCES,
         [&](int fd) { return map(fd, PROT_READ, MAP_SHARED); }},
        {"write-only: read", O_WRONLY, EBADF, do_read},
        {"read-only: read", O_RDONLY, 0, do_read},
        {"read-write: write, which the driver has not", O_RDWR, EINVAL, do_write},
        {"write-only: write", O_WRONLY, EINVAL, do_write},
        {"read-only: write", O_RDONLY, EBADF, do_write},
    };
    for (const auto &c : cases) {
        int fd = open("/dev/video0", c.open_flags);
        ASSERT_GE(fd, 0) << c.what;
        EXPECT_EQ(c.call(fd), c.err) << c.what;
        close(fd);
    }
    std::string j = take_journal();
    EXPECT_TRUE(has_line(j, "cam0 mmap length=" + std::to_string(page) +
                                " offset=0 -> -1 EACCES\n"))
        << j;
    EXPECT_TRUE(has_line(j, "cam0 write count=64 -> -1 EINVAL\n")) << j;
}

TEST(ZwcamsimDriver, NonBlockingCallsFailWithEagainInsteadOfSleeping)
{
    // a trigger mode with no trigger sent: nothing is ready
    configure("snap=1");
    {
        Cam cam("/dev/video0", O_RDWR | O_NONBLOCK);
        ASSERT_EQ(stream(cam.fd, 1), 0);
        ASSERT_EQ(cam.queue(0), 0);
        EXPECT_EQ(cam.sync(0), -1);
        EXPECT_EQ(errno, EAGAIN);
        char buf[64];
        EXPECT_EQ(read(cam.fd, buf, sizeof buf), -1);
        EXPECT_EQ(errno, EAGAIN);
        // the capture stayed queued, and is ready once the trigger came
        int one = 1;
        ASSERT_EQ(ioctl(cam.fd, zw_ioctl_SoftTriggerSnap, &one), 0);
        EXPECT_EQ(cam.sync(0), 0);
        EXPECT_EQ(cam.seq(0), 1u);
    }
    std::string j = take_journal();
    EXPECT_TRUE(has_line(j, "cam0 VIDIOCSYNC frame=0 -> -1 EAGAIN\n")) << j;
    EXPECT_TRUE(has_line(j, "cam0 read count=64 -> -1 EAGAIN\n")) << j;
    // a paced camera: the second frame is not due for a second; O_NONBLOCK
    // set later with fcntl counts as well
    configure("fps=1");
    {
        Cam cam;
        ASSERT_EQ(cam.queue(0), 0);
        EXPECT_EQ(cam.sync(0), 0);
        ASSERT_EQ(fcntl(cam.fd, F_SETFL, fcntl(cam.fd, F_GETFL) | O_NONBLOCK), 0);
        ASSERT_EQ(cam.queue(1), 0);
        EXPECT_EQ(cam.sync(1), -1);
        EXPECT_EQ(errno, EAGAIN);
        // FIONBIO, which the kernel answers for any file, sets the same flag
        int off = 0;
        ASSERT_EQ(ioctl(cam.fd, FIONBIO, &off), 0);
        EXPECT_EQ(fcntl(cam.fd, F_GETFL) & O_NONBLOCK, 0);
        EXPECT_EQ(cam.sync(1), 0);
    }
    // the sensor's clock: ready once a capture after the queueing came (the
    // first a second after the open)
    configure("clock=sensor fps=1");
    {
        Cam cam("/dev/video0", O_RDWR | O_NONBLOCK);
        ASSERT_EQ(cam.queue(0), 0);
        EXPECT_EQ(cam.sync(0), -1);
        EXPECT_EQ(errno, EAGAIN);
        usleep(1100000);
        EXPECT_EQ(cam.sync(0), 0);
        EXPECT_EQ(cam.seq(0), 1u);
    }
}

namespace {
struct CloseLater {
    int fd;
    pthread_t thread{};

    explicit CloseLater(int f) : fd(f) { pthread_create(&thread, nullptr, run, this); }
    ~CloseLater() { pthread_join(thread, nullptr); }
    static void *run(void *arg)
    {
        usleep(50000);
        close(((CloseLater *)arg)->fd);
        return nullptr;
    }
};
}  // namespace

TEST(ZwcamsimDriver, CloseFromAnotherThreadLetsAWaitInProgressFinish)
{
    // The close must land inside the second-long wait; a machine too loaded to
    // place it there gets another try rather than a verdict on nothing.
    bool placed = false;
    for (int attempt = 0; attempt < 5 && !placed; attempt++) {
        configure("fps=1");
        Cam cam;
        ASSERT_NE(cam.mem, nullptr);
        ASSERT_EQ(cam.queue(0), 0);
        ASSERT_EQ(cam.sync(0), 0);  // the first frame comes at once, the next in a second
        ASSERT_EQ(cam.queue(1), 0);
        {
            CloseLater closer(cam.fd);
            EXPECT_EQ(cam.sync(1), 0);
        }
        cam.fd = -1;
        EXPECT_EQ(cam.seq(1), 2u);  // the mapping still shows the frame
        std::string j = take_journal();
        size_t closed = j.find("cam0 close -> 0\n"), done = j.find("cam0 VIDIOCSYNC frame=1 seq=2 -> 0\n");
        ASSERT_NE(closed, std::string::npos) << j;
        ASSERT_NE(done, std::string::npos) << j;
        placed = closed < done;
    }
    ASSERT_TRUE(placed) << "the close never came while the wait was in progress";
    // the release ran when the wait returned: a new open starts a new session
    Cam again;
    ASSERT_EQ(again.queue(0), 0);
    ASSERT_EQ(again.sync(0), 0);
    EXPECT_EQ(again.seq(0), 1u);
}

TEST(ZwcamsimDriver, NodeIsACharacterDeviceForStatAccessFopenAndDup)
{
    configure("cameras=0,2 mode=read max=64x48 min=16x16");
    struct stat st {};
    ASSERT_EQ(stat("/dev/video2", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(major(st.st_rdev), 81u);
    EXPECT_EQ(minor(st.st_rdev), 2u);
    struct statx sx {};
    ASSERT_EQ(statx(AT_FDCWD, "/dev/video0", 0, STATX_BASIC_STATS, &sx), 0);
    EXPECT_TRUE(S_ISCHR(sx.stx_mode));
    EXPECT_EQ(sx.stx_rdev_major, 81u);
    EXPECT_EQ(sx.stx_rdev_minor, 0u);

    const struct {
        const char *path;
        int mode, err;
    } access_cases[] = {
        {"/dev/video0", R_OK | W_OK, 0}, {"/dev/video2", F_OK, 0},
        {"/dev/video0", X_OK, EACCES},   {"/dev/video1", F_OK, ENOENT},
    };
    for (const auto &c : access_cases) {
        errno = 0;
        EXPECT_EQ(access(c.path, c.mode), c.err ? -1 : 0) << c.path << " " << c.mode;
        EXPECT_EQ(errno, c.err) << c.path << " " << c.mode;
    }
    errno = 0;
    EXPECT_EQ(lstat("/dev/video1", &st), -1);
    EXPECT_EQ(errno, ENOENT);

    // fopen opens the device; its descriptor is the node, and the stream
    // reads frames as read() does
    errno = 0;
    EXPECT_EQ(fopen("/dev/video1", "r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    FILE *f = fopen("/dev/video0", "r+");
    ASSERT_NE(f, nullptr);
    int fd = fileno(f);
    ASSERT_GE(fd, 0);
    struct stat fst {};
    ASSERT_EQ(fstat(fd, &fst), 0);
    ASSERT_EQ(stat("/dev/video0", &st), 0);
    EXPECT_EQ(fst.st_rdev, st.st_rdev);
    EXPECT_EQ(fst.st_ino, st.st_ino);
    video_capability cap{};
    EXPECT_EQ(ioctl(fd, VIDIOCGCAP, &cap), 0);
    std::vector<unsigned char> frame(64 * 48);
    EXPECT_EQ(fread(frame.data(), 1, frame.size(), f), frame.size());
    std::vector<unsigned char> want(frame.size());
    zwsim_render_frame(0, 1, VIDEO_PALETTE_GREY, 64, 48, want.data(), want.size());
    EXPECT_EQ(frame, want);

    // duplicates are descriptors of the same open file: they answer, and the
    // release comes with the last of them
    int dups[] = {dup(fd), fcntl(fd, F_DUPFD, 100), fcntl(fd, F_DUPFD_CLOEXEC, 0), 200, 201};
    ASSERT_EQ(dup2(fd, dups[3]), dups[3]);
    ASSERT_EQ(dup3(fd, dups[4], O_CLOEXEC), dups[4]);
    EXPECT_EQ(fclose(f), 0);
    for (int d : dups) {
        ASSERT_GE(d, 0);
        EXPECT_EQ(ioctl(d, VIDIOCGCAP, &cap), 0) << d;
        ASSERT_EQ(fstat(d, &fst), 0) << d;
        EXPECT_TRUE(S_ISCHR(fst.st_mode)) << d;
    }
    EXPECT_EQ(read(dups[0], frame.data(), frame.size()), (ssize_t)frame.size());
    EXPECT_EQ(stamp(frame.data()), 2u);  // the same session goes on
    // dup2 over a duplicate closes it; only the last close is the release
    int plain = open("/dev/null", O_RDONLY);
    ASSERT_EQ(dup2(plain, dups[4]), dups[4]);
    EXPECT_EQ(ioctl(dups[4], VIDIOCGCAP, &cap), -1);
    EXPECT_EQ(errno, ENOTTY);
    close(plain);
    for (int d : dups)
        close(d);
    std::string j = take_journal();
    size_t first = j.find("cam0 close -> 0\n");
    EXPECT_NE(first, std::string::npos) << j;
    EXPECT_EQ(j.find("cam0 close", first + 1), std::string::npos) << j;
}

TEST(ZwcamsimDriver, ReadBackRequestsAnswerWhatWasSet)
{
    configure("type=3");
    int fd = open("/dev/video0", O_RDWR);
    ASSERT_GE(fd, 0);
    video_window w{};
    ASSERT_EQ(ioctl(fd, VIDIOCGWIN, &w), 0);
    EXPECT_EQ(w.width, 1280u);  // the whole sensor at the start
    EXPECT_EQ(w.height, 1024u);
    w = {};
    w.x = 16;
    w.y = 8;
    w.width = 320;
    w.height = 240;
    w.flags = 4;
    ASSERT_EQ(ioctl(fd, VIDIOCSWIN, &w), 0);
    video_window back{};
    back.clipcount = 7;
    ASSERT_EQ(ioctl(fd, VIDIOCGWIN, &back), 0);
    EXPECT_EQ(back.x, 16u);
    EXPECT_EQ(back.y, 8u);
    EXPECT_EQ(back.width, 320u);
    EXPECT_EQ(back.height, 240u);
    EXPECT_EQ(back.flags, 4u);
    EXPECT_EQ(back.clipcount, 0);

    video_picture p{};
    ASSERT_EQ(ioctl(fd, VIDIOCGPICT, &p), 0);
    EXPECT_EQ(p.depth, 8);
    EXPECT_EQ(p.palette, VIDEO_PALETTE_GREY);
    p = {1000, 2000, 3000, 4000, 5000, 24, VIDEO_PALETTE_RGB24};
    ASSERT_EQ(ioctl(fd, VIDIOCSPICT, &p), 0);
    video_picture pb{};
    ASSERT_EQ(ioctl(fd, VIDIOCGPICT, &pb), 0);
    EXPECT_EQ(memcmp(&p, &pb, sizeof p), 0);

    video_channel ch{};
    ASSERT_EQ(ioctl(fd, VIDIOCGCHAN, &ch), 0);
    EXPECT_EQ(ch.tuners, 1);  // type 3 has a tuner
    EXPECT_STRNE(ch.name, "");
    ch.channel = 1;
    EXPECT_EQ(ioctl(fd, VIDIOCGCHAN, &ch), -1);
    EXPECT_EQ(errno, EINVAL);
    close(fd);
    std::string j = take_journal();
    EXPECT_TRUE(has_line(j, "cam0 VIDIOCGWIN x=16 y=8 width=320 height=240 chromakey=0 flags=4 -> 0\n")) << j;
    EXPECT_TRUE(has_line(j, "cam0 VIDIOCGCHAN channel=1 -> -1 EINVAL\n")) << j;
}

TEST(ZwcamsimDriver, SensorClockDropsFramesASlowConsumerMisses)
{
    EXPECT_EQ(zwsim_configure("clock=sensor"), -1);  // it needs a frame rate
    configure("clock=sensor fps=30");
    Cam cam;
    ASSERT_NE(cam.mem, nullptr);
    // buffers are filled in the order they were queued, by captures after that
    ASSERT_EQ(cam.queue(0), 0);
    ASSERT_EQ(cam.queue(1), 0);
    ASSERT_EQ(cam.sync(1), 0);
    ASSERT_EQ(cam.sync(0), 0);
    unsigned first = cam.seq(0);
    EXPECT_EQ(cam.seq(1), first + 1);
    // every capture before the first queueing was dropped; then a slow
    // consumer: 100 ms between captures asked for, 3 sensor frames
    std::string j = take_journal();
    long dropped = last_field(j, "dropped");
    EXPECT_EQ(dropped, (long)first - 1) << j;
    unsigned last = first + 1;
    for (int i = 0; i < 3; i++) {
        usleep(100000);
        ASSERT_EQ(cam.queue(2), 0);
        ASSERT_EQ(cam.sync(2), 0);
        unsigned seq = cam.seq(2);
        j = take_journal();
        EXPECT_GE(seq - last, 3u) << "a gap in the sequence stamps";
        EXPECT_EQ(last_field(j, "seq"), (long)seq) << j;
        EXPECT_EQ(last_field(j, "dropped") - dropped, (long)(seq - last - 1)) << j;
        dropped = last_field(j, "dropped");
        last = seq;
    }

    // read(): the newest capture since the last read, the older ones
    // dropped; a poll before the first read is woken by the next capture
    configure("clock=sensor fps=30 mode=read max=64x48 min=16x16");
    int fd = open("/dev/video0", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    pollfd p = {fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    EXPECT_EQ(p.revents, POLLIN);
    std::vector<unsigned char> buf(64 * 48);
    ASSERT_EQ(read(fd, buf.data(), buf.size()), (ssize_t)buf.size());
    unsigned a = stamp(buf.data());
    usleep(150000);
    ASSERT_EQ(read(fd, buf.data(), buf.size()), (ssize_t)buf.size());
    unsigned b = stamp(buf.data());
    close(fd);
    EXPECT_GE(b - a, 4u);
    j = take_journal();
    EXPECT_EQ(last_field(j, "dropped"), (long)b - 2) << "all but the two read: " << j;
}

TEST(ZwcamsimDriver, PreloadedLibraryShowsTheNodeToAnotherProgram)
{
    ZW_SKIP_UNLESS_SYSTEM_WORD_SIZE();
    std::string bin = bin_dir();
    ASSERT_FALSE(bin.empty());
    char journal[] = "/tmp/zwcamsim-node-XXXXXX";
    int jfd = mkstemp(journal);
    ASSERT_GE(jfd, 0);
    close(jfd);
    // the shell's own tests look at the node; its redirection opens it for
    // writing and echo's write is refused
    std::string cmd = "ASAN_OPTIONS=detect_leaks=0 " + bin + "/zwcamsim cameras=2 journal=" +
                      journal +
                      " -- /bin/sh -c 'test -c /dev/video2 && test -r /dev/video2 && "
                      "! test -x /dev/video2 && ! test -e /dev/video1 || exit 3; "
                      "echo x 2>/dev/null > /dev/video2 && exit 4; exit 0'";
    EXPECT_EQ(system(cmd.c_str()), 0);
    FILE *f = fopen(journal, "r");
    ASSERT_NE(f, nullptr);
    char text[512] = {};
    EXPECT_GT(fread(text, 1, sizeof text - 1, f), 0u);
    fclose(f);
    unlink(journal);
    EXPECT_STREQ(text, "cam2 open flags=O_WRONLY|O_CREAT|O_TRUNC -> 0\n"
                       "cam2 write count=2 -> -1 EINVAL\n"
                       "cam2 close -> 0\n");
}
