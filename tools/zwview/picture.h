// From a camera's raw frame to what the viewer shows: the colour picture
// through the image library's demosaic and grey-world white balance (or the
// grey samples as they are), its JPEG for the live picture, its PNG for a
// snapshot, and the histogram of the sensor's samples.
#ifndef ZWVIEW_PICTURE_H
#define ZWVIEW_PICTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "raw2rgb.h"

namespace zwview {

// demosaic methods offered, by the names the page and the API use
struct Method {
    const char *name;
    KQ_BAYER_CONVERT_TYPE type;
};
const Method *methods_begin();
const Method *methods_end();
const Method *find_method(const std::string &name);

// How a camera's frames are shown; the same for every viewer of the camera.
struct ViewSettings {
    bool colour = true;
    KQ_BAYER_CONVERT_TYPE method = BAYER2RGB_PATTERN;
    bool white_balance = true;
};

// A raw frame: width x height sensor samples, rows packed.
struct RawFrame {
    int width = 0, height = 0;
    std::vector<uint8_t> samples;
};

// The shown picture: 1 (grey) or 3 (red, green, blue) bytes a pixel, packed.
struct Picture {
    int width = 0, height = 0, channels = 1;
    std::vector<uint8_t> pixels;
};

// Turns raw frames into pictures with the settings of one camera; keeps the
// white-balance gains from one frame to the next (measured again every
// WB_EVERY frames, as the GStreamer converter does).
class Renderer {
public:
    static constexpr unsigned WB_EVERY = 15;

    explicit Renderer(KQ_BAYER_LAYOUT layout) : layout_(layout) {}
    void render(const RawFrame &raw, const ViewSettings &view, Picture *out);
    const double *gains() const { return gain_; }

private:
    void measure_white_balance(const RawFrame &raw, KQ_BAYER_CONVERT_TYPE method);

    KQ_BAYER_LAYOUT layout_;
    double gain_[3] = {1, 1, 1};
    bool gains_valid_ = false;
    unsigned frames_ = 0;
    std::vector<uint8_t> scratch_;
};

// Sample counts of each colour of the mosaic (one channel, "grey", when the
// picture is shown grey), and the share at full scale, where the sensor clips.
struct Histogram {
    static constexpr int BINS = 64;
    std::vector<std::string> channels;
    std::vector<std::vector<uint32_t>> bins;  // BINS per channel
    std::vector<double> clipped;              // share of samples at 255
};
// the share of a channel's samples at full scale above which the page warns
constexpr double CLIP_WARNING = 0.005;
Histogram histogram(const RawFrame &raw, KQ_BAYER_LAYOUT layout, bool colour);

// TurboJPEG's compressor for one thread.
class JpegEncoder {
public:
    JpegEncoder();
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder &) = delete;
    JpegEncoder &operator=(const JpegEncoder &) = delete;
    // false with the reason in *why
    bool encode(const Picture &pic, int quality, std::vector<uint8_t> *out, std::string *why);

private:
    void *handle_;
};

// PNG file bytes of the picture; false with the reason in *why.
bool encode_png(const Picture &pic, std::vector<uint8_t> *out, std::string *why);

// A binary greymap (P5) of the raw frame.
std::vector<uint8_t> encode_pgm(const RawFrame &raw);

}  // namespace zwview

#endif
