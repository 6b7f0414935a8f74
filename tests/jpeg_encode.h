// Encoding with libjpeg into memory, for the JPEG tests and benchmark.
#ifndef ZW_TESTS_JPEG_ENCODE_H
#define ZW_TESTS_JPEG_ENCODE_H

#include <cstdint>
#include <cstdlib>
#include <vector>

#include <stdio.h>

#include <jpeglib.h>

namespace jpegenc {

// nWid x nHei pixels of nComp samples each, rows top-down; `tune` may change
// the parameters after libjpeg's defaults and the quality are set.
template <class Tune>
std::vector<uint8_t> Encode(const std::vector<uint8_t> &pix, int nWid, int nHei, int nComp,
                            J_COLOR_SPACE inSpace, int nQuality, Tune tune)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char *pOut = nullptr;
    unsigned long nOut = 0;
    jpeg_mem_dest(&cinfo, &pOut, &nOut);
    cinfo.image_width = static_cast<JDIMENSION>(nWid);
    cinfo.image_height = static_cast<JDIMENSION>(nHei);
    cinfo.input_components = nComp;
    cinfo.in_color_space = inSpace;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, nQuality, TRUE);
    tune(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    const size_t nStride = static_cast<size_t>(nWid) * nComp;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&pix[cinfo.next_scanline * nStride]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> out(pOut, pOut + nOut);
    free(pOut);
    return out;
}

} // namespace jpegenc

#endif
