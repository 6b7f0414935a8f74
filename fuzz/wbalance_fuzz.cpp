// libFuzzer target: the grey-world white-balance ratios on fuzzed sizes and
// pixels: black, white, flat and arbitrary images, with or without a few
// pixels set over them.
//
// The image has exactly the size the call may read, so AddressSanitizer
// catches a read past it. Besides, every broken promise traps:
//   - a null image or a size the demosaic refuses gives 0 and leaves the
//     ratios untouched; GetWhiteBalanceRatio then stores nothing either;
//   - otherwise 1, and each ratio is finite and not negative: the grey mean
//     over the channel's mean in the centre window, 1 for a channel without
//     light, 0 below 1e-9, with every sum a wrapping 32-bit word;
//   - GetWhiteBalanceRatio stores the same three values.
#include "raw2rgb.h"

#include "pix_fuzz_args.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using pixfuzz::Require;
using pixfuzz::SizeOk;
using pixfuzz::Side;

constexpr int kMaxSide = 96;
constexpr double kUntouched = -12345.0;

// The centre window's sums as 32-bit words, and the ratios made of them.
void ExpectedRatios(const uint8_t *img, int w, int h, double out[3])
{
    uint32_t sums[3] = {0, 0, 0};
    for (int y = h / 4; y < 3 * h / 4; y++)
        for (int x = w / 4; x < 3 * w / 4; x++)
            for (int c = 0; c < 3; c++)
                sums[c] += img[(size_t(y) * w + x) * 3 + c];
    const double grey = double(uint32_t(sums[0] + sums[1] + sums[2])) / 3.0;
    for (int c = 0; c < 3; c++) {
        double r = sums[c] == 0 ? 1.0 : grey / double(sums[c]);
        out[c] = r < 1e-9 ? 0.0 : r;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider fdp(data, size);
    const int w = Side(fdp, kMaxSide), h = Side(fdp, kMaxSide);
    const bool bNull = fdp.ConsumeIntegralInRange<int>(0, 15) == 0;
    const int fill = fdp.ConsumeIntegralInRange<int>(0, 3); // zeros, 255s, a byte, the input
    const uint8_t value = fdp.ConsumeIntegral<uint8_t>();
    const bool bSmall = w >= 0 && w <= kMaxSide && h >= 0 && h <= kMaxSide;
    const size_t nBytes = bSmall ? size_t(w) * h * 3 : 0;
    uint8_t *img = static_cast<uint8_t *>(malloc(nBytes == 0 ? 1 : nBytes));
    Require(img != nullptr);
    const uint8_t kFills[3] = {0, 255, value};
    memset(img, fill < 3 ? kFills[fill] : 0, nBytes);
    if (fill == 3) {
        std::vector<uint8_t> b = fdp.ConsumeBytes<uint8_t>(nBytes);
        std::copy(b.begin(), b.end(), img);
    }
    // a few pixels of the input's choosing over any fill
    while (nBytes > 0 && fdp.remaining_bytes() >= 2)
        img[fdp.ConsumeIntegralInRange<size_t>(0, nBytes - 1)] = fdp.ConsumeIntegral<uint8_t>();

    double q[3] = {kUntouched, kUntouched, kUntouched};
    double q2[3] = {kUntouched, kUntouched, kUntouched};
    uint8_t *pImg = bNull ? nullptr : img;
    const int rc = GetWBalanceRatio(pImg, w, h, &q[0], &q[1], &q[2]);
    GetWhiteBalanceRatio(pImg, w, h, &q2[0], &q2[1], &q2[2]);
    if (bNull || !SizeOk(w, h)) {
        Require(rc == 0);
        for (int c = 0; c < 3; c++)
            Require(q[c] == kUntouched && q2[c] == kUntouched);
    } else {
        Require(rc == 1);
        double e[3];
        ExpectedRatios(img, w, h, e);
        for (int c = 0; c < 3; c++) {
            Require(std::isfinite(q[c]) && q[c] >= 0.0);
            Require(q[c] == e[c] && q2[c] == q[c]);
        }
    }
    free(img);
    return 0;
}
