// Writes the starting corpus of the JPEG fuzz target: small images of every
// kind the decoder meets (colour 4:2:0 and 4:4:4, grey, CMYK, progressive,
// restart markers, odd sizes), one file each, into the folder given.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

// nComp has to agree with space (3 for JCS_RGB, 1 for grey, 4 for CMYK), as libjpeg rejects a
// mismatch. nRestart counts MCUs, and 0 means no restart markers.
struct Seed {
    const char *name;
    int nWid, nHei;
    J_COLOR_SPACE space;
    int nComp;
    bool b444, bProgressive;
    unsigned nRestart;
};

const Seed kSeeds[] = {
    {"colour420", 33, 20, JCS_RGB, 3, false, false, 0},
    {"colour444", 16, 16, JCS_RGB, 3, true, false, 0},
    {"grey", 24, 8, JCS_GRAYSCALE, 1, false, false, 0},
    {"cmyk", 8, 6, JCS_CMYK, 4, false, false, 0},
    {"progressive", 40, 30, JCS_RGB, 3, false, true, 0},
    {"progressive_grey", 9, 17, JCS_GRAYSCALE, 1, false, true, 0},
    {"restart", 48, 32, JCS_RGB, 3, false, false, 1},
    {"one_pixel", 1, 1, JCS_RGB, 3, false, false, 0},
    {"odd_progressive_restart", 17, 9, JCS_RGB, 3, true, true, 2},
};

bool WriteSeed(const Seed &s, const std::string &path)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    // The standard handler ends the process on a fatal libjpeg error, so a false return only ever
    // means that opening or closing the file failed.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = static_cast<JDIMENSION>(s.nWid);
    cinfo.image_height = static_cast<JDIMENSION>(s.nHei);
    cinfo.input_components = s.nComp;
    cinfo.in_color_space = s.space;
    // Needs in_color_space already set, and resets sampling, scan script and restart interval, so
    // the per-seed choices must come after it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 80, TRUE);
    // Colour defaults to 2x2 luma against 1x1 chroma; lowering luma to 1x1 leaves chroma at full
    // resolution.
    if (s.b444)
        cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 1;
    if (s.bProgressive)
        jpeg_simple_progression(&cinfo);
    // For "restart", 48 x 32 in 16 x 16 MCUs makes 6, so an interval of 1 puts 5 markers between
    // them.
    cinfo.restart_interval = s.nRestart;
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(s.nWid) * s.nComp);
    while (cinfo.next_scanline < cinfo.image_height) {
        // The cast wraps modulo 256: in row 0, sample 9 is 261, stored as 5.
        for (size_t i = 0; i < row.size(); i++)
            row[i] = static_cast<JSAMPLE>(i * 29 + cinfo.next_scanline * 53);
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&cinfo, &p, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return fclose(f) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    for (const Seed &s : kSeeds) {
        // The folder must already exist, since fopen does not create it.
        std::string path = std::string(argv[1]) + "/" + s.name + ".jpg";
        if (!WriteSeed(s, path)) {
            perror(path.c_str());
            return 1;
        }
    }
    return 0;
}
