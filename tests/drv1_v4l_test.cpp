// The V4L1 driver against the simulated camera: opening and closing a device,
// its capability report, and frame capture through the mapped ring, checked by
// what the caller gets, what lands on standard error and what reached the
// device (the journal).
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "drv1-v4l.h"
#include "grab-ng.h"
#include "zwcamsim.h"
#include "zw_test_support.h"


namespace {

// The full text the driver's SIGALRM handler writes. It is compared exactly, alone or followed by
// the error line of an interrupted request.
const char kTimeout[] = "v4l: timeout (got SIGALRM), hardware/driver problems?\n";

// Lines of all cameras, each with its "cam0 " prefix. Reading empties the journal, so a second
// call returns only what was sent in between.
std::vector<std::string> journal()
{
    return journal_lines();
}

/* journal lines of one request, e.g. "VIDIOCMCAPTURE" */
std::vector<std::string> journal_of(const char *request)
{
    std::vector<std::string> out;
    std::string key = std::string(" ") + request + " ";
    // This takes the whole journal, so lines of other requests are lost as well. A test that needs
    // two kinds of request from one step must call journal() once and pick them out itself.
    for (const std::string &l : journal())
        if (l.find(key) != std::string::npos)
            out.push_back(l);
    return out;
}

// Puts the frame's first four bytes together with the lowest first, whatever the byte order of the
// host: 2, 1, 0, 0 gives 258. The top byte is cast before the shift because 24 places could reach
// the sign bit of an int.
uint32_t stamp(const ng_video_buf *b)
{
    const unsigned char *d = b->data;
    return d[0] | d[1] << 8 | d[2] << 16 | (uint32_t)d[3] << 24;
}

// Counts the descriptors in use below 1024; fcntl fails on a number that is not open. Equal counts
// before and after a call show that it left none behind.
int open_fds()
{
    int n = 0;
    for (int fd = 0; fd < 1024; fd++)
        if (fcntl(fd, F_GETFD) != -1)
            n++;
    return n;
}

// The driver's open takes a non-const path, hence the cast. The typed handle lets the tests look
// into the driver's state; a failed open comes through as null.
v4l_handle *open_dev(const char *path = "/dev/video0")
{
    return static_cast<v4l_handle *>(v4l_driver.open(const_cast<char *>(path)));
}

/* A fresh simulated camera with the given options, opened by the driver. */
class V4l : public testing::Test {
protected:
    // Owned by the fixture and closed in TearDown. A test that calls the driver's close itself has
    // to set this to null, or the handle would be closed twice.
    v4l_handle *h = nullptr;

    // A failed ASSERT in here leaves only this helper, not the calling test. The journal is
    // cleared after opening, so tests that check the requests of the open call open_dev
    // themselves.
    void Open(const char *options)
    {
        ASSERT_EQ(zwsim_configure(options), 0) << options;
        zwsim_journal_clear();
        h = open_dev();
        ASSERT_NE(h, nullptr) << options;
        zwsim_journal_clear();
    }
    // May be called repeatedly: the handle is null after the first call, and later ones do
    // nothing. Tests that loop over cases use it before opening the next device.
    void Close()
    {
        if (h != nullptr)
            v4l_driver.close(h);
        h = nullptr;
    }
    // Runs after a failed assertion too. ng_debug is global, so it is put back here, before the
    // close, to keep traces out of this close and of the tests that follow.
    void TearDown() override
    {
        ng_debug = 0;
        Close();
    }

    // out receives the format as the driver left it, with the size cut to the device's limits and
    // the line length filled in, whether or not the call succeeded.
    int SetFormat(unsigned fmtid, unsigned width, unsigned height, ng_video_fmt *out = nullptr)
    {
        ng_video_fmt f = {fmtid, width, height, 0};
        int rc = v4l_driver.setformat(h, &f);
        if (out)
            *out = f;
        return rc;
    }
    /* the slot a ring frame belongs to, from where its data lies */
    int SlotOf(const ng_video_buf *b)
    {
        // A ring frame points straight into the mapping, at the base plus the offset of its slot.
        // Data that starts at no slot gives -1, which matches none of the slots the tests expect.
        for (unsigned i = 0; i < (unsigned)h->mbuf.frames; i++)
            if (b->data == h->mmap + h->mbuf.offsets[i])
                return (int)i;
        return -1;
    }
    /* Takes the next stream frame, checks its slot and gives it back;
     * returns its sequence stamp, 0 when no frame came. */
    uint32_t TakeAndRelease(int want_slot)
    {
        ng_video_buf *b = v4l_driver.nextframe(h);
        EXPECT_NE(b, nullptr);
        // An explicit return, because a fatal gtest assertion cannot be used in a function that
        // returns a value. The test goes on with 0, which no delivered frame carries since
        // sequences start at 1.
        if (b == nullptr)
            return 0;
        EXPECT_EQ(SlotOf(b), want_slot);
        // Read before the release: afterwards the slot may go back to the device and be
        // overwritten by a later frame.
        uint32_t seq = stamp(b);
        EXPECT_EQ(ng_release_video_buf(b), 0);
        return seq;
    }
};

/* ------------------------------------------------------------------ */
/* opening and closing                                                 */

TEST_F(V4l, OpenMissingNodeSaysWhy)
{
    // Only camera 0 is set up, so /dev/video3 has no node and the open itself fails.
    ASSERT_EQ(zwsim_configure("cameras=0"), 0);
    capture_stderr();
    EXPECT_EQ(open_dev("/dev/video3"), nullptr);
    EXPECT_EQ(captured_stderr(), "v4l: open /dev/video3: No such file or directory\n");
}

TEST_F(V4l, OpenRefusedCapabilityLeavesNothingOpen)
{
    // With a count of 0 the very first capability request is refused.
    ASSERT_EQ(zwsim_configure("cameras=0 fault=VIDIOCGCAP:ENOTTY:0"), 0);
    zwsim_journal_clear();
    int before = open_fds();
    capture_stderr();
    EXPECT_EQ(open_dev(), nullptr);
    // Unlike a missing node, a device that refuses the capability request is turned down without a
    // message.
    EXPECT_EQ(captured_stderr(), "");
    EXPECT_EQ(open_fds(), before);
    // The journal was cleared before opening and not since, so it shows the whole open: the node
    // is opened, asked once and closed again.
    EXPECT_EQ(journal(), (std::vector<std::string>{"cam0 open flags=O_RDWR -> 0",
                                                   "cam0 VIDIOCGCAP -> -1 ENOTTY",
                                                   "cam0 close -> 0"}));
}

TEST_F(V4l, OpenChoosesModeFromWhatTheDeviceOffers)
{
    /* what mmap holds: the mapped base, the mapping-failure value or null */
    enum Map { kMapped, kFailed, kNull };
    // The rows differ in how far the mapping gets. With mode=read the memory request is refused,
    // with mode=nomap it passes but mmap fails, and both end in read() without slots. With
    // mode=nocap neither way is set up and nothing is printed.
    struct Case {
        const char *options;
        int use_read;
        Map map;
        unsigned nbuf;
        const char *err;
    } cases[] = {
        {"cameras=0 frames=4", 0, kMapped, 4, ""},
        {"cameras=0 frames=4 mode=read", 1, kFailed, 0, ": Invalid argument\n"},
        {"cameras=0 frames=4 mode=nomap", 1, kFailed, 0, "mmap: No such device\n"},
        {"cameras=0 frames=4 mode=nocap", 0, kNull, 0, ""},
        /* only 32 offsets exist, whatever the device claims */
        {"cameras=0 report_frames=40", 0, kMapped, 32, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        ASSERT_EQ(zwsim_configure(c.options), 0);
        capture_stderr();
        h = open_dev();
        EXPECT_EQ(captured_stderr(), c.err);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->use_read, c.use_read);
        const void *m = h->mmap;
        // The failure value of mmap is not null, so the two cases without a usable mapping are
        // told apart by comparing with MAP_FAILED first.
        EXPECT_EQ(m == MAP_FAILED ? kFailed : m == nullptr ? kNull : kMapped, c.map);
        EXPECT_EQ(h->nbuf, c.nbuf);
        // The slot array exists exactly when there are slots.
        EXPECT_EQ(h->buf_me != nullptr, c.nbuf > 0);
        Close();
    }
}

TEST_F(V4l, DebugListingAtOpen)
{
    const std::string head = "v4l: open: /dev/video0 (ZW Simulated Camera)\n";
    // The size is four slots of 1280 * 1024 * 4 = 5242880 bytes each, 20971520 together.
    const std::string tail = "  mbuf: size=20971520 frames=4\n"
                             "  v4l: using mapped buffers for capture\n";
    // Type 9 is capture (1) plus overlay (8), type 257 is capture plus monochrome (256). At level
    // 2 a single ": ok" is expected, between the size and mbuf lines, so the capability request
    // does not report through the wrapper.
    struct Case {
        int debug;
        const char *type;
        std::string err;
    } cases[] = {
        {0, "type=9", ""},
        {1, "type=9",
         head + "  capabilities:  capture overlay\n  size    : 32x32 => 1280x1024\n" + tail},
        {1, "type=257",
         head + "  capabilities:  capture monochrome\n  size    : 32x32 => 1280x1024\n" + tail},
        /* without mappable memory: the refusal, then the read() line */
        {1, "type=9 mode=read",
         head + "  capabilities:  capture overlay\n  size    : 32x32 => 1280x1024\n"
                ": Invalid argument\n  v4l: using read() for capture\n"},
        /* at level 2 every request through the wrapper says ": ok" */
        {2, "type=9",
         head + "  capabilities:  capture overlay\n  size    : 32x32 => 1280x1024\n: ok\n" +
             tail},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.debug) + " " + c.type);
        ASSERT_EQ(zwsim_configure((std::string("cameras=0 frames=4 ") + c.type).c_str()), 0);
        ng_debug = c.debug;
        capture_stderr();
        h = open_dev();
        std::string err = captured_stderr();
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(err, c.err);
        capture_stderr();
        Close();
        // The close trace appears at both levels above 0 and is the only output of closing, even
        // at level 2.
        EXPECT_EQ(captured_stderr(), c.debug ? "v4l: close\n" : "");
    }
}

TEST_F(V4l, ReportsCapabilitiesNameAndNoAttributes)
{
    // The type bits are those of V4L1: 1 capture, 2 tuner, 8 overlay, 16 chroma key. 27 is the sum
    // of these four and yields all four flags, while 32, 64 and 128 add nothing to what is
    // reported.
    struct Case {
        int type;
        int flags;
    } cases[] = {
        {27, NG_CAP_OVERLAY | NG_CAP_CAPTURE | NG_CAP_TUNE | NG_CAP_CHROMAKEY},
        {1, NG_CAP_CAPTURE},
        {1 | 32 | 64 | 128, NG_CAP_CAPTURE}, /* bits the driver does not act on */
        {8 | 16, NG_CAP_OVERLAY | NG_CAP_CHROMAKEY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        Open(("cameras=0 name=Line_Cam_7 type=" + std::to_string(c.type)).c_str());
        EXPECT_EQ(v4l_driver.capabilities(h), c.flags);
        // The simulator's option string carries underscores where the device name has spaces.
        EXPECT_STREQ(v4l_driver.get_devname(h), "Line Cam 7");
        EXPECT_EQ(v4l_driver.list_attrs(h), nullptr);
        Close();
    }

    /* a name filling the whole record, as a device may leave it, still ends */
    Open("cameras=0");
    // Written straight into the handle, leaving no terminating zero in the 32-byte record. The
    // driver has to end the string itself, which leaves 31 characters.
    memset(h->capability.name, 'N', sizeof(h->capability.name));
    EXPECT_EQ(std::string(v4l_driver.get_devname(h)), std::string(31, 'N'));
    Close();

    /* once the frame buffer disagrees with the screen, capture is no longer offered */
    Open("cameras=0 type=27");
    ng_video_fmt screen = {NG_VFMT_BGR32, 1024, 768, 4096};
    capture_stderr();
    // Nothing in the options gives the camera a frame buffer matching this screen, so the call
    // fails. The capabilities asked for next must reflect that failure.
    EXPECT_EQ(v4l_driver.setupfb(h, &screen, nullptr), -1);
    captured_stderr();
    EXPECT_EQ(v4l_driver.capabilities(h), 13);
}

TEST_F(V4l, DescriptorIsCloseOnExec)
{
    Open("cameras=0");
    int flags = fcntl(h->fd, F_GETFD);
    ASSERT_NE(flags, -1);
    EXPECT_TRUE(flags & FD_CLOEXEC);
}

TEST_F(V4l, CloseUnmapsAndClosesTheNode)
{
    Open("cameras=0 frames=4 type=41"); /* capture, overlay, clipping */
    ASSERT_EQ(SetFormat(NG_VFMT_GRAY8, 640, 480), 0);
    /* leave an overlay clip array in the handle: close must free it too */
    ng_video_fmt win = {NG_VFMT_GRAY8, 320, 240, 0};
    OVERLAY_CLIP clip = {10, 20, 10, 20};
    capture_stderr();
    // The result does not matter and is not checked; the call is there for the clip array it
    // leaves in the handle.
    v4l_driver.overlay(h, &win, 0, 0, &clip, 1, 0);
    captured_stderr();
    zwsim_journal_clear();
    // Kept aside because the handle must not be read once it has been closed.
    int fd = h->fd;
    EXPECT_EQ(v4l_driver.close(h), 0);
    h = nullptr;
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    // The mapping is removed before the node is closed. No wait for frames shows up, since no
    // stream was started and nothing is queued.
    EXPECT_EQ(journal(), (std::vector<std::string>{"cam0 munmap -> 0", "cam0 close -> 0"}));
}

TEST_F(V4l, SigalrmPrintsTimeoutAndProcessGoesOn)
{
    Open("cameras=0");
    capture_stderr();
    // raise returns only after the handler has run, so the message is complete when the capture is
    // read. Without a handler, SIGALRM would end the test process.
    raise(SIGALRM);
    EXPECT_EQ(captured_stderr(), kTimeout);

    Close(); /* the handler stays installed */
    capture_stderr();
    raise(SIGALRM);
    EXPECT_EQ(captured_stderr(), kTimeout);
}

TEST_F(V4l, SigalrmInterruptsABlockedWait)
{
    /* in trigger mode a wait with the stream on blocks until a trigger comes */
    Open("cameras=0 frames=4 snap=1");
    ASSERT_EQ(SetFormat(NG_VFMT_GRAY8, 640, 480), 0);
    ASSERT_EQ(v4l_driver.startvideo(h, -1, 4), 0);
    int on = 1;
    // Switches the stream on directly through the handle's descriptor, because the driver's
    // startvideo only queues frames. With it on and no trigger sent, the wait in nextframe blocks.
    ASSERT_EQ(ioctl(h->fd, VIDIOCCAPTURE, &on), 0);

    capture_stderr();
    alarm(1);
    EXPECT_EQ(v4l_driver.nextframe(h), nullptr);
    // The handler's text comes first, then the error line of the wait it broke off. The
    // interrupted request is not started again, so nextframe returns null instead of blocking on.
    EXPECT_EQ(captured_stderr(), std::string(kTimeout) + ": Interrupted system call\n");

    int off = 0;
    // Has to come before stopvideo, which waits for the frames still queued. With the stream on
    // and no trigger, those waits would block as well.
    ASSERT_EQ(ioctl(h->fd, VIDIOCCAPTURE, &off), 0);
    v4l_driver.stopvideo(h);
}

/* ------------------------------------------------------------------ */
/* formats and the probe                                               */

TEST_F(V4l, SetformatLimitsSizeAndSizesEverySlot)
{
    // Width and height are cut separately: 1500x100 becomes 1280x100. The line length follows from
    // the cut width, 1280 * 3 = 3840 for BGR24 and 640 * 12 / 8 = 960 for planar 4:2:0.
    struct Case {
        unsigned fmtid, w, h;
        unsigned want_w, want_h, bpl;
        unsigned palette;
    } cases[] = {
        {NG_VFMT_GRAY8, 1280, 1024, 1280, 1024, 1280, 1},
        {NG_VFMT_GRAY8, 2000, 1100, 1280, 1024, 1280, 1},
        {NG_VFMT_YUV420P, 640, 480, 640, 480, 960, 15},
        {NG_VFMT_BGR24, 1500, 100, 1280, 100, 3840, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fmtid);
        Open("cameras=0 frames=4");
        ng_video_fmt f;
        ASSERT_EQ(SetFormat(c.fmtid, c.w, c.h, &f), 0);
        EXPECT_EQ(f.width, c.want_w);
        EXPECT_EQ(f.height, c.want_h);
        EXPECT_EQ(f.bytesperline, c.bpl);
        // The accepted format is written into every slot, not just the next one. A slot holds line
        // length times height, for example 960 * 480 = 460800 bytes for planar 4:2:0.
        for (unsigned i = 0; i < h->nbuf; i++) {
            EXPECT_EQ(h->buf_me[i].size, (size_t)c.bpl * c.want_h);
            EXPECT_EQ(h->buf_me[i].fmt.bytesperline, c.bpl);
        }

        /* a single image is captured at the accepted size */
        zwsim_journal_clear();
        ng_video_buf *b = v4l_driver.getimage(h);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->size, (size_t)c.bpl * c.want_h);
        // The set-up has already captured into slot 0 for its probe, yet the first image uses slot
        // 0 again: a new format starts the ring from the beginning.
        EXPECT_EQ(b->data, h->mmap + h->mbuf.offsets[0]);
        std::string req = "cam0 VIDIOCMCAPTURE frame=0 height=" + std::to_string(c.want_h) +
                          " width=" + std::to_string(c.want_w) +
                          " format=" + std::to_string(c.palette) + " -> 0";
        EXPECT_EQ(journal_of("VIDIOCMCAPTURE"), std::vector<std::string>{req});
        EXPECT_EQ(ng_release_video_buf(b), 0);
        Close();
    }
}

/* A device claiming a maximum wider than any line can be: the line length of
 * a very wide format does not fit 32 bits and the format is refused, in both
 * capture modes, instead of wrapping to a short line. */
TEST_F(V4l, LineLongerThan32BitsIsRefused)
{
    for (const char *mode : {"mmap", "read"}) {
        SCOPED_TRACE(mode);
        Open((std::string("cameras=0 max=64x48 lie_max=2147483647x48 mode=") + mode).c_str());
        ng_video_fmt f;
        // Even when cut to the claimed maximum, the line would be 2147483647 * 4 = 8589934588
        // bytes, above the 32-bit limit of 4294967295.
        EXPECT_EQ(SetFormat(NG_VFMT_BGR32, 0x80000000u, 48, &f), -1);
        EXPECT_EQ(SetFormat(NG_VFMT_BGR32, 64, 48, &f), 0) << "a sane width still works";
        EXPECT_EQ(f.bytesperline, 256u);
        Close();
    }
}

TEST_F(V4l, ProbeCapturesOnceAtMinimumSize)
{
    // A minimum width of exactly 32 is probed at 48, while 31 and 33 are used as they are. The
    // height is the device's minimum in each row.
    struct Case {
        const char *min;
        const char *probe;
    } cases[] = {
        {"min=32x32", "cam0 VIDIOCMCAPTURE frame=0 height=32 width=48 format=1 -> 0"},
        {"min=33x40", "cam0 VIDIOCMCAPTURE frame=0 height=40 width=33 format=1 -> 0"},
        {"min=31x16", "cam0 VIDIOCMCAPTURE frame=0 height=16 width=31 format=1 -> 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.min);
        Open((std::string("cameras=0 frames=4 ") + c.min).c_str());
        ASSERT_EQ(SetFormat(NG_VFMT_GRAY8, 640, 480), 0);
        // One capture and one wait make up the probe. Its frame takes sequence 1, which is why
        // frames in later tests start at 2.
        EXPECT_EQ(journal(), (std::vector<std::string>{"cam0 VIDIOCGCAP -> 0", c.probe,
                                                       "cam0 VIDIOCSYNC frame=0 seq=1 -> 0"}));
        /* the same format again, at another size: no second probe */
        ASSERT_EQ(SetFormat(NG_VFMT_GRAY8, 320, 240), 0);
        EXPECT_EQ(journal(), std::vector<std::string>{"cam0 VIDIOCGCAP -> 0"});
        Close();
    }
}

TEST_F(V4l, ProbeTrace)
{
    // Only the grey palette is accepted, so the second format reaches the device and is refused
    // there.
    Open("cameras=0 frames=4 palettes=1");
    ng_debug = 1;
    capture_stderr();
    EXPECT_EQ(SetFormat(NG_VFMT_GRAY8, 640, 480), 0);
    EXPECT_EQ(SetFormat(NG_VFMT_BGR24, 640, 480), -1);
    // The probe line is written before the request, so the device's error lands between it and
    // "failed". At level 1 a request that succeeds adds no ": ok" line.
    EXPECT_EQ(captured_stderr(), "v4l: setformat\n"
                                   "v4l: capture probe 8 bit StaticGray...\n"
                                   "ok\n"
                                   "v4l: setformat\n"
                                   "v4l: capture probe 24 bit TrueColor (LE: bgr)...\n"
                                   ": Invalid argument\n"
                                   "failed\n");
}

TEST_F(V4l, RefusedFormatsStayRefused)
{
    struct Case {
        const char *options;
        unsigned fmtid;
        size_t first_captures; /* capture requests of the first attempt */
    } cases[] = {
        {"cameras=0 frames=4", NG_VFMT_RGB24, 0},   /* no palette: never asked */
        {"cameras=0 frames=4", NG_VFMT_MJPEG, 0},
        {"cameras=0 frames=4 palettes=1", NG_VFMT_BGR24, 1}, /* device says no once */
        {"cameras=0 frames=4", NG_VFMT_COUNT, 0},   /* ids past the tables */
        {"cameras=0 frames=4", 1000, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.options) + " fmt " + std::to_string(c.fmtid));
        Open(c.options);
        capture_stderr();
        EXPECT_EQ(SetFormat(c.fmtid, 640, 480), -1);
        // Reading the journal empties it, so the count after the second attempt covers that
        // attempt alone.
        EXPECT_EQ(journal_of("VIDIOCMCAPTURE").size(), c.first_captures);
        // Asked at another size to show that the refusal is remembered for the format, not for the
        // size: the device is not asked again.
        EXPECT_EQ(SetFormat(c.fmtid, 320, 240), -1);
        EXPECT_EQ(journal_of("VIDIOCMCAPTURE").size(), 0u);
        captured_stderr();
        /* a good format still works afterwards */
        EXPECT_EQ(SetFormat(NG_VFMT_GRAY8, 640, 480), 0);
        Close();
    }
}

/* ------------------------------------------------------------------ */
/* the ring                                                            */

TEST_F(V4l, EachStartGetsTheRingItAsksFor)
{
    // A request for 8 buffers is cut to the device's four frames, so its slots wrap after 3 just
    // as with 4. With 2 the walk is 0, 1, 0.
    struct Case {
        unsigned buffers;
        std::vector<int> slots; /* slots of the first frames */
    } cases[] = {
        {2, {0, 1, 0, 1, 0}},
        {4, {0, 1, 2, 3, 0}},
        {8, {0, 1, 2, 3, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.buffers);
        Open("cameras=0 frames=4");
        ASSERT_EQ(SetFormat(NG_VFMT_GRAY8, 640, 480), 0);
        zwsim_journal_clear();
        ASSERT_EQ(v4l_driver.startvideo(h, -1, c.buffers), 0);
        std::vector<std::string> want;
        // Starting queues every slot of the ring at once, in order, and sends nothing else.
        for (unsigned i = 0; i < std::min(c.buffers, 4u); i++)
            want.push_back("cam0 VIDIOCMCAPTURE frame=" + std::to_string(i) +
                           " height=480 width=640 format=1 -> 0");
        EXPECT_EQ(journal(), want);
        for (int slot : c.slots)
            TakeAndRelease(slot);
        v4l_driver.stopvideo(h);

        /* a smaller ring before does not shrink the next one: every start
         * gets what it asks for, up to the device's frames */
        for (unsigned again : {8u, 1u, 4u}) {
            zwsim_journal_clear();
            ASSERT_EQ(v4l_driver.startvideo(h, -1, again), 0);
            EXPECT_EQ(journal_of("VIDIOCMCAPTURE").size(), std::min(again, 4u)) << again;
            v4l_driver.stopvideo(h);
        }
        Close();
    }
}

TEST_F(V4l, StreamWalksTheRingInOrder)
{
    // 500 frames a second is one every 2 ms, so the seven frames take little time and still get
    // stamps that differ.
    Open("cameras=0 frames=4 fps=500");
    ASSERT_EQ(SetFormat(NG_VFMT_GRAY8, 640, 480), 0);
    zwsim_journal_clear();
    int64_t t0 = ng_get_timestamp();
    ASSERT_EQ(v4l_driver.startvideo(h, -1, 4), 0);
    EXPECT_EQ(journal_of("VIDIOCMCAPTURE").size(), 4u);

    std::vector<unsigned char> want(640 * 480);
    // Below any valid stamp, so a first frame stamped 0 would also pass the strict comparison.
    int64_t last_ts = -1;
    // Seven frames go round the ring of four and into it again: slots 0, 1, 2, 3, 0, 1, 2.
    for (unsigned k = 0; k < 7; k++) {
        SCOPED_TRACE(k);
        ng_video_buf *b = v4l_driver.nextframe(h);
        int64_t elapsed = ng_get_timestamp() - t0;
        ASSERT_NE(b, nullptr);
        unsigned slot = k % 4, seq = k + 2; /* the probe took sequence 1 */

        /* the slot released last goes back to the device, the next one comes out */
        std::vector<std::string> want_j;
        // A release alone sends nothing; the slot is queued again by the next nextframe, ahead of
        // its wait. For k = 5 that is a capture into slot 0, then a wait on slot 1 with sequence
        // 7. At k = 0 nothing has been released yet.
        if (k > 0)
            want_j.push_back("cam0 VIDIOCMCAPTURE frame=" + std::to_string((k - 1) % 4) +
                             " height=480 width=640 format=1 -> 0");
        want_j.push_back("cam0 VIDIOCSYNC frame=" + std::to_string(slot) +
                         " seq=" + std::to_string(seq) + " -> 0");
        EXPECT_EQ(journal(), want_j);

        EXPECT_EQ(b->data, h->mmap + h->mbuf.offsets[slot]);
        EXPECT_EQ(b->size, 640u * 480u);
        EXPECT_EQ(stamp(b), seq);
        ASSERT_EQ(zwsim_render_frame(0, seq, 1, 640, 480, want.data(), want.size()),
                  (long)want.size());
        EXPECT_EQ(memcmp(b->data, want.data(), want.size()), 0);

        EXPECT_EQ(b->refcount, 1);
        EXPECT_GT(b->info.ts, last_ts);
        EXPECT_LE(b->info.ts, elapsed);
        EXPECT_EQ(b->info.seq, 0);
        EXPECT_EQ(b->info.twice, 0);
        last_ts = b->info.ts;
        EXPECT_EQ(ng_release_video_buf(b), 0);
    }

    /* stopping drains the three frames still in the device */
    v4l_driver.stopvideo(h);
    // Three and not four, because slot 2, released last, was never queued again; slots 3, 0 and 1
    // are still in the device.
    EXPECT_EQ(journal_of("VIDIOCSYNC").size(), 3u);
}

TEST_F(V4l, AllFramesHeldWaitsForARelease)
{
    Open("cameras=0 frames=4");
    ASSERT_EQ(SetFormat(NG_VFMT_GRAY8, 640, 480), 0);
    ASSERT_EQ(v4l_driver.startvideo(h, -1, 4), 0);
    ng_video_buf *held[4];
    capture_stderr();
    for (int i = 0; i < 4; i++) {
        held[i] = v4l_driver.nextframe(h);
        ASSERT_NE(held[i], nullptr);
        EXPECT_EQ(SlotOf(held[i]), i);
    }
    EXPECT_EQ(captured_stderr(), ""); /* slots still in the device come first */

    std::atomic<bool> released{false};
    // The start value -2 is replaced by the thread, so the check for 0 below also proves that the
    // release took place.
    std::atomic<int> release_rc{-2};
    // The release needs a thread of its own, since the main one is blocked in nextframe. The flag
    // is set before the release, so a frame that depended on it cannot come back while the flag is
    // still false.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        released = true;
        release_rc = ng_release_video_buf(held[0]);
    });
    capture_stderr();
    ng_video_buf *b = v4l_driver.nextframe(h);
    bool released_first = released; /* read before the join, which would make it true */
    releaser.join();
    EXPECT_EQ(captured_stderr(), "v4l: waiting for a free buffer\n");
    EXPECT_TRUE(released_first);
    EXPECT_EQ(release_rc, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SlotOf(b), 0);
    // The probe took 1 and the four held frames 2 to 5. Slot 0 is queued again only after its
    // release and therefore gets 6.
    EXPECT_EQ(stamp(b), 6u);

    EXPECT_EQ(ng_release_video_buf(b), 0);
    // Starts at 1 because held[0] was already released by the thread, and its slot came back as b.
    for (int i = 1; i < 4; i++)
        EXPECT_EQ(ng_release_video_buf(held[i]), 0);
    v4l_driver.stopvideo(h);
}

TEST_F(V4l, OutOfOrderCallsAreReported)
{
    Open("cameras=0 frames=4");
    ASSERT_EQ(SetFormat(NG_VFMT_GRAY8, 640, 480), 0);

    capture_stderr();
    // Without a start there is no stream to take from; the call returns null and names the missing
    // start.
    EXPECT_EQ(v4l_driver.nextframe(h), nullptr);
    EXPECT_EQ(captured_stderr(), "v4l: nextframe: fps == 0\n");

    capture_stderr();
    v4l_driver.stopvideo(h);
    EXPECT_EQ(captured_stderr(), "v4l: Huh? stop: fps == 0\n");

    ASSERT_EQ(v4l_driver.startvideo(h, -1, 4), 0);
    capture_stderr();
    EXPECT_EQ(v4l_driver.getimage(h), nullptr);
    EXPECT_EQ(captured_stderr(), "v4l: getimage: fps != 0\n");

    capture_stderr();
    // A second start is reported but still succeeds, and the stream goes on with a newly queued
    // ring.
    EXPECT_EQ(v4l_driver.startvideo(h, -1, 4), 0);
    EXPECT_EQ(captured_stderr(), "v4l: Huh? start: fps != 0\n");

    /* a new format while frames are in the device drains them first */
    zwsim_journal_clear();
    capture_stderr();
    EXPECT_EQ(SetFormat(NG_VFMT_GRAY8, 320, 240), 0);
    EXPECT_EQ(captured_stderr(), "v4l: Huh? setformat: found queued buffers (4 0)\n");
    // The format was probed before, so no probe adds a wait here: all four are for the queued
    // frames.
    EXPECT_EQ(journal_of("VIDIOCSYNC").size(), 4u);
    v4l_driver.stopvideo(h);
}

TEST_F(V4l, StreamTracesFollowTheDebugLevel)
{
    const std::string ok = ": ok\n";
    struct Case {
        int debug;
        std::string start, next, stop;
    } cases[] = {
        {0, "", "", ""},
        {1, "v4l: startvideo\n", "", "v4l: stopvideo\n"},
        /* four frames queued, one waited for, three drained */
        {2, "v4l: startvideo\n" + ok + ok + ok + ok, "v4l: getimage\n" + ok,
         "v4l: stopvideo\n" + ok + ok + ok},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.debug);
        Open("cameras=0 frames=4");
        ASSERT_EQ(SetFormat(NG_VFMT_GRAY8, 640, 480), 0);
        // Raised only after the format is set, so the traces of setformat and its probe stay out
        // of the captured text.
        ng_debug = c.debug;
        capture_stderr();
        ASSERT_EQ(v4l_driver.startvideo(h, -1, 4), 0);
        EXPECT_EQ(captured_stderr(), c.start);
        capture_stderr();
        // The first frame has no released slot to queue again, so level 2 shows a single ": ok",
        // that of the wait.
        ng_video_buf *b = v4l_driver.nextframe(h);
        EXPECT_EQ(captured_stderr(), c.next);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(ng_release_video_buf(b), 0);
        capture_stderr();
        v4l_driver.stopvideo(h);
        EXPECT_EQ(captured_stderr(), c.stop);
        ng_debug = 0;
        Close();
    }
}

TEST_F(V4l, GetimageWalksTheSlotsWithoutTimeStamps)
{
    Open("cameras=0 frames=4");
    ASSERT_EQ(SetFormat(NG_VFMT_GRAY8, 640, 480), 0);
    zwsim_journal_clear();
    ng_debug = 1;
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        capture_stderr();
        ng_video_buf *b = v4l_driver.getimage(h);
        EXPECT_EQ(captured_stderr(), "v4l: getimage\n");
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(SlotOf(b), i % 4);
        // The probe took sequence 1 and each image captures one new frame, so image i carries i +
        // 2, even when slot 0 comes round again at i = 4.
        EXPECT_EQ(stamp(b), (uint32_t)i + 2);
        EXPECT_EQ(b->info.ts, 0);
        EXPECT_EQ(b->refcount, 1);
        EXPECT_EQ(ng_release_video_buf(b), 0);
    }
    EXPECT_EQ(journal_of("VIDIOCMCAPTURE").size(), 5u);
}

TEST_F(V4l, RingOfSizeZeroCapturesNothing)
{
    Open("cameras=0 frames=4");
    ASSERT_EQ(SetFormat(NG_VFMT_GRAY8, 640, 480), 0);
    zwsim_journal_clear();
    capture_stderr();
    // Starting with no buffers counts as a start: stopvideo below does not complain. The empty
    // ring also outlasts the stop, so getimage returns null until a new format is set.
    ASSERT_EQ(v4l_driver.startvideo(h, -1, 0), 0);
    EXPECT_EQ(v4l_driver.nextframe(h), nullptr);
    v4l_driver.stopvideo(h);
    EXPECT_EQ(v4l_driver.getimage(h), nullptr);
    EXPECT_EQ(captured_stderr(), "");
    EXPECT_TRUE(journal().empty());

    /* a later format set-up still probes and restores the ring */
    EXPECT_EQ(SetFormat(NG_VFMT_YUYV, 320, 240), 0);
    ASSERT_EQ(v4l_driver.startvideo(h, -1, 4), 0);
    // A sequence other than 0 means a frame arrived, and the helper has checked that it came from
    // slot 0.
    EXPECT_NE(TakeAndRelease(0), 0u);
    v4l_driver.stopvideo(h);
}

TEST_F(V4l, DeviceWithoutCaptureHasNoRing)
{
    Open("cameras=0 mode=nocap");
    capture_stderr();
    EXPECT_EQ(SetFormat(NG_VFMT_GRAY8, 640, 480), -1);
    // The start succeeds although the device cannot capture; it is nextframe that returns null.
    // Neither prints anything.
    EXPECT_EQ(v4l_driver.startvideo(h, -1, 4), 0);
    EXPECT_EQ(v4l_driver.nextframe(h), nullptr);
    v4l_driver.stopvideo(h);
    EXPECT_EQ(v4l_driver.getimage(h), nullptr);
    EXPECT_EQ(captured_stderr(), "");
    // The bare word covers both VIDIOCMCAPTURE and VIDIOCCAPTURE, so neither frame requests nor
    // the stream switch may appear.
    for (const std::string &l : journal())
        EXPECT_EQ(l.find("CAPTURE"), std::string::npos) << l;
}

TEST_F(V4l, RestartWithFewerBuffersKeepsSlotsInStep)
{
    Open("cameras=0 frames=4");
    ASSERT_EQ(SetFormat(NG_VFMT_GRAY8, 640, 480), 0);
    ASSERT_EQ(v4l_driver.startvideo(h, -1, 4), 0);
    TakeAndRelease(0);

    /* frames 1..3 are still in the device when the ring shrinks to 2 */
    zwsim_journal_clear();
    capture_stderr();
    ASSERT_EQ(v4l_driver.startvideo(h, -1, 2), 0);
    EXPECT_EQ(captured_stderr(), "v4l: Huh? start: fps != 0\n");
    uint32_t last = 0;
    // Six frames go round the two slots three times. The rising sequences show that no frame is
    // delivered twice and that none left from the larger ring comes out late.
    for (int k = 0; k < 6; k++) {
        SCOPED_TRACE(k);
        uint32_t seq = TakeAndRelease(k % 2);
        EXPECT_GT(seq, last);
        last = seq;
    }
    v4l_driver.stopvideo(h);
    // Covers everything since the restart, stopvideo included. A wait on a slot that was not
    // queued, for instance, would show up as a refused request.
    for (const std::string &l : journal())
        EXPECT_EQ(l.find("-> -1"), std::string::npos) << l;
}

TEST_F(V4l, RefusedRequestsDuringAStream)
{
    /* the probe's wait succeeds, the first stream wait fails */
    Open("cameras=0 frames=4 fault=VIDIOCSYNC:EIO:1");
    ASSERT_EQ(SetFormat(NG_VFMT_GRAY8, 640, 480), 0);
    ASSERT_EQ(v4l_driver.startvideo(h, -1, 4), 0);
    capture_stderr();
    EXPECT_EQ(v4l_driver.nextframe(h), nullptr);
    EXPECT_EQ(captured_stderr(), ": Input/output error\n");
    // Closes with frames still queued and no stopvideo before it; the next part then opens a fresh
    // device.
    Close();

    /* the probe and two captures go through, then the device refuses */
    Open("cameras=0 frames=4 fault=VIDIOCMCAPTURE:EIO:3");
    ASSERT_EQ(SetFormat(NG_VFMT_GRAY8, 640, 480), 0);
    capture_stderr();
    // The start reports success although the third capture is refused. The single error line shows
    // that it gives up there and does not try slot 3.
    EXPECT_EQ(v4l_driver.startvideo(h, -1, 4), 0);
    EXPECT_EQ(captured_stderr(), ": Input/output error\n");
    /* the frames that did get queued still come out */
    for (int slot = 0; slot < 2; slot++) {
        capture_stderr();
        // Slot 2 is tried again on each call and refused each time, but the frame already queued
        // is still delivered. That gives one error line for each frame.
        TakeAndRelease(slot);
        EXPECT_EQ(captured_stderr(), ": Input/output error\n"); /* re-queueing slot 2 */
    }
    capture_stderr();
    // Slots 0 and 1 have been used up and nothing new can be queued, so there is no frame left to
    // wait for and the result is null.
    EXPECT_EQ(v4l_driver.nextframe(h), nullptr);
    captured_stderr();
    v4l_driver.stopvideo(h);
}

} // namespace
