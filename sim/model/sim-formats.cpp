// Pixel formats the V4L2 face offers, by their four-character codes: the
// sensor's Bayer format and GREY (both the raw samples of the mosaic, the
// same bytes as V4L1's GREY palette), YUYV 4:2:2 and Motion-JPEG, as an
// ordinary USB camera gives them.
#include "sim-model.h"

#include <string.h>

namespace {

constexpr uint32_t fourcc(char a, char b, char c, char d)
{
    return (uint32_t)(unsigned char)a | (uint32_t)(unsigned char)b << 8 |
           (uint32_t)(unsigned char)c << 16 | (uint32_t)(unsigned char)d << 24;
}

/* the Bayer code of each layout, numbered as enum sim_layout */
const uint32_t k_bayer[4] = {
    fourcc('G', 'B', 'R', 'G'),  /* GB */
    fourcc('G', 'R', 'B', 'G'),  /* GR */
    fourcc('B', 'A', '8', '1'),  /* BG */
    fourcc('R', 'G', 'G', 'B'),  /* RG */
};

const uint32_t k_grey = fourcc('G', 'R', 'E', 'Y');
const uint32_t k_yuyv = fourcc('Y', 'U', 'Y', 'V');
const uint32_t k_mjpg = fourcc('M', 'J', 'P', 'G');

}  // namespace

uint32_t sim_format_by_name(const char *name, int layout)
{
    if (strcmp(name, "BAYER") == 0)
        return layout >= SIM_LAYOUT_GB && layout <= SIM_LAYOUT_RG ? k_bayer[layout - 1] : 0;
    if (strlen(name) != 4)
        return 0;
    uint32_t code = fourcc(name[0], name[1], name[2], name[3]);
    return sim_format_palette(code, layout) ? code : 0;
}

unsigned sim_format_palette(uint32_t code, int layout)
{
    if (code == k_grey)
        return 1;  /* the mosaic's samples, as V4L1's GREY */
    if (layout >= SIM_LAYOUT_GB && layout <= SIM_LAYOUT_RG && code == k_bayer[layout - 1])
        return 1;
    if (code == k_yuyv)
        return SIM_PIX_YUYV;
    if (code == k_mjpg)
        return SIM_PIX_MJPEG;
    return 0;
}
