/* Image library: Bayer demosaic to 24-bit RGB, conversion front end with
 * look-up, gamma and white-balance helpers, and JPEG-in-memory decoding.
 * Plain C interface (C99 and C++). Every buffer belongs to the caller; the
 * library keeps no pointer after a call. */
#ifndef ZW_RAW2RGB_H
#define ZW_RAW2RGB_H

#include <stdint.h>

#ifndef ZW_API
#define ZW_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t BYTE;
typedef BYTE *PBYTE;
typedef uint32_t DWORD;

/* one output pixel: red first in memory */
typedef struct tagRGBTRIPLE {
    BYTE rgbtRed;
    BYTE rgbtGreen;
    BYTE rgbtBlue;
} RGBTRIPLE;

/* In C++ the enumerations below get int as their underlying type, so that a
 * value outside the listed ones, which a C caller may pass, stays a valid
 * value the calls can refuse. */
#ifdef __cplusplus
#define ZW_PIX_ENUM(tag) enum tag : int
#else
#define ZW_PIX_ENUM(tag) enum tag
#endif

/* colours of the first two pixels of sensor row 0; row 1 holds the other pair */
typedef ZW_PIX_ENUM(tagKQ_BAYER_LAYOUT) {
    BAYER_GB = 1,
    BAYER_GR = 2,
    BAYER_BG = 3,
    BAYER_RG = 4
} KQ_BAYER_LAYOUT;

typedef ZW_PIX_ENUM(tagKQ_BAYER_CONVERT_TYPE) {
    BAYER2RGB_TXV = 0,
    BAYER2RGB_NEIGHBOUR = 1,
    BAYER2RGB_BILINER = 2,
    BAYER2RGB_PATTERN = 3,
    BAYER2RGB_EDGESENSING = 4,
    BAYER2RGB_RF = 5,
    BAYER2RGB_PIXELGROUPING = 6,
    BAYER2RGB_RESERVERED1 = 7,
    BAYER2RGB_RESERVERED2 = 8,
    BAYER2RGB_RESERVERED3 = 9
} KQ_BAYER_CONVERT_TYPE;

#undef ZW_PIX_ENUM

/* ------------------------------------------------------------------ */
/* pattern demosaic (normal_int)                                       */

/* Source nWid x nHei bytes, destination nWid x nHei RGBTRIPLEs. Returns 1, or 0
 * (nothing written) for a null image, an odd size, a size of 3 or less, or a
 * layout outside BAYER_GB..BAYER_RG. */
ZW_API int ConvertBG2RGB_Pattern(BYTE *pSrce, BYTE *pDest, int nWid, int nHei,
                                 BYTE *pLutR, BYTE *pLutG, BYTE *pLutB,
                                 int bIsFlip, KQ_BAYER_LAYOUT Layout);
ZW_API void Process_Gree_Pattern(RGBTRIPLE *pDst, PBYTE pSrc, int nWid, int nHei,
                                 PBYTE pLutR, PBYTE pLutG, PBYTE pLutB,
                                 int bIsFlip, KQ_BAYER_LAYOUT Layout);
ZW_API void Process_Red_Pattern(RGBTRIPLE *pDst, PBYTE pSrc, int nWid, int nHei,
                                PBYTE pLutR, PBYTE pLutG, PBYTE pLutB,
                                int bIsFlip, KQ_BAYER_LAYOUT Layout);
ZW_API void Process_Blue_Pattern(RGBTRIPLE *pDst, PBYTE pSrc, int nWid, int nHei,
                                 PBYTE pLutR, PBYTE pLutG, PBYTE pLutB,
                                 int bIsFlip, KQ_BAYER_LAYOUT Layout);
ZW_API int FillImageEdge(BYTE *pImgData, int nWid, int nHei, int bIsFlip,
                         int nPixCount, DWORD dwDestPixBytes);
ZW_API void ArraySort(int *src, int *dst);

/* ------------------------------------------------------------------ */
/* nearest-neighbour demosaic (neighbour)                              */

/* Same arguments and output contract as ConvertBG2RGB_Pattern. Method: the
 * mosaic is cut into 2 x 2 cells from (0, 0); every pixel of a cell takes the
 * cell's red and blue sample and the green sample of its own cell row, each
 * once through its channel table. No border is copied. Returns 1, or 0
 * (nothing written) for what the pattern converter refuses. */
ZW_API int ConvertBG2RGB_Neighbour(BYTE *pSrce, BYTE *pDest, int nWid, int nHei,
                                   BYTE *pLutR, BYTE *pLutG, BYTE *pLutB,
                                   int bIsFlip, KQ_BAYER_LAYOUT Layout);

/* ------------------------------------------------------------------ */
/* front end (raw2rgb)                                                 */

ZW_API void ConvertBayer2Rgb(BYTE *pDest, BYTE *pSrce, int nWid, int nHei,
                             KQ_BAYER_CONVERT_TYPE cvtype,
                             BYTE *pLutR, BYTE *pLutG, BYTE *pLutB,
                             int bIsFlip, KQ_BAYER_LAYOUT Layout);
ZW_API void init_lut(void);
ZW_API int *GetBayerConverterInfo(void);
/* Grey-world gains of the centre window (middle half of the rows and of the
 * columns) of an RGB image: 1 with the three ratios stored, 0 (ratios
 * untouched) for a null image or a size the demosaic refuses. The ratios are
 * always finite: a channel without light in the window keeps 1, so a black
 * window gives 1, 1, 1. */
ZW_API int GetWBalanceRatio(BYTE *pSrce, int nWid, int nHei,
                            double *dRatioR, double *dRatioG, double *dRatioB);
ZW_API void GetWhiteBalanceRatio(BYTE *pSrce, int nWid, int nHei,
                                 double *dRatioR, double *dRatioG, double *dRatioB);
ZW_API void SetGammaLut(BYTE *pLutGamma, double dGammaRatio);
ZW_API void MySetGammaLut(BYTE *pLutGamma, double dGammaRatio);

/* ------------------------------------------------------------------ */
/* JPEG decoding (TJpegBufToRGB)                                       */

/* Decodes the nJpegSize bytes at pJpegData into pDest (RGB, top-down, grey
 * widened to three equal bytes). The destination size is not checked: see
 * JpegBufGetInfo and JpegBufToRGBBounded for input that is not trusted.
 * Data that ends before the image does is finished with an end-of-image
 * marker: libjpeg warns ("Premature end of JPEG file") and the rows it could
 * not read are filled as libjpeg fills them; the result is still pDest. No
 * data (nJpegSize 0 or less, or a null pJpegData) reads nothing and gives
 * null. Refused right after the header, before anything is decompressed,
 * with null and the destination untouched: an image whose colour space has
 * no RGB form here (CMYK, YCCK; libjpeg's "Unsupported color conversion
 * request" on standard error), then a null pDest ("JpegFile :\nOut of
 * memory" on standard output). *pWidth and *pHeight are 0 until decoding
 * starts; a null pWidth or pHeight is skipped. */
ZW_API BYTE *JpegBufToRGB(BYTE *pDest, BYTE *pJpegData, int nJpegSize,
                          int *pWidth, int *pHeight);
ZW_API void j_putRGBScanline(BYTE *pLine, int nPixels, BYTE *pImage, int nRow);
ZW_API void j_putGrayScanlineToRGB(BYTE *pLine, int nPixels, BYTE *pImage, int nRow);

/* Reads only the JPEG header: the output width, height and number of colour
 * components the decoder would deliver (3 colour, 1 grey, 4 CMYK; only 3 and
 * 1 are written by the decoders). Returns 1, or 0 (outputs set to 0, libjpeg's
 * message on standard error) for data that is not a decodable JPEG header.
 * A null output pointer is skipped. */
ZW_API int JpegBufGetInfo(BYTE *pJpegData, int nJpegSize,
                          int *pWidth, int *pHeight, int *pComponents);

/* Like JpegBufToRGB, but refuses (null, destination untouched, width and
 * height 0) an image whose width x height x 3 bytes do not fit in
 * dwDestSize bytes, or whose size cannot be computed without overflow. The
 * size is checked right after the header, before anything is decompressed.
 * A null pDest whose size passes is treated as by JpegBufToRGB. */
ZW_API BYTE *JpegBufToRGBBounded(BYTE *pDest, DWORD dwDestSize, BYTE *pJpegData,
                                 int nJpegSize, int *pWidth, int *pHeight);

#ifdef __cplusplus
}
#endif

#endif
