// Soak (CTest label "soak", left out of the quick run): a long stream through
// the capture calls and many open/close cycles against the simulated camera,
// with memory in use, descriptors, mappings and threads the same at the end
// as once the process had settled.
#include <gtest/gtest.h>

#include <dirent.h>
#include <malloc.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "grab-ng.h"
#include "kqux_def.h"
#include "zwcamsim.h"

#if defined(__SANITIZE_ADDRESS__)
// the sanitizer runtime's count of bytes in use (its header is not always
// installed)
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace {

// small frames, so the stream is quick
const char kSim[] = "max=64x48 min=32x32 frames=4";
constexpr int kW = 64, kH = 48;

size_t heap_in_use()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;  // small blocks and those mapped on their own
#endif
}

int entries(const char *dir)
{
    DIR *d = opendir(dir);
    if (!d)
        return -1;
    int n = 0;
    while (readdir(d))
        n++;
    closedir(d);
    return n;
}

int lines_of(const char *path)
{
    FILE *f = fopen(path, "r");
    if (!f)
        return -1;
    int n = 0;
    for (int c; (c = fgetc(f)) != EOF;)
        n += c == '\n';
    fclose(f);
    return n;
}

struct Usage {
    size_t heap;
    int fds, maps, threads;
    bool operator==(const Usage &o) const
    {
        return heap == o.heap && fds == o.fds && maps == o.maps && threads == o.threads;
    }
};

std::ostream &operator<<(std::ostream &os, const Usage &u)
{
    return os << "heap " << u.heap << " B, " << u.fds << " descriptors, " << u.maps
              << " mappings, " << u.threads << " threads";
}

// The simulator's journal grows with every call and keeps its buffer: it is
// emptied after every frame and cycle, so its buffer stays small and only
// what the kit holds changes the count.
Usage usage()
{
    zwsim_journal_clear();
    return {heap_in_use(), entries("/proc/self/fd"), lines_of("/proc/self/maps"),
            entries("/proc/self/task")};
}

TEST(Soak, HundredThousandFramesKeepMemoryDescriptorsAndMappings)
{
    constexpr int kFrames = 100000, kSettle = 1000;
    ASSERT_EQ(zwsim_configure(kSim), 0);
    int h = KQOpenVideo(0);
    ASSERT_GT(h, 0) << KQGetErrInfo();
    ASSERT_EQ(KQMSetCaptureFormat(h, 0, 0, kW, kH, NG_VFMT_GRAY8), 0) << KQGetErrInfo();
    ASSERT_EQ(KQMStartCapture(h, 4), 0) << KQGetErrInfo();

    Usage settled{};
    unsigned sum = 0;
    int got = 0;
    for (int i = 0; i < kFrames; i++) {
        if (i == kSettle - 1)
            usage();  // whatever the first look sets up for itself
        if (i == kSettle)
            settled = usage();
        unsigned char *frame = KQMGetNextFrame(h);
        if (frame == nullptr)
            break;
        sum += frame[i % (kW * kH)];
        got++;
        ASSERT_EQ(KQMReleaseBuf(h), 0) << "frame " << i;
        zwsim_journal_clear();
    }
    Usage end = usage();
    EXPECT_EQ(got, kFrames) << KQGetErrInfo();
    EXPECT_EQ(end, settled);
    printf("soak: %d frames; after %d: %s; at the end: heap %zu B, %d descriptors, %d mappings, "
           "%d threads (checksum %u)\n",
           got, kSettle, (std::ostringstream() << settled).str().c_str(), end.heap, end.fds,
           end.maps, end.threads, sum);
    EXPECT_EQ(KQMStopCapture(h), 0);
    EXPECT_EQ(KQCloseVideo(h), 0);
}

// One cycle: open, stream one frame, stop, close.
bool cycle()
{
    int h = KQOpenVideo(0);
    if (h < 0)
        return false;
    bool ok = KQMSetCaptureFormat(h, 0, 0, kW, kH, NG_VFMT_GRAY8) == 0 &&
              KQMStartCapture(h, 4) >= 0 && KQMGetNextFrame(h) != nullptr &&
              KQMReleaseBuf(h) == 0;
    KQMStopCapture(h);
    return KQCloseVideo(h) == 0 && ok;
}

TEST(Soak, ThousandOpenCloseCyclesLeaveNothingBehind)
{
    ASSERT_EQ(zwsim_configure(kSim), 0);
    // the first cycles set up what stays (the simulator's journal buffer, the
    // first look's own needs)
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(cycle()) << KQGetErrInfo();
        usage();
    }
    Usage before = usage(), half{};
    int ok = 0;
    for (int i = 0; i < 1000; i++) {
        if (i == 500)
            half = usage();
        ok += cycle();
        zwsim_journal_clear();
    }
    Usage after = usage();
    EXPECT_EQ(ok, 1000) << KQGetErrInfo();
    // nothing builds up from cycle to cycle, and nothing the kit opens stays
    EXPECT_EQ(after, half);
    EXPECT_EQ(after.fds, before.fds);
    EXPECT_EQ(after.maps, before.maps);
    EXPECT_EQ(after.threads, before.threads);
    printf("soak: %d open/close cycles; before: %s; after 500: %s; after 1000: %s\n", ok,
           (std::ostringstream() << before).str().c_str(),
           (std::ostringstream() << half).str().c_str(),
           (std::ostringstream() << after).str().c_str());
}

}  // namespace
