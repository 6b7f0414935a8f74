// Threads (CTest label "threads", also run under ThreadSanitizer): the first
// conversions of a process start at once on several threads, each leaving
// its channel tables out, so they all fill and read the built-in identity
// table together. Each test runs in a process of its own, so the table
// starts empty here.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "pix_fixtures.h"
#include "raw2rgb.h"

namespace {

TEST(PixThreads, ConcurrentFirstConversionsFillTheIdentityTableOnce)
{
    constexpr int kThreads = 8, kW = 16, kH = 12;
    // a flat mosaic: red 200, greens 100, blue 50 in the GB layout
    pix::Bytes raw(kW * kH);
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++)
            raw[y * kW + x] = (y % 2 == 0) ? (x % 2 == 0 ? 100 : 50) : (x % 2 == 0 ? 200 : 100);

    std::vector<pix::Bytes> out(kThreads, pix::Bytes(kW * kH * 3, 0));
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            ready++;
            while (ready.load() < kThreads) {
            }
            ConvertBayer2Rgb(out[t].data(), raw.data(), kW, kH, BAYER2RGB_PATTERN, nullptr,
                             nullptr, nullptr, 0, BAYER_GB);
        });
    for (std::thread &t : threads)
        t.join();

    // identity tables: every pixel of a flat mosaic is its three colours
    for (int t = 0; t < kThreads; t++) {
        SCOPED_TRACE(t);
        for (int p = 0; p < kW * kH; p++) {
            const uint8_t *px = &out[t][p * 3];
            ASSERT_EQ((int)px[0], 200);
            ASSERT_EQ((int)px[1], 100);
            ASSERT_EQ((int)px[2], 50);
        }
    }
}

}  // namespace
