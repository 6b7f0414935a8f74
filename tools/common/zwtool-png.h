// Reading PNG files (zwtool-png.cpp, beside the writer): the 8-bit grey
// pictures zwctl writes for raw sensor frames.
#ifndef ZWTOOL_PNG_H
#define ZWTOOL_PNG_H

#include <cstdint>
#include <string>
#include <vector>

namespace zwtool {

// The samples of a PNG held in `data`, which must be 8-bit grey: width x
// height bytes, rows without gaps, exactly as stored (no gamma or other
// transformation). With pixels null only the header is read, so the size can
// be checked before anything is allocated for it. "" on success; else one
// phrase: what the file is instead ("a 16-bit grey PNG; only ...", "a
// 8-bit colour PNG with alpha; ...") or why it cannot be read.
std::string read_png_grey(const std::vector<uint8_t> &data, int *width, int *height,
                          std::vector<uint8_t> *pixels);

}  // namespace zwtool

#endif
