// The simulator's V4L2 face: requests and their journal lines, the errors a
// V4L2 driver gives, and the model's behaviour seen through V4L2 (frames the
// same as the V4L1 face's, controls, triggers, unplug, events, the clock).
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>

#include <functional>

#include <jpeglib.h>

#include "kqux_def.h"
#include "sim-clock.h"
#include "v4l2.h"
#include "zwcamsim_support.h"

namespace {

/* An open V4L2 camera with `count` mapped buffers of the format in force. */
struct V2 {
    // Stays -1 when the open fails, and the destructor then closes nothing. The constructor itself
    // reports no failure, so a test that depends on the camera learns of it from its first
    // assertion.
    int fd = -1;
    // Runs parallel to lengths and is indexed by V4L2 buffer index, because bufs() appends in
    // index order and frame() looks up maps[b->index]. Clear both before a second bufs() call on
    // the same object, or index 0 would still name the old mapping.
    std::vector<void *> maps;
    std::vector<size_t> lengths;

    explicit V2(int flags = O_RDWR) { fd = open("/dev/video0", flags); }
    ~V2()
    {
        // munmap needs the length that mmap was given, which is why bufs() keeps the lengths
        // beside the addresses.
        for (size_t i = 0; i < maps.size(); i++)
            munmap(maps[i], lengths[i]);
        if (fd >= 0)
            close(fd);
    }
    int fmt(uint32_t code, unsigned w, unsigned h)
    {
        v4l2_format f{};
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        f.fmt.pix.width = w;
        f.fmt.pix.height = h;
        f.fmt.pix.pixelformat = code;
        f.fmt.pix.field = V4L2_FIELD_NONE;
        return ioctl(fd, VIDIOC_S_FMT, &f);
    }
    // Returns the number of buffers the driver granted, which may differ from the number asked
    // for, or -1. A count of 0 frees the buffers: the loop does not run and the result is 0.
    int bufs(unsigned count)
    {
        v4l2_requestbuffers r{};
        r.count = count;
        r.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        r.memory = V4L2_MEMORY_MMAP;
        if (ioctl(fd, VIDIOC_REQBUFS, &r) != 0)
            return -1;
        for (unsigned i = 0; i < r.count; i++) {
            v4l2_buffer b{};
            b.index = i;
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            if (ioctl(fd, VIDIOC_QUERYBUF, &b) != 0)
                return -1;
            // The offset comes from QUERYBUF and tells mmap which buffer is meant; it is not a
            // position the caller may compute. Reading is enough, as the tests never write into a
            // frame.
            void *p = mmap(nullptr, b.length, PROT_READ, MAP_SHARED, fd, b.m.offset);
            if (p == MAP_FAILED)
                return -1;
            // Recorded one by one, so that if a later buffer fails, the destructor still unmaps
            // the ones before it.
            maps.push_back(p);
            lengths.push_back(b.length);
        }
        return (int)r.count;
    }
    int qbuf(unsigned i)
    {
        v4l2_buffer b{};
        b.index = i;
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        return ioctl(fd, VIDIOC_QBUF, &b);
    }
    int on(bool start = true)
    {
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        return ioctl(fd, start ? VIDIOC_STREAMON : VIDIOC_STREAMOFF, &type);
    }
    int dqbuf(v4l2_buffer *b)
    {
        *b = v4l2_buffer{};
        b->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b->memory = V4L2_MEMORY_MMAP;
        return ioctl(fd, VIDIOC_DQBUF, b);
    }
    /* the next frame's bytes (a buffer queued again after) */
    std::vector<unsigned char> frame(v4l2_buffer *b)
    {
        // A failed dequeue gives an empty vector, so a test checks for failure with empty() or
        // size().
        if (dqbuf(b) != 0)
            return {};
        const unsigned char *p = (const unsigned char *)maps[b->index];
        // The bytes are copied out before the buffer is queued again, since from QBUF on the
        // driver may fill it with another frame. Only bytesused bytes count; the mapping is
        // longer.
        std::vector<unsigned char> out(p, p + b->bytesused);
        qbuf(b->index);
        return out;
    }
    int ctrl(uint32_t id, int value)
    {
        v4l2_control c{id, value};
        return ioctl(fd, VIDIOC_S_CTRL, &c);
    }
};

/* a streaming camera with two buffers queued */
void start(V2 &cam)
{
    // A failed ASSERT here leaves this helper, not the test that called it. The order is the V4L2
    // one: buffers must exist before they are queued, and both are queued before the stream goes
    // on.
    ASSERT_EQ(cam.bufs(2), 2);
    ASSERT_EQ(cam.qbuf(0), 0);
    ASSERT_EQ(cam.qbuf(1), 0);
    ASSERT_EQ(cam.on(), 0);
}

TEST(ZwcamsimV4l2, StreamsTheV4l1FacesPixelsAndJournalsEachRequest)
{
    configure("api=v4l2 max=64x48 min=8x8");
    V2 cam;
    ASSERT_GE(cam.fd, 0);
    v4l2_capability cap{};
    ASSERT_EQ(ioctl(cam.fd, VIDIOC_QUERYCAP, &cap), 0);
    EXPECT_STREQ((const char *)cap.driver, "zwcamsim");
    EXPECT_EQ(cap.device_caps, (uint32_t)(V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING |
                                          V4L2_CAP_EXT_PIX_FORMAT));
    ASSERT_EQ(cam.fmt(V4L2_PIX_FMT_GREY, 32, 16), 0);
    start(cam);
    v4l2_buffer b;
    // The two faces count differently: the renderer's frame numbers start at 1 and V4L2's sequence
    // at 0. The first dequeue therefore has sequence 0 and must equal rendered frame 1, the third
    // has sequence 2 and equals frame 3.
    for (unsigned seq = 1; seq <= 3; seq++) {
        std::vector<unsigned char> f = cam.frame(&b);
        ASSERT_EQ(f.size(), 32u * 16) << seq;
        EXPECT_EQ(b.sequence, seq - 1);
        std::vector<unsigned char> want(f.size());
        ASSERT_EQ(zwsim_render_frame(0, seq, VIDEO_PALETTE_GREY, 32, 16, want.data(), want.size()),
                  (long)want.size());
        EXPECT_EQ(f, want) << "frame " << seq << " differs from the V4L1 face's";
    }
    std::string j = take_journal();
    // The lines are searched for singly, so their order is not checked. A 32x16 grey frame is 512
    // bytes, but a mapping covers whole pages: the buffers are 4096 bytes long and the one with
    // index 1 starts at offset 4096.
    for (const char *line :
         {"cam0 open flags=O_RDWR -> 0\n", "cam0 VIDIOC_QUERYCAP -> 0\n",
          "cam0 VIDIOC_S_FMT type=1 width=32 height=16 pixelformat=GREY -> width=32 height=16 "
          "pixelformat=GREY bytesperline=32 sizeimage=512 -> 0\n",
          "cam0 VIDIOC_REQBUFS count=2 type=1 memory=1 -> count=2 -> 0\n",
          "cam0 VIDIOC_QUERYBUF index=1 type=1 offset=4096 length=4096 -> 0\n",
          "cam0 mmap length=4096 offset=4096 -> 0\n", "cam0 VIDIOC_STREAMON type=1 -> 0\n",
          "cam0 VIDIOC_DQBUF type=1 memory=1 index=0 bytesused=512 sequence=0 seq=1 -> 0\n",
          "cam0 VIDIOC_QBUF index=0 type=1 memory=1 -> 0\n"})
        EXPECT_NE(j.find(line), std::string::npos) << line << j;
}

TEST(ZwcamsimV4l2, RefusesAsADriverDoes)
{
    configure("api=v4l2 private=0");
    V2 cam, other;
    v4l2_format out{};
    out.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    v4l2_requestbuffers user{};
    user.count = 2;
    user.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    user.memory = V4L2_MEMORY_USERPTR;
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE, one = 1;
    v4l2_buffer nonesuch{};
    nonesuch.index = 9;
    nonesuch.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    nonesuch.memory = V4L2_MEMORY_MMAP;
    // One request that must fail per row, with the errno expected. They run in this order on a
    // camera that has no buffers yet, which the STREAMON and QBUF rows rely on.
    struct {
        const char *what;
        unsigned long req;
        void *arg;
        int err;
    } cases[] = {
        {"a format of another buffer type", VIDIOC_G_FMT, &out, EINVAL},
        {"a capability record at no address", VIDIOC_QUERYCAP, nullptr, EFAULT},
        {"buffers of the program's memory", VIDIOC_REQBUFS, &user, EINVAL},
        {"streaming without buffers", VIDIOC_STREAMON, &type, EINVAL},
        {"a buffer that is not there", VIDIOC_QBUF, &nonesuch, EINVAL},
        {"the family's request with private=0", zw_ioctl_SoftTriggerSnap, &one, ENOTTY},
        {"a request no camera knows", _IOW('v', 0x7f, int), &one, ENOTTY},
    };
    for (auto &c : cases) {
        // Cleared first, so that an errno left by the row before cannot satisfy this one.
        errno = 0;
        EXPECT_EQ(ioctl(cam.fd, c.req, c.arg), -1) << c.what;
        EXPECT_EQ(errno, c.err) << c.what;
    }
    // the buffers belong to the file that asked for them; mapped, they stay
    ASSERT_EQ(cam.bufs(2), 2);
    v4l2_requestbuffers again{};
    again.count = 1;
    again.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    again.memory = V4L2_MEMORY_MMAP;
    // The first refusal is because the buffers are cam's. The second, on cam itself, is because
    // they are still mapped, so cam.maps must stay as it is up to here.
    EXPECT_EQ(ioctl(other.fd, VIDIOC_REQBUFS, &again), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(ioctl(cam.fd, VIDIOC_REQBUFS, &again), -1);
    EXPECT_EQ(errno, EBUSY);
    // a file below the highest priority may look but not change
    uint32_t record = V4L2_PRIORITY_RECORD;
    // The priority is held by the open file, not the camera: after this, other's change of the
    // gain is refused with EBUSY while cam's own goes through.
    ASSERT_EQ(ioctl(cam.fd, VIDIOC_S_PRIORITY, &record), 0);
    EXPECT_EQ(other.ctrl(V4L2_CID_GAIN, 5), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(cam.ctrl(V4L2_CID_GAIN, 5), 0);
    // a third file may not take buffers off cam's queue
    V2 nb(O_RDWR | O_NONBLOCK);
    v4l2_buffer b;
    EXPECT_EQ(nb.dqbuf(&b), -1);
    EXPECT_EQ(errno, EBUSY);  /* the queue is cam's */
    std::string j = take_journal();
    EXPECT_NE(j.find("cam0 VIDIOC_G_FMT type=2 -> -1 EINVAL\n"), std::string::npos) << j;
    // With private=0 the simulator no longer knows the family's request, so the journal shows its
    // number instead of a name. The low bytes 0x76 and 0xcc are the type 'v' and the request
    // number; the table's unknown request would end in 0x7f.
    EXPECT_NE(j.find("cam0 ioctl 0x400476cc -> -1 ENOTTY\n"), std::string::npos) << j;
    EXPECT_NE(j.find("cam0 VIDIOC_S_CTRL id=0x00980913 value=5 -> -1 EBUSY\n"), std::string::npos)
        << j;
}

/* the trigger mode through the control, a trigger through the button; a
 * blocked dequeue ends with EINVAL when the stream stops */
void *stop_later(void *arg)
{
    // Gives the test's thread 100 ms to get into its blocking dequeue, so the stream stops under a
    // wait and not before it. The V2 passed in must outlive this thread; the test joins it before
    // cam goes out of scope.
    usleep(100000);
    ((V2 *)arg)->on(false);
    return nullptr;
}

TEST(ZwcamsimV4l2, TriggerModeWaitsForTheButtonAndStreamoffEndsAWait)
{
    configure("api=v4l2 max=64x48 min=8x8");
    V2 cam;
    // The original flags are kept, so the same file can be made non-blocking for the EAGAIN check
    // and blocking again for the wait.
    int fl = fcntl(cam.fd, F_GETFL);
    start(cam);
    ASSERT_EQ(cam.ctrl(ZW_CID_TRIGGER_MODE, 1), 0);
    ASSERT_EQ(fcntl(cam.fd, F_SETFL, fl | O_NONBLOCK), 0);
    v4l2_buffer b;
    // Both buffers are queued and the stream is on, so EAGAIN here can only come from the trigger
    // mode holding frames back.
    EXPECT_EQ(cam.dqbuf(&b), -1);
    EXPECT_EQ(errno, EAGAIN);
    // A button acts on being written, whatever the value: 0 still triggers one frame.
    ASSERT_EQ(cam.ctrl(ZW_CID_SOFT_TRIGGER, 0), 0);
    EXPECT_EQ(cam.dqbuf(&b), 0);
    ASSERT_EQ(fcntl(cam.fd, F_SETFL, fl), 0);
    pthread_t th;
    pthread_create(&th, nullptr, stop_later, &cam);
    // One buffer is still queued and no trigger is pending, so this call blocks until stop_later
    // turns the stream off and then returns EINVAL.
    EXPECT_EQ(cam.dqbuf(&b), -1);
    EXPECT_EQ(errno, EINVAL);
    pthread_join(th, nullptr);
}

TEST(ZwcamsimV4l2, UnpluggedCameraAnswersEnodev)
{
    // unplug=2 lets two frames through. The next dequeue on the open file fails with ENODEV, and
    // so does opening the node afresh.
    configure("api=v4l2 max=64x48 min=8x8 unplug=2");
    V2 cam;
    start(cam);
    v4l2_buffer b;
    EXPECT_FALSE(cam.frame(&b).empty());
    EXPECT_FALSE(cam.frame(&b).empty());
    EXPECT_EQ(cam.dqbuf(&b), -1);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(open("/dev/video0", O_RDWR), -1);
    EXPECT_EQ(errno, ENODEV);
}

TEST(ZwcamsimV4l2, DescriptorItselfIsReadableWhenABufferCanBeDequeued)
{
    configure("api=v4l2 max=64x48 min=8x8");
    V2 cam;
    ASSERT_EQ(cam.bufs(2), 2);
    int ep = epoll_create1(EPOLL_CLOEXEC);
    ASSERT_GE(ep, 0);
    epoll_event in{};
    // Without EPOLLET the watch is level-triggered, so each wait reports the state at that moment
    // and not a change since the last one. That lets a step expect "readable" twice running.
    in.events = EPOLLIN;
    ASSERT_EQ(epoll_ctl(ep, EPOLL_CTL_ADD, cam.fd, &in), 0);
    v4l2_buffer b;
    // in order: readable when a dequeue would not wait (a frame, or a
    // refusal), and not while it would
    const struct {
        const char *step;
        std::function<int()> act;
        bool readable;
    } steps[] = {
        {"buffers, stream off: a dequeue fails at once", [] { return 0; }, true},
        {"both queued, stream on", [&] { return cam.qbuf(0) || cam.qbuf(1) || cam.on(); }, true},
        {"one taken, one still queued", [&] { return cam.dqbuf(&b); }, true},
        {"both taken: nothing to wait for", [&] { return cam.dqbuf(&b); }, false},
        {"one queued again", [&] { return cam.qbuf(0); }, true},
        {"taken again", [&] { return cam.dqbuf(&b); }, false},
        {"stream off", [&] { return cam.on(false); }, true},
    };
    for (const auto &s : steps) {
        ASSERT_EQ(s.act(), 0) << s.step;
        epoll_event out{};
        // A step that should be readable gets up to a second, one that should not is watched for
        // just 20 ms, which keeps the test short. Only the number of events is checked: epoll also
        // reports EPOLLERR unasked, and that counts as readable here.
        EXPECT_EQ(epoll_wait(ep, &out, 1, s.readable ? 1000 : 20), s.readable ? 1 : 0) << s.step;
    }
    close(ep);
}

TEST(ZwcamsimV4l2, FaultRulesNameV4l2Requests)
{
    // The last number in a fault rule is how many calls succeed before the error: with 1, the
    // dequeue inside frame() works and the following one fails with EIO.
    configure("api=v4l2 max=64x48 min=8x8 fault=VIDIOC_DQBUF:EIO:1");
    V2 cam;
    start(cam);
    v4l2_buffer b;
    EXPECT_FALSE(cam.frame(&b).empty());
    EXPECT_EQ(cam.dqbuf(&b), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_NE(take_journal().find("cam0 VIDIOC_DQBUF type=1 memory=1 -> -1 EIO\n"),
              std::string::npos);
}

TEST(ZwcamsimV4l2, ControlsReachTheImageAndOtherFilesHearOfThem)
{
    configure("api=v4l2 max=64x48 min=8x8 scene=flat:100,100,100");
    // Two open files are needed, because V4L2 does not send a control event to the file that made
    // the change unless it asks for that. cam changes the exposure and watcher hears of it.
    V2 cam, watcher;
    v4l2_event_subscription sub{};
    sub.type = V4L2_EVENT_CTRL;
    sub.id = V4L2_CID_EXPOSURE_ABSOLUTE;
    ASSERT_EQ(ioctl(watcher.fd, VIDIOC_SUBSCRIBE_EVENT, &sub), 0);
    ASSERT_EQ(cam.fmt(V4L2_PIX_FMT_GREY, 16, 8), 0);
    start(cam);
    ASSERT_EQ(cam.ctrl(V4L2_CID_EXPOSURE_ABSOLUTE, 200), 0);  /* 20 ms: twice the default */
    v4l2_buffer b;
    // The control counts in 100 us steps, so 200 is 20 ms. Brightness follows exposure: the
    // scene's 100 at the default 10 ms becomes 200. Pixel 8 is read because the first four bytes
    // carry the frame's sequence stamp.
    EXPECT_EQ(cam.frame(&b)[8], 200);
    v4l2_event ev{};
    ASSERT_EQ(ioctl(watcher.fd, VIDIOC_DQEVENT, &ev), 0);
    EXPECT_EQ(ev.id, (uint32_t)V4L2_CID_EXPOSURE_ABSOLUTE);
    EXPECT_EQ(ev.u.ctrl.value, 200);
    EXPECT_EQ(ioctl(cam.fd, VIDIOC_DQEVENT, &ev), -1) << "no subscription, no event";
    EXPECT_EQ(errno, ENOENT);
    // the family's request sets the same camera, and the control reads it
    kq_aec_ctrl us{0, 5000};
    ASSERT_EQ(ioctl(cam.fd, zw_ioctl_AECControl, &us), 0);
    v4l2_control c{V4L2_CID_EXPOSURE_ABSOLUTE, 0};
    ASSERT_EQ(ioctl(cam.fd, VIDIOC_G_CTRL, &c), 0);
    EXPECT_EQ(c.value, 50);
    EXPECT_EQ(cam.frame(&b)[8], 50);
    // The watcher gets an event for a change made through the private request too, not just for
    // one made through S_CTRL.
    ASSERT_EQ(ioctl(watcher.fd, VIDIOC_DQEVENT, &ev), 0);
    EXPECT_EQ(ev.u.ctrl.value, 50);
    kq_cam_info info{};
    ASSERT_EQ(ioctl(cam.fd, zw_ioctl_GetCamInfo, &info), 0);
    EXPECT_EQ(info.idvendor, 0x5a57);
}

TEST(ZwcamsimV4l2, SysfsNodeTellsTheDeviceNameAndUsbIds)
{
    // cameras=3 names the camera with number 3; it is not a count. That number is the minor in
    // 81:3 and the 3 in video3, and camera 0 does not exist, as the last check shows.
    configure("api=v4l2 cameras=3 vendor=0x1234 product=0xabcd");
    struct {
        const char *path, *text;
    } files[] = {
        {"/sys/dev/char/81:3/uevent", "MAJOR=81\nMINOR=3\nDEVNAME=video3\n"},
        {"/sys/dev/char/81:3/device/../idVendor", "1234\n"},
        {"/sys/dev/char/81:3/device/../idProduct", "abcd\n"},
    };
    for (auto &f : files) {
        FILE *in = fopen(f.path, "r");
        ASSERT_NE(in, nullptr) << f.path;
        char buf[128] = {};
        size_t n = fread(buf, 1, sizeof buf - 1, in);
        fclose(in);
        EXPECT_EQ(std::string(buf, n), f.text) << f.path;
    }
    EXPECT_EQ(fopen("/sys/dev/char/81:0/uevent", "r"), nullptr) << "camera 0 is not there";
}

TEST(ZwcamsimV4l2, FramesOfAnOrdinaryUsbCamera)
{
    configure("api=v4l2 max=64x48 min=8x8 formats=YUYV,MJPG scene=flat:255,255,255");
    V2 cam;
    ASSERT_EQ(cam.fmt(V4L2_PIX_FMT_YUYV, 16, 8), 0);
    start(cam);
    v4l2_buffer b;
    std::vector<unsigned char> yuyv = cam.frame(&b);
    ASSERT_EQ(yuyv.size(), 16u * 8 * 2);
    // YUYV stores luma in even bytes and chroma in odd ones, two bytes a pixel. Byte 4 is the
    // first luma past the four stamp bytes. Full white 255 maps to 16 + 219 = 235, and a
    // colourless pixel has chroma 128.
    EXPECT_EQ(yuyv[4], 235) << "white is studio-range 235";
    EXPECT_EQ(yuyv[5], 128);
    // A new format needs the old buffers gone: stream off, mappings removed, then REQBUFS with 0,
    // which is refused with EBUSY while a buffer is mapped. The vectors are emptied so that the
    // destructor does not unmap twice and start() fills them from index 0.
    ASSERT_EQ(cam.on(false), 0);
    for (size_t i = 0; i < cam.maps.size(); i++)
        munmap(cam.maps[i], cam.lengths[i]);
    cam.maps.clear();
    cam.lengths.clear();
    ASSERT_EQ(cam.bufs(0), 0);
    ASSERT_EQ(cam.fmt(V4L2_PIX_FMT_MJPEG, 40, 24), 0);
    start(cam);
    cam.frame(&b);
    std::vector<unsigned char> jpeg = cam.frame(&b);
    ASSERT_GT(jpeg.size(), 100u);
    // a comment segment right after the headers holds the sequence stamp
    EXPECT_EQ(jpeg[0], 0xff);
    EXPECT_EQ(jpeg[1], 0xd8);
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg.data(), jpeg.size());
    // Must come before jpeg_read_header: libjpeg discards comment segments unless told to keep
    // them, and marker_list would be null.
    jpeg_save_markers(&d, JPEG_COM, 16);
    ASSERT_EQ(jpeg_read_header(&d, TRUE), JPEG_HEADER_OK);
    EXPECT_EQ(d.image_width, 40u);
    EXPECT_EQ(d.image_height, 24u);
    ASSERT_NE(d.marker_list, nullptr);
    ASSERT_EQ(d.marker_list->data_length, 4u);
    // One YUYV frame and two JPEG frames were taken, so the stamp is 3: it runs on across the
    // stream restart and the change of format.
    EXPECT_EQ(d.marker_list->data[0], 3) << "the session's third frame";
    jpeg_start_decompress(&d);
    std::vector<unsigned char> row(40 * 3);
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&d, &r, 1);
    EXPECT_GT(row[0], 240) << "a white scene decodes white";
    // Only one of the 24 rows was read. jpeg_finish_decompress would treat the missing rows as an
    // error, so the decompression is aborted before the object is destroyed.
    jpeg_abort_decompress(&d);
    jpeg_destroy_decompress(&d);
}

/* the model's clock, driven by the test */
long long g_test_now;
// Nanoseconds, like g_test_now. Time stands still until a test adds to the variable, so the tests
// using it need no sleeps and have exact results.
long long test_clock(void) { return g_test_now; }

TEST(ZwcamsimV4l2, FrameRateAndTimeStampsFollowTheModelsClock)
{
    configure("api=v4l2 max=64x48 min=8x8 fps=10");
    g_test_now = 5000000000LL;
    sim_clock_use(test_clock);
    // Opened non-blocking, because on a clock that moves only when the test moves it, a blocking
    // wait for the next frame might never end.
    V2 cam(O_RDWR | O_NONBLOCK);
    start(cam);
    v4l2_buffer b;
    ASSERT_EQ(cam.dqbuf(&b), 0) << "the first frame comes at once";
    EXPECT_EQ(b.timestamp.tv_sec, 5);
    EXPECT_EQ(cam.qbuf(b.index), 0);
    // At 10 frames a second the period is 100 ms. At 99 ms the dequeue still gives EAGAIN; 1 ms
    // more makes the frame due, stamped 5 s + 100000 us.
    g_test_now += 99000000;
    EXPECT_EQ(cam.dqbuf(&b), -1);
    EXPECT_EQ(errno, EAGAIN) << "the next one is due 100 ms later";
    g_test_now += 1000000;
    ASSERT_EQ(cam.dqbuf(&b), 0);
    EXPECT_EQ(b.timestamp.tv_sec, 5);
    EXPECT_EQ(b.timestamp.tv_usec, 100000);
    // The clock is set for the process and not for one camera, so it is put back for the tests
    // that run after this one.
    sim_clock_use(nullptr);
}

// The sensor captures into buffers only once the stream is on: frames that
// fell due between QBUF and STREAMON fill none, so the first one dequeued is
// sequence 0, not one stamped before the stream began.
TEST(ZwcamsimV4l2, SensorFramesBeforeStreamonFillNoBuffer)
{
    configure("api=v4l2 clock=sensor fps=10 max=64x48 min=8x8");
    g_test_now = 5000000000LL;
    sim_clock_use(test_clock);
    {
        V2 cam(O_RDWR | O_NONBLOCK);
        ASSERT_EQ(cam.bufs(2), 2);
        ASSERT_EQ(cam.qbuf(0), 0);
        ASSERT_EQ(cam.qbuf(1), 0);
        g_test_now += 250000000;  // two sensor frames fall due
        ASSERT_EQ(cam.on(), 0);
        v4l2_buffer b;
        EXPECT_EQ(cam.dqbuf(&b), -1);
        EXPECT_EQ(errno, EAGAIN) << "no frame yet since STREAMON";
        // The clock now stands 350 ms after the start, so a third sensor frame has come due. It is
        // the first since STREAMON, and gets sequence 0 although two periods passed before it.
        g_test_now += 100000000;
        ASSERT_EQ(cam.dqbuf(&b), 0);
        EXPECT_EQ(b.sequence, 0u);
    }
    // The inner block has closed the camera by now, so the clock does not change under an open
    // stream.
    sim_clock_use(nullptr);
}

}  // namespace
