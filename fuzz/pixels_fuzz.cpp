// libFuzzer target: ConvertBayer2Pixels with fuzzed conversion types (the
// gradient-corrected one among them), pixel formats, row strides, sizes,
// layouts, flips, tables and null images.
//
// The destination has exactly the bytes the call may write (the last row
// without its padding), so AddressSanitizer catches any write past it.
// Besides, every broken promise traps:
//   - a refused call answers 0 and writes nothing;
//   - an accepted one answers 1, writes every pixel as the RGB conversion of
//     the same call gives it (bytes reordered, filler 255, or grey), and
//     leaves the padding between rows alone;
//   - the gradient-corrected RGB conversion is the model of the published
//     filters, byte for byte.
#include "raw2rgb.h"

#include "../tests/quality_reference.h"
#include "pix_fuzz_args.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using pixfuzz::Require;
using pixfuzz::SizeOk;
using pixfuzz::Side;

constexpr int kMaxSide = 40;

struct Format {
    int bpp;
    int pos[3];   // of red, green, blue; pos[0] < 0 for grey
};
const Format kFormats[] = {{3, {0, 1, 2}}, {3, {2, 1, 0}}, {4, {0, 1, 2}}, {4, {2, 1, 0}}, {1, {-1, 0, 0}}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider fdp(data, size);
    // mostly a type that converts, now and then any value around them
    const int kTypes[] = {BAYER2RGB_PATTERN, BAYER2RGB_NEIGHBOUR, BAYER2RGB_QUALITY, -1};
    int type = fdp.PickValueInArray(kTypes);
    if (type < 0)
        type = fdp.ConsumeIntegralInRange<int>(-1, 12);
    const int format = fdp.ConsumeIntegralInRange<int>(-1, 5);
    const int w = Side(fdp, kMaxSide), h = Side(fdp, kMaxSide);
    const int layoutValue = fdp.ConsumeIntegralInRange<int>(-1, 6);
    const int flip = fdp.ConsumeBool() ? fdp.ConsumeIntegral<int>() : 0;
    const int padChoice = fdp.ConsumeIntegralInRange<int>(-2, 9);   // -2: no stride given
    const bool bNullSrc = fdp.ConsumeIntegralInRange<int>(0, 15) == 0;
    const bool bNullDst = fdp.ConsumeIntegralInRange<int>(0, 15) == 0;
    uint8_t luts[3][256];
    const bool bTables = fdp.ConsumeBool();
    for (auto &t : luts)
        for (int i = 0; i < 256; i++)
            t[i] = bTables ? fdp.ConsumeIntegral<uint8_t>() : uint8_t(i);

    const bool bFormatOk = format >= 0 && format < 5;
    const int bpp = bFormatOk ? kFormats[format].bpp : 3;
    const bool bSized = w >= 0 && w <= kMaxSide && h >= 0 && h <= kMaxSide;
    const int row = bSized ? w * bpp : 0;
    const int stride = padChoice == -2 ? 0 : row + padChoice;
    const int step = stride ? stride : row;
    const size_t nPix = bSized ? size_t(w) * h : 0;
    const size_t nDst = bSized && h > 0 && step > 0 ? size_t(step) * (h - 1) + size_t(row) : 0;

    std::vector<uint8_t> srcBytes = fdp.ConsumeBytes<uint8_t>(nPix);
    srcBytes.resize(nPix, 0x3c);
    uint8_t *src = static_cast<uint8_t *>(malloc(nPix ? nPix : 1));
    uint8_t *dst = static_cast<uint8_t *>(malloc(nDst ? nDst : 1));
    Require(src && dst);
    if (nPix)
        std::memcpy(src, srcBytes.data(), nPix);
    for (size_t i = 0; i < nDst; i++)
        dst[i] = uint8_t(i * 13 + 5);
    const std::vector<uint8_t> before(dst, dst + nDst);

    const int rc = ConvertBayer2Pixels(bNullDst ? nullptr : dst, stride, bNullSrc ? nullptr : src, w, h,
                                       KQ_BAYER_CONVERT_TYPE(type), luts[0], luts[1], luts[2], flip,
                                       KQ_BAYER_LAYOUT(layoutValue), KQ_PIXEL_FORMAT(format));
    const bool bConverts = type == BAYER2RGB_PATTERN || type == BAYER2RGB_NEIGHBOUR || type == BAYER2RGB_QUALITY;
    const bool bAccepted = bConverts && bFormatOk && !bNullSrc && !bNullDst && SizeOk(w, h) &&
                           layoutValue >= BAYER_GB && layoutValue <= BAYER_RG && (stride == 0 || stride >= row);
    Require(rc == (bAccepted ? 1 : 0));
    const std::vector<uint8_t> after(dst, dst + nDst);
    if (!bAccepted) {
        Require(after == before);
    } else {
        std::vector<uint8_t> rgb(nPix * 3);
        if (type == BAYER2RGB_QUALITY) {
            const ref::Tables t = {luts[0], luts[1], luts[2]};
            rgb = qref::demosaic(src, w, h, KQ_BAYER_LAYOUT(layoutValue), t, flip != 0);
            std::vector<uint8_t> lib(nPix * 3);
            Require(ConvertBG2RGB_Quality(src, lib.data(), w, h, luts[0], luts[1], luts[2], flip,
                                          KQ_BAYER_LAYOUT(layoutValue)) == 1);
            Require(lib == rgb);
        } else {
            // the pattern converter leaves pixels unwritten below 8 x 8 in
            // RGB; they are compared only where the RGB call wrote
            std::memset(rgb.data(), 0, rgb.size());
            ConvertBayer2Rgb(rgb.data(), src, w, h, KQ_BAYER_CONVERT_TYPE(type), luts[0], luts[1], luts[2],
                             flip, KQ_BAYER_LAYOUT(layoutValue));
        }
        const bool bSmallPattern = type == BAYER2RGB_PATTERN && (w < 8 || h < 8);
        const Format &f = kFormats[format];
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w && !bSmallPattern; x++) {
                const uint8_t *p = &rgb[(size_t(y) * w + x) * 3], *q = &after[size_t(y) * step + size_t(x) * bpp];
                if (f.pos[0] < 0) {
                    Require(q[0] == (77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8);
                    continue;
                }
                for (int c = 0; c < 3; c++)
                    Require(q[f.pos[c]] == p[c]);
                Require(bpp == 3 || q[3] == 255);
            }
            for (int i = row; i < step && y < h - 1; i++)
                Require(after[size_t(y) * step + i] == before[size_t(y) * step + i]);
        }
    }
    free(src);
    free(dst);
    return 0;
}
