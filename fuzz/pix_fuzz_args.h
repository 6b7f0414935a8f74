// Shared by the image-library fuzz targets: image sides and the check trap.
#ifndef ZW_FUZZ_PIX_FUZZ_ARGS_H
#define ZW_FUZZ_PIX_FUZZ_ARGS_H

#include <fuzzer/FuzzedDataProvider.h>

#include <climits>

namespace pixfuzz {

// A broken promise traps, so the fuzzer reports it as a crash.
inline void Require(bool bOk)
{
    if (!bOk)
        __builtin_trap();
}

// A side the calls accept or refuse: an accepted one stays at most nMax, so
// the image can be allocated at its exact size; a refused one (odd, 3 or
// less) may be any int the argument checks must turn away.
inline int Side(FuzzedDataProvider &fdp, int nMax)
{
    switch (fdp.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
        return fdp.ConsumeIntegral<int>() | 1;
    case 1:
        return fdp.ConsumeIntegralInRange<int>(INT_MIN, 3);
    default:
        return fdp.ConsumeIntegralInRange<int>(-2, nMax);
    }
}

// The sizes the demosaic and the white balance accept: even, above 3.
inline bool SizeOk(int w, int h)
{
    return w % 2 == 0 && h % 2 == 0 && w > 3 && h > 3;
}

} // namespace pixfuzz

#endif
