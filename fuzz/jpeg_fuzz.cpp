// libFuzzer target: the bounded JPEG decode on arbitrary bytes.
//
// Each input is first measured with JpegBufGetInfo. An image that fits the
// size budget is decoded into a destination of exactly width x height x 3
// bytes, so AddressSanitizer catches any write past it; a larger image is
// offered a small destination, which must be refused untouched, as must any
// image whose colour space has no RGB form (not 1 or 3 components). Any broken
// contract aborts, so the fuzzer reports it as a crash.
#include "raw2rgb.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint64_t kMaxDecodeBytes = 3u << 20; // about one megapixel
constexpr DWORD kSmallDest = 4096;
constexpr BYTE kFill = 0xA5;

void Require(bool bOk)
{
    if (!bOk)
        abort();
}

bool Untouched(const BYTE *p, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (p[i] != kFill)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > INT_MAX)
        return 0;
    BYTE *pJpeg = const_cast<BYTE *>(data); // the calls only read it
    int nJpeg = static_cast<int>(size);

    int w = -1, h = -1, n = -1;
    if (!JpegBufGetInfo(pJpeg, nJpeg, &w, &h, &n)) {
        Require(w == 0 && h == 0 && n == 0);
        return 0;
    }
    Require(w > 0 && h > 0 && n > 0);

    uint64_t nNeed = static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 3;
    bool bFits = nNeed <= kMaxDecodeBytes;
    size_t nDest = bFits ? static_cast<size_t>(nNeed) : kSmallDest;
    BYTE *pDest = static_cast<BYTE *>(malloc(nDest));
    Require(pDest != nullptr);
    memset(pDest, kFill, nDest);

    int w2 = -1, h2 = -1;
    BYTE *pResult = JpegBufToRGBBounded(pDest, static_cast<DWORD>(nDest), pJpeg, nJpeg, &w2, &h2);
    if (!bFits || (n != 1 && n != 3)) {
        // too large, or a colour space with no RGB form: refused untouched
        Require(pResult == nullptr && w2 == 0 && h2 == 0 && Untouched(pDest, nDest));
    } else if (pResult != nullptr) {
        Require(pResult == pDest && w2 == w && h2 == h);
    } else {
        // failed before the size was stored, or after with the size reported
        Require((w2 == 0 && h2 == 0) || (w2 == w && h2 == h));
    }
    free(pDest);
    return 0;
}
