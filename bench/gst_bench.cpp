// zwbayer2rgb's cost per 1280 x 1024 frame into each output format, net of
// the source, beside GStreamer's own bayer2rgb (plugins-bad) where it is
// installed, all in one run on one core. Each pipeline is
//   appsrc ! CONVERTER ! video/x-raw,format=F ! fakesink
// fed the same mosaic (wrapped, not copied) 40 times; the process's
// processor time for the run, less that of appsrc ! fakesink over the same
// frames, divided by the frames, is one measurement. Five rounds, every
// pipeline once a round in turn; medians and ratios follow.
//
// Pin it to one core (make bench does): taskset -c 2 build/bin/gst_bench
// It takes Google Benchmark's options and ignores them.
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_timing.h"

namespace {

constexpr int kW = 1280, kH = 1024, kFrames = 40, kRounds = 5;

double process_seconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Case {
    std::string name;
    std::string converter;   // empty: the bare source
    const char *format;
};

// Processor seconds for one run of kFrames frames through the pipeline.
double run_once(const Case &c, std::vector<uint8_t> &mosaic)
{
    std::string desc = "appsrc name=src format=time block=true caps=video/x-bayer,format=grbg,width=" +
                       std::to_string(kW) + ",height=" + std::to_string(kH) + ",framerate=30/1 ! ";
    if (!c.converter.empty())
        desc += c.converter + " ! video/x-raw,format=" + c.format + " ! ";
    desc += "fakesink sync=false";
    GError *err = nullptr;
    GstElement *pipe = gst_parse_launch(desc.c_str(), &err);
    if (!pipe) {
        std::fprintf(stderr, "%s: %s\n", desc.c_str(), err ? err->message : "cannot build");
        std::exit(1);
    }
    GstElement *src = gst_bin_get_by_name(GST_BIN(pipe), "src");
    gst_element_set_state(pipe, GST_STATE_PLAYING);
    const double t0 = process_seconds();
    for (int i = 0; i < kFrames; i++) {
        GstBuffer *b = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, mosaic.data(), mosaic.size(), 0,
                                                   mosaic.size(), nullptr, nullptr);
        GST_BUFFER_PTS(b) = GST_SECOND * i / 30;
        gst_app_src_push_buffer(GST_APP_SRC(src), b);
    }
    gst_app_src_end_of_stream(GST_APP_SRC(src));
    GstBus *bus = gst_element_get_bus(pipe);
    GstMessage *m = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                               GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const double t = process_seconds() - t0;
    if (!m || GST_MESSAGE_TYPE(m) != GST_MESSAGE_EOS) {
        std::fprintf(stderr, "%s: did not run to its end\n", desc.c_str());
        std::exit(1);
    }
    gst_message_unref(m);
    gst_object_unref(bus);
    gst_element_set_state(pipe, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(pipe);
    return t;
}

} // namespace

int main(int argc, char **argv)
{
    if (!bench::only_benchmark_options(argc, argv))
        return 2;
    gst_init(nullptr, nullptr);
    GstElementFactory *ours = gst_element_factory_find("zwbayer2rgb");
    if (!ours) {
        std::printf("gst_bench: zwbayer2rgb not found (GST_PLUGIN_PATH=build/lib/gstreamer-1.0)\n");
        return 0;
    }
    gst_object_unref(ours);
    std::vector<Case> cases = {{"source only", "", nullptr}};
    for (const char *method : {"pattern", "quality"})
        for (const char *f : {"RGB", "BGR", "RGBx", "BGRx"})
            cases.push_back({std::string("zwbayer2rgb ") + method + " " + f,
                             std::string("zwbayer2rgb method=") + method, f});
    const std::string theirs = "bayer2rgb RGBx";
    if (GstElementFactory *f = gst_element_factory_find("bayer2rgb")) {
        gst_object_unref(f);
        cases.push_back({theirs, "bayer2rgb", "RGBx"});
        cases.push_back({"bayer2rgb BGRx", "bayer2rgb", "BGRx"});
    } else {
        std::printf("GStreamer's bayer2rgb (gstreamer1.0-plugins-bad) not installed\n");
    }

    std::mt19937 rng(5);
    std::vector<uint8_t> mosaic(size_t(kW) * kH);
    for (auto &v : mosaic)
        v = uint8_t(rng());
    for (const Case &c : cases)   // warm up: plugin loading, first pages
        run_once(c, mosaic);
    std::map<std::string, std::vector<double>> net;
    for (int r = 0; r < kRounds; r++) {
        const double base = run_once(cases[0], mosaic);
        for (size_t i = 1; i < cases.size(); i++)
            net[cases[i].name].push_back((run_once(cases[i], mosaic) - base) / kFrames);
    }

    std::printf("\nper %d x %d frame, net of the source, medians of %d rounds of %d frames\n", kW, kH,
                kRounds, kFrames);
    std::printf("%-28s %10s %12s %14s\n", "case", "ms", "vs RGB", "vs bayer2rgb");
    for (size_t i = 1; i < cases.size(); i++) {
        const Case &c = cases[i];
        const double ms = bench::median(net[c.name]) * 1e3;
        std::printf("%-28s %10.2f", c.name.c_str(), ms);
        const size_t sp = c.name.rfind(' ');
        const std::string rgb = c.name.substr(0, sp) + " RGB";
        if (net.count(rgb))
            std::printf(" %11.2fx", ms / (bench::median(net[rgb]) * 1e3));
        else
            std::printf(" %12s", "");
        if (net.count(theirs))
            std::printf(" %13.2fx", ms / (bench::median(net[theirs]) * 1e3));
        std::printf("\n");
    }
    std::printf("(vs RGB: cost relative to the same method into RGB; vs bayer2rgb: relative to "
                "bayer2rgb into RGBx; below 1 is cheaper)\n");
    return 0;
}
