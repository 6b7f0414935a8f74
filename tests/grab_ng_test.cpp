// Frame buffers, time stamps, tables and settings of the capture core.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "grab-ng.h"

namespace {

// Pins down how video and audio buffers are created, held, waited on and released, then checks
// time stamps, text tables and start-up settings. A video buffer moves through a hold count: each
// release takes one hold away, and only the step to zero runs the buffer's callback. Tests that
// count callbacks share one global counter and zero it before their first release.
int g_release_calls;
void count_release(ng_video_buf *) { g_release_calls++; }

TEST(VideoBuf, HeapBufferStartsHeldOnceAndIsFreedByItsRelease)
{
    ng_video_fmt fmt = {NG_VFMT_GRAY8, 4, 2, 999};  // bytesperline kept as given
    ng_video_buf *buf = ng_malloc_video_buf(&fmt, 8);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(buf->refcount, 1);
    EXPECT_EQ(buf->size, 8u);
    EXPECT_EQ(buf->fmt.bytesperline, 999u);
    EXPECT_EQ(buf->info.ts, 0);
    EXPECT_EQ(buf->priv, nullptr);
    ASSERT_NE(buf->data, nullptr);
    buf->data[7] = 1;  // the whole size is usable
    EXPECT_EQ(ng_release_video_buf(buf), 0);  // freed: the leak checker sees no loss
}

TEST(VideoBuf, NegativeSizeIsRefusedAndZeroSizeStillHasData)
{
    ng_video_fmt fmt = {NG_VFMT_GRAY8, 4, 2, 4};
    EXPECT_EQ(ng_malloc_video_buf(&fmt, -1), nullptr);
    ng_video_buf *buf = ng_malloc_video_buf(&fmt, 0);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(buf->size, 0u);
    EXPECT_NE(buf->data, nullptr);
    EXPECT_EQ(ng_release_video_buf(buf), 0);
}

// The return value tells the two releases apart: from 2 to 1 gives -1 and no callback, from 1 to 0
// runs the callback and gives 0.
TEST(VideoBuf, OnlyTheLastReleaseRunsTheCallback)
{
    // This buffer is on the stack, so its callback may count but must not free it.
    ng_video_buf buf;
    ng_init_video_buf(&buf);
    buf.release = count_release;
    buf.refcount = 2;
    g_release_calls = 0;
    EXPECT_EQ(ng_release_video_buf(&buf), -1);
    EXPECT_EQ(buf.refcount, 1);
    EXPECT_EQ(g_release_calls, 0);
    EXPECT_EQ(ng_release_video_buf(&buf), 0);
    EXPECT_EQ(buf.refcount, 0);
    EXPECT_EQ(g_release_calls, 1);
}

// Reaching zero is not enough for a result of 0: without a callback the count still drops, but the
// call gives -1.
TEST(VideoBuf, LastReleaseWithoutCallbackReportsNothingReleased)
{
    ng_video_buf buf;
    ng_init_video_buf(&buf);
    EXPECT_EQ(buf.release, nullptr);
    buf.refcount = 1;
    EXPECT_EQ(ng_release_video_buf(&buf), -1);
    EXPECT_EQ(buf.refcount, 0);
}

TEST(VideoBuf, ReleasingAFreeBufferNeverDrivesTheCountNegative)
{
    ng_video_buf buf;
    ng_init_video_buf(&buf);
    buf.release = count_release;
    g_release_calls = 0;
    EXPECT_EQ(ng_release_video_buf(&buf), -1);
    EXPECT_EQ(buf.refcount, 0);
    EXPECT_EQ(g_release_calls, 0);
    ng_waiton_video_buf(&buf);  // must not block: nobody holds it
}

TEST(VideoBuf, WaitReturnsOnlyAfterAnotherThreadReleases)
{
    ng_video_buf buf;
    ng_init_video_buf(&buf);
    // The last release is what wakes the waiter, because the wake-up itself is installed as the
    // callback.
    buf.release = ng_wakeup_video_buf;
    buf.refcount = 1;

    std::atomic<bool> waited{false};
    std::thread waiter([&] {
        ng_waiton_video_buf(&buf);
        waited = true;
    });
    // Gives the waiter time to block. If it starts late the flag is still false, so a slow machine
    // cannot fail the next check.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(waited.load());
    EXPECT_EQ(ng_release_video_buf(&buf), 0);
    // The thread uses the buffer and the flag by reference, so it must end before they go out of
    // scope. Joining also makes the last check independent of timing.
    waiter.join();
    EXPECT_TRUE(waited.load());
}

TEST(AudioBuf, DataLivesDirectlyBehindTheRecord)
{
    ng_audio_fmt fmt = {NG_AFMT_16LE_STEREO, 44100};
    for (int size : {0, 16}) {
        ng_audio_buf *buf = ng_malloc_audio_buf(&fmt, size);
        ASSERT_NE(buf, nullptr);
        // Record and data are one block, which is why a single free() below releases both.
        EXPECT_EQ(buf->data, reinterpret_cast<char *>(buf) + sizeof(ng_audio_buf));
        EXPECT_EQ(buf->size, size);
        EXPECT_EQ(buf->written, 0);
        EXPECT_EQ(buf->info.ts, 0);
        EXPECT_EQ(buf->fmt.rate, 44100u);
        // With size 0 the index would be -1, the last byte of the record itself.
        if (size)
            buf->data[size - 1] = 1;
        free(buf);
    }
    EXPECT_EQ(ng_malloc_audio_buf(&fmt, -5), nullptr);
}

TEST(TimeStamp, ConvertsToNanosecondsIn64Bits)
{
    // Seconds times 10^9 plus microseconds times 1000: 1 s and 500000 us give 1500000000. A signed
    // 32-bit product would already overflow at 3 s.
    struct Case { long sec; long usec; int64_t ns; } cases[] = {
        {1, 500000, 1500000000LL},
        {0, 1, 1000LL},
        {1200000000, 0, 1200000000000000000LL},
        {-1, 0, -1000000000LL},
    };
    for (const Case &c : cases) {
        timeval tv;
        tv.tv_sec = c.sec;
        tv.tv_usec = c.usec;
        EXPECT_EQ(ng_tofday_to_timestamp(&tv), c.ns) << c.sec << "s " << c.usec << "us";
    }
}

TEST(TimeStamp, CurrentTimeHasMicrosecondResolutionAndAdvances)
{
    int64_t a = ng_get_timestamp();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    int64_t b = ng_get_timestamp();
    EXPECT_EQ(a % 1000, 0);
    EXPECT_GT(b, a);
    EXPECT_GT(a, 1500000000LL * 1000000000LL);  // after 2017: seconds were not lost
}

TEST(Tables, FormatTablesHaveEveryEntry)
{
    for (int i = 0; i < NG_VFMT_COUNT; i++)
        ASSERT_NE(ng_vfmt_to_desc[i], nullptr) << i;
    for (int i = 0; i < NG_AFMT_COUNT; i++)
        ASSERT_NE(ng_afmt_to_desc[i], nullptr) << i;
    for (int i = 0; i < NG_ATTR_COUNT; i++)
        ASSERT_NE(ng_attr_to_desc[i], nullptr) << i;
    // identifiers are not grouped by kind: UYVY comes after the compressed formats
    EXPECT_STREQ(ng_vfmt_to_desc[NG_VFMT_UYVY], "16 bit YUV 4:2:2 (packed, UYVY)");
    EXPECT_EQ(ng_vfmt_to_depth[NG_VFMT_UYVY], 16u);
    // Average bits per pixel: 8 for luma plus two chroma planes at a quarter of the resolution, 8
    // + 2 + 2 = 12.
    EXPECT_EQ(ng_vfmt_to_depth[NG_VFMT_YUV420P], 12u);
    // Compressed pictures have no fixed number of bits per pixel, so their entry is 0.
    EXPECT_EQ(ng_vfmt_to_depth[NG_VFMT_JPEG], 0u);
    EXPECT_STREQ(ng_afmt_to_desc[NG_AFMT_MP3], "mp3 compressed audio");
    EXPECT_STREQ(ng_attr_to_desc[NG_ATTR_AUDIO_MODE], "audio mode");
}

TEST(Settings, LoadTimeDefaults)
{
    EXPECT_EQ(ng_debug, 0);
    EXPECT_EQ(ng_chromakey, 0x00FF00FF);
    EXPECT_EQ(ng_jpeg_quality, 75);
    EXPECT_EQ(ng_ratio_x, 4);
    EXPECT_EQ(ng_ratio_y, 3);
    EXPECT_STREQ(ng_v4l_conf, "v4l-conf");
    // The OR is zero only if all three sampled entries are zero.
    EXPECT_EQ(ng_lut_red[0] | ng_lut_green[128] | ng_lut_blue[255], 0u);
}

}  // namespace
