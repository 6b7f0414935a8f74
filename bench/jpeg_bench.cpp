// JPEG decoding speed on one 1280 x 1024 picture, colour 4:2:0 and grey:
// JpegBufToRGB against the TurboJPEG decoder (tjDecompress2 to packed RGB)
// on the same bytes into the same buffer, in the same run.
//
// Each iteration decodes once with each, the order alternating, and times
// both; so the two share the machine's state and its noise, and the counter
// `ratio` (our time over the baseline's, lower is better) is measured, not
// derived from two separate runs. The two outputs are compared once first.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include <jpeglib.h>
#include <turbojpeg.h>

#include "../tests/jpeg_encode.h"
#include "raw2rgb.h"

namespace {

constexpr int kWid = 1280, kHei = 1024;
constexpr int kQuality = 85;

// Smooth gradients, hard-edged blocks and light noise, as a camera sees a
// scene; grey takes the first channel.
std::vector<uint8_t> Scene(int nComp)
{
    std::mt19937 rng(7);
    std::vector<uint8_t> pix(size_t(kWid) * kHei * nComp);
    for (int y = 0; y < kHei; y++)
        for (int x = 0; x < kWid; x++)
            for (int c = 0; c < nComp; c++) {
                int base[3] = {x * 255 / kWid, y * 255 / kHei, ((x / 160 + y / 128) & 1) ? 220 : 40};
                int v = base[c] + int(rng() % 9) - 4;
                pix[(size_t(y) * kWid + x) * nComp + c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
            }
    return pix;
}

// libjpeg's defaults: 4:2:0 chroma for colour, baseline Huffman coding.
std::vector<uint8_t> Encode(int nComp)
{
    return jpegenc::Encode(Scene(nComp), kWid, kHei, nComp, nComp == 1 ? JCS_GRAYSCALE : JCS_RGB,
                           kQuality, [](j_compress_ptr) {});
}

struct Decoders {
    std::vector<uint8_t> jpeg;
    std::vector<uint8_t> dst = std::vector<uint8_t>(size_t(kWid) * kHei * 3);
    tjhandle tj = tjInitDecompress();

    explicit Decoders(int nComp) : jpeg(Encode(nComp)) {}
    ~Decoders() { tjDestroy(tj); }

    bool Ours()
    {
        int w = 0, h = 0;
        return JpegBufToRGB(dst.data(), jpeg.data(), int(jpeg.size()), &w, &h) == dst.data();
    }

    bool Baseline()
    {
        return tjDecompress2(tj, jpeg.data(), static_cast<unsigned long>(jpeg.size()), dst.data(),
                             kWid, 0, kHei, TJPF_RGB, 0) == 0;
    }

    // both decode, to the same bytes
    bool Agree()
    {
        if (tj == nullptr || !Baseline())
            return false;
        std::vector<uint8_t> base = dst;
        std::fill(dst.begin(), dst.end(), 0);
        return Ours() && dst == base;
    }
};

double Seconds(bool (Decoders::*decode)(), Decoders &d, bool &ok)
{
    auto t0 = std::chrono::steady_clock::now();
    ok &= (d.*decode)();
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Manual time is ours; the counters give both times per decode and the ratio.
void BM_JpegBufToRGBvsTurboJpeg(benchmark::State &state, int nComp)
{
    Decoders d(nComp);
    if (!d.Agree()) {
        state.SkipWithError("decoders failed or disagree");
        return;
    }
    double dOurs = 0, dBase = 0;
    bool ok = true;
    bool bOursFirst = true;
    for (auto _ : state) {
        double t;
        if (bOursFirst) {
            t = Seconds(&Decoders::Ours, d, ok);
            dBase += Seconds(&Decoders::Baseline, d, ok);
        } else {
            dBase += Seconds(&Decoders::Baseline, d, ok);
            t = Seconds(&Decoders::Ours, d, ok);
        }
        dOurs += t;
        state.SetIterationTime(t);
        bOursFirst = !bOursFirst;
    }
    if (!ok)
        state.SkipWithError("a decode failed");
    double n = double(state.iterations());
    state.counters["ours_ms"] = dOurs / n * 1e3;
    state.counters["tj_ms"] = dBase / n * 1e3;
    state.counters["ratio"] = dOurs / dBase;
    state.counters["jpeg_bytes"] = double(d.jpeg.size());
    state.SetItemsProcessed(state.iterations() * int64_t(kWid) * kHei);
}

BENCHMARK_CAPTURE(BM_JpegBufToRGBvsTurboJpeg, Colour420, 3)
    ->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JpegBufToRGBvsTurboJpeg, Grey, 1)
    ->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
