// Reading zwconvert's input: a raw greymap (P5, as the grabbers write it), an
// 8-bit grey PNG (as zwctl writes raw frames), raw bytes of a size given on
// the command line, or a JPEG file. The file's
// name says which it should be and its bytes must agree.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "zwconvert.h"
#include "zwtool-args.h"
#include "zwtool-out.h"
#include "zwtool-png.h"

using zwtool::refused;
using zwtool::usage_error;

namespace {

// JPEG data may not be larger than this; greymaps and raw bytes are bounded
// by the largest picture
constexpr long long MAX_JPEG_BYTES = 64LL << 20;

// Reads a whole file or ends in refused, which must not return: the failure paths close fd first
// because nothing after refused cleans up.
std::vector<uint8_t> read_file(const std::string &path, long long limit)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        refused(path + ": cannot open: " + strerror(errno));
    struct stat st;
    // The buffer is sized from st_size, which says nothing useful for a pipe or a device.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        refused(path + ": not a regular file");
    }
    // Checked before the buffer is allocated, so an oversized file costs no memory.
    if (st.st_size > limit) {
        close(fd);
        refused(path + ": " + std::to_string((long long)st.st_size) +
                " bytes is larger than any picture zwconvert reads (at most " +
                std::to_string(limit) + ")");
    }
    std::vector<uint8_t> data((size_t)st.st_size);
    size_t got = 0;
    while (got < data.size()) {
        // read may deliver less than asked, hence the loop. A result of 0 before the buffer is
        // full means the file became shorter after fstat.
        ssize_t n = read(fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Saved before close, which may change errno.
            int err = n < 0 ? errno : 0;
            close(fd);
            refused(path + ": cannot read: " + (err ? strerror(err) : "file shrank while read"));
        }
        got += (size_t)n;
    }
    close(fd);
    if (data.empty())
        refused(path + ": empty file");
    return data;
}

std::string size_text(long long w, long long h)
{
    return std::to_string(w) + "x" + std::to_string(h);
}

void check_picture_size(const std::string &path, long long w, long long h)
{
    // The sides are tested before the product: header_number can return up to 9999999999, and two
    // such values multiplied would overflow long long.
    if (w > ZWCONVERT_MAX_SIDE || h > ZWCONVERT_MAX_SIDE || w * h > ZWCONVERT_MAX_PIXELS)
        refused(path + ": " + size_text(w, h) + " is larger than zwconvert handles (at most " +
                std::to_string(ZWCONVERT_MAX_PIXELS) + " pixels, " +
                std::to_string(ZWCONVERT_MAX_SIDE) + " a side)");
}

void check_bayer_size(const std::string &path, int w, int h)
{
    // The colour pattern repeats every 2x2 pixels, so an odd side would cut it. 4x4 is the
    // smallest frame accepted; 5x4 is refused.
    if (w % 2 != 0 || h % 2 != 0 || w < 4 || h < 4)
        refused(path + ": " + size_text(w, h) +
                ": a Bayer frame needs an even width and height of at least 4");
}

// One header number of a greymap: blanks and # comments before it.
bool header_number(const std::vector<uint8_t> &d, size_t *pos, long long *value)
{
    // Works on a copy, so the caller's position moves only when a number was read.
    size_t p = *pos;
    for (;;) {
        while (p < d.size() && isspace(d[p]))
            p++;
        if (p < d.size() && d[p] == '#') {
            while (p < d.size() && d[p] != '\n')
                p++;
            // Looks for blanks again, since a comment ends at its newline and another comment may
            // follow.
            continue;
        }
        break;
    }
    long long v = 0;
    size_t start = p;
    // The bound on v prevents overflow. For 12345678901 the loop stops after ten digits, and the
    // digit left over makes the next test fail.
    while (p < d.size() && isdigit(d[p]) && v < 1000000000LL)
        v = v * 10 + (d[p++] - '0');
    if (p == start || (p < d.size() && !isspace(d[p])))
        return false;
    *pos = p;
    *value = v;
    return true;
}

InputPicture read_greymap(const std::string &path, const ConvertOptions &opts)
{
    // The extra 4096 bytes leave room for the header and its comments.
    std::vector<uint8_t> d = read_file(path, ZWCONVERT_MAX_PIXELS + 4096);
    if (d.size() < 2 || d[0] != 'P')
        refused(path + ": not a greymap (a raw greymap starts with P5)");
    if (d[1] == '6' || d[1] == '3')
        refused(path + ": a colour pixmap; zwconvert reads the raw sensor frame, a greymap (P5)");
    if (d[1] != '5')
        refused(path + ": not a raw greymap (P5); plain (P2) and other netpbm kinds are not read");
    size_t pos = 2;
    long long w = 0, h = 0, maxval = 0;
    // The calls run from left to right and each continues where the last one stopped: width,
    // height, maximum value. A file that ends right after the maximum is refused too, so the blank
    // skipped below exists.
    if (!header_number(d, &pos, &w) || !header_number(d, &pos, &h) ||
        !header_number(d, &pos, &maxval) || pos >= d.size() || w <= 0 || h <= 0)
        refused(path + ": damaged greymap header");
    pos++;  // the one blank after the maximum value
    if (maxval != 255)
        refused(path + ": greymap with maximum value " + std::to_string(maxval) +
                "; only 8-bit frames (maximum 255) are read");
    // Must come before w * h and the casts to int, which rely on both sides being within the
    // limit.
    check_picture_size(path, w, h);
    size_t need = (size_t)(w * h), have = d.size() - pos;
    if (have < need)
        refused(path + ": truncated: a " + size_text(w, h) + " greymap needs " +
                std::to_string(need) + " bytes of pixels, the file holds " + std::to_string(have));
    if (have > need)
        refused(path + ": " + std::to_string(have - need) +
                " bytes after the picture; not a single greymap");
    // A width of 0 means that --size was not given; otherwise it must agree with the header.
    if (opts.width != 0 && (opts.width != w || opts.height != h))
        refused(path + ": the greymap is " + size_text(w, h) + ", not --size " +
                size_text(opts.width, opts.height));
    check_bayer_size(path, (int)w, (int)h);
    InputPicture in;
    in.width = (int)w;
    in.height = (int)h;
    in.pixels.assign(d.begin() + (long)pos, d.end());
    return in;
}

InputPicture read_png(const std::string &path, const ConvertOptions &opts)
{
    // compressed, a frame may in principle take more than its pixels
    std::vector<uint8_t> d = read_file(path, MAX_JPEG_BYTES);
    int w = 0, h = 0;
    // The first pass passes no pixel buffer and only asks for the dimensions, so a small file that
    // declares a huge picture is refused before its pixels are stored. An empty string means
    // success.
    std::string why = zwtool::read_png_grey(d, &w, &h, nullptr);
    // Compares with the exact wording of read_png_grey; if that text changes, the general refusal
    // below takes over.
    if (why == "not a PNG file")
        refused(path + ": named like a PNG file but is not one");
    if (!why.empty())
        refused(path + ": " + why);
    check_picture_size(path, w, h);
    if (opts.width != 0 && (opts.width != w || opts.height != h))
        refused(path + ": the PNG is " + size_text(w, h) + ", not --size " +
                size_text(opts.width, opts.height));
    check_bayer_size(path, w, h);
    InputPicture in;
    why = zwtool::read_png_grey(d, &in.width, &in.height, &in.pixels);
    if (!why.empty())
        refused(path + ": " + why);
    return in;
}

InputPicture read_raw(const std::string &path, const ConvertOptions &opts)
{
    std::vector<uint8_t> d = read_file(path, ZWCONVERT_MAX_PIXELS);
    size_t need = (size_t)opts.width * (size_t)opts.height;
    // Raw bytes carry no header, so the byte count is the only check on the given size: 640x480
    // needs exactly 307200.
    if (d.size() != need)
        refused(path + ": " + std::to_string(d.size()) + " bytes, but --size " +
                size_text(opts.width, opts.height) + " needs " + std::to_string(need));
    InputPicture in;
    in.width = opts.width;
    in.height = opts.height;
    in.pixels = std::move(d);
    return in;
}

// libjpeg writes its complaints to standard error: catch them for the one
// line zwconvert prints.
class StderrCapture {
public:
    StderrCapture()
    {
        // Text still buffered from before belongs on the real standard error, so it is flushed
        // before descriptor 2 is redirected.
        fflush(stderr);
        file_ = tmpfile();
        saved_ = dup(2);
        // If the temporary file or the copy of descriptor 2 could not be made, standard error
        // stays where it is and text() returns an empty string.
        if (file_ != nullptr && saved_ >= 0)
            dup2(fileno(file_), 2);
    }
    ~StderrCapture() { restore(); if (file_) fclose(file_); }
    std::string text()
    {
        // Ends the capture, which also flushes the last complaints into the file before it is
        // read.
        restore();
        std::string t;
        if (file_ == nullptr)
            return t;
        // Descriptor 2 shared the file's position, which now stands after the last complaint.
        rewind(file_);
        for (int c; (c = fgetc(file_)) != EOF;)
            t += c == '\n' ? ' ' : (char)c;
        while (!t.empty() && t.back() == ' ')
            t.pop_back();
        return t;
    }

private:
    void restore()
    {
        if (saved_ < 0)
            return;
        // Has to come before dup2, or buffered complaints would reach the real standard error.
        fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        // Marks the work as done: text() and the destructor both call restore, and the second call
        // returns at once.
        saved_ = -1;
    }
    FILE *file_ = nullptr;
    int saved_ = -1;
};

InputPicture read_jpeg(const std::string &path, const ConvertOptions &opts)
{
    std::vector<uint8_t> d = read_file(path, MAX_JPEG_BYTES);
    if (d.size() < 4 || d[0] != 0xFF || d[1] != 0xD8)
        refused(path + ": named like a JPEG file but is not one");
    if (d[d.size() - 2] != 0xFF || d[d.size() - 1] != 0xD9)
        refused(path + ": truncated JPEG data (no end-of-image marker)");
    int w = 0, h = 0, comps = 0;
    std::string complaint;
    {
        StderrCapture capture;
        JpegBufGetInfo(d.data(), (int)d.size(), &w, &h, &comps);
        complaint = capture.text();
    }
    // Both start at 0, so a call that fails without setting them is caught here as well.
    if (w <= 0 || h <= 0)
        refused(path + ": damaged JPEG data" + (complaint.empty() ? "" : " (" + complaint + ")"));
    if (comps != 1 && comps != 3)
        refused(path + ": JPEG with " + std::to_string(comps) +
                " colour components; only colour and grey pictures are read");
    check_picture_size(path, w, h);
    if (opts.width != 0 && (opts.width != w || opts.height != h))
        refused(path + ": the picture is " + size_text(w, h) + ", not --size " +
                size_text(opts.width, opts.height));
    InputPicture in;
    // Tells to_rgb that the pixels are already RGB, so it skips the demosaic step.
    in.bayer = false;
    // Three bytes per pixel, for a grey JPEG too; 640x480 takes 921600. The decoder is given this
    // size as its bound.
    std::vector<uint8_t> rgb((size_t)w * (size_t)h * 3);
    BYTE *done = nullptr;
    {
        StderrCapture capture;
        done = JpegBufToRGBBounded(rgb.data(), (DWORD)rgb.size(), d.data(), (int)d.size(),
                                   &in.width, &in.height);
        complaint = capture.text();
    }
    // a warning means libjpeg guessed at damaged data: do not pass that on
    if (done == nullptr || !complaint.empty())
        refused(path + ": damaged JPEG data" + (complaint.empty() ? "" : " (" + complaint + ")"));
    in.pixels = std::move(rgb);
    return in;
}

using Reader = InputPicture (*)(const std::string &, const ConvertOptions &);

// the reader a file name asks for; null for an unknown name
Reader reader_by_name(const std::string &path)
{
    // Several names share read_greymap because it decides by the file's first bytes; a .ppm that
    // really holds colour gets its own message there.
    static const struct {
        const char *ext;
        Reader reader;
    } table[] = {
        {".pgm", read_greymap}, {".ppm", read_greymap}, {".pnm", read_greymap},
        {".jpg", read_jpeg},    {".jpeg", read_jpeg},  {".raw", read_raw},
        {".png", read_png},
    };
    std::string ext = zwtool::extension_of(path);
    for (const auto &t : table)
        if (ext == t.ext)
            return t.reader;
    return nullptr;
}

}  // namespace

InputPicture read_input(const ConvertOptions &opts)
{
    Reader reader = reader_by_name(opts.in);
    // The order matters: a known extension wins over --size, and only an unknown one falls back to
    // raw bytes.
    if (reader == nullptr && opts.width != 0)
        reader = read_raw;  // any other name holds raw bytes of the given size
    if (reader == nullptr)
        usage_error(opts.in + ": unknown file type; give --size WxH for raw bytes, or use a "
                              ".pgm, .ppm, .png or .jpg file");
    // Only a .raw name can get here without a size, as the fallback above requires one.
    if (reader == read_raw && opts.width == 0)
        usage_error(opts.in + ": raw bytes need --size WxH");
    if (reader == read_jpeg && (opts.layout_given || opts.method_given))
        usage_error("--layout and --method apply to raw frames, not to JPEG files");
    return reader(opts.in, opts);
}
