// Per-frame cost of taking frames through the camera API from the simulated
// camera, on each interface. With rendering off (render=0) the device does
// almost nothing, so the mapped ring through the API is held against a bare
// loop of the interface's own requests on the same device (V4L1:
// VIDIOCMCAPTURE / VIDIOCSYNC; V4L2: QBUF / DQBUF), written directly against
// the device: the counter `ratio` is the API's frame rate over the bare
// loop's, measured in the same run, and where the machine counts
// instructions, `instr_per_frame` and, for the API, `lib_instr_per_frame`
// (its count less the bare loop's: what the library adds to a frame). A counting allocator and a counting memcpy show
// what the API costs per frame beyond the requests: allocations made by the
// camera library, and copies of a frame's size or more anywhere in the process
// (the counters `allocs_per_frame` and `copies_per_frame`, from an untimed
// pass). With rendering on, the mapped path is also compared with the read()
// path and with rendering alone.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <time.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kqux_def.h"
#include "v4l1.h"
#include "v4l2.h"
#include "bench_main.h"
#include "bench_timing.h"
#include "zwcamsim.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZW_COUNTING 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZW_COUNTING 0
#endif
#endif
#ifndef ZW_COUNTING
#define ZW_COUNTING 1
#endif

namespace {

constexpr int kWid = 1280, kHei = 1024;
constexpr size_t kFrameBytes = size_t(kWid) * kHei;

std::atomic<bool> g_counting{false};
std::atomic<long> g_lib_allocs{0}, g_frame_copies{0};
uintptr_t g_lib_lo = 0, g_lib_hi = 0;   // where the camera library is mapped

[[maybe_unused]] void note_alloc(void *caller)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(caller);
    if (g_counting.load(std::memory_order_relaxed) && a >= g_lib_lo && a < g_lib_hi)
        g_lib_allocs.fetch_add(1, std::memory_order_relaxed);
}

[[maybe_unused]] void note_copy(size_t n)
{
    if (g_counting.load(std::memory_order_relaxed) && n >= kFrameBytes / 2)
        g_frame_copies.fetch_add(1, std::memory_order_relaxed);
}

// The address range of the loaded object holding `symbol`.
void find_library_range(void *symbol)
{
    Dl_info info;
    if (!dladdr(symbol, &info))
        return;
    struct Range {
        uintptr_t base, lo, hi;
    } r{reinterpret_cast<uintptr_t>(info.dli_fbase), 0, 0};
    dl_iterate_phdr([](dl_phdr_info *i, size_t, void *p) {
        Range *r = static_cast<Range *>(p);
        if (i->dlpi_addr != r->base)
            return 0;
        for (int k = 0; k < i->dlpi_phnum; k++)
            if (i->dlpi_phdr[k].p_type == PT_LOAD) {
                const uintptr_t lo = i->dlpi_addr + i->dlpi_phdr[k].p_vaddr;
                const uintptr_t hi = lo + i->dlpi_phdr[k].p_memsz;
                r->lo = r->lo ? std::min(r->lo, lo) : lo;
                r->hi = std::max(r->hi, hi);
            }
        return 1;
    }, &r);
    g_lib_lo = r.lo;
    g_lib_hi = r.hi;
}

} // namespace

#if ZW_COUNTING
// The program's definitions take every library's calls (-rdynamic).
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);

void *malloc(size_t n)
{
    note_alloc(__builtin_return_address(0));
    return __libc_malloc(n);
}
void *calloc(size_t n, size_t m)
{
    note_alloc(__builtin_return_address(0));
    return __libc_calloc(n, m);
}
void *realloc(void *p, size_t n)
{
    note_alloc(__builtin_return_address(0));
    return __libc_realloc(p, n);
}
// through a pointer the compiler cannot see through, so that the call is not
// turned back into memcpy
void *(*volatile g_memmove)(void *, const void *, size_t) = memmove;
void *memcpy(void *d, const void *s, size_t n) noexcept
{
    note_copy(n);
    return g_memmove(d, s, n);
}
}
#endif

namespace {

bench::Times g_times;
std::map<std::string, double> g_instr; // instructions per frame of each loop, by name

// Instructions per frame of `frames` calls of one_frame, or -1 where the
// machine does not count them.
template <class F> double instructions_per_frame(int frames, F one_frame)
{
    bench::InstructionCounter counter;
    if (!counter.ok())
        return -1;
    counter.start();
    for (int i = 0; i < frames; i++)
        one_frame();
    return double(counter.stop()) / frames;
}

void note_instructions(benchmark::State &state, const char *name, const char *bare, double per)
{
    if (per < 0)
        return;
    g_instr[name] = per;
    state.counters["instr_per_frame"] = per;
    if (bare != nullptr && g_instr.count(bare))
        state.counters["lib_instr_per_frame"] = per - g_instr[bare];
}

// The bare request loop: all device frames queued, then for each frame
// VIDIOCSYNC, a look at the frame, VIDIOCMCAPTURE again.
void BM_BareRequestLoop(benchmark::State &state)
{
    if (zwsim_configure("cameras=0 mode=mmap render=0") != 0) {
        state.SkipWithError("simulator refused the options");
        return;
    }
    const int fd = open("/dev/video0", O_RDWR);
    video_mbuf mb{};
    if (fd < 0 || ioctl(fd, VIDIOCGMBUF, &mb) < 0) {
        state.SkipWithError("no simulated camera");
        if (fd >= 0)
            close(fd);
        return;
    }
    void *mem = mmap(nullptr, size_t(mb.size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    const int n = std::min(mb.frames, 4);
    std::vector<video_mmap> vm(n);
    for (int i = 0; i < n; i++) {
        vm[i] = video_mmap{unsigned(i), kHei, kWid, 1 /* VIDEO_PALETTE_GREY */};
        ioctl(fd, VIDIOCMCAPTURE, &vm[i]);
    }
    unsigned long sum = 0;
    int f = 0;
    auto one_frame = [&]() {
        if (ioctl(fd, VIDIOCSYNC, &f) < 0)
            return false;
        sum += static_cast<unsigned char *>(mem)[mb.offsets[f] + kFrameBytes / 2];
        ioctl(fd, VIDIOCMCAPTURE, &vm[f]);
        f = (f + 1) % n;
        return true;
    };
    note_instructions(state, "bare", nullptr, instructions_per_frame(200, one_frame));
    const double t0 = bench::thread_seconds();
    for (auto _ : state)
        if (!one_frame()) {
            state.SkipWithError("VIDIOCSYNC failed");
            break;
        }
    g_times.add("bare", state.iterations(), (bench::thread_seconds() - t0) / double(state.iterations()));
    benchmark::DoNotOptimize(sum);
    munmap(mem, size_t(mb.size));
    close(fd);
    zwsim_journal_clear();
    state.SetItemsProcessed(state.iterations());
}

// The bare V4L2 loop: four mapped buffers queued and the stream on, then for
// each frame DQBUF, a look at the frame, QBUF again.
void BM_BareRequestLoop_V4L2(benchmark::State &state)
{
    if (zwsim_configure("cameras=0 api=v4l2 render=0") != 0) {
        state.SkipWithError("simulator refused the options");
        return;
    }
    const int fd = open("/dev/video0", O_RDWR);
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.width = kWid;
    fmt.fmt.pix.height = kHei;
    fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_GREY;
    fmt.fmt.pix.field = V4L2_FIELD_NONE;
    v4l2_requestbuffers req{};
    req.count = 4;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (fd < 0 || ioctl(fd, VIDIOC_S_FMT, &fmt) < 0 || ioctl(fd, VIDIOC_REQBUFS, &req) < 0) {
        state.SkipWithError("no simulated V4L2 camera");
        if (fd >= 0)
            close(fd);
        return;
    }
    std::vector<unsigned char *> mem(req.count);
    std::vector<size_t> len(req.count);
    for (unsigned i = 0; i < req.count; i++) {
        v4l2_buffer b{};
        b.index = i;
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        ioctl(fd, VIDIOC_QUERYBUF, &b);
        len[i] = b.length;
        mem[i] = static_cast<unsigned char *>(
            mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, b.m.offset));
        ioctl(fd, VIDIOC_QBUF, &b);
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ioctl(fd, VIDIOC_STREAMON, &type);
    unsigned long sum = 0;
    auto one_frame = [&]() {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        if (ioctl(fd, VIDIOC_DQBUF, &b) < 0)
            return false;
        sum += mem[b.index][kFrameBytes / 2];
        ioctl(fd, VIDIOC_QBUF, &b);
        return true;
    };
    note_instructions(state, "bare-v4l2", nullptr, instructions_per_frame(200, one_frame));
    const double t0 = bench::thread_seconds();
    for (auto _ : state)
        if (!one_frame()) {
            state.SkipWithError("VIDIOC_DQBUF failed");
            break;
        }
    g_times.add("bare-v4l2", state.iterations(),
                (bench::thread_seconds() - t0) / double(state.iterations()));
    benchmark::DoNotOptimize(sum);
    ioctl(fd, VIDIOC_STREAMOFF, &type);
    for (unsigned i = 0; i < req.count; i++)
        munmap(mem[i], len[i]);
    close(fd);
    zwsim_journal_clear();
    state.SetItemsProcessed(state.iterations());
}

// Frames through KQMGetNextFrame / KQMReleaseBuf, touched as a caller would.
// against_bare: the name of the bare loop of the same interface, or NULL
void capture(benchmark::State &state, const char *options, const char *against_bare)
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
    auto one_frame = [&]() {
        unsigned char *frame = KQMGetNextFrame(h);
        if (frame == nullptr)
            return false;
        sum += frame[kFrameBytes / 2];
        KQMReleaseBuf(h);
        return true;
    };
    // untimed pass with the counters armed, after a few frames of warm-up
    for (int i = 0; i < 8; i++)
        one_frame();
    constexpr int kCounted = 200;
    g_lib_allocs = 0;
    g_frame_copies = 0;
    g_counting = true;
    for (int i = 0; i < kCounted; i++)
        one_frame();
    g_counting = false;
    if (against_bare != nullptr)
        note_instructions(state, options, against_bare, instructions_per_frame(kCounted, one_frame));

    const double t0 = bench::thread_seconds();
    for (auto _ : state)
        if (!one_frame()) {
            state.SkipWithError(KQGetErrInfo());
            break;
        }
    const double per = (bench::thread_seconds() - t0) / double(state.iterations());
    benchmark::DoNotOptimize(sum);
    KQMStopCapture(h);
    KQCloseVideo(h);
    zwsim_journal_clear();
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(kFrameBytes));
    if (ZW_COUNTING) {
        state.counters["allocs_per_frame"] = double(g_lib_allocs) / kCounted;
        state.counters["copies_per_frame"] = double(g_frame_copies) / kCounted;
    }
    if (against_bare == nullptr)
        return;
    const std::vector<double> bare = g_times.measured(against_bare);
    // "api" against "bare", "api-v4l2" against "bare-v4l2"
    g_times.add(std::string("api") + (against_bare + 4), state.iterations(), per);
    if (!bare.empty())
        state.counters["ratio"] = bench::median(bare) / per;
}

void BM_Capture_Mapped_NoRender(benchmark::State &state)
{
    capture(state, "cameras=0 mode=mmap render=0", "bare");
}
void BM_Capture_V4L2_NoRender(benchmark::State &state)
{
    capture(state, "cameras=0 api=v4l2 render=0", "bare-v4l2");
}
void BM_Capture_Mapped(benchmark::State &state) { capture(state, "cameras=0 mode=mmap", nullptr); }
void BM_Capture_V4L2(benchmark::State &state) { capture(state, "cameras=0 api=v4l2", nullptr); }
void BM_Capture_Read(benchmark::State &state) { capture(state, "cameras=0 mode=read", nullptr); }

void BM_DeviceRenderOnly(benchmark::State &state)
{
    zwsim_configure("cameras=0");
    int h = KQOpenVideo(0);  // the camera must be open for its settings to exist
    std::vector<unsigned char> out(kFrameBytes);
    unsigned int seq = 1;
    for (auto _ : state) {
        long n = zwsim_render_frame(0, seq++, 1 /* grey */, kWid, kHei, out.data(), out.size());
        benchmark::DoNotOptimize(n);
    }
    if (h >= 0)
        KQCloseVideo(h);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(kFrameBytes));
}

BENCHMARK(BM_BareRequestLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Capture_Mapped_NoRender)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareRequestLoop_V4L2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Capture_V4L2_NoRender)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeviceRenderOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Capture_Mapped)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Capture_V4L2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Capture_Read)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv)
{
    find_library_range(reinterpret_cast<void *>(&KQOpenVideo));
    if (!bench::run_registered(&argc, argv))
        return 1;
    bench::summary_header();
    bench::summary_line(g_times, "bare", "");
    bench::summary_line(g_times, "api", "bare");
    bench::summary_line(g_times, "bare-v4l2", "");
    bench::summary_line(g_times, "api-v4l2", "bare-v4l2");
    return 0;
}
