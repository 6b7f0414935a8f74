// From what was read to the colour picture: demosaic through the image
// library, white balance and gamma as channel tables, flip.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "zwconvert.h"
#include "zwtool-args.h"

namespace {

struct Tables {
    BYTE red[256], green[256], blue[256];
};

// Channel tables from the white-balance gains (1 where not asked for) and
// the gamma table (identity where not asked for): gain first, then gamma.
Tables make_tables(const double gain[3], double gamma)
{
    BYTE curve[256];
    if (gamma > 0)
        SetGammaLut(curve, gamma);
    else
        for (int i = 0; i < 256; i++)
            curve[i] = (BYTE)i;
    Tables t;
    BYTE *out[3] = {t.red, t.green, t.blue};
    for (int c = 0; c < 3; c++)
        for (int i = 0; i < 256; i++) {
            double v = std::floor(i * gain[c] + 0.5);
            out[c][i] = curve[v > 255 ? 255 : (int)v];
        }
    return t;
}

// Grey-world gains of an RGB picture; a channel the library cannot judge
// (no light at all in it) keeps gain 1.
void white_balance_gains(std::vector<uint8_t> &rgb, int w, int h, const std::string &name,
                         double gain[3])
{
    if (!GetWBalanceRatio(rgb.data(), w, h, &gain[0], &gain[1], &gain[2]))
        zwtool::refused(name + ": white balance needs an even width and height of at least 4");
    for (int c = 0; c < 3; c++)
        if (!std::isfinite(gain[c]) || gain[c] <= 0)
            gain[c] = 1;
}

std::vector<uint8_t> demosaic(const InputPicture &in, const ConvertOptions &opts,
                              const Tables *t, bool flip)
{
    std::vector<uint8_t> rgb((size_t)in.width * (size_t)in.height * 3);
    ConvertBayer2Rgb(rgb.data(), const_cast<BYTE *>(in.pixels.data()), in.width, in.height,
                     opts.method, t ? const_cast<BYTE *>(t->red) : nullptr,
                     t ? const_cast<BYTE *>(t->green) : nullptr,
                     t ? const_cast<BYTE *>(t->blue) : nullptr, flip ? 1 : 0, opts.layout);
    return rgb;
}

void apply_tables(std::vector<uint8_t> &rgb, const Tables &t)
{
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        rgb[i] = t.red[rgb[i]];
        rgb[i + 1] = t.green[rgb[i + 1]];
        rgb[i + 2] = t.blue[rgb[i + 2]];
    }
}

void flip_rows(std::vector<uint8_t> &rgb, int w, int h)
{
    size_t row = (size_t)w * 3;
    for (int top = 0, bottom = h - 1; top < bottom; top++, bottom--)
        std::swap_ranges(rgb.begin() + (long)(top * row), rgb.begin() + (long)((top + 1) * row),
                         rgb.begin() + (long)(bottom * row));
}

}  // namespace

std::vector<uint8_t> to_rgb(const InputPicture &in, const ConvertOptions &opts)
{
    bool tables = opts.white_balance || opts.gamma > 0;
    double gain[3] = {1, 1, 1};
    if (in.bayer) {
        if (!tables)
            return demosaic(in, opts, nullptr, opts.flip);
        if (opts.white_balance) {
            std::vector<uint8_t> plain = demosaic(in, opts, nullptr, false);
            white_balance_gains(plain, in.width, in.height, opts.in, gain);
        }
        Tables t = make_tables(gain, opts.gamma);
        return demosaic(in, opts, &t, opts.flip);
    }
    std::vector<uint8_t> rgb = in.pixels;
    if (opts.white_balance)
        white_balance_gains(rgb, in.width, in.height, opts.in, gain);
    if (tables)
        apply_tables(rgb, make_tables(gain, opts.gamma));
    if (opts.flip)
        flip_rows(rgb, in.width, in.height);
    return rgb;
}
