// libFuzzer target: the capture calls against a simulated camera whose
// answers the input chooses: the camera's interface (V4L1 or V4L2), the
// hostile-device lies (V4L1: frame count, memory size and offsets, capability
// sizes, unterminated name, waits that fail with the frame kept, oversized
// reads; V4L2: line length, image size, buffer length, filled length, buffer
// number), the capture mode, short reads, a failing request, and the format,
// ring size and number of frames the caller asks for. Both drivers and the
// camera API are compiled into the target (with the simulator's interposer
// taking their device calls), so their branches carry the coverage.
//
// Any crash, sanitizer report or hang is a finding; besides, every broken
// promise traps:
//   - a mapped frame lies wholly inside the memory the driver mapped;
//   - a frame's bytes can all be read (ASan checks a heap frame);
//   - a failing camera call leaves an error text;
//   - a format the driver accepts has the line its width and depth make
//     (V4L2: at least that, and all its lines fit the frame size);
//   - a frame record's rows fit its size.
#include "drv1-v4l.h"
#include "drv2-v4l2.h"
#include "kqux_def.h"
#include "zwcamsim.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

void Require(bool bOk)
{
    if (!bOk)
        __builtin_trap();
}

// Reads the input a byte at a time; 0 once it is used up.
struct Input {
    const uint8_t *p;
    size_t n;
    uint8_t byte()
    {
        if (n == 0)
            return 0;
        n--;
        return *p++;
    }
    int16_t word() { return (int16_t)(byte() | byte() << 8); }
    int32_t dword() { return (int32_t)((uint32_t)word() << 16 | (uint16_t)word()); }
};

// Small values the driver's checks turn on, and anything else.
int interesting(Input &in, int frame_size, int memory)
{
    static const int kPick[] = {0, 1, -1, 32, 33, -33, 4096, 0x7fffffff, (int)0x80000000};
    uint8_t k = in.byte();
    if (k < sizeof kPick / sizeof kPick[0])
        return kPick[k];
    switch (k % 4) {
    case 0: return frame_size * (in.byte() % 40) - 4096 * (in.byte() % 3);
    case 1: return memory - in.word();
    case 2: return in.word();
    default: return in.dword();
    }
}

// The same for a V4L2 field, which is unsigned.
uint32_t interesting_u32(Input &in, uint32_t frame_size)
{
    static const uint32_t kPick[] = {0, 1, 4095, 4096, 4097, 0x7fffffff, 0x80000000, 0xffffffff};
    uint8_t k = in.byte();
    if (k < sizeof kPick / sizeof kPick[0])
        return kPick[k];
    switch (k % 3) {
    case 0: return frame_size + (uint32_t)(int32_t)(int8_t)in.byte();
    case 1: return (uint32_t)(uint16_t)in.word();
    default: return (uint32_t)in.dword();
    }
}

// V4L2 face's options: formats offered, and its lies.
void options_v4l2(Input &in, int w, int h, char *text, size_t size, int len)
{
    auto add = [&](const char *fmt, auto... v) {
        len += snprintf(text + len, size - len, fmt, v...);
    };
    static const char *const kFormats[] = {"GBRG", "GREY,YUYV", "YUYV,MJPG", "MJPG,GBRG"};
    const uint32_t frame = (uint32_t)(w * h);
    const uint8_t lies = in.byte();
    add(" api=v4l2 formats=%s mode=%s", kFormats[in.byte() % 4], in.byte() & 1 ? "read" : "mmap");
    if (lies & 1)
        add(" lie_bpl=%u", interesting_u32(in, (uint32_t)w));
    if (lies & 2)
        add(" lie_sizeimage=%u", interesting_u32(in, frame));
    if (lies & 4)
        add(" lie_length=%u", interesting_u32(in, frame));
    if (lies & 8)
        add(" lie_bytesused=%u", interesting_u32(in, frame));
    if (lies & 16)
        add(" lie_index=%u", interesting_u32(in, 1));
    if (lies & 32) {
        static const char *const kReq[] = {"VIDIOC_DQBUF", "VIDIOC_QBUF", "VIDIOC_QUERYBUF",
                                           "VIDIOC_REQBUFS", "VIDIOC_S_FMT", "VIDIOC_STREAMON",
                                           "mmap", "read"};
        add(" fault=%s:EIO:%d", kReq[in.byte() % 8], in.byte() % 8);
    }
}

// Sim options from the input: a small sensor (frames are quick) and lies.
std::string options(Input &in, bool v4l2)
{
    const int w = 32 + 4 * (in.byte() % 16), h = 32 + 2 * (in.byte() % 16);
    const int frames = 1 + in.byte() % 6;
    const int frame = (w * h * 4 + 4095) / 4096 * 4096;
    const int memory = frame * frames;
    char text[512];
    int len = snprintf(text, sizeof text, "max=%dx%d min=32x32 frames=%d", w, h, frames);
    if (v4l2) {
        options_v4l2(in, w, h, text, sizeof text, len);
        return text;
    }
    auto add = [&](const char *fmt, auto... v) {
        len += snprintf(text + len, sizeof text - len, fmt, v...);
    };
    static const char *const kModes[] = {"mmap", "read", "nomap"};
    const uint8_t lies = in.byte();
    add(" mode=%s", kModes[in.byte() % 3]);
    if (lies & 1)
        add(" lie_frames=%d", interesting(in, frame, memory));
    if (lies & 2)
        add(" lie_size=%d", interesting(in, frame, memory));
    if (lies & 4)
        add(" lie_offset=%d:%d", in.byte() % 32, interesting(in, frame, memory));
    if (lies & 8)
        add(" lie_max=%dx%d", interesting(in, frame, memory), interesting(in, frame, memory));
    if (lies & 16)
        add(" lie_min=%dx%d", interesting(in, frame, memory), interesting(in, frame, memory));
    if (lies & 32)
        add(" lie_name=1 lie_sync=%d", in.byte() % 5);
    if (lies & 64)
        add(" shortread=%d lie_read=%d", in.byte() % 3 * 100, in.byte() % 3 * 100);
    if (lies & 128) {
        static const char *const kReq[] = {"VIDIOCSYNC", "VIDIOCMCAPTURE", "VIDIOCGMBUF",
                                           "VIDIOCGCAP", "mmap", "read", "VIDIOCCAPTURE"};
        add(" fault=%s:EIO:%d", kReq[in.byte() % 7], in.byte() % 8);
    }
    return text;
}

volatile unsigned g_sink;  // keeps the reads of every frame byte

void TouchAll(const unsigned char *data, size_t size)
{
    unsigned sum = 0;
    for (size_t i = 0; i < size; i++)
        sum += data[i];
    g_sink = sum;
}

// What a driver promises of a format it accepted and of a frame it handed
// out, seen in its handle.
struct V4l1Checks {
    using Handle = v4l_handle;
    static bool format(const Handle *, const ng_video_fmt &f)
    {
        return f.bytesperline == (uint64_t)f.width * ng_vfmt_to_depth[f.fmtid] / 8;
    }
    // inside the memory mapped, unless read
    static bool frame(const Handle *h, const ng_video_buf *b)
    {
        const unsigned char *base = h->mmap;
        return h->use_read || (b->data >= base && b->size <= (size_t)h->mbuf.size &&
                               (size_t)(b->data - base) <= (size_t)h->mbuf.size - b->size);
    }
};

struct V4l2Checks {
    using Handle = v4l2_handle;
    // at least the line its width makes (a planar format's is its first
    // plane's, a byte a pixel; a compressed one has none), and all its lines
    // within the frame
    static bool format(const Handle *h, const ng_video_fmt &f)
    {
        const bool planar = f.fmtid == NG_VFMT_YUV422P || f.fmtid == NG_VFMT_YUV420P;
        const uint64_t line = (uint64_t)f.width * (planar ? 8 : ng_vfmt_to_depth[f.fmtid]) / 8;
        return (line != 0 || f.bytesperline == 0) && f.bytesperline >= line &&
               f.bytesperline <= INT32_MAX && (uint64_t)f.bytesperline * f.height <= h->sizeimage;
    }
    // the start of one buffer of the ring, no longer than its mapping, unless read
    static bool frame(const Handle *h, const ng_video_buf *b)
    {
        bool inside = h->use_read;
        for (unsigned s = 0; s < h->nbuf && !inside; s++)
            inside = b->data == h->slot[s].start && b->size <= h->slot[s].length;
        return inside;
    }
};

// A driver's operations, where the handle shows where each frame lies.
template <class Checks> void Driver(Input &in, ng_vid_driver &drv)
{
    auto *h = (typename Checks::Handle *)drv.open((char *)"/dev/video0");
    if (h == nullptr)
        return;
    ng_video_fmt fmt = {(uint32_t)(in.byte() % (NG_VFMT_COUNT + 2)), (uint32_t)in.word(),
                        (uint32_t)in.word(), 0};
    if (drv.setformat(h, &fmt) == 0) {
        Require(Checks::format(h, fmt));
        drv.startvideo(h, -1, in.byte() % 8);
        for (int i = in.byte() % 8; i > 0; i--) {
            ng_video_buf *b = drv.nextframe(h);
            if (b == nullptr)
                continue;
            Require(Checks::frame(h, b));
            TouchAll(b->data, b->size);
            ng_release_video_buf(b);
        }
        drv.stopvideo(h);
    }
    drv.close(h);
}

// The camera API, as an application drives it.
void CameraApi(Input &in)
{
    int h = KQOpenVideo(0);
    if (h < 0) {
        Require(KQGetErrInfo()[0] != '\0');
        return;
    }
    int w = 4 * (in.byte() % 40), ht = 2 * (in.byte() % 40);
    if (KQMSetCaptureFormat(h, 0, 0, w, ht, in.byte() % (NG_VFMT_COUNT + 2)) < 0)
        Require(KQGetErrInfo()[0] != '\0');
    KQMStartCapture(h, in.byte() % 8);
    const bool records = in.byte() & 1;  // frame records, or the one-frame interface
    for (int i = in.byte() % 8; i > 0; i--) {
        g_zw_ErrInfo[0] = '\0';
        if (records) {
            kq_frame f;
            if (KQMGetFrame(h, -1, &f) != 0) {
                Require(KQGetErrInfo()[0] != '\0');
                continue;
            }
            Require(f.bytesperline >= 0 && f.height >= 0 &&
                    (size_t)f.bytesperline * (size_t)f.height <= f.size);
            TouchAll(f.data, f.size);
            Require(KQMReleaseFrame(h, &f) == 0);
            continue;
        }
        unsigned char *data = KQMGetNextFrame(h);
        if (data == nullptr) {
            Require(KQGetErrInfo()[0] != '\0');
            continue;
        }
        int fw = 0, fh = 0, bpl = 0;
        Require(KQMGetFrameFormat(h, &fw, &fh, &bpl) == 0);
        TouchAll(data, (size_t)bpl * (size_t)fh);
        Require(KQMReleaseBuf(h) == 0);
    }
    KQMStopCapture(h);
    KQCloseVideo(h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in = {data, size};
    const uint8_t how = in.byte();
    const bool api = how & 1, v4l2 = how & 2;
    if (zwsim_configure(options(in, v4l2).c_str()) != 0)
        return 0;
    zwsim_journal_clear();
    if (api)
        CameraApi(in);
    else if (v4l2)
        Driver<V4l2Checks>(in, v4l2_driver);
    else
        Driver<V4l1Checks>(in, v4l_driver);
    zwsim_journal_clear();
    return 0;
}
