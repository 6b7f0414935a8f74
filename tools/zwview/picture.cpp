// Raw frames into pictures, histograms and encoded files.
#include "picture.h"

#include <turbojpeg.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "zwtool-out.h"

namespace zwview {

namespace {

// Every method the image library may offer, by name; find_method and the
// page offer those the library says it converts (GetBayerConverterInfo).
const Method METHODS[] = {
    {"pattern", BAYER2RGB_PATTERN},
    {"neighbour", BAYER2RGB_NEIGHBOUR},
};

bool library_converts(KQ_BAYER_CONVERT_TYPE type)
{
    const int *info = GetBayerConverterInfo();
    // info[1] is a bit set indexed by method: a value of 6 (binary 110) takes types 1 and 2 and
    // refuses 0. The range test comes first because shifting by a negative or too large amount is
    // undefined.
    return type >= 0 && type < 31 && (info[1] >> type & 1) != 0;
}

// Channel tables of the white-balance gains: gain, rounded, clipped at 255.
void gain_tables(const double gain[3], BYTE tables[3][256])
{
    for (int c = 0; c < 3; c++)
        for (int i = 0; i < 256; i++) {
            // Adding 0.5 before floor rounds to the nearest level: with a gain of 1.5, level 101
            // gives 151.5 and becomes 152, while 171 gives 256.5 and is held at 255 instead of
            // wrapping round to a dark value.
            double v = std::floor(i * gain[c] + 0.5);
            tables[c][i] = (BYTE)(v > 255 ? 255 : v);
        }
}

// colour of each mosaic position (0 red, 1 green, 2 blue) for a layout:
// [row parity][column parity]
void mosaic_colours(KQ_BAYER_LAYOUT layout, int out[2][2])
{
    static const struct {
        KQ_BAYER_LAYOUT layout;
        int colours[2][2];
    } LAYOUTS[] = {
        {BAYER_GB, {{1, 2}, {0, 1}}},
        {BAYER_GR, {{1, 0}, {2, 1}}},
        {BAYER_BG, {{2, 1}, {1, 0}}},
        {BAYER_RG, {{0, 1}, {1, 2}}},
    };
    for (const auto &l : LAYOUTS)
        if (l.layout == layout) {
            memcpy(out, l.colours, sizeof(l.colours));
            return;
        }
    // A layout outside the table is treated as BAYER_GB, so out is filled in either case.
    memcpy(out, LAYOUTS[0].colours, sizeof(LAYOUTS[0].colours));
}

}  // namespace

const Method *methods_begin() { return std::begin(METHODS); }
const Method *methods_end() { return std::end(METHODS); }

const Method *find_method(const std::string &name)
{
    for (const Method &m : METHODS)
        if (name == m.name && library_converts(m.type))
            return &m;
    return nullptr;
}

void Renderer::measure_white_balance(const RawFrame &raw, KQ_BAYER_CONVERT_TYPE method)
{
    scratch_.resize((size_t)raw.width * raw.height * 3);
    // Converted without gain tables, so the ratios are measured on the unbalanced picture;
    // balanced output would feed the old gains back into the new ones.
    ConvertBayer2Rgb(scratch_.data(), const_cast<BYTE *>(raw.samples.data()), raw.width,
                     raw.height, method, nullptr, nullptr, nullptr, 0, layout_);
    double r[3];
    // On failure the old gains stay and gains_valid_ is untouched; if no measurement has succeeded
    // yet, render() tries again on the next frame.
    if (!GetWBalanceRatio(scratch_.data(), raw.width, raw.height, &r[0], &r[1], &r[2]))
        return;
    // a channel without light keeps its gain
    for (int c = 0; c < 3; c++)
        if (std::isfinite(r[c]) && r[c] > 0)
            gain_[c] = r[c];
    gains_valid_ = true;
}

void Renderer::render(const RawFrame &raw, const ViewSettings &view, Picture *out)
{
    out->width = raw.width;
    out->height = raw.height;
    // the converters refuse odd sizes and sizes of 3 or less: those stay grey
    bool colour = view.colour && raw.width % 2 == 0 && raw.height % 2 == 0 && raw.width >= 4 &&
                  raw.height >= 4;
    if (!colour) {
        out->channels = 1;
        out->pixels = raw.samples;
        return;
    }
    out->channels = 3;
    out->pixels.resize((size_t)raw.width * raw.height * 3);
    if (!view.white_balance) {
        // Clearing the flag makes the first colour frame after white balance is switched back on
        // measure afresh. The gains themselves stay, as the fallback for a channel without light.
        gains_valid_ = false;
        frames_ = 0;
        ConvertBayer2Rgb(out->pixels.data(), const_cast<BYTE *>(raw.samples.data()), raw.width,
                         raw.height, view.method, nullptr, nullptr, nullptr, 0, layout_);
        return;
    }
    // Measures when the count is 0, 15, 30 and so on, and on each frame until a measurement
    // succeeds. The frames between reuse the gains, which saves a second conversion.
    if (!gains_valid_ || frames_ % WB_EVERY == 0)
        measure_white_balance(raw, view.method);
    frames_++;
    BYTE tables[3][256];
    gain_tables(gain_, tables);
    ConvertBayer2Rgb(out->pixels.data(), const_cast<BYTE *>(raw.samples.data()), raw.width,
                     raw.height, view.method, tables[0], tables[1], tables[2], 0, layout_);
}

Histogram histogram(const RawFrame &raw, KQ_BAYER_LAYOUT layout, bool colour)
{
    Histogram h;
    // All zeros send each grey sample to the single channel; any other index would run past
    // counts.
    int colours[2][2] = {{0, 0}, {0, 0}};
    if (colour) {
        h.channels = {"red", "green", "blue"};
        mosaic_colours(layout, colours);
    } else {
        h.channels = {"grey"};
    }
    size_t n = h.channels.size();
    std::vector<std::vector<uint64_t>> counts(n, std::vector<uint64_t>(256, 0));
    for (int y = 0; y < raw.height; y++) {
        const uint8_t *row = raw.samples.data() + (size_t)y * raw.width;
        // The parities pick the colour: with BAYER_RG, the sample at row 3, column 4 has parities
        // 1 and 0 and counts as green.
        for (int x = 0; x < raw.width; x++)
            counts[colours[y & 1][x & 1]][row[x]]++;
    }
    for (size_t c = 0; c < n; c++) {
        uint64_t total = 0;
        std::vector<uint32_t> bins(Histogram::BINS, 0);
        for (int v = 0; v < 256; v++) {
            // Four neighbouring levels share a bin: 7 * 64 / 256 = 1, and 255 * 64 / 256 = 63, the
            // last bin.
            bins[(size_t)v * Histogram::BINS / 256] += (uint32_t)counts[c][v];
            total += counts[c][v];
        }
        h.bins.push_back(bins);
        h.clipped.push_back(total ? (double)counts[c][255] / (double)total : 0.0);
    }
    return h;
}

JpegEncoder::JpegEncoder() : handle_(tjInitCompress()) {}

JpegEncoder::~JpegEncoder()
{
    if (handle_)
        tjDestroy(handle_);
}

bool JpegEncoder::encode(const Picture &pic, int quality, std::vector<uint8_t> *out,
                         std::string *why)
{
    if (!handle_) {
        *why = "the JPEG encoder could not be set up";
        return false;
    }
    // A null buffer makes TurboJPEG allocate one, which has to go back through tjFree on both
    // paths. The 0 passed as the pitch says that the rows are packed.
    unsigned char *buf = nullptr;
    unsigned long size = 0;
    bool grey = pic.channels == 1;
    if (tjCompress2(handle_, pic.pixels.data(), pic.width, 0, pic.height,
                    grey ? TJPF_GRAY : TJPF_RGB, &buf, &size, grey ? TJSAMP_GRAY : TJSAMP_420,
                    quality, TJFLAG_FASTDCT) != 0) {
        *why = tjGetErrorStr2(handle_);
        tjFree(buf);
        return false;
    }
    out->assign(buf, buf + size);
    tjFree(buf);
    return true;
}

bool encode_png(const Picture &pic, std::vector<uint8_t> *out, std::string *why)
{
    char *mem = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&mem, &size);
    if (f == nullptr) {
        *why = "out of memory";
        return false;
    }
    zwtool::Image img;
    img.width = pic.width;
    img.height = pic.height;
    img.channels = pic.channels;
    img.data = pic.pixels.data();
    img.stride = (size_t)pic.width * pic.channels;
    bool ok = zwtool::write_png(f, img, why);
    // fclose runs even after a failed write, and the test of ok then keeps the writer's reason.
    // mem and size are final only once the stream is closed, so the copy comes after it.
    if (fclose(f) != 0 && ok) {
        *why = "out of memory";
        ok = false;
    }
    if (ok)
        out->assign(mem, mem + size);
    free(mem);
    return ok;
}

std::vector<uint8_t> encode_pgm(const RawFrame &raw)
{
    // For 4 x 2 samples the header takes 11 bytes and the whole file 19.
    std::string head = "P5\n" + std::to_string(raw.width) + " " + std::to_string(raw.height) +
                       "\n255\n";
    std::vector<uint8_t> out(head.begin(), head.end());
    out.insert(out.end(), raw.samples.begin(), raw.samples.end());
    return out;
}

}  // namespace zwview
