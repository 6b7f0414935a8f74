// zwcamsrc under the simulated camera linked into this program: frames,
// caps, stamps, the copy-or-share rule, settings while playing, and errors
// that end the stream cleanly.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "gst_harness.h"
#include "raw2rgb.h"
#include "zwcamsim.h"

namespace {

// the sequence number the simulator stamps into a frame's first 4 bytes
unsigned stamp_of(const std::vector<unsigned char> &f)
{
    return f.size() < 4 ? 0 : f[0] | f[1] << 8 | f[2] << 16 | (unsigned)f[3] << 24;
}

std::string journal()
{
    char *t = zwsim_journal_take();
    std::string s = t ? t : "";
    free(t);
    return s;
}

// Play until the end of the stream, which must not be an error.
void play_to_eos(Pipeline &p)
{
    ASSERT_NE(p.play(), GST_STATE_CHANGE_FAILURE);
    GstMessage *m = p.wait_end();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GST_MESSAGE_TYPE(m), GST_MESSAGE_EOS) << error_text(m);
    gst_message_unref(m);
}

struct Caps {
    std::string name, format;
    int width = 0, height = 0;
};

Caps caps_of(GstSample *s)
{
    Caps c;
    const GstStructure *st = gst_caps_get_structure(gst_sample_get_caps(s), 0);
    c.name = gst_structure_get_name(st);
    c.format = gst_structure_get_string(st, "format");
    gst_structure_get_int(st, "width", &c.width);
    gst_structure_get_int(st, "height", &c.height);
    return c;
}

struct LayoutCase {
    const char *sim;      // simulator option
    const char *element;  // element properties
    const char *filter;   // appsink caps, or ""
    Caps want;
};

TEST(ZwCamSrc, NBuffersInOrderWithCapsOfTheWindowAndLayout)
{
    const LayoutCase cases[] = {
        {"layout=GB", "layout=gbrg", "", {"video/x-bayer", "gbrg", 1280, 1024}},
        {"layout=GR", "layout=grbg window=8,4,64,32", "", {"video/x-bayer", "grbg", 64, 32}},
        {"layout=BG", "layout=bggr", " caps=video/x-bayer,width=640,height=480",
         {"video/x-bayer", "bggr", 640, 480}},
        {"layout=RG max=640x480", "layout=rggb window=4,2,0,0", "",
         {"video/x-bayer", "rggb", 636, 478}},
        {"layout=GB", "window=0,0,48,40", " caps=video/x-raw,format=GRAY8",
         {"video/x-raw", "GRAY8", 48, 40}},
    };
    const int n = 6;
    for (const LayoutCase &c : cases) {
        SCOPED_TRACE(std::string(c.sim) + " / " + c.element + " /" + c.filter);
        ASSERT_EQ(zwsim_configure(c.sim), 0);
        Pipeline p(std::string("zwcamsrc num-buffers=") + std::to_string(n) + " " + c.element +
                   " ! appsink name=sink sync=false" + c.filter);
        ASSERT_NE(p.play(), GST_STATE_CHANGE_FAILURE);
        auto samples = pull_all(p);
        ASSERT_EQ(samples.size(), (size_t)n);
        Caps got = caps_of(samples[0]);
        EXPECT_EQ(got.name, c.want.name);
        EXPECT_EQ(got.format, c.want.format);
        EXPECT_EQ(got.width, c.want.width);
        EXPECT_EQ(got.height, c.want.height);
        GstClockTime last_pts = 0;
        unsigned first_stamp = stamp_of(sample_bytes(samples[0]));
        for (int i = 0; i < n; i++) {
            GstBuffer *b = gst_sample_get_buffer(samples[i]);
            auto bytes = sample_bytes(samples[i]);
            EXPECT_EQ(bytes.size(), (size_t)c.want.width * c.want.height);
            EXPECT_EQ(stamp_of(bytes), first_stamp + i) << "frame " << i;
            EXPECT_EQ(GST_BUFFER_OFFSET(b), (guint64)i);
            EXPECT_EQ(GST_BUFFER_OFFSET_END(b), (guint64)i + 1);
            EXPECT_EQ(GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DISCONT), i == 0);
            ASSERT_TRUE(GST_BUFFER_PTS_IS_VALID(b));
            if (i > 0) {
                EXPECT_GT(GST_BUFFER_PTS(b), last_pts) << "frame " << i;
            }
            last_pts = GST_BUFFER_PTS(b);
        }
        // the window's pixels, as the camera renders them
        auto last = sample_bytes(samples[n - 1]);
        std::vector<unsigned char> want(last.size());
        ASSERT_EQ(zwsim_render_frame(0, stamp_of(last), 1, c.want.width, c.want.height,
                                     want.data(), want.size()),
                  (long)want.size());
        EXPECT_TRUE(last == want);
        free_samples(samples);
    }
}

// zwcamsrc ! zwbayer2rgb ! appsink: each RGB frame is what ConvertBayer2Rgb
// makes of the raw frame that went into the converter.
TEST(ZwCamSrc, ConvertedFramesAreTheLibrarysConversionOfTheRawFrames)
{
    ASSERT_EQ(zwsim_configure("layout=BG"), 0);
    Pipeline p("zwcamsrc num-buffers=3 layout=bggr window=0,0,128,96 ! zwbayer2rgb name=conv ! "
               "appsink name=sink sync=false");
    std::vector<std::vector<unsigned char>> raw;
    GstPad *pad = gst_element_get_static_pad(p.get("conv"), "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER,
                      [](GstPad *, GstPadProbeInfo *info, gpointer data) {
                          GstMapInfo map;
                          GstBuffer *b = GST_PAD_PROBE_INFO_BUFFER(info);
                          if (gst_buffer_map(b, &map, GST_MAP_READ)) {
                              static_cast<std::vector<std::vector<unsigned char>> *>(data)
                                  ->emplace_back(map.data, map.data + map.size);
                              gst_buffer_unmap(b, &map);
                          }
                          return GST_PAD_PROBE_OK;
                      },
                      &raw, nullptr);
    gst_object_unref(pad);
    ASSERT_NE(p.play(), GST_STATE_CHANGE_FAILURE);
    auto samples = pull_all(p);
    ASSERT_EQ(samples.size(), 3u);
    ASSERT_EQ(raw.size(), 3u);
    for (size_t i = 0; i < samples.size(); i++) {
        std::vector<unsigned char> want(128 * 96 * 3);
        ConvertBayer2Rgb(want.data(), raw[i].data(), 128, 96, BAYER2RGB_PATTERN, nullptr,
                         nullptr, nullptr, 0, BAYER_BG);
        EXPECT_TRUE(sample_bytes(samples[i]) == want) << "frame " << i;
    }
    free_samples(samples);
}

TEST(ZwCamSrc, SettingsChangedWhilePlayingReachTheCameraAtOnce)
{
    ASSERT_EQ(zwsim_configure("scene=flat:100,100,100"), 0);
    Pipeline p("zwcamsrc name=src window=0,0,64,64 ! appsink name=sink sync=false max-buffers=1 drop=true wait-on-eos=false");
    GstElement *src = p.get("src");
    GstAppSink *sink = GST_APP_SINK(p.get("sink"));
    ASSERT_NE(p.play(), GST_STATE_CHANGE_FAILURE);
    GstSample *s = gst_app_sink_try_pull_sample(sink, 5 * GST_SECOND);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(sample_bytes(s)[100], 100); // exposure 10 ms, gain 0
    gst_sample_unref(s);

    zwsim_journal_clear();
    g_object_set(src, "exposure", 20000, "gain", 16, NULL);
    std::string j = journal();
    EXPECT_NE(j.find("cam0 zw_ioctl_AECControl unit=0 value=20000 -> 0"), std::string::npos) << j;
    EXPECT_NE(j.find("cam0 zw_ioctl_AGCControl ctrl=2 value=16 -> 0"), std::string::npos) << j;
    // twice the exposure and twice the gain: four times as bright, clipped
    bool brighter = false;
    for (int i = 0; i < 10 && !brighter; i++) {
        s = gst_app_sink_try_pull_sample(sink, 5 * GST_SECOND);
        ASSERT_NE(s, nullptr);
        brighter = sample_bytes(s)[100] == 255;
        gst_sample_unref(s);
    }
    EXPECT_TRUE(brighter);

    // software trigger: no frame until the trigger action
    g_object_set(src, "trigger-mode", 1, NULL);
    EXPECT_NE(journal().find("cam0 zw_ioctl_SetSnapMode value=1 -> 0"), std::string::npos);
    while ((s = gst_app_sink_try_pull_sample(sink, 300 * GST_MSECOND))) // what came before
        gst_sample_unref(s);
    gboolean ok = FALSE;
    g_signal_emit_by_name(src, "trigger", &ok);
    EXPECT_TRUE(ok);
    s = gst_app_sink_try_pull_sample(sink, 5 * GST_SECOND);
    EXPECT_NE(s, nullptr);
    if (s)
        gst_sample_unref(s);
    EXPECT_EQ(gst_element_set_state(p.pipe, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
}

struct FailCase {
    const char *sim;
    bool change_exposure; // while playing
    const char *message;
};

TEST(ZwCamSrc, MissingCameraUnplugAndRefusalEndInAnErrorAndAStop)
{
    const FailCase cases[] = {
        {"cameras=1", false, "camera 0: KQOpenVideo failed"},
        {"unplug=5", false, "camera 0: KQMGetFrame failed"},
        {"fault=zw_ioctl_AECControl:EIO:1", true,
         "camera 0: KQAECControl failed: exposure = 500 refused"},
        {"min=64x64", false, "camera 0: KQM"}, // a window below the camera's minimum
    };
    for (const FailCase &c : cases) {
        SCOPED_TRACE(c.sim);
        ASSERT_EQ(zwsim_configure(c.sim), 0);
        zwsim_journal_clear();
        Pipeline p("zwcamsrc name=src window=0,0,32,32 ! appsink name=sink sync=false");
        GstStateChangeReturn r = p.play();
        if (c.change_exposure) {
            GstSample *s = gst_app_sink_try_pull_sample(GST_APP_SINK(p.get("sink")), 5 * GST_SECOND);
            ASSERT_NE(s, nullptr);
            gst_sample_unref(s);
            g_object_set(p.get("src"), "exposure", 500, NULL);
        }
        (void)r;
        GstMessage *m = p.wait_end();
        ASSERT_NE(m, nullptr);
        std::string text = error_text(m);
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        gst_message_unref(m);
        EXPECT_NE(gst_element_set_state(p.pipe, GST_STATE_NULL), GST_STATE_CHANGE_FAILURE);
        std::string j = journal();
        if (strcmp(c.sim, "cameras=1") != 0) { // the camera was opened, and is closed again
            EXPECT_EQ(j.substr(j.rfind("cam0 ", j.size() - 2)), "cam0 close -> 0\n") << j;
        }
    }
}

// An application that keeps every buffer gets copies: a frame it kept would
// stop the ring when its slot came round again.
TEST(ZwCamSrc, ASinkHoldingEveryBufferDoesNotStallTheSource)
{
    ASSERT_EQ(zwsim_configure("frames=4"), 0);
    const int n = 12;
    Pipeline p("zwcamsrc name=src buffers=4 window=0,0,64,32 num-buffers=" + std::to_string(n) +
               " ! appsink name=sink sync=false max-buffers=0 wait-on-eos=false");
    play_to_eos(p);
    auto samples = pull_all(p, 1);
    ASSERT_EQ(samples.size(), (size_t)n);
    guint64 shared = 0, copied = 0;
    g_object_get(p.get("src"), "buffers-shared", &shared, "buffers-copied", &copied, NULL);
    EXPECT_EQ(shared, 0u);
    EXPECT_EQ(copied, (guint64)n);
    unsigned first = stamp_of(sample_bytes(samples[0]));
    for (int i = 0; i < n; i++)
        EXPECT_EQ(stamp_of(sample_bytes(samples[i])), first + i);
    free_samples(samples);
}

// A sink that gives buffers back at once gets the ring's frames themselves;
// one kept past the stop stays valid, and the camera closes after it.
TEST(ZwCamSrc, FramesGivenBackAtOnceAreSharedAndOutliveTheStop)
{
    ASSERT_EQ(zwsim_configure("frames=4"), 0);
    const int n = 12;
    GstSample *last = nullptr;
    {
        // the sink keeps only the newest buffer
        Pipeline p("zwcamsrc name=src buffers=4 window=0,0,64,32 num-buffers=" +
                   std::to_string(n) + " ! appsink name=sink sync=false max-buffers=1 drop=true "
                   "wait-on-eos=false");
        play_to_eos(p);
        guint64 shared = 0, copied = 0;
        g_object_get(p.get("src"), "buffers-shared", &shared, "buffers-copied", &copied, NULL);
        EXPECT_EQ(shared + copied, (guint64)n);
        EXPECT_GE(shared, (guint64)n / 2);
        last = gst_app_sink_try_pull_sample(GST_APP_SINK(p.get("sink")), GST_SECOND);
        ASSERT_NE(last, nullptr);
        zwsim_journal_clear();
    } // pipeline stopped and freed
    EXPECT_EQ(journal().find("close"), std::string::npos); // the last frame is still out
    auto bytes = sample_bytes(last);
    std::vector<unsigned char> want(bytes.size());
    zwsim_render_frame(0, stamp_of(bytes), 1, 64, 32, want.data(), want.size());
    EXPECT_TRUE(bytes == want);
    gst_sample_unref(last);
    EXPECT_NE(journal().find("cam0 close -> 0"), std::string::npos);
}

// A shared frame kept by the application past a ring's worth of frames:
// when its slot is due it gets memory of its own instead of stopping the
// camera, and it keeps its bytes.
TEST(ZwCamSrc, ASharedFrameKeptLongGetsItsOwnCopyInsteadOfStallingTheRing)
{
    ASSERT_EQ(zwsim_configure("frames=4"), 0);
    Pipeline p("zwcamsrc name=src buffers=4 window=0,0,64,32 ! appsink name=sink sync=false "
               "max-buffers=1 drop=true");
    GstAppSink *sink = GST_APP_SINK(p.get("sink"));
    ASSERT_NE(p.play(), GST_STATE_CHANGE_FAILURE);
    GstSample *kept = nullptr;
    for (int i = 0; i < 50 && !kept; i++) {
        GstSample *s = gst_app_sink_try_pull_sample(sink, 5 * GST_SECOND);
        ASSERT_NE(s, nullptr);
        GstMemory *mem = gst_buffer_peek_memory(gst_sample_get_buffer(s), 0);
        if (strcmp(mem->allocator->mem_type, "ZwFrameMemory") == 0)
            kept = s; // a ring frame itself
        else
            gst_sample_unref(s);
    }
    ASSERT_NE(kept, nullptr) << "no frame was shared";
    unsigned kept_stamp = stamp_of(sample_bytes(kept));
    unsigned last = kept_stamp;
    for (int i = 0; i < 12; i++) { // three times round the ring
        GstSample *s = gst_app_sink_try_pull_sample(sink, 5 * GST_SECOND);
        ASSERT_NE(s, nullptr) << "the source stopped after frame " << last;
        last = stamp_of(sample_bytes(s));
        gst_sample_unref(s);
    }
    EXPECT_GT(last, kept_stamp + 8);
    auto bytes = sample_bytes(kept);
    std::vector<unsigned char> want(bytes.size());
    zwsim_render_frame(0, kept_stamp, 1, 64, 32, want.data(), want.size());
    EXPECT_TRUE(bytes == want);
    gst_sample_unref(kept);
}

} // namespace
