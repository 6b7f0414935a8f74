// Private to libzwpix: the pixel formats a conversion writes, as the scalar
// code sees them (the vector kernels have one store per format, see
// bayer_kernels.h), and the pieces every converter shares to write one.
#ifndef ZW_BAYER_OUT_H
#define ZW_BAYER_OUT_H

#include "raw2rgb.h"

#include <stddef.h>

// Where a pixel's bytes go: red, green and blue at offsets r, g, b of bpp
// bytes, a filler byte of 255 at `pad` (or none), or one grey byte.
struct PixelFormat {
    int bpp;
    int r, g, b;
    int pad;    // -1: no filler
    bool grey;
};

// Indexed by KQ_PIXEL_FORMAT.
constexpr PixelFormat kPixelFormats[] = {
    {3, 0, 1, 2, -1, false},    // PIXEL_RGB24
    {3, 2, 1, 0, -1, false},    // PIXEL_BGR24
    {4, 0, 1, 2, 3, false},     // PIXEL_RGBX32
    {4, 2, 1, 0, 3, false},     // PIXEL_BGRX32
    {1, 0, 0, 0, -1, true},     // PIXEL_GREY8
};
constexpr int kPixelFormatCount = sizeof(kPixelFormats) / sizeof(kPixelFormats[0]);

inline const PixelFormat *pixel_format(KQ_PIXEL_FORMAT f)
{
    unsigned idx = (unsigned)f;
    return idx < (unsigned)kPixelFormatCount ? &kPixelFormats[idx] : nullptr;
}

// Grey of red, green and blue table values: the BT.601 weights in 1/256,
// rounded half up. The weights add up to 256, so white stays 255.
inline int grey_of(int r, int g, int b)
{
    return (77 * r + 150 * g + 29 * b + 128) >> 8;
}

inline void store_pixel(BYTE *d, const PixelFormat &f, int r, int g, int b)
{
    if (f.grey) {
        d[0] = (BYTE)grey_of(r, g, b);
        return;
    }
    d[f.r] = (BYTE)r;
    d[f.g] = (BYTE)g;
    d[f.b] = (BYTE)b;
    if (f.pad >= 0)
        d[f.pad] = 0xff;
}

// Rows of packed RGB (3 x w bytes each) into the format, row by row.
inline void repack_rows(const BYTE *rgb, int w, int h, BYTE *dst, ptrdiff_t stride,
                        const PixelFormat &f)
{
    for (int y = 0; y < h; y++) {
        const BYTE *s = rgb + (ptrdiff_t)y * w * 3;
        BYTE *d = dst + (ptrdiff_t)y * stride;
        for (int x = 0; x < w; x++, s += 3, d += f.bpp)
            store_pixel(d, f, s[0], s[1], s[2]);
    }
}

#endif
