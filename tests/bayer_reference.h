// Straightforward per-pixel model of the pattern demosaic, written for
// clarity, not speed: it asks each pixel's colour, sorts with std::sort and
// builds the border from the "nearest interpolated pixel" rule instead of
// copying blocks. Tests compare the library against it byte for byte and the
// benchmark uses it as its baseline. Sizes must be even and at least 8.
#ifndef ZW_TESTS_BAYER_REFERENCE_H
#define ZW_TESTS_BAYER_REFERENCE_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "raw2rgb.h"

namespace ref {

enum Colour { RED, GREEN, BLUE };

// colour of sample (x, y) for each layout, by row and column parity
inline Colour colour_at(KQ_BAYER_LAYOUT layout, int x, int y)
{
    static const Colour kMosaic[4][2][2] = {
        {{GREEN, BLUE}, {RED, GREEN}},   // BAYER_GB
        {{GREEN, RED}, {BLUE, GREEN}},   // BAYER_GR
        {{BLUE, GREEN}, {GREEN, RED}},   // BAYER_BG
        {{RED, GREEN}, {GREEN, BLUE}},   // BAYER_RG
    };
    return kMosaic[layout - 1][y & 1][x & 1];
}

inline bool is_gr_line(KQ_BAYER_LAYOUT layout, int y)
{
    return colour_at(layout, 0, y) == RED || colour_at(layout, 1, y) == RED;
}

struct Tables {
    const uint8_t *r, *g, *b;
};

class Demosaic {
public:
    Demosaic(const uint8_t *src, int w, int h, KQ_BAYER_LAYOUT layout, Tables t)
        : src_(src), w_(w), h_(h), layout_(layout), t_(t) {}

    // The interpolated pixel at (x, y), for 2 <= x <= w - 4 and 2 <= y <= h - 4.
    RGBTRIPLE pixel(int x, int y) const
    {
        auto s = [&](int dx, int dy) { return int(src_[(y + dy) * w_ + (x + dx)]); };
        RGBTRIPLE o{};
        switch (colour_at(layout_, x, y)) {
        case GREEN: {
            int horiz = (s(-1, 0) + s(1, 0)) / 2, vert = (s(0, -1) + s(0, 1)) / 2;
            bool gr = is_gr_line(layout_, y);
            o.rgbtGreen = t_.g[s(0, 0)];
            o.rgbtRed = t_.r[gr ? horiz : vert];
            o.rgbtBlue = t_.b[gr ? vert : horiz];
            break;
        }
        case RED:
            o.rgbtRed = t_.r[s(0, 0)];
            o.rgbtBlue = t_.b[diagonal(s)];
            o.rgbtGreen = t_.g[green_at(s, true)];
            break;
        case BLUE:
            o.rgbtBlue = t_.b[s(0, 0)];
            o.rgbtRed = t_.r[diagonal(s)];
            o.rgbtGreen = t_.g[green_at(s, false)];
            break;
        }
        return o;
    }

    // Whole conversion: every output pixel is the interpolated pixel nearest
    // to it inside columns 3 .. w - 4 and rows 3 .. h - 4.
    std::vector<uint8_t> convert(bool flip) const
    {
        std::vector<RGBTRIPLE> inner(size_t(w_) * h_);
        for (int y = 3; y <= h_ - 4; y++)
            for (int x = 3; x <= w_ - 4; x++)
                inner[size_t(y) * w_ + x] = pixel(x, y);
        std::vector<uint8_t> out(size_t(w_) * h_ * 3);
        for (int y = 0; y < h_; y++) {
            int dy = flip ? h_ - 1 - y : y;
            int sy = std::clamp(y, 3, h_ - 4);
            for (int x = 0; x < w_; x++) {
                const RGBTRIPLE &p = inner[size_t(sy) * w_ + std::clamp(x, 3, w_ - 4)];
                uint8_t *d = &out[(size_t(dy) * w_ + x) * 3];
                d[0] = p.rgbtRed;
                d[1] = p.rgbtGreen;
                d[2] = p.rgbtBlue;
            }
        }
        return out;
    }

private:
    template <typename S> static int diagonal(S s)
    {
        return (s(-1, -1) + s(1, -1) + s(-1, 1) + s(1, 1)) / 4;
    }

    // Green at a red (red_site) or blue site, before its final table look-up.
    template <typename S> int green_at(S s, bool red_site) const
    {
        int n = t_.g[s(0, -1)], e = t_.g[s(1, 0)], so = t_.g[s(0, 1)], w = t_.g[s(-1, 0)];
        std::array<int, 4> sorted{n, e, so, w};
        std::sort(sorted.begin(), sorted.end());
        int mean = (n + e + so + w) / 4;
        int median = (sorted[1] + sorted[2]) / 2;
        int knights[8] = {s(-1, -2), s(1, -2), s(-2, -1), s(2, -1),
                          s(-2, 1),  s(2, 1),  s(-1, 2), s(1, 2)};
        int d8 = 0;
        for (int k : knights)
            d8 += t_.g[k];
        d8 /= 8;
        int d4 = (t_.g[s(1, -2)] + t_.g[s(2, -1)] + t_.g[s(-2, 1)] + t_.g[s(-1, 2)]) / 4;
        auto corrected = [&](int d) {
            int k = 2 * mean - d;
            if (k > sorted[2]) k = sorted[2];
            if (k < sorted[1]) k = sorted[1];
            return k;
        };

        if (red_site) {
            // three neighbours above the mean: mean < A1; two: mean < A2
            if (mean < sorted[1]) return corrected(d8);
            if (mean < sorted[2]) return median;
            return n;
        }
        if (n > mean) return median;
        if (e > mean) return w > mean ? corrected(d8) : corrected(d4);
        if (so > mean) return median;
        return n;
    }

    const uint8_t *src_;
    int w_, h_;
    KQ_BAYER_LAYOUT layout_;
    Tables t_;
};

} // namespace ref

#endif
