// Demosaic quality: each converter against the original picture it was
// mosaiced from, in all four layouts, beside OpenCV's bilinear, edge-aware and
// VNG conversions when OpenCV is installed.
//
// Pictures: two synthetic scenes made here (hard-edged colour blocks with
// thin lines, and a grey zone plate, whose rings reach the sampling limit)
// and the colour photographs Debian's python3-skimage ships, when installed
// (ZW_QUALITY_PICTURES names another folder of PNG files).
//
// Measures, over the picture less a margin of 4 pixels (the pattern
// converter copies its outer 3 and OpenCV fills its border its own way):
//   PSNR   colour peak signal-to-noise ratio in dB, all three channels;
//   false  pixels whose red - green or blue - green differs from the
//          original's by more than 32: colour that was not there.
// OpenCV's VNG output comes out shifted by whole rows; the shift is measured
// once on the block scene (the one of -2 .. 2 rows that fits best), printed,
// and taken back before it is scored.
//
// Run by `make bench`; it takes Google Benchmark's options and ignores them.
#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <string>
#include <vector>

#include "bench_timing.h"

#include "../tests/bayer_reference.h"
#include "opencv_layout.h"
#include "raw2rgb.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Picture {
    std::string name;
    int w, h;
    Bytes rgb;
    bool natural;
};

constexpr int kMargin = 4;
constexpr int kFalseColour = 32;
const KQ_BAYER_LAYOUT kLayouts[] = {BAYER_GB, BAYER_GR, BAYER_BG, BAYER_RG};
const char *const kLayoutNames[] = {"gb", "gr", "bg", "rg"};

uint8_t clip(double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }

// Colour blocks with hard edges, one-pixel and two-pixel lines, diagonals.
Picture blocks()
{
    const int w = 512, h = 384;
    Picture p{"blocks", w, h, Bytes(size_t(w) * h * 3), false};
    const uint8_t colours[6][3] = {{220, 30, 30}, {30, 200, 40}, {40, 60, 220},
                                   {240, 230, 60}, {250, 250, 250}, {20, 20, 20}};
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const uint8_t *c = colours[(x / 64 + 2 * (y / 48)) % 6];
            if (y % 48 == 24 || (y % 48 == 30 && x % 2 == 0) || (x + y) % 97 == 0)
                c = colours[(x / 64 + 3) % 6];
            if (x % 64 == 40 || x % 64 == 41)
                c = colours[4 + (y / 48) % 2];
            std::memcpy(&p.rgb[(size_t(y) * w + x) * 3], c, 3);
        }
    return p;
}

// Grey rings whose frequency rises from the centre to the sampling limit at
// the edges: every colour in the result is false colour.
Picture zone_plate()
{
    const int w = 512, h = 512;
    Picture p{"zoneplate", w, h, Bytes(size_t(w) * h * 3), false};
    const double k = M_PI / (2.0 * w);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const double dx = x - w / 2.0, dy = y - h / 2.0;
            const uint8_t v = clip(127.5 + 127.5 * std::cos(k * (dx * dx + dy * dy)));
            std::memset(&p.rgb[(size_t(y) * w + x) * 3], v, 3);
        }
    return p;
}

// A PNG as RGB, cut to even sides.
bool read_png(const std::string &path, Picture *p)
{
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str()))
        return false;
    img.format = PNG_FORMAT_RGB;
    Bytes all(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, all.data(), 0, nullptr))
        return false;
    p->w = int(img.width) & ~1;
    p->h = int(img.height) & ~1;
    p->rgb.resize(size_t(p->w) * p->h * 3);
    for (int y = 0; y < p->h; y++)
        std::memcpy(&p->rgb[size_t(y) * p->w * 3], &all[size_t(y) * img.width * 3], size_t(p->w) * 3);
    return p->w >= 16 && p->h >= 16;
}

std::vector<Picture> natural_pictures()
{
    const char *env = std::getenv("ZW_QUALITY_PICTURES");
    std::vector<Picture> out;
    std::vector<std::string> paths;
    if (env && *env) {
        if (DIR *d = opendir(env)) {
            while (dirent *e = readdir(d)) {
                const std::string n = e->d_name;
                if (n.size() > 4 && n.substr(n.size() - 4) == ".png")
                    paths.push_back(std::string(env) + "/" + n);
            }
            closedir(d);
        }
    } else {
        for (const char *n : {"astronaut", "coffee", "chelsea", "motorcycle_left"})
            paths.push_back(std::string("/usr/lib/python3/dist-packages/skimage/data/") + n + ".png");
    }
    for (const std::string &path : paths) {
        Picture p;
        p.name = path.substr(path.rfind('/') + 1);
        p.name = p.name.substr(0, p.name.size() - 4);
        p.natural = true;
        if (read_png(path, &p))
            out.push_back(p);
    }
    return out;
}

Bytes mosaic(const Picture &p, KQ_BAYER_LAYOUT layout)
{
    Bytes m(size_t(p.w) * p.h);
    for (int y = 0; y < p.h; y++)
        for (int x = 0; x < p.w; x++)
            m[size_t(y) * p.w + x] = p.rgb[(size_t(y) * p.w + x) * 3 + ref::colour_at(layout, x, y)];
    return m;
}

struct Score {
    double psnr;
    long false_colour;
};

// Output row y compared with original row y + shift.
Score score(const Picture &p, const Bytes &out, int shift = 0)
{
    double se = 0;
    long n = 0, fc = 0;
    for (int y = kMargin; y < p.h - kMargin; y++) {
        const int oy = y + shift;
        if (oy < kMargin || oy >= p.h - kMargin)
            continue;
        for (int x = kMargin; x < p.w - kMargin; x++) {
            const uint8_t *a = &out[(size_t(y) * p.w + x) * 3], *b = &p.rgb[(size_t(oy) * p.w + x) * 3];
            for (int c = 0; c < 3; c++)
                se += double(a[c] - b[c]) * (a[c] - b[c]);
            n += 3;
            const int rg = (a[0] - a[1]) - (b[0] - b[1]), bg = (a[2] - a[1]) - (b[2] - b[1]);
            fc += std::abs(rg) > kFalseColour || std::abs(bg) > kFalseColour;
        }
    }
    const double mse = se / double(n);
    return {mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse), fc};
}

struct Converter {
    std::string name;
    // RGB of a mosaic of picture p in a layout
    Bytes (*run)(const Picture &p, const Bytes &m, KQ_BAYER_LAYOUT layout);
    int shift;
};

template <KQ_BAYER_CONVERT_TYPE Type>
Bytes ours(const Picture &p, const Bytes &m, KQ_BAYER_LAYOUT layout)
{
    Bytes out(size_t(p.w) * p.h * 3);
    ConvertBayer2Rgb(out.data(), const_cast<uint8_t *>(m.data()), p.w, p.h, Type, nullptr, nullptr,
                     nullptr, 0, layout);
    return out;
}

#ifdef ZW_HAVE_OPENCV
template <OpenCvMethod M>
Bytes opencv(const Picture &p, const Bytes &m, KQ_BAYER_LAYOUT layout)
{
    Bytes out(size_t(p.w) * p.h * 3);
    cv::Mat in(p.h, p.w, CV_8UC1, const_cast<uint8_t *>(m.data())), res(p.h, p.w, CV_8UC3, out.data());
    cv::cvtColor(in, res, opencv_code(layout, M));
    return out;
}

// The rows VNG's output is shifted by: the best fit on the block scene.
int vng_shift(const Picture &p)
{
    const Bytes out = opencv<OPENCV_VNG>(p, mosaic(p, BAYER_RG), BAYER_RG);
    int best = 0;
    double best_psnr = -1;
    for (int s = -2; s <= 2; s++) {
        const double q = score(p, out, s).psnr;
        if (q > best_psnr)
            best_psnr = q, best = s;
    }
    return best;
}
#endif

} // namespace

int main(int argc, char **argv)
{
    if (!bench::only_benchmark_options(argc, argv))
        return 2;
    std::vector<Picture> pictures = {blocks(), zone_plate()};
    const std::vector<Picture> nat = natural_pictures();
    pictures.insert(pictures.end(), nat.begin(), nat.end());

    std::vector<Converter> converters = {
        {"pattern", ours<BAYER2RGB_PATTERN>, 0},
        {"neighbour", ours<BAYER2RGB_NEIGHBOUR>, 0},
        {"quality", ours<BAYER2RGB_QUALITY>, 0},
    };
#ifdef ZW_HAVE_OPENCV
    cv::setNumThreads(1);
    const int shift = vng_shift(pictures[0]);
    converters.push_back({"opencv bilinear", opencv<OPENCV_BILINEAR>, 0});
    converters.push_back({"opencv edge-aware", opencv<OPENCV_EA>, 0});
    converters.push_back({"opencv VNG", opencv<OPENCV_VNG>, shift});
    std::printf("OpenCV's VNG output row y holds input row y %+d; scored with that shift taken "
                "back\n", shift);
#else
    std::printf("OpenCV not installed: our converters only\n");
#endif
    if (nat.empty())
        std::printf("no natural pictures (install python3-skimage, or name a folder of PNG files "
                    "in ZW_QUALITY_PICTURES): synthetic scenes only\n");

    std::printf("\ncolour PSNR in dB / false-colour pixels (|R-G| or |B-G| off by more than %d), "
                "margin of %d pixels left out\n", kFalseColour, kMargin);
    std::map<std::string, double> natural_psnr;
    for (const Picture &p : pictures) {
        std::printf("\n%s, %d x %d\n%-18s", p.name.c_str(), p.w, p.h, "converter");
        for (const char *l : kLayoutNames)
            std::printf("  %14s", l);
        std::printf("  %14s\n", "mean");
        for (const Converter &c : converters) {
            std::printf("%-18s", c.name.c_str());
            double sum = 0;
            long fc = 0;
            for (int i = 0; i < 4; i++) {
                const Score s = score(p, c.run(p, mosaic(p, kLayouts[i]), kLayouts[i]), c.shift);
                std::printf("  %6.2f %7ld", s.psnr, s.false_colour);
                sum += s.psnr;
                fc += s.false_colour;
            }
            std::printf("  %6.2f %7ld\n", sum / 4, fc / 4);
            if (p.natural)
                natural_psnr[c.name] += sum / 4 / double(nat.size());
        }
    }
    if (!nat.empty()) {
        std::printf("\nnatural pictures, mean colour PSNR over %zu pictures and 4 layouts\n", nat.size());
        for (const Converter &c : converters)
            std::printf("%-18s %6.2f dB  %+5.2f dB against pattern\n", c.name.c_str(), natural_psnr[c.name],
                        natural_psnr[c.name] - natural_psnr["pattern"]);
    }
    return 0;
}
