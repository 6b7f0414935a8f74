// Per-frame cost of taking frames through the camera API from the simulated
// camera: the mapped ring, which hands out frames in place, against the read()
// path, which allocates and copies every frame, in the same process. Both pay
// the simulated device's rendering of the frame, so the difference between
// them is what the mapped path saves; a third case measures that rendering
// alone (zwsim_render_frame into one buffer) as the floor.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kqux_def.h"
#include "zwcamsim.h"

namespace {

constexpr int kWid = 1280, kHei = 1024;

void capture(benchmark::State &state, const char *options)
{
    if (zwsim_configure(options) != 0) {
        state.SkipWithError("simulator refused the options");
        return;
    }
    int h = KQOpenVideo(0);
    if (h < 0 || KQMSetCaptureFormat(h, 0, 0, kWid, kHei, 2 /* GRAY8 */) < 0 ||
        KQMStartCapture(h, 4) < 0) {
        state.SkipWithError(KQGetErrInfo());
        if (h >= 0)
            KQCloseVideo(h);
        return;
    }
    unsigned long sum = 0;
    for (auto _ : state) {
        unsigned char *frame = KQMGetNextFrame(h);
        if (frame == nullptr) {
            state.SkipWithError(KQGetErrInfo());
            break;
        }
        sum += frame[kWid * kHei / 2];  // touch the frame as a caller would
        KQMReleaseBuf(h);
    }
    benchmark::DoNotOptimize(sum);
    KQMStopCapture(h);
    KQCloseVideo(h);
    zwsim_journal_clear();
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(kWid) * kHei);
}

void BM_Capture_Mapped(benchmark::State &state) { capture(state, "cameras=0 mode=mmap"); }
void BM_Capture_Read(benchmark::State &state) { capture(state, "cameras=0 mode=read"); }

void BM_DeviceRenderOnly(benchmark::State &state)
{
    zwsim_configure("cameras=0");
    int h = KQOpenVideo(0);  // the camera must be open for its settings to exist
    std::vector<unsigned char> out(size_t(kWid) * kHei);
    unsigned int seq = 1;
    for (auto _ : state) {
        long n = zwsim_render_frame(0, seq++, 1 /* grey */, kWid, kHei, out.data(), out.size());
        benchmark::DoNotOptimize(n);
    }
    if (h >= 0)
        KQCloseVideo(h);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(kWid) * kHei);
}

BENCHMARK(BM_DeviceRenderOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Capture_Mapped)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Capture_Read)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
