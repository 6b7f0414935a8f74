// PNG output and input through libpng. libpng reports errors by longjmp, so
// this file keeps nothing with a destructor alive across the jump.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>

#include "zwtool-out.h"
#include "zwtool-png.h"

namespace zwtool {

namespace {

// Writes pictures as PNG to a stream and reads 8-bit grey PNGs from memory, both through libpng.
// write_png and read_png_grey each set up a PngError on their own stack and pass it to write_rows
// or read_rows. A libpng failure runs on_error, which stores the text there and jumps back to the
// setjmp of that function; the libpng structs are freed there and -1 is returned. The outer
// function then turns the stored text into its result.
struct PngError {
    char text[256];
};

void on_error(png_structp png, png_const_charp msg)
{
    auto *err = static_cast<PngError *>(png_get_error_ptr(png));
    snprintf(err->text, sizeof(err->text), "%s", msg);
    // libpng requires that an error handler never returns, so the jump is the only way out. The
    // message was copied first because it may not outlive the call.
    png_longjmp(png, 1);
}

// Warnings do not stop the work, and an empty handler keeps libpng from printing them on standard
// error.
void on_warning(png_structp, png_const_charp) {}

// 0 on success; otherwise err->text says why
int write_rows(FILE *f, const Image &img, PngError *err)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, err, on_error, on_warning);
    if (png == nullptr) {
        snprintf(err->text, sizeof(err->text), "out of memory");
        return -1;
    }
    png_infop info = png_create_info_struct(png);
    // Reached twice: first directly, with setjmp giving 0, and again after an error, with 1. The
    // null test stands first, so a failed allocation and a jump share one clean-up, and only the
    // former still needs a text.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        if (info == nullptr)
            snprintf(err->text, sizeof(err->text), "out of memory");
        png_destroy_write_struct(&png, &info);
        return -1;
    }
    png_init_io(png, f);
    // camera frames are large and written one after the other: favour speed
    png_set_compression_level(png, 3);
    png_set_IHDR(png, info, (png_uint_32)img.width, (png_uint_32)img.height, 8,
                 img.channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // No result is checked in the loop because a failed write leaves it through on_error.
    for (int y = 0; y < img.height; y++)
        png_write_row(png, img.data + (size_t)y * img.stride);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return 0;
}

// What a PNG that is not 8-bit grey is, in the words of the one-line refusal.
std::string kind_of(int colour, int depth)
{
    static const struct {
        int colour;
        const char *name;
    } kinds[] = {
        {PNG_COLOR_TYPE_GRAY, "grey PNG"},
        {PNG_COLOR_TYPE_GRAY_ALPHA, "grey PNG with alpha"},
        {PNG_COLOR_TYPE_RGB, "colour PNG"},
        {PNG_COLOR_TYPE_RGB_ALPHA, "colour PNG with alpha"},
        {PNG_COLOR_TYPE_PALETTE, "palette PNG"},
    };
    for (const auto &k : kinds)
        if (k.colour == colour)
            return (depth == 8 ? "an " : "a ") + std::to_string(depth) + "-bit " + k.name;
    return "a PNG of an unknown colour type " + std::to_string(colour);
}

// The read position in a PNG held in memory. pos never passes the size of data, which the check in
// read_bytes relies on.
struct Source {
    const std::vector<uint8_t> *data;
    size_t pos;
};

void read_bytes(png_structp png, png_bytep out, size_t n)
{
    auto *src = static_cast<Source *>(png_get_io_ptr(png));
    // Comparing with what is left, rather than adding n to pos, cannot overflow. png_error does
    // not return, so the copy below always has its n bytes.
    if (n > src->data->size() - src->pos)
        png_error(png, "the file ends early");
    memcpy(out, src->data->data() + src->pos, n);
    src->pos += n;
}

// 0 on success; otherwise err->text says why
// the header only, when pixels is null
int read_rows(Source *src, int *width, int *height, std::vector<uint8_t> *pixels, PngError *err)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, err, on_error, on_warning);
    if (png == nullptr) {
        snprintf(err->text, sizeof(err->text), "out of memory");
        return -1;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        if (info == nullptr) {
            snprintf(err->text, sizeof(err->text), "out of memory");
        } else {
            // snprintf must not read from the buffer it writes to, hence the copy. Cut to 200
            // characters, the reason fits with the words around it in the 256 bytes.
            char why[sizeof(err->text)];
            memcpy(why, err->text, sizeof(why));
            snprintf(err->text, sizeof(err->text), "damaged PNG data (%.200s)", why);
        }
        png_destroy_read_struct(&png, &info, nullptr);
        return -1;
    }
    png_set_read_fn(png, src, read_bytes);
    png_read_info(png, info);
    int colour = png_get_color_type(png, info), depth = png_get_bit_depth(png, info);
    // The caller gets one byte per pixel, so other kinds are refused rather than converted.
    if (colour != PNG_COLOR_TYPE_GRAY || depth != 8) {
        snprintf(err->text, sizeof(err->text), "%s; only 8-bit grey PNGs are read as raw frames",
                 kind_of(colour, depth).c_str());
        png_destroy_read_struct(&png, &info, nullptr);
        return -1;
    }
    int w = (int)png_get_image_width(png, info), h = (int)png_get_image_height(png, info);
    *width = w;
    *height = h;
    // Both sizes are stored by now, which is all a caller without a pixel buffer asks for.
    if (pixels == nullptr) {
        png_destroy_read_struct(&png, &info, nullptr);
        return 0;
    }
    // interlaced files are read in passes over the same rows
    int passes = png_set_interlace_handling(png);
    // Must follow the interlace request, as it fixes the row layout the reads below use.
    png_read_update_info(png, info);
    // The buffer belongs to the caller, so a jump out of the loop leaks nothing, but it may then
    // be left partly filled.
    pixels->assign((size_t)w * (size_t)h, 0);
    // There is one pass for a plain file and seven for an interlaced one; each adds pixels to the
    // rows of the pass before, so the buffer must stay untouched between them.
    for (int p = 0; p < passes; p++)
        for (int y = 0; y < h; y++)
            png_read_row(png, pixels->data() + (size_t)y * (size_t)w, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return 0;
}

}  // namespace

std::string read_png_grey(const std::vector<uint8_t> &data, int *width, int *height,
                          std::vector<uint8_t> *pixels)
{
    // The length is tested first, since the signature check reads 8 bytes. It does not consume
    // them: the source starts at 0 and libpng reads the signature itself.
    if (data.size() < 8 || png_sig_cmp(data.data(), 0, 8) != 0)
        return "not a PNG file";
    PngError err;
    memset(&err, 0, sizeof(err));
    Source src = {&data, 0};
    if (read_rows(&src, width, height, pixels, &err) == 0)
        return "";
    return err.text;
}

bool write_png(FILE *f, const Image &img, std::string *error)
{
    PngError err;
    memset(&err, 0, sizeof(err));
    if (write_rows(f, img, &err) == 0)
        return true;
    *error = err.text;
    return false;
}

}  // namespace zwtool
