// zwconvert: a raw sensor frame or a JPEG file into a colour PNG or pixmap.
#ifndef ZWCONVERT_H
#define ZWCONVERT_H

#include <cstdint>
#include <string>
#include <vector>

#include "raw2rgb.h"

// The largest picture read: the biggest sensor of the family, 4096 x 4096.
constexpr long long ZWCONVERT_MAX_PIXELS = 4096LL * 4096LL;
constexpr int ZWCONVERT_MAX_SIDE = 16384;

struct ConvertOptions {
    std::string in, out;
    int width = 0, height = 0;  // --size, 0 when not given
    KQ_BAYER_LAYOUT layout = BAYER_GB;
    KQ_BAYER_CONVERT_TYPE method = BAYER2RGB_PATTERN;
    bool layout_given = false, method_given = false;
    double gamma = 0;  // 0: none
    bool white_balance = false;
    bool flip = false;
};

// What was read: a Bayer mosaic (one byte per pixel) or an RGB picture
// (three bytes per pixel, red first), rows without gaps.
struct InputPicture {
    bool bayer = true;
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

// Reads opts.in; throws zwtool::Failure naming the file and what is wrong.
InputPicture read_input(const ConvertOptions &opts);

// The colour picture, width x height RGB triples, top row first.
std::vector<uint8_t> to_rgb(const InputPicture &in, const ConvertOptions &opts);

#endif
