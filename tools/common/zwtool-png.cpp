// PNG output through libpng. libpng reports errors by longjmp, so this file
// keeps nothing with a destructor alive across the jump.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>

#include "zwtool-out.h"

namespace zwtool {

namespace {

struct PngError {
    char text[256];
};

void on_error(png_structp png, png_const_charp msg)
{
    auto *err = static_cast<PngError *>(png_get_error_ptr(png));
    snprintf(err->text, sizeof(err->text), "%s", msg);
    png_longjmp(png, 1);
}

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
    for (int y = 0; y < img.height; y++)
        png_write_row(png, img.data + (size_t)y * img.stride);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return 0;
}

}  // namespace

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
