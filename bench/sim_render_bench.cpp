// What a frame of the simulated camera costs: a full-size 1280 x 1024 grey
// frame completed through the device requests (VIDIOCMCAPTURE + VIDIOCSYNC on
// the mapped memory), and the model's rendering alone, each held against a
// memcpy of the frame's bytes timed in the same run. The ratio is memcpy's
// time over the case's: 1.0 would be a simulator as fast as memory.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_main.h"
#include "bench_timing.h"
#include "v4l1.h"
#include "zwcamsim.h"

namespace {

constexpr int kWid = 1280, kHei = 1024;
constexpr size_t kFrameBytes = size_t(kWid) * kHei;

bench::Times g_times;

void record(benchmark::State &state, const char *name, double t0)
{
    g_times.add(name, state.iterations(),
                (bench::thread_seconds() - t0) / double(state.iterations()));
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(kFrameBytes));
}

void BM_Memcpy(benchmark::State &state)
{
    std::vector<unsigned char> from(kFrameBytes, 7), to(kFrameBytes);
    const double t0 = bench::thread_seconds();
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kFrameBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    record(state, "memcpy", t0);
}

void BM_RenderOnly(benchmark::State &state)
{
    zwsim_configure("cameras=0");
    std::vector<unsigned char> out(kFrameBytes);
    unsigned seq = 1;
    const double t0 = bench::thread_seconds();
    for (auto _ : state) {
        long n = zwsim_render_frame(0, seq++, VIDEO_PALETTE_GREY, kWid, kHei, out.data(),
                                    out.size());
        benchmark::DoNotOptimize(n);
    }
    record(state, "render", t0);
}

// frames through the device requests, one buffer, as a capture loop takes them
void BM_DeviceFrames(benchmark::State &state)
{
    zwsim_configure("cameras=0 frames=1");
    int fd = open("/dev/video0", O_RDWR);
    video_mbuf mb{};
    void *mem = MAP_FAILED;
    if (fd >= 0 && ioctl(fd, VIDIOCGMBUF, &mb) == 0)
        mem = mmap(nullptr, size_t(mb.size), PROT_READ, MAP_SHARED, fd, 0);
    if (mem == MAP_FAILED) {
        state.SkipWithError("the simulated camera did not open");
        if (fd >= 0)
            close(fd);
        return;
    }
    video_mmap vm{0, kHei, kWid, VIDEO_PALETTE_GREY};
    const double t0 = bench::thread_seconds();
    for (auto _ : state) {
        int frame = 0;
        if (ioctl(fd, VIDIOCMCAPTURE, &vm) != 0 || ioctl(fd, VIDIOCSYNC, &frame) != 0) {
            state.SkipWithError("a capture request failed");
            break;
        }
        unsigned char first = *static_cast<volatile unsigned char *>(mem);
        benchmark::DoNotOptimize(first);
    }
    record(state, "device frames", t0);
    zwsim_journal_clear();
    munmap(mem, size_t(mb.size));
    close(fd);
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeviceFrames)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv)
{
    if (!bench::run_registered(&argc, argv))
        return 1;
    bench::summary_header();
    bench::summary_line(g_times, "memcpy", "");
    bench::summary_line(g_times, "render", "memcpy");
    bench::summary_line(g_times, "device frames", "memcpy");
    for (const char *name : {"render", "device frames"}) {
        const double t = bench::median(g_times.measured(name));
        if (t > 0)
            std::printf("%-40s %12.0f frames/s\n", name, 1.0 / t);
    }
    return 0;
}
