/*
 * Builds a pipeline from a launch string, runs it and turns what comes out into plain bytes and
 * text. A test constructs a Pipeline, calls play, then drains the appsink with pull_all or waits
 * on the bus with wait_end. Samples and messages handed back belong to the test, which must
 * release them.
 */
#include "gst_harness.h"

#include <gtest/gtest.h>

Pipeline::Pipeline(const std::string &desc)
{
    GError *err = nullptr;
    pipe = gst_parse_launch(desc.c_str(), &err);
    // The parser can return a partial pipeline together with an error, so err is tested and not
    // pipe.
    if (err) {
        ADD_FAILURE() << desc << ": " << err->message;
        g_error_free(err);
    }
}

Pipeline::~Pipeline()
{
    if (pipe) {
        gst_element_set_state(pipe, GST_STATE_NULL);
        gst_object_unref(pipe);
    }
}

GstElement *Pipeline::get(const char *name) const
{
    GstElement *e = gst_bin_get_by_name(GST_BIN(pipe), name);
    if (e)
        gst_object_unref(e); // the pipeline keeps it
    return e;
}

GstStateChangeReturn Pipeline::play() { return gst_element_set_state(pipe, GST_STATE_PLAYING); }

GstMessage *Pipeline::wait_end(int timeout_s)
{
    GstBus *bus = gst_element_get_bus(pipe);
    // Messages of other types met on the way are discarded, so a later read of the bus cannot find
    // them.
    GstMessage *m = gst_bus_timed_pop_filtered(
        bus, (GstClockTime)timeout_s * GST_SECOND,
        (GstMessageType)(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    gst_object_unref(bus);
    return m;
}

std::vector<unsigned char> sample_bytes(GstSample *s)
{
    GstBuffer *b = gst_sample_get_buffer(s);
    GstMapInfo map;
    std::vector<unsigned char> out;
    if (gst_buffer_map(b, &map, GST_MAP_READ)) {
        out.assign(map.data, map.data + map.size);
        gst_buffer_unmap(b, &map);
    }
    return out;
}

std::vector<GstSample *> pull_all(Pipeline &p, int timeout_s)
{
    std::vector<GstSample *> out;
    GstAppSink *sink = GST_APP_SINK(p.get("sink"));
    // The timeout applies to each pull, not to the whole drain; a null sample ends the loop.
    while (GstSample *s = gst_app_sink_try_pull_sample(sink, (GstClockTime)timeout_s * GST_SECOND))
        out.push_back(s);
    return out;
}

void free_samples(std::vector<GstSample *> &v)
{
    for (GstSample *s : v)
        gst_sample_unref(s);
    v.clear();
}

std::string error_text(GstMessage *m)
{
    if (!m || GST_MESSAGE_TYPE(m) != GST_MESSAGE_ERROR)
        return "";
    GError *err = nullptr;
    gchar *debug = nullptr;
    gst_message_parse_error(m, &err, &debug);
    std::string t = std::string(err ? err->message : "") + "\n" + (debug ? debug : "");
    g_clear_error(&err);
    g_free(debug);
    return t;
}
