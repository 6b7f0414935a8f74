// libFuzzer target: the demosaic through the conversion entry and the two
// converters called directly, with fuzzed sizes, layouts, conversion types,
// flip values, tables (left out, identity or arbitrary) and null images.
//
// Buffers have exactly the size the call may use, so AddressSanitizer
// catches any access past them. Besides, every broken promise traps:
//   - a refused call (null image, odd size, size of 3 or less, unknown
//     layout, a conversion type that converts nothing) writes nothing, and a
//     direct converter answers 0;
//   - an accepted one answers 1 and gives, for the pattern converter, the
//     per-pixel model's image when both sides are 8 or more, and otherwise
//     only bytes the destination held before or its tables hold;
//     for the neighbour converter, the image of its 2 x 2 cell rule; for the
//     gradient-corrected one, the model of the published filters;
//   - a table left out acts as the identity.
#include "raw2rgb.h"

#include "../tests/bayer_reference.h"
#include "../tests/quality_reference.h"
#include "pix_fuzz_args.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using pixfuzz::Require;
using pixfuzz::SizeOk;
using pixfuzz::Side;

constexpr int kMaxSide = 48;

struct Table {
    bool bLeftOut = false;
    uint8_t lut[256];
};

void FillTable(FuzzedDataProvider &fdp, Table *t)
{
    int kind = fdp.ConsumeIntegralInRange<int>(0, 2);
    t->bLeftOut = kind == 0;
    for (int i = 0; i < 256; i++)
        t->lut[i] = static_cast<uint8_t>(i);
    if (kind == 2)
        for (int i = 0; i < 256; i++)
            t->lut[i] = fdp.ConsumeIntegral<uint8_t>();
}

// Nearest-neighbour rule: every pixel of a 2 x 2 cell takes the cell's red
// and blue sample and the green of its own cell row, each through its table.
std::vector<uint8_t> NeighbourModel(const uint8_t *src, int w, int h, KQ_BAYER_LAYOUT layout,
                                    const ref::Tables &t, bool bFlip)
{
    std::vector<uint8_t> out(size_t(w) * h * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            int cx = x & ~1, cy = y & ~1, v[3] = {0, 0, 0};
            for (int dy = 0; dy < 2; dy++)
                for (int dx = 0; dx < 2; dx++) {
                    ref::Colour c = ref::colour_at(layout, cx + dx, cy + dy);
                    if (c != ref::GREEN || cy + dy == y)
                        v[c] = src[size_t(cy + dy) * w + cx + dx];
                }
            uint8_t *d = &out[(size_t(bFlip ? h - 1 - y : y) * w + x) * 3];
            d[0] = t.r[v[0]];
            d[1] = t.g[v[1]];
            d[2] = t.b[v[2]];
        }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider fdp(data, size);
    const int entry = fdp.ConsumeIntegralInRange<int>(0, 3); // front end, pattern, neighbour, quality
    const int type = fdp.ConsumeIntegralInRange<int>(-1, 11);
    const int w = Side(fdp, kMaxSide), h = Side(fdp, kMaxSide);
    const int layoutValue = fdp.ConsumeIntegralInRange<int>(-1, 6);
    const int flip = fdp.ConsumeBool() ? fdp.ConsumeIntegral<int>() : 0;
    const bool bNullSrc = fdp.ConsumeIntegralInRange<int>(0, 15) == 0;
    const bool bNullDst = fdp.ConsumeIntegralInRange<int>(0, 15) == 0;
    Table tables[3];
    for (Table &t : tables)
        FillTable(fdp, &t);
    if (entry != 0)
        for (Table &t : tables)
            t.bLeftOut = false; // the converters take every table as given

    const bool bSized = SizeOk(w, h) || (w >= 0 && w <= kMaxSide && h >= 0 && h <= kMaxSide);
    const size_t nPix = bSized && w > 0 && h > 0 ? size_t(w) * h : 0;
    // exact sizes, so that ASan sees one byte too far (one byte for a
    // refused size, which must not be read at all)
    std::vector<uint8_t> srcBytes = fdp.ConsumeBytes<uint8_t>(nPix);
    srcBytes.resize(nPix, 0x5a);
    uint8_t *src = static_cast<uint8_t *>(malloc(nPix == 0 ? 1 : nPix));
    uint8_t *dst = static_cast<uint8_t *>(malloc(nPix == 0 ? 1 : nPix * 3));
    Require(src && dst);
    std::copy(srcBytes.begin(), srcBytes.end(), src);
    for (size_t i = 0; i < nPix * 3; i++)
        dst[i] = static_cast<uint8_t>(i * 7 + i / 251);
    std::vector<uint8_t> before(dst, dst + nPix * 3);

    uint8_t *luts[3];
    for (int c = 0; c < 3; c++) {
        luts[c] = static_cast<uint8_t *>(malloc(256));
        Require(luts[c] != nullptr);
        memcpy(luts[c], tables[c].lut, 256);
    }
    auto arg = [&](int c) { return tables[c].bLeftOut ? nullptr : luts[c]; };
    const KQ_BAYER_LAYOUT layout = static_cast<KQ_BAYER_LAYOUT>(layoutValue);
    BYTE *pSrc = bNullSrc ? nullptr : src, *pDst = bNullDst ? nullptr : dst;

    static constexpr KQ_BAYER_CONVERT_TYPE kEntryTypes[] = {BAYER2RGB_PATTERN, BAYER2RGB_NEIGHBOUR,
                                                            BAYER2RGB_QUALITY};
    static constexpr decltype(&ConvertBG2RGB_Pattern) kEntries[] = {
        ConvertBG2RGB_Pattern, ConvertBG2RGB_Neighbour, ConvertBG2RGB_Quality};
    KQ_BAYER_CONVERT_TYPE converted;
    if (entry == 0) {
        ConvertBayer2Rgb(pDst, pSrc, w, h, static_cast<KQ_BAYER_CONVERT_TYPE>(type), arg(0),
                         arg(1), arg(2), flip, layout);
        converted = static_cast<KQ_BAYER_CONVERT_TYPE>(type);
    } else {
        converted = kEntryTypes[entry - 1];
        int rc = kEntries[entry - 1](pSrc, pDst, w, h, luts[0], luts[1], luts[2], flip, layout);
        Require((rc == 1) == (pSrc && pDst && SizeOk(w, h) && layoutValue >= BAYER_GB &&
                              layoutValue <= BAYER_RG));
    }
    const bool bPattern = converted == BAYER2RGB_PATTERN;
    const bool bConverts = bPattern || converted == BAYER2RGB_NEIGHBOUR || converted == BAYER2RGB_QUALITY;
    const bool bAccepted = bConverts && pSrc && pDst && SizeOk(w, h) &&
                           layoutValue >= BAYER_GB && layoutValue <= BAYER_RG;

    std::vector<uint8_t> after(dst, dst + nPix * 3);
    if (!bAccepted) {
        Require(after == before);
    } else {
        ref::Tables t = {luts[0], luts[1], luts[2]};
        if (converted == BAYER2RGB_QUALITY) {
            Require(after == qref::demosaic(src, w, h, layout, t, flip != 0));
        } else if (!bPattern) {
            Require(after == NeighbourModel(src, w, h, layout, t, flip != 0));
        } else if (w >= 8 && h >= 8) {
            Require(after == ref::Demosaic(src, w, h, layout, t).convert(flip != 0));
        } else {
            // no model for a side below 8: the border copies move the
            // destination's earlier bytes about, with whatever the passes
            // wrote, so every byte is an earlier one of its channel or a
            // value of its table
            bool bSeen[3][256] = {};
            for (size_t i = 0; i < nPix * 3; i++)
                bSeen[i % 3][before[i]] = true;
            for (int c = 0; c < 3; c++)
                for (int v = 0; v < 256; v++)
                    bSeen[c][luts[c][v]] = true;
            for (size_t i = 0; i < nPix * 3; i++)
                Require(bSeen[i % 3][after[i]]);
        }
    }
    for (uint8_t *p : luts)
        free(p);
    free(src);
    free(dst);
    return 0;
}
