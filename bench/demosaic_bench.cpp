// Demosaic speed, one core: the pattern, nearest-neighbour and
// gradient-corrected converters on every kernel path this processor runs
// (identity tables, arbitrary tables, flipped) and, on the path the library
// picks, into BGR and RGBx, at 1280 x 1024 and 2592 x 1944, against
// baselines measured in the same run: OpenCV's Bayer conversions (bilinear
// and edge-aware, one thread) when OpenCV is installed, and the scalar
// reference path always; the BGR and RGBx cases against the same
// converter's RGB. Each
// benchmark reports its throughput ratio to its baseline as the counter
// `ratio` (per repetition, so the aggregates give its median and spread), and
// a summary table follows the run. Pin it to one core:
//   taskset -c 2 build/bin/demosaic_bench --benchmark_repetitions=9
#include <benchmark/benchmark.h>

#include <algorithm>
#include <time.h>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "../tests/bayer_reference.h"
#include "bayer_simd.h"
#include "bench_main.h"
#include "bench_timing.h"
#include "opencv_layout.h"


namespace {

struct Size {
    int w, h;
};
const Size kSizes[] = {{1280, 1024}, {2592, 1944}};
constexpr KQ_BAYER_LAYOUT kLayout = BAYER_GR;

// A frame like a camera's: smooth gradients, hard-edged blocks, light noise,
// mosaiced for the given layout.
std::vector<uint8_t> scene_mosaic(int w, int h, KQ_BAYER_LAYOUT layout)
{
    std::mt19937 rng(42);
    std::vector<uint8_t> src(size_t(w) * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            int base[3] = {x * 255 / w, y * 255 / h, ((x / 160 + y / 128) & 1) ? 220 : 40};
            int v = base[ref::colour_at(layout, x, y)] + int(rng() % 9) - 4;
            src[size_t(y) * w + x] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    return src;
}

struct Frame {
    int w, h;
    std::vector<uint8_t> src, dst;
    BYTE identity[256], gamma[3][256];
    Frame(Size s) : w(s.w), h(s.h), src(scene_mosaic(s.w, s.h, kLayout)), dst(size_t(s.w) * s.h * 3)
    {
        std::mt19937 rng(7);
        for (int i = 0; i < 256; i++) {
            identity[i] = uint8_t(i);
            for (auto &t : gamma)
                t[i] = uint8_t(rng());
        }
    }
};

// Every run of every case, so that later cases can compare with a baseline
// run earlier in the same process.
bench::Times g_times;

// Times the loop itself (thread processor time), records it under `name`
// and, when the baseline has run, sets the counter ratio = baseline time /
// ours.
template <typename Body>
void timed(benchmark::State &state, const Frame &f, const std::string &name, const std::string &baseline, Body body)
{
    const double t0 = bench::thread_seconds();
    for (auto _ : state) {
        body();
        benchmark::ClobberMemory();
    }
    const double per = (bench::thread_seconds() - t0) / double(state.iterations());
    g_times.add(name, state.iterations(), per);
    state.SetItemsProcessed(state.iterations() * int64_t(f.w) * f.h);
    const std::vector<double> base = g_times.measured(baseline);
    if (!base.empty())
        state.counters["ratio"] = bench::median(base) / per;
}

std::string size_name(Size s) { return std::to_string(s.w) + "x" + std::to_string(s.h); }

enum Case { IDENTITY, TABLES, FLIP, BGR, RGBX };
const char *const kCaseNames[] = {"identity", "tables", "flip", "bgr", "rgbx"};
const KQ_PIXEL_FORMAT kCaseFormats[] = {PIXEL_RGB24, PIXEL_RGB24, PIXEL_RGB24, PIXEL_BGR24, PIXEL_RGBX32};

// The baseline a case of a converter ("pattern", "neighbour", "quality") on
// a path is held against: for another pixel format the same converter into
// RGB; else OpenCV's edge-aware conversion for the pattern converter and its
// bilinear one for the others, or without OpenCV the scalar reference.
std::string baseline_of(const std::string &converter, const std::string &path, Case c, Size s)
{
    if (c == BGR || c == RGBX)
        return converter + "/" + path + "/identity/" + size_name(s);
#ifdef ZW_HAVE_OPENCV
    (void)path;
    return (converter == "pattern" ? "opencv_ea/" : "opencv_bilinear/") + size_name(s);
#else
    return converter + "/scalar/identity/" + size_name(s);
#endif
}

struct Converter {
    const char *name;
    BayerConvert *convert;
    std::vector<Case> cases;
};

void register_case(const Converter &cv, const BayerKernels *k, Case c, Size s)
{
    const std::string name = std::string(cv.name) + "/" + k->name + "/" + kCaseNames[c] + "/" + size_name(s);
    BayerConvert *const convert = cv.convert;
    const std::string baseline = baseline_of(cv.name, k->name, c, s);
    benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State &st) {
        Frame f(s);
        if (c == RGBX)
            f.dst.resize(size_t(f.w) * f.h * 4);
        BYTE *r = c == TABLES ? f.gamma[0] : f.identity;
        BYTE *g = c == TABLES ? f.gamma[1] : f.identity;
        BYTE *b = c == TABLES ? f.gamma[2] : f.identity;
        timed(st, f, name, baseline, [&] {
            convert(k, f.src.data(), f.dst.data(), f.w, f.h, r, g, b, c == FLIP, kLayout, kCaseFormats[c], 0);
        });
    })->Unit(benchmark::kMicrosecond);
}

void register_converters()
{
    const Converter converters[] = {
        {"pattern", bayer_pattern_convert, {IDENTITY, TABLES, FLIP, BGR, RGBX}},
        {"neighbour", bayer_neighbour_convert, {IDENTITY, TABLES, BGR, RGBX}},
        {"quality", bayer_quality_convert, {IDENTITY, TABLES, FLIP, BGR, RGBX}},
    };
    for (Size s : kSizes)
        for (int p = 0; p < BAYER_PATHS; p++)
            if (const BayerKernels *k = bayer_kernels_of(p))
                for (const Converter &cv : converters)
                    for (Case c : cv.cases)
                        if ((c != BGR && c != RGBX) || k == bayer_kernels())
                            register_case(cv, k, c, s);
}

#ifdef ZW_HAVE_OPENCV
// The mapping above, checked on a chart of flat colour patches: inside each
// patch OpenCV's result and ours agree closely for the mapped name, and a
// swapped name (red and blue exchanged) would not.
bool layout_mapping_holds()
{
    const int w = 256, h = 128;
    const uint8_t patches[4][3] = {{200, 30, 30}, {30, 170, 40}, {30, 50, 190}, {220, 200, 40}};
    for (KQ_BAYER_LAYOUT layout : {BAYER_GB, BAYER_GR, BAYER_BG, BAYER_RG}) {
        std::vector<uint8_t> src(size_t(w) * h), ours(size_t(w) * h * 3), lut(256);
        for (int i = 0; i < 256; i++)
            lut[i] = uint8_t(i);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                src[size_t(y) * w + x] = patches[x / 64][ref::colour_at(layout, x, y)];
        bayer_pattern_convert(nullptr, src.data(), ours.data(), w, h, lut.data(), lut.data(), lut.data(), 0, layout,
                              PIXEL_RGB24, 0);
        for (bool ea : {false, true}) {
            cv::Mat in(h, w, CV_8UC1, src.data()), out;
            cv::cvtColor(in, out, opencv_code(layout, ea ? OPENCV_EA : OPENCV_BILINEAR));
            for (int p = 0; p < 4; p++) {
                const int x = p * 64 + 32, y = h / 2;
                const cv::Vec3b theirs = out.at<cv::Vec3b>(y, x);
                const uint8_t *o = &ours[(size_t(y) * w + x) * 3];
                for (int c = 0; c < 3; c++)
                    if (std::abs(int(theirs[c]) - int(o[c])) > 2 || std::abs(int(o[c]) - int(patches[p][c])) > 2) {
                        std::fprintf(stderr, "layout %d: OpenCV gives %d,%d,%d where we give %d,%d,%d\n",
                                     layout, theirs[0], theirs[1], theirs[2], o[0], o[1], o[2]);
                        return false;
                    }
            }
        }
    }
    return true;
}

void register_opencv()
{
    for (Size s : kSizes)
        for (bool ea : {false, true}) {
            const std::string name = std::string(ea ? "opencv_ea/" : "opencv_bilinear/") + size_name(s);
            benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State &st) {
                Frame f(s);
                cv::Mat in(f.h, f.w, CV_8UC1, f.src.data()), out(f.h, f.w, CV_8UC3, f.dst.data());
                const int code = opencv_code(kLayout, ea ? OPENCV_EA : OPENCV_BILINEAR);
                timed(st, f, name, "", [&] { cv::cvtColor(in, out, code); });
            })->Unit(benchmark::kMicrosecond);
        }
}
#endif

void summary()
{
    bench::summary_header();
    for (const std::string &name : g_times.names()) {
        const Size s = name.find("2592") != std::string::npos ? kSizes[1] : kSizes[0];
        const std::string converter = name.substr(0, name.find('/'));
        const bool ours = converter == "pattern" || converter == "neighbour" || converter == "quality";
        std::string baseline;
        if (ours) {
            const size_t a = name.find('/') + 1, b = name.find('/', a), e = name.find('/', b + 1);
            const std::string path = name.substr(a, b - a), kind = name.substr(b + 1, e - b - 1);
            const Case c = kind == "bgr" ? BGR : kind == "rgbx" ? RGBX : IDENTITY;
            baseline = baseline_of(converter, path, c, s);
        }
        bench::summary_line(g_times, name, baseline);
    }
}

} // namespace

int main(int argc, char **argv)
{
#ifdef ZW_HAVE_OPENCV
    cv::setNumThreads(1);
    if (!layout_mapping_holds()) {
        std::fprintf(stderr, "OpenCV's Bayer names do not map onto our layouts as assumed\n");
        return 1;
    }
    register_opencv();
#endif
    register_converters();
    if (!bench::run_registered(&argc, argv))
        return 1;
    summary();
    return 0;
}
