// V4L1 driver on a device without mappable memory: formats set up and frames
// read with read(), each a heap buffer of its own, with a running overlay
// paused around every read.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grab-ng.h"
#include "v4l1.h"
#include "zw_test_support.h"
#include "zwcamsim.h"

namespace {

// Plain substring match on the whole line, so a word such as "read" is found wherever it stands.
// An empty list gives false, which lets the tests use this to check that a request was not sent.
bool mentions(const std::vector<std::string> &lines, const char *word)
{
    for (const auto &l : lines)
        if (l.find(word) != std::string::npos)
            return true;
    return false;
}

// Builds the journal line of a window request without clipping at the origin. The result is
// appended as it stands, so a refusal is passed as "-1 EIO" and ends the line with "-> -1 EIO".
std::string win_line(unsigned w, unsigned h, const char *result = "0")
{
    return "VIDIOCSWIN x=0 y=0 width=" + std::to_string(w) + " height=" + std::to_string(h) +
           " chromakey=0 flags=0 clipcount=0 -> " + result;
}

// A read-mode device of a freshly configured camera; the journal starts empty.
struct Dev {
    void *h = nullptr;

    // The camera has to be configured before the driver opens it. The checks are EXPECT because
    // gtest's fatal assertions cannot be used in a constructor; after a failed open, h stays null
    // and the destructor skips the close.
    explicit Dev(const std::string &options)
    {
        EXPECT_EQ(zwsim_configure(("mode=read max=640x480 " + options).c_str()), 0) << options;
        capture_stderr();
        h = v4l_driver.open((char *)"/dev/video0");
        // the refused memory request is what selects read()
        EXPECT_EQ(captured_stderr(), ": Invalid argument\n");
        EXPECT_NE(h, nullptr) << options;
        // Drops the lines that opening the device left, so that a test sees just what its own
        // calls send.
        zwsim_journal_clear();
    }
    ~Dev()
    {
        if (h)
            v4l_driver.close(h);
    }
    // The driver adjusts a local copy that is then lost. A test that needs the adjusted size or
    // line length has to call the driver's setformat itself.
    int setformat(unsigned fmtid, unsigned w, unsigned hgt)
    {
        ng_video_fmt fmt{fmtid, w, hgt, 0};
        return v4l_driver.setformat(h, &fmt);
    }
};

uint32_t seq_of(const ng_video_buf *buf)
{
    // The first four bytes of a rendered frame hold its sequence number. memcpy reads them in host
    // byte order without asking anything of the alignment of the data.
    uint32_t seq;
    memcpy(&seq, buf->data, sizeof seq);
    return seq;
}

} // namespace

TEST(V4lReadSetformat, SendsPictureAndWindowAndAdjustsTheFormat)
{
    // The out_ values are what the driver leaves in the caller's format, and sent is the exact
    // list of requests in order. The line length is width times bits a pixel over 8: 320 * 12 / 8
    // = 480 for planar 4:2:0, 100 * 24 / 8 = 300 for RGB24.
    struct Case {
        const char *what;
        const char *options;
        unsigned fmtid, w, h;
        int rc;
        unsigned out_w, out_h, out_bpl;
        std::vector<std::string> sent;
    } cases[] = {
        {"width and height cut to the maximum", "", NG_VFMT_GRAY8, 800, 600, 0, 640, 480, 640,
         {"VIDIOCGCAP -> 0", "VIDIOCSPICT depth=8 palette=1 -> 0", win_line(640, 480)}},
        {"planar 4:2:0 has 12 bits a pixel", "", NG_VFMT_YUV420P, 320, 700, 0, 320, 480, 480,
         {"VIDIOCGCAP -> 0", "VIDIOCSPICT depth=12 palette=15 -> 0", win_line(320, 480)}},
        {"palette 0 is sent and the device accepts it", "palettes=0,1", NG_VFMT_RGB24, 100, 50, 0,
         100, 50, 300,
         {"VIDIOCGCAP -> 0", "VIDIOCSPICT depth=24 palette=0 -> 0", win_line(100, 50)}},
        {"palette refused: no window sent", "", NG_VFMT_RGB24, 100, 50, -1, 100, 50, 300,
         {"VIDIOCGCAP -> 0", "VIDIOCSPICT depth=24 palette=0 -> -1 EINVAL"}},
        {"window refused", "fault=VIDIOCSWIN:EIO:0", NG_VFMT_GRAY8, 100, 50, -1, 100, 50, 100,
         {"VIDIOCGCAP -> 0", "VIDIOCSPICT depth=8 palette=1 -> 0",
          win_line(100, 50, "-1 EIO")}},
        {"format beyond the tables", "", NG_VFMT_COUNT, 100, 50, -1, 100, 50, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own device, so an injected fault or a format set by one case cannot
        // reach the next.
        Dev dev(c.options);
        ng_video_fmt fmt{c.fmtid, c.w, c.h, 0};
        capture_stderr();
        EXPECT_EQ(v4l_driver.setformat(dev.h, &fmt), c.rc);
        std::string err = captured_stderr();
        EXPECT_EQ(fmt.width, c.out_w);
        EXPECT_EQ(fmt.height, c.out_h);
        // Checked for refused formats too: the line length is filled in before the device is
        // asked, so a refused RGB24 still shows 300. An id beyond the tables leaves it at 0 and
        // sends no request.
        EXPECT_EQ(fmt.bytesperline, c.out_bpl);
        EXPECT_EQ(journal_lines("cam0"), c.sent);
        // a refusal by the device shows as the request wrapper's line
        EXPECT_EQ(err.empty(), c.rc == 0 || c.sent.empty()) << err;
    }
}

TEST(V4lReadFrames, EveryFrameIsReadWithItsOwnSetUp)
{
    Dev dev("");
    ASSERT_EQ(dev.setformat(NG_VFMT_GRAY8, 320, 240), 0);
    // Taking the lines also empties the journal. The result is thrown away here to drop the
    // requests of setformat, and the later comparisons with per_frame rely on the same effect.
    journal_lines("cam0");
    // Picture and window are sent again ahead of each read. The count is the full frame: 320 * 240
    // * 1 byte = 76800.
    const std::vector<std::string> per_frame = {"VIDIOCSPICT depth=8 palette=1 -> 0",
                                                win_line(320, 240),
                                                "read count=76800 -> 76800"};

    // a single image: the whole frame as the camera renders it, no time stamp
    ng_video_buf *img = v4l_driver.getimage(dev.h);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(journal_lines("cam0"), per_frame);
    EXPECT_EQ(img->size, 76800u);
    EXPECT_EQ(img->fmt.width, 320u);
    EXPECT_EQ(img->fmt.height, 240u);
    EXPECT_EQ(img->fmt.bytesperline, 320u);
    EXPECT_EQ(img->info.ts, 0);
    // Setting a format in read mode takes no frame, so the image above is the camera's first and
    // is compared with the rendering of sequence 1.
    std::vector<unsigned char> want(76800);
    ASSERT_EQ(zwsim_render_frame(0, 1, VIDEO_PALETTE_GREY, 320, 240, want.data(), want.size()),
              76800);
    EXPECT_EQ(memcmp(img->data, want.data(), want.size()), 0);

    // a stream: every frame is its own heap buffer, any number may be held
    const int64_t t0 = ng_get_timestamp();
    // One buffer is asked for, yet five frames are held at once below, because read mode does not
    // draw on a ring of fixed size.
    ASSERT_EQ(v4l_driver.startvideo(dev.h, -1, 1), 0);
    std::vector<ng_video_buf *> held;
    for (int i = 0; i < 5; i++) {
        ng_video_buf *buf = v4l_driver.nextframe(dev.h);
        ASSERT_NE(buf, nullptr);
        // Taken after the frame has come back, while t0 was taken before the start. A stamp
        // counted from the start of the stream therefore lies between 0 and this value.
        const int64_t elapsed = ng_get_timestamp() - t0;
        // The single image took sequence 1, so the stream delivers 2 to 6.
        EXPECT_EQ(seq_of(buf), 2u + (unsigned)i);
        EXPECT_EQ(buf->refcount, 1);
        EXPECT_GE(buf->info.ts, 0);
        EXPECT_LE(buf->info.ts, elapsed);
        if (!held.empty()) {
            EXPECT_GE(buf->info.ts, held.back()->info.ts);
        }
        EXPECT_EQ(journal_lines("cam0"), per_frame);
        held.push_back(buf);
    }
    // The stream is stopped while all five buffers are still held; they stay valid and are
    // released afterwards.
    v4l_driver.stopvideo(dev.h);
    for (ng_video_buf *buf : held)
        EXPECT_EQ(ng_release_video_buf(buf), 0); // frees it
    EXPECT_EQ(ng_release_video_buf(img), 0);
}

TEST(V4lReadFrames, ShortReadGivesNoFrameAndFreesTheBuffer)
{
    // The simulated read returns one byte less than asked for, 76799 instead of 76800.
    Dev dev("shortread=1");
    ASSERT_EQ(dev.setformat(NG_VFMT_GRAY8, 320, 240), 0);
    journal_lines("cam0");

    // One capture spans both ways of taking a frame, since a short read is expected to give null
    // without any message.
    capture_stderr();
    EXPECT_EQ(v4l_driver.getimage(dev.h), nullptr);
    ASSERT_EQ(v4l_driver.startvideo(dev.h, -1, 4), 0);
    EXPECT_EQ(v4l_driver.nextframe(dev.h), nullptr);
    v4l_driver.stopvideo(dev.h);
    EXPECT_EQ(captured_stderr(), "");
    const std::string short_read = "read count=76800 -> 76799";
    std::vector<std::string> j = journal_lines("cam0");
    // Two attempts of three lines each: picture, window, read. The reads are therefore at index 2
    // and 5, and starting and stopping the stream add no line.
    ASSERT_EQ(j.size(), 6u);
    EXPECT_EQ(j[2], short_read);
    EXPECT_EQ(j[5], short_read);
}

TEST(V4lReadFrames, NothingIsReadWithoutAFrameSize)
{
    struct Case {
        const char *what;
        unsigned fmtid; // NG_VFMT_NONE: no setformat at all
    } cases[] = {
        {"no format set yet", NG_VFMT_NONE},
        {"a format without a fixed depth", NG_VFMT_MJPEG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Palette 0 is allowed as well as grey so that the MJPEG set-up can succeed. The case is
        // about a format that was accepted and still gives no size to read.
        Dev dev("palettes=0,1");
        if (c.fmtid != NG_VFMT_NONE) {
            ASSERT_EQ(dev.setformat(c.fmtid, 320, 240), 0);
        }
        journal_lines("cam0");
        EXPECT_EQ(v4l_driver.getimage(dev.h), nullptr);
        EXPECT_FALSE(mentions(journal_lines("cam0"), "read"));
    }
}

TEST(V4lReadFrames, RunningOverlayIsPausedAroundSetUpAndReads)
{
    // Type 9 is 1 for capture plus 8 for overlay; the test needs both on one device.
    Dev dev("type=9");
    ng_video_fmt ov{NG_VFMT_RGB16LE, 320, 240, 0};
    ASSERT_EQ(v4l_driver.overlay(dev.h, &ov, 0, 0, nullptr, 0, 0), 0);
    EXPECT_TRUE(mentions(journal_lines("cam0"), "VIDIOCCAPTURE on=1"));

    // the overlay's picture and window come back after the read's own
    const std::string ov_pict = "VIDIOCSPICT depth=8 palette=3 -> 0";
    const std::string rd_pict = "VIDIOCSPICT depth=8 palette=1 -> 0";
    ASSERT_EQ(dev.setformat(NG_VFMT_GRAY8, 160, 120), 0);
    // The overlay is stopped first and restarted last, with its own picture and 320x240 window put
    // back in between. A restart before that would show the overlay with the settings of the read.
    EXPECT_EQ(journal_lines("cam0"), (std::vector<std::string>{
                             "VIDIOCCAPTURE on=0 -> 0", "VIDIOCGCAP -> 0", rd_pict,
                             win_line(160, 120), ov_pict, win_line(320, 240),
                             "VIDIOCCAPTURE on=1 -> 0"}));

    ng_video_buf *buf = v4l_driver.getimage(dev.h);
    ASSERT_NE(buf, nullptr);
    // The same bracket as for setformat, but without the capability query and with the read in the
    // middle, 160 * 120 = 19200 bytes. The overlay's settings return only after the read.
    EXPECT_EQ(journal_lines("cam0"), (std::vector<std::string>{
                             "VIDIOCCAPTURE on=0 -> 0", rd_pict, win_line(160, 120),
                             "read count=19200 -> 19200", ov_pict, win_line(320, 240),
                             "VIDIOCCAPTURE on=1 -> 0"}));
    EXPECT_EQ(ng_release_video_buf(buf), 0);

    // once overlay is off, reads leave the stream switch alone
    ASSERT_EQ(v4l_driver.overlay(dev.h, nullptr, 0, 0, nullptr, 0, 0), 0);
    // Drops what switching the overlay off has sent, so the next comparison covers the read alone.
    journal_lines("cam0");
    buf = v4l_driver.getimage(dev.h);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(journal_lines("cam0"), (std::vector<std::string>{rd_pict, win_line(160, 120),
                                                   "read count=19200 -> 19200"}));
    EXPECT_EQ(ng_release_video_buf(buf), 0);
}

TEST(V4lReadFrames, OverlayDisabledWhileRunningStopsAndStaysStopped)
{
    // The frame buffer is given as 320x240 with 16 bits a pixel and 640 bytes a line. The first
    // setupfb below passes exactly that screen (320 * 2 = 640) and so succeeds.
    Dev dev("type=9 fbuf=320x240:16:640:0x10000000");
    ASSERT_EQ(dev.setformat(NG_VFMT_GRAY8, 160, 120), 0);
    ng_video_fmt screen{NG_VFMT_RGB16LE, 320, 240, 640};
    ASSERT_EQ(v4l_driver.setupfb(dev.h, &screen, nullptr), 0);
    ng_video_fmt ov{NG_VFMT_RGB16LE, 320, 240, 0};
    ASSERT_EQ(v4l_driver.overlay(dev.h, &ov, 0, 0, nullptr, 0, 0), 0);
    EXPECT_TRUE(mentions(journal_lines("cam0"), "VIDIOCCAPTURE on=1"));

    // the screen changed under a running overlay: it is switched off at once
    ng_video_fmt other{NG_VFMT_RGB16LE, 640, 480, 0};
    capture_stderr();
    EXPECT_EQ(v4l_driver.setupfb(dev.h, &other, nullptr), -1);
    captured_stderr();
    // Only the last line is compared. It shows that the switch-off is the final request, whatever
    // setupfb asked the device before it.
    std::vector<std::string> lines = journal_lines("cam0");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "VIDIOCCAPTURE on=0 -> 0");

    // and no read starts it again
    ng_video_buf *buf = v4l_driver.getimage(dev.h);
    ASSERT_NE(buf, nullptr);
    EXPECT_FALSE(mentions(journal_lines("cam0"), "VIDIOCCAPTURE on=1"));
    EXPECT_EQ(ng_release_video_buf(buf), 0);
}

TEST(V4lReadFrames, RefusedFormatLeavesTheLastAcceptedFrameSize)
{
    // The number after the error is how many such requests go through first. With 1, the window of
    // the first setformat is accepted and the later ones are refused.
    Dev dev("fault=VIDIOCSWIN:EIO:1");
    ASSERT_EQ(dev.setformat(NG_VFMT_GRAY8, 320, 240), 0);
    journal_lines("cam0");

    // the device takes the new picture but refuses its window
    capture_stderr();
    EXPECT_EQ(dev.setformat(NG_VFMT_YUV420P, 160, 120), -1);
    EXPECT_EQ(captured_stderr(), ": Input/output error\n");
    journal_lines("cam0");

    // the read asks for the new picture and window, still sized by the last
    // accepted format, and goes ahead although the window is refused again
    capture_stderr();
    ng_video_buf *buf = v4l_driver.getimage(dev.h);
    EXPECT_EQ(captured_stderr(), ": Input/output error\n");
    ASSERT_NE(buf, nullptr);
    // Window and read disagree here: the window is the refused 160x120, while the count is still
    // 320 * 240 = 76800 from the accepted grey format. The returned buffer is described by that
    // accepted format as well.
    EXPECT_EQ(journal_lines("cam0"),
              (std::vector<std::string>{"VIDIOCSPICT depth=12 palette=15 -> 0",
                                        win_line(160, 120, "-1 EIO"),
                                        "read count=76800 -> 76800"}));
    EXPECT_EQ(buf->fmt.fmtid, (unsigned)NG_VFMT_GRAY8);
    EXPECT_EQ(buf->fmt.width, 320u);
    EXPECT_EQ(buf->size, 76800u);
    EXPECT_EQ(ng_release_video_buf(buf), 0);
}
