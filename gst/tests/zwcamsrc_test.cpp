// zwcamsrc under the simulated camera linked into this program: frames,
// caps, stamps, the copy-or-share rule, settings while playing, and errors
// that end the stream cleanly.
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "control_cases.h"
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
    int fps[2] = {-1, -1}, max_fps[2] = {-1, -1}; // framerate, max-framerate; -1: none
};

Caps caps_of(const GstCaps *caps)
{
    Caps c;
    const GstStructure *st = gst_caps_get_structure(caps, 0);
    c.name = gst_structure_get_name(st);
    c.format = gst_structure_get_string(st, "format");
    gst_structure_get_int(st, "width", &c.width);
    gst_structure_get_int(st, "height", &c.height);
    gst_structure_get_fraction(st, "framerate", &c.fps[0], &c.fps[1]);
    gst_structure_get_fraction(st, "max-framerate", &c.max_fps[0], &c.max_fps[1]);
    return c;
}

Caps caps_of(GstSample *s) { return caps_of(gst_sample_get_caps(s)); }

// The caps the source negotiated last.
Caps source_caps(Pipeline &p)
{
    GstPad *pad = gst_element_get_static_pad(p.get("src"), "src");
    GstCaps *caps = gst_pad_get_current_caps(pad);
    gst_object_unref(pad);
    Caps c;
    if (caps) {
        c = caps_of(caps);
        gst_caps_unref(caps);
    }
    return c;
}

// The most frames a second a USB 2.0 bus carries of a window, a byte a
// pixel: 53,248,000 bytes a second.
bool is_bus_limit(const int fps[2], int width, int height)
{
    return gst_util_fraction_compare(fps[0], fps[1], 53248000, width * height) == 0;
}

// `source` (zwcamsrc and filters) into an appsink that keeps only the
// newest frame, playing.
struct NewestFrame {
    Pipeline p;
    GstAppSink *sink;
    explicit NewestFrame(const std::string &source)
        : p(source + " ! appsink name=sink sync=false max-buffers=1 drop=true"),
          sink(GST_APP_SINK(p.get("sink")))
    {
        EXPECT_NE(p.play(), GST_STATE_CHANGE_FAILURE);
    }
};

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
        // the simulated camera cannot tell its rate: a variable one
        EXPECT_EQ(got.fps[0], 0);
        EXPECT_EQ(got.fps[1], 1);
        EXPECT_TRUE(is_bus_limit(got.max_fps, got.width, got.height))
            << got.max_fps[0] << "/" << got.max_fps[1];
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

// The caps' colour filter: the camera's own where it names one (V4L2),
// gbrg where it cannot tell (V4L1), the layout property's when set.
TEST(ZwCamSrc, CapsTakeTheColourFilterTheCameraNames)
{
    const struct {
        const char *sim, *element, *name, *format;
    } cases[] = {
        {"api=v4l2 layout=RG", "", "video/x-bayer", "rggb"},
        {"api=v4l2 layout=BG", "", "video/x-bayer", "bggr"},
        {"api=v4l2 formats=GREY", "", "video/x-raw", "GRAY8"},
        {"api=v4l2 layout=RG", "layout=grbg", "video/x-bayer", "grbg"},
        {"layout=RG", "", "video/x-bayer", "gbrg"},
        {"layout=RG", "layout=rggb", "video/x-bayer", "rggb"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.sim) + " / " + c.element);
        ASSERT_EQ(zwsim_configure(c.sim), 0);
        Pipeline p(std::string("zwcamsrc num-buffers=1 window=0,0,64,32 ") + c.element +
                   " ! appsink name=sink sync=false");
        ASSERT_NE(p.play(), GST_STATE_CHANGE_FAILURE);
        auto samples = pull_all(p);
        ASSERT_EQ(samples.size(), 1u);
        Caps got = caps_of(samples[0]);
        EXPECT_EQ(got.name, c.name);
        EXPECT_EQ(got.format, c.format);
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
    g_object_set(src, "trigger", 1, NULL);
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
        {"fault=zw_ioctl_AECControl:EIO:0", true,
         "camera 0: KQAECControl failed: exposure = 500 refused"},
        {"min=64x64", false, "camera 0: window 0,0,32,32 is below the camera's smallest, 64 x 64"},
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
    std::string j = journal();
    EXPECT_NE(j.find("cam0 close -> 0"), std::string::npos) << j;
}

// A shared frame kept by the application past a ring's worth of frames:
// when its slot is due it gets memory of its own instead of stopping the
// camera, and it keeps its bytes, as does a part of it shared before.
TEST(ZwCamSrc, ASharedFrameKeptLongGetsItsOwnCopyInsteadOfStallingTheRing)
{
    ASSERT_EQ(zwsim_configure("frames=4"), 0);
    NewestFrame run("zwcamsrc buffers=4 window=0,0,64,32");
    GstAppSink *sink = run.sink;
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
    // rows 1 to 31, sharing the frame's memory
    GstBuffer *part = gst_buffer_copy_region(gst_sample_get_buffer(kept), GST_BUFFER_COPY_MEMORY,
                                             64, 64 * 31);
    EXPECT_STREQ(gst_buffer_peek_memory(part, 0)->allocator->mem_type, "ZwFrameMemory");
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
    GstMapInfo map;
    ASSERT_TRUE(gst_buffer_map(part, &map, GST_MAP_READ));
    EXPECT_TRUE(std::equal(map.data, map.data + map.size, want.begin() + 64));
    EXPECT_EQ(map.size, 64u * 31);
    gst_buffer_unmap(part, &map);
    gst_buffer_unref(part);
}

// Pull until a frame of the given size comes (at most `tries` frames); its
// bytes, or nothing.
std::vector<unsigned char> frame_of_size(GstAppSink *sink, int width, int height, int tries)
{
    for (int i = 0; i < tries; i++) {
        GstSample *s = gst_app_sink_try_pull_sample(sink, 5 * GST_SECOND);
        if (!s)
            break;
        Caps c = caps_of(s);
        std::vector<unsigned char> bytes = sample_bytes(s);
        gst_sample_unref(s);
        if (c.width == width && c.height == height)
            return bytes;
    }
    return {};
}

// A filter switched to another size while playing: with the window free the
// capture stops and starts again with a window of the new size; a window
// property holds, and the new size is refused.
TEST(ZwCamSrc, ACapsChangeDownstreamMovesAFreeWindowOnly)
{
    for (const char *window : {"0,0,0,0", "0,0,64,32"}) {
        SCOPED_TRACE(window);
        bool free_window = strcmp(window, "0,0,0,0") == 0;
        ASSERT_EQ(zwsim_configure(""), 0);
        NewestFrame run(std::string("zwcamsrc window=") + window +
                        " ! capsfilter name=f caps=video/x-bayer,width=64,height=32");
        Pipeline &p = run.p;
        GstAppSink *sink = run.sink;
        ASSERT_FALSE(frame_of_size(sink, 64, 32, 1).empty());

        zwsim_journal_clear();
        GstCaps *bigger = gst_caps_from_string("video/x-bayer,width=128,height=64");
        g_object_set(p.get("f"), "caps", bigger, NULL);
        gst_caps_unref(bigger);
        if (free_window) {
            auto bytes = frame_of_size(sink, 128, 64, 20);
            ASSERT_EQ(bytes.size(), 128u * 64);
            std::vector<unsigned char> want(bytes.size());
            zwsim_render_frame(0, stamp_of(bytes), 1, 128, 64, want.data(), want.size());
            EXPECT_TRUE(bytes == want);
            std::string j = journal();
            size_t off = j.find("cam0 VIDIOCCAPTURE on=0"),
                   window_set = j.find("cam0 VIDIOCSWIN x=0 y=0 width=128 height=64"),
                   on = j.find("cam0 VIDIOCCAPTURE on=1");
            EXPECT_TRUE(off < window_set && window_set < on && on != std::string::npos) << j;
        } else {
            GstMessage *m = p.wait_end();
            ASSERT_NE(m, nullptr);
            EXPECT_NE(error_text(m).find("not-negotiated"), std::string::npos) << error_text(m);
            gst_message_unref(m);
            EXPECT_EQ(journal().find("VIDIOCSWIN"), std::string::npos);
        }
    }
}

// The caps list every window size the camera takes and no other, on either
// interface: from its smallest, rounded up to the alignment, to what the
// sensor has room for from the window's corner. A filter asking for less
// fails to negotiate.
TEST(ZwCamSrc, CapsOfferOnlyTheWindowSizesTheCameraAccepts)
{
    const struct {
        const char *sim, *window;
        int width[2], height[2]; // smallest, largest
    } cases[] = {
        {"min=64x48 max=640x480", "0,0,0,0", {64, 640}, {48, 480}},
        {"min=30x31 max=1280x1024", "8,4,0,0", {32, 1272}, {32, 1020}},
        {"min=1x1 max=66x33", "0,0,0,0", {4, 64}, {2, 32}},
        {"api=v4l2 min=64x48 max=640x480", "0,0,0,0", {64, 640}, {48, 480}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.sim) + " window " + c.window);
        ASSERT_EQ(zwsim_configure(c.sim), 0);
        Pipeline p(std::string("zwcamsrc name=src window=") + c.window + " ! appsink");
        ASSERT_NE(gst_element_set_state(p.pipe, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
        GstPad *pad = gst_element_get_static_pad(p.get("src"), "src");
        GstCaps *caps = gst_pad_query_caps(pad, nullptr);
        gst_object_unref(pad);
        ASSERT_EQ(gst_caps_get_size(caps), 2u) << "Bayer and grey";
        for (guint i = 0; i < gst_caps_get_size(caps); i++) {
            const GstStructure *st = gst_caps_get_structure(caps, i);
            const GValue *w = gst_structure_get_value(st, "width");
            const GValue *h = gst_structure_get_value(st, "height");
            ASSERT_TRUE(GST_VALUE_HOLDS_INT_RANGE(w) && GST_VALUE_HOLDS_INT_RANGE(h));
            EXPECT_EQ(gst_value_get_int_range_min(w), c.width[0]);
            EXPECT_EQ(gst_value_get_int_range_max(w), c.width[1]);
            EXPECT_EQ(gst_value_get_int_range_step(w), 4);
            EXPECT_EQ(gst_value_get_int_range_min(h), c.height[0]);
            EXPECT_EQ(gst_value_get_int_range_max(h), c.height[1]);
            EXPECT_EQ(gst_value_get_int_range_step(h), 2);
        }
        gst_caps_unref(caps);
    }

    ASSERT_EQ(zwsim_configure("min=64x64"), 0);
    zwsim_journal_clear();
    Pipeline p("zwcamsrc ! appsink caps=video/x-bayer,width=32,height=32");
    p.play();
    GstMessage *m = p.wait_end();
    ASSERT_NE(m, nullptr);
    EXPECT_NE(error_text(m).find("not-negotiated"), std::string::npos) << error_text(m);
    gst_message_unref(m);
    EXPECT_EQ(journal().find("VIDIOCCAPTURE on=1"), std::string::npos) << "capture started";
}

// Downstream that scales gets the whole sensor from the window's corner, or
// the window property's size, and scales it; through a tee every branch
// gets that size, the scaled one too.
TEST(ZwCamSrc, ScalersScaleTheWholeSensorInsteadOfCroppingIt)
{
    const std::string scaled = "zwbayer2rgb ! videoscale ! video/x-raw,width=320,height=256 ! "
                               "appsink name=sink sync=false";
    const struct {
        std::string element, downstream;
        int width, height; // what the source reads out
    } cases[] = {
        {"", scaled, 1280, 1024},
        {"window=64,32,640,480", scaled, 640, 480},
        {"window=640,512,0,0", scaled, 640, 512},
        {"", "tee name=t ! queue ! appsink name=whole sync=false t. ! queue ! " + scaled, 1280,
         1024},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.element + " ! " + c.downstream);
        ASSERT_EQ(zwsim_configure(""), 0);
        Pipeline p("zwcamsrc name=src num-buffers=2 " + c.element + " ! " + c.downstream);
        ASSERT_NE(p.play(), GST_STATE_CHANGE_FAILURE);
        auto samples = pull_all(p);
        ASSERT_EQ(samples.size(), 2u);
        Caps out = caps_of(samples[0]);
        EXPECT_EQ(out.width, 320);
        EXPECT_EQ(out.height, 256);
        free_samples(samples);
        Caps read_out = source_caps(p);
        EXPECT_EQ(read_out.width, c.width);
        EXPECT_EQ(read_out.height, c.height);
        if (GstElement *whole = p.get("whole")) {
            GstSample *s = gst_app_sink_try_pull_sample(GST_APP_SINK(whole), 5 * GST_SECOND);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(caps_of(s).width, c.width);
            EXPECT_EQ(caps_of(s).height, c.height);
            gst_sample_unref(s);
        }
    }
}

// A camera that reports its interval (one of the V4L2 interface): the caps
// carry its rate while it runs freely, and a variable one as soon as it
// takes frames on triggers.
TEST(ZwCamSrc, CapsCarryTheRateTheCameraReports)
{
    ASSERT_EQ(zwsim_configure("api=v4l2 fps=25"), 0);
    NewestFrame run("zwcamsrc name=src window=0,0,64,32");
    Pipeline &p = run.p;
    GstAppSink *sink = run.sink;
    GstSample *s = gst_app_sink_try_pull_sample(sink, 5 * GST_SECOND);
    ASSERT_NE(s, nullptr);
    Caps free_run = caps_of(s);
    gst_sample_unref(s);
    EXPECT_EQ(free_run.fps[0], 25);
    EXPECT_EQ(free_run.fps[1], 1);
    EXPECT_EQ(free_run.max_fps[0], -1) << "max-framerate beside a fixed rate";

    g_object_set(p.get("src"), "trigger", 1, NULL);
    Caps triggered;
    for (int i = 0; i < 10 && triggered.fps[0] != 0; i++) {
        gboolean ok = FALSE;
        g_signal_emit_by_name(p.get("src"), "trigger", &ok);
        if ((s = gst_app_sink_try_pull_sample(sink, 5 * GST_SECOND))) {
            triggered = caps_of(s);
            gst_sample_unref(s);
        }
    }
    EXPECT_EQ(triggered.fps[0], 0);
    EXPECT_EQ(triggered.fps[1], 1);
    EXPECT_TRUE(is_bus_limit(triggered.max_fps, 64, 32));
}

// The source's statistics: the property's structure, and the element
// message posted before the end of the stream (the bus message, or null).
struct Stats {
    guint64 delivered = 0, dropped = 0, skipped = 0, reconnects = 0;
    double fps = -1;
    gboolean drops_known = FALSE;
    bool from(const GstStructure *st)
    {
        return st && gst_structure_has_name(st, "zwcam-stats") &&
               gst_structure_get_uint64(st, "delivered", &delivered) &&
               gst_structure_get_uint64(st, "dropped", &dropped) &&
               gst_structure_get_uint64(st, "skipped", &skipped) &&
               gst_structure_get_uint64(st, "reconnects", &reconnects) &&
               gst_structure_has_field_typed(st, "bad", G_TYPE_UINT64) &&
               gst_structure_has_field_typed(st, "timeouts", G_TYPE_UINT64) &&
               gst_structure_get_double(st, "fps", &fps) &&
               gst_structure_get_boolean(st, "drops-known", &drops_known);
    }
};

Stats stats_property(Pipeline &p)
{
    GstStructure *st = nullptr;
    g_object_get(p.get("src"), "stats", &st, nullptr);
    Stats s;
    EXPECT_TRUE(s.from(st));
    if (st)
        gst_structure_free(st);
    return s;
}

// The element message "zwcam-stats", which must come before the EOS.
Stats stats_message(Pipeline &p)
{
    Stats s;
    GstBus *bus = gst_element_get_bus(p.pipe);
    bool seen = false;
    while (GstMessage *m = gst_bus_timed_pop_filtered(
               bus, 5 * GST_SECOND,
               (GstMessageType)(GST_MESSAGE_ELEMENT | GST_MESSAGE_EOS | GST_MESSAGE_ERROR))) {
        bool end = GST_MESSAGE_TYPE(m) != GST_MESSAGE_ELEMENT;
        if (!end && s.from(gst_message_get_structure(m)))
            seen = true;
        gst_message_unref(m);
        if (end)
            break;
    }
    gst_object_unref(bus);
    EXPECT_TRUE(seen) << "no zwcam-stats message before the end of the stream";
    return s;
}

gint64 realtime_ns()
{
    return g_get_real_time() * 1000;
}

// Unplugged after frame 30 and back 50 ms later: with reconnect on the
// stream goes on to its 100 buffers, each with its UTC capture time; the
// offsets count on by one but where the camera came back, a DISCONT buffer.
TEST(ZwCamSrc, ReconnectCarriesTheStreamAcrossAnUnplugWithStatsAndCaptureTimes)
{
    for (const char *api : {"api=v4l1", "api=v4l2"}) {
        SCOPED_TRACE(api);
        ASSERT_EQ(zwsim_configure((std::string(api) + " unplug=30:1 replug=50").c_str()), 0);
        Pipeline p("zwcamsrc name=src reconnect=true num-buffers=100 window=0,0,64,32 ! "
                   "appsink name=sink sync=false");
        gint64 before = realtime_ns();
        ASSERT_NE(p.play(), GST_STATE_CHANGE_FAILURE);
        auto samples = pull_all(p);
        gint64 after = realtime_ns();
        ASSERT_EQ(samples.size(), 100u);
        GstCaps *unix_caps = gst_caps_from_string("timestamp/x-unix");
        GstClockTime last_time = 0;
        int renumbered = 0;
        for (size_t i = 0; i < samples.size(); i++) {
            GstBuffer *b = gst_sample_get_buffer(samples[i]);
            GstReferenceTimestampMeta *m = gst_buffer_get_reference_timestamp_meta(b, unix_caps);
            ASSERT_NE(m, nullptr) << "frame " << i;
            EXPECT_GE((gint64)m->timestamp, before - 1000000) << "frame " << i;
            EXPECT_LE((gint64)m->timestamp, after) << "frame " << i;
            EXPECT_GE(m->timestamp, last_time) << "frame " << i;
            last_time = m->timestamp;
            if (i == 0)
                continue;
            guint64 prev = GST_BUFFER_OFFSET(gst_sample_get_buffer(samples[i - 1]));
            bool on = GST_BUFFER_OFFSET(b) == prev + 1;
            EXPECT_EQ(GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DISCONT), !on) << "frame " << i;
            renumbered += !on;
        }
        EXPECT_LE(renumbered, 1);
        gst_caps_unref(unix_caps);
        free_samples(samples);

        Stats msg = stats_message(p);
        EXPECT_EQ(msg.delivered, 100u);
        EXPECT_EQ(msg.reconnects, 1u);
        EXPECT_EQ(msg.dropped, 0u);
        EXPECT_GT(msg.fps, 0);
        // the V4L2 face numbers its frames, the V4L1 one cannot
        EXPECT_EQ(msg.drops_known, std::string(api) == "api=v4l2");
        ASSERT_EQ(gst_element_set_state(p.pipe, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
        Stats kept = stats_property(p);
        EXPECT_EQ(kept.delivered, 100u);
        EXPECT_EQ(kept.reconnects, 1u);
    }
}

// Without reconnect the unplug still ends the stream with an error.
TEST(ZwCamSrc, UnplugWithoutReconnectEndsTheStreamWithAnError)
{
    ASSERT_EQ(zwsim_configure("unplug=5:1 replug=50"), 0);
    Pipeline p("zwcamsrc name=src num-buffers=100 window=0,0,64,32 ! appsink name=sink sync=false");
    ASSERT_NE(p.play(), GST_STATE_CHANGE_FAILURE);
    GstMessage *m = p.wait_end();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GST_MESSAGE_TYPE(m), GST_MESSAGE_ERROR);
    EXPECT_NE(error_text(m).find("KQMGetFrame"), std::string::npos) << error_text(m);
    gst_message_unref(m);
}

// Behind a consumer slower than the camera, grab-strategy=newest skips the
// frames it has no time for (counted, and gaps in the buffers' device
// numbers), every skips none. On the V4L2 face with a sensor that captures
// whether or not a frame is awaited.
TEST(ZwCamSrc, GrabStrategyNewestSkipsFramesBehindASlowConsumer)
{
    for (const char *strategy : {"every", "newest"}) {
        SCOPED_TRACE(strategy);
        ASSERT_EQ(zwsim_configure("api=v4l2 clock=sensor fps=500"), 0);
        Pipeline p(std::string("zwcamsrc name=src num-buffers=8 window=0,0,64,32 grab-strategy=") +
                   strategy + " ! appsink name=sink sync=false");
        GstPad *pad = gst_element_get_static_pad(p.get("sink"), "sink");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER,
                          [](GstPad *, GstPadProbeInfo *, gpointer) {
                              g_usleep(20000);
                              return GST_PAD_PROBE_OK;
                          },
                          nullptr, nullptr);
        gst_object_unref(pad);
        ASSERT_NE(p.play(), GST_STATE_CHANGE_FAILURE);
        auto samples = pull_all(p);
        ASSERT_EQ(samples.size(), 8u);
        Stats st = stats_property(p);
        unsigned gaps = 0;
        // the offsets are the device's numbers: the frames skipped leave gaps
        for (size_t i = 1; i < samples.size(); i++)
            gaps += GST_BUFFER_OFFSET(gst_sample_get_buffer(samples[i])) !=
                    GST_BUFFER_OFFSET(gst_sample_get_buffer(samples[i - 1])) + 1;
        free_samples(samples);
        EXPECT_EQ(st.delivered, 8u);
        if (std::string(strategy) == "newest")
            EXPECT_GT(st.skipped, 0u);
        else
            EXPECT_EQ(st.skipped, 0u);
        // frames the sensor dropped with the ring full, or the grab skipped
        EXPECT_EQ(gaps > 0, st.dropped + st.skipped > 0) << gaps << " gaps";
    }
}

// zwcamsrc in PAUSED: started, the camera open and set, no frame needed
// (a trigger mode delivers none).
struct Paused {
    Pipeline p;
    explicit Paused(const std::string &props)
        : p("zwcamsrc name=src window=0,0,64,32 " + props + " ! fakesink")
    {
    }
    bool pause()
    {
        return gst_element_set_state(p.pipe, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE &&
               gst_element_get_state(p.pipe, nullptr, nullptr, 5 * GST_SECOND) !=
                   GST_STATE_CHANGE_FAILURE;
    }
};

// Do the lines come in the journal in this order (others between them)?
::testing::AssertionResult in_order(const std::string &j, const std::vector<std::string> &lines)
{
    size_t at = 0;
    for (const std::string &l : lines) {
        size_t found = j.find("\n" + l + "\n", at == 0 ? 0 : at - 1);
        if (found == std::string::npos && at == 0 && j.compare(0, l.size() + 1, l + "\n") == 0)
            found = 0;
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "no \"" << l << "\" in order in\n" << j;
        at = found + l.size() + 1;
    }
    return ::testing::AssertionSuccess();
}

// Every control of the catalogue is a property of its name: its smallest,
// largest and default values set on zwcamsrc reach the camera at start as
// the family's request lines, in the catalogue's order; one past the
// largest the property refuses; the action is the trigger signal.
TEST(ZwCamSrc, ControlPropertiesWalkTheCatalogue)
{
    std::vector<ControlCase> rows = control_cases();
    ASSERT_FALSE(rows.empty());
    for (const char *what : {"min", "max", "default"}) {
        SCOPED_TRACE(what);
        ASSERT_EQ(zwsim_configure(""), 0);
        zwsim_journal_clear();
        Paused run("");
        std::vector<std::string> want;
        for (const ControlCase &r : rows) {
            if (r.what != what)
                continue;
            const kq_control *c = KQFindControl(r.control.c_str());
            ASSERT_NE(c, nullptr);
            // the value as a property takes it: a menu name, or the number
            std::string text = c->kind == KQ_CTL_MENU
                                   ? r.text
                                   : r.text.substr(0, r.text.size() - strlen(c->unit));
            gst_util_set_object_arg(G_OBJECT(run.p.get("src")), r.control.c_str(), text.c_str());
            want.push_back("cam0 " + r.sent + " -> 0");
        }
        ASSERT_TRUE(run.pause());
        EXPECT_TRUE(in_order(journal(), want));
    }

    GObjectClass *klass = G_OBJECT_CLASS(g_type_class_ref(g_type_from_name("GstZwCamSrc")));
    for (const ControlCase &r : rows) {
        if (r.what != "bad")
            continue;
        SCOPED_TRACE(r.control);
        const kq_control *c = KQFindControl(r.control.c_str());
        GParamSpec *ps = g_object_class_find_property(klass, r.control.c_str());
        ASSERT_NE(ps, nullptr);
        GValue v = G_VALUE_INIT;
        g_value_init(&v, ps->value_type);
        if (G_VALUE_HOLDS_ENUM(&v))
            g_value_set_enum(&v, c->max + 1);
        else
            g_value_set_int(&v, c->max + 1);
        EXPECT_TRUE(g_param_value_validate(ps, &v)) << "the property takes " << r.text;
        g_value_unset(&v);
    }
    g_type_class_unref(klass);

    for (const ControlCase &r : rows) {
        if (r.what != "press")
            continue;
        SCOPED_TRACE(r.control);
        ASSERT_EQ(zwsim_configure(""), 0);
        Paused run("trigger=soft");
        ASSERT_TRUE(run.pause());
        zwsim_journal_clear();
        gboolean ok = FALSE;
        g_signal_emit_by_name(run.p.get("src"), "trigger", &ok);
        EXPECT_TRUE(ok);
        EXPECT_TRUE(in_order(journal(), {"cam0 " + r.sent + " -> 0"}));
    }
}

// A settings file is loaded at start, before the control properties set
// (which win); what it set the properties show; a bad line refuses the whole
// file with an error naming the file and the line, and nothing of it is set.
TEST(ZwCamSrc, SettingsFileLoadsAtStartAndABadLineIsAnErrorNamingIt)
{
    std::string path = ::testing::TempDir() + "zwcamsrc-settings-" + std::to_string(getpid());
    auto write = [&path](const char *text) {
        FILE *f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(text, f);
        fclose(f);
    };

    write("# made by hand\ngain=12\ntrigger=soft\nexposure=5ms\n");
    ASSERT_EQ(zwsim_configure(""), 0);
    zwsim_journal_clear();
    {
        Paused run("settings=" + path + " exposure=7000");
        ASSERT_TRUE(run.pause());
        EXPECT_TRUE(in_order(journal(), {"cam0 zw_ioctl_AGCControl ctrl=2 value=12 -> 0",
                                         "cam0 zw_ioctl_SetSnapMode value=1 -> 0",
                                         "cam0 zw_ioctl_AECControl unit=0 value=5000 -> 0",
                                         "cam0 zw_ioctl_AECControl unit=0 value=7000 -> 0"}));
        gint trigger = -1;
        g_object_get(run.p.get("src"), "trigger", &trigger, nullptr);
        EXPECT_EQ(trigger, 1) << "the trigger mode the file set";
    }

    write("gain=12\ngain=64\n");
    ASSERT_EQ(zwsim_configure(""), 0);
    zwsim_journal_clear();
    Pipeline p("zwcamsrc settings=" + path + " ! fakesink");
    p.play();
    GstMessage *m = p.wait_end();
    ASSERT_NE(m, nullptr);
    std::string text = error_text(m);
    EXPECT_EQ(GST_MESSAGE_TYPE(m), GST_MESSAGE_ERROR);
    EXPECT_NE(text.find(path + ":2"), std::string::npos) << text;
    EXPECT_NE(text.find("gain takes 0 to 63"), std::string::npos) << text;
    gst_message_unref(m);
    EXPECT_EQ(journal().find("AGCControl"), std::string::npos) << "a line of a bad file was set";
    unlink(path.c_str());
}

} // namespace

