// Demosaic speed on one 1280 x 1024 sensor frame: the pattern converter
// against two baselines run in the same process, the straightforward
// per-pixel model of the same algorithm and the nearest-neighbour converter.
// Throughput is in source pixels (items) and source bytes per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "../tests/bayer_reference.h"
#include "raw2rgb.h"

namespace {

constexpr int kWid = 1280, kHei = 1024;

// A frame like a camera's: smooth gradients, a few hard edges, light noise,
// mosaiced for the given layout.
std::vector<uint8_t> scene_mosaic(KQ_BAYER_LAYOUT layout)
{
    std::mt19937 rng(42);
    std::vector<uint8_t> src(size_t(kWid) * kHei);
    for (int y = 0; y < kHei; y++)
        for (int x = 0; x < kWid; x++) {
            int base[3] = {x * 255 / kWid, y * 255 / kHei, ((x / 160 + y / 128) & 1) ? 220 : 40};
            int v = base[ref::colour_at(layout, x, y)] + int(rng() % 9) - 4;
            src[size_t(y) * kWid + x] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    return src;
}

struct Frame {
    std::vector<uint8_t> src = scene_mosaic(BAYER_GR);
    std::vector<uint8_t> dst = std::vector<uint8_t>(size_t(kWid) * kHei * 3);
    uint8_t lut[256];
    Frame() { for (int i = 0; i < 256; i++) lut[i] = uint8_t(i); }
};

void report(benchmark::State &state)
{
    state.SetItemsProcessed(state.iterations() * int64_t(kWid) * kHei);
    state.SetBytesProcessed(state.iterations() * int64_t(kWid) * kHei);
}

using Converter = int (*)(BYTE *, BYTE *, int, int, BYTE *, BYTE *, BYTE *, int, KQ_BAYER_LAYOUT);

void BM_Converter(benchmark::State &state, Converter convert)
{
    Frame f;
    int ok = 1;
    for (auto _ : state) {
        ok &= convert(f.src.data(), f.dst.data(), kWid, kHei, f.lut, f.lut, f.lut, 0, BAYER_GR);
        benchmark::ClobberMemory();
    }
    if (!ok)
        state.SkipWithError("converter refused the frame");
    report(state);
}

void BM_PerPixelModel(benchmark::State &state)
{
    Frame f;
    const ref::Demosaic model(f.src.data(), kWid, kHei, BAYER_GR, {f.lut, f.lut, f.lut});
    for (auto _ : state) {
        std::vector<uint8_t> out = model.convert(false);
        benchmark::DoNotOptimize(out.data());
    }
    report(state);
}

BENCHMARK_CAPTURE(BM_Converter, Pattern, ConvertBG2RGB_Pattern)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PerPixelModel)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Converter, Neighbour, ConvertBG2RGB_Neighbour)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
