// libFuzzer target: the capture calls against a simulated camera whose
// answers the input chooses: the hostile-device lies (frame count, memory
// size and offsets, capability sizes, unterminated name, waits that fail with
// the frame kept, oversized reads), the capture mode, short reads, a failing
// request, and the format, ring size and number of frames the caller asks
// for. The V4L1 driver and the camera API are compiled into the target (with
// the simulator's interposer taking their device calls), so their branches
// carry the coverage.
//
// Any crash, sanitizer report or hang is a finding; besides, every broken
// promise traps:
//   - a mapped frame lies wholly inside the memory the driver mapped;
//   - a frame's bytes can all be read (ASan checks a heap frame);
//   - a failing camera call leaves an error text;
//   - a format the driver accepts has the line its width and depth make.
#include "drv1-v4l.h"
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

// Sim options from the input: a small sensor (frames are quick) and lies.
std::string options(Input &in)
{
    const int w = 32 + 4 * (in.byte() % 16), h = 32 + 2 * (in.byte() % 16);
    const int frames = 1 + in.byte() % 6;
    const int frame = (w * h * 4 + 4095) / 4096 * 4096;
    const int memory = frame * frames;
    char text[512];
    int len = snprintf(text, sizeof text, "max=%dx%d min=32x32 frames=%d", w, h, frames);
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

// The driver's operations, where the handle shows where each frame lies.
void Driver(Input &in)
{
    v4l_handle *h = (v4l_handle *)v4l_driver.open((char *)"/dev/video0");
    if (h == nullptr)
        return;
    ng_video_fmt fmt = {(uint32_t)(in.byte() % (NG_VFMT_COUNT + 2)), (uint32_t)in.word(),
                        (uint32_t)in.word(), 0};
    if (v4l_driver.setformat(h, &fmt) == 0) {
        Require(fmt.bytesperline == (uint64_t)fmt.width * ng_vfmt_to_depth[fmt.fmtid] / 8);
        v4l_driver.startvideo(h, -1, in.byte() % 8);
        for (int i = in.byte() % 8; i > 0; i--) {
            ng_video_buf *b = v4l_driver.nextframe(h);
            if (b == nullptr)
                continue;
            if (!h->use_read) {
                const unsigned char *base = h->mmap;
                Require(b->data >= base && b->size <= (size_t)h->mbuf.size &&
                        (size_t)(b->data - base) <= (size_t)h->mbuf.size - b->size);
            }
            TouchAll(b->data, b->size);
            ng_release_video_buf(b);
        }
        v4l_driver.stopvideo(h);
    }
    v4l_driver.close(h);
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
    for (int i = in.byte() % 8; i > 0; i--) {
        g_zw_ErrInfo[0] = '\0';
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
    const bool api = in.byte() & 1;
    if (zwsim_configure(options(in).c_str()) != 0)
        return 0;
    zwsim_journal_clear();
    if (api)
        CameraApi(in);
    else
        Driver(in);
    zwsim_journal_clear();
    return 0;
}
