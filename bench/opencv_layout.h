// OpenCV's Bayer conversion codes for the kit's layouts, shared by the
// benchmarks that hold the demosaics against OpenCV.
#ifndef ZW_BENCH_OPENCV_LAYOUT_H
#define ZW_BENCH_OPENCV_LAYOUT_H

#ifdef ZW_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "raw2rgb.h"

enum OpenCvMethod { OPENCV_BILINEAR, OPENCV_EA, OPENCV_VNG };

// OpenCV names a Bayer pattern by the second row's second and third samples:
// our layout (the first two samples of row 0) R G / G B is its BayerBG.
inline int opencv_code(KQ_BAYER_LAYOUT layout, OpenCvMethod m)
{
    static const int codes[4][3] = {
        {cv::COLOR_BayerGR2RGB, cv::COLOR_BayerGR2RGB_EA, cv::COLOR_BayerGR2RGB_VNG},  // BAYER_GB
        {cv::COLOR_BayerGB2RGB, cv::COLOR_BayerGB2RGB_EA, cv::COLOR_BayerGB2RGB_VNG},  // BAYER_GR
        {cv::COLOR_BayerRG2RGB, cv::COLOR_BayerRG2RGB_EA, cv::COLOR_BayerRG2RGB_VNG},  // BAYER_BG
        {cv::COLOR_BayerBG2RGB, cv::COLOR_BayerBG2RGB_EA, cv::COLOR_BayerBG2RGB_VNG},  // BAYER_RG
    };
    return codes[layout - BAYER_GB][m];
}
#endif

#endif
