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
    BAYER2RGB_RESERVERED3 = 9,
    BAYER2RGB_QUALITY = 10
} KQ_BAYER_CONVERT_TYPE;

/* bytes of one output pixel, in memory order; x is a filler byte of 255 */
typedef ZW_PIX_ENUM(tagKQ_PIXEL_FORMAT) {
    PIXEL_RGB24 = 0,    /* R G B, as RGBTRIPLE */
    PIXEL_BGR24 = 1,    /* B G R */
    PIXEL_RGBX32 = 2,   /* R G B x */
    PIXEL_BGRX32 = 3,   /* B G R x */
    PIXEL_GREY8 = 4     /* (77 R + 150 G + 29 B + 128) >> 8 of the table values */
} KQ_PIXEL_FORMAT;

#undef ZW_PIX_ENUM

/* ------------------------------------------------------------------ */
/* pattern demosaic (normal_int)                                       */

/* Demosaics the nWid x nHei mosaic at pSrce (one byte a sample, rows packed,
 * colours as Layout names them) into nWid x nHei RGBTRIPLEs at pDest. Method:
 * green at red and blue sites from the greens around it by an edge-aware
 * rule, red and blue copied at their own sites and averaged from the nearest
 * samples of their colour elsewhere; every output value passes through its
 * channel's table (pLutR, pLutG, pLutB: 256 entries each, none may be null
 * here; ConvertBayer2Rgb stands in the identity for a missing one), an
 * interpolated green twice, since it is made of table values. The outer three
 * rows and columns are copies of the nearest interpolated pixel
 * (FillImageEdge). bIsFlip non-zero writes the rows bottom-up (source row y is
 * output row nHei - 1 - y). Returns 1, or 0 (nothing written) for a null
 * image, an odd size, a size of 3 or less, or a layout outside
 * BAYER_GB..BAYER_RG. A side of 4 or 6 is accepted but has no pixel to
 * interpolate: the border copy then spreads destination bytes that were
 * never written, so such an image converts to nothing of the source. */
ZW_API int ConvertBG2RGB_Pattern(BYTE *pSrce, BYTE *pDest, int nWid, int nHei,
                                 BYTE *pLutR, BYTE *pLutG, BYTE *pLutB,
                                 int bIsFlip, KQ_BAYER_LAYOUT Layout);
/* The three passes of ConvertBG2RGB_Pattern, one channel each (Gree: green,
 * through pLutG; Red: pLutR; Blue: pLutB; the other two tables are not used
 * and may be null), with the same arguments and flip. Each writes only its
 * channel's byte of pixels two or more rows and columns from the edges (of
 * the outermost of those not all: the full converter copies the three-pixel
 * border afterwards) and leaves every other byte as it was; the three passes
 * together fill every pixel three or more from the edges. They check nothing
 * but the layout (an unknown one writes nothing): the images must be ones
 * ConvertBG2RGB_Pattern accepts, whose reads stay inside the source. */
ZW_API void Process_Gree_Pattern(RGBTRIPLE *pDst, PBYTE pSrc, int nWid, int nHei,
                                 PBYTE pLutR, PBYTE pLutG, PBYTE pLutB,
                                 int bIsFlip, KQ_BAYER_LAYOUT Layout);
ZW_API void Process_Red_Pattern(RGBTRIPLE *pDst, PBYTE pSrc, int nWid, int nHei,
                                PBYTE pLutR, PBYTE pLutG, PBYTE pLutB,
                                int bIsFlip, KQ_BAYER_LAYOUT Layout);
ZW_API void Process_Blue_Pattern(RGBTRIPLE *pDst, PBYTE pSrc, int nWid, int nHei,
                                 PBYTE pLutR, PBYTE pLutG, PBYTE pLutB,
                                 int bIsFlip, KQ_BAYER_LAYOUT Layout);
/* Fills the border nPixCount pixels wide of the nWid x nHei image at
 * pImgData (dwDestPixBytes bytes a pixel, rows packed) with copies of the
 * nearest pixel inside it: columns first, then whole rows, so each corner
 * block takes the pixel at (nPixCount, nPixCount). bIsFlip is ignored (a
 * border is the same either way up). Returns 1 (nPixCount 0: nothing to do),
 * or 0 with nothing written for a null image, a negative nPixCount or one not
 * below both width and height. */
ZW_API int FillImageEdge(BYTE *pImgData, int nWid, int nHei, int bIsFlip,
                         int nPixCount, DWORD dwDestPixBytes);
/* Writes the four ints at src to dst in ascending order (dst may be src).
 * Neither pointer is checked. */
ZW_API void ArraySort(int *src, int *dst);

/* ------------------------------------------------------------------ */
/* nearest-neighbour demosaic (neighbour)                              */

/* Same arguments, tables, flip and refusals as ConvertBG2RGB_Pattern. Method:
 * the mosaic is cut into 2 x 2 cells from (0, 0); every pixel of a cell takes
 * the cell's red and blue sample and the green sample of its own cell row,
 * each once through its channel table. Every pixel is written, at any
 * accepted size; no border is copied. Returns 1, or 0 (nothing written) for
 * what the pattern converter refuses. */
ZW_API int ConvertBG2RGB_Neighbour(BYTE *pSrce, BYTE *pDest, int nWid, int nHei,
                                   BYTE *pLutR, BYTE *pLutG, BYTE *pLutB,
                                   int bIsFlip, KQ_BAYER_LAYOUT Layout);

/* ------------------------------------------------------------------ */
/* gradient-corrected demosaic (quality)                               */

/* Same arguments and output contract as ConvertBG2RGB_Pattern. Method: the
 * linear 5 x 5 gradient-corrected interpolation of Malvar, He and Cutler
 * (2004): every missing colour is the bilinear estimate corrected by the
 * Laplacian of the colour the site holds, with the published weights
 * (multiples of 1/8 and 1/16) in integer arithmetic, rounded half up and
 * clamped to 0..255, then passed once through its channel's table; a site's
 * own sample goes through its table as it is. Every pixel is interpolated:
 * at the borders the mosaic is mirrored about the first and last row and
 * column (sample -1 is sample 1, sample w is sample w - 2), which keeps the
 * colour pattern, so nothing outside the image is read. Returns 1, or 0
 * (nothing written) for what the pattern converter refuses. */
ZW_API int ConvertBG2RGB_Quality(BYTE *pSrce, BYTE *pDest, int nWid, int nHei,
                                 BYTE *pLutR, BYTE *pLutG, BYTE *pLutB,
                                 int bIsFlip, KQ_BAYER_LAYOUT Layout);

/* ------------------------------------------------------------------ */
/* front end (raw2rgb)                                                 */

/* Converts with the converter of cvtype (destination first, unlike the
 * converters): the types GetBayerConverterInfo()[1] lists convert, the others
 * do nothing. A null table stands for the identity. Nothing is returned: a
 * null image, a type that converts nothing, or what the converter refuses
 * leaves pDest untouched; call the converter itself to learn the result. */
ZW_API void ConvertBayer2Rgb(BYTE *pDest, BYTE *pSrce, int nWid, int nHei,
                             KQ_BAYER_CONVERT_TYPE cvtype,
                             BYTE *pLutR, BYTE *pLutG, BYTE *pLutB,
                             int bIsFlip, KQ_BAYER_LAYOUT Layout);
/* ConvertBayer2Rgb into any KQ_PIXEL_FORMAT, rows nDestStride bytes apart
 * (0: packed, width x bytes per pixel). Each pixel holds what the converter
 * of cvtype gives for it in RGB, its bytes reordered, a filler of 255 added,
 * or its grey value taken. A null table is the identity, as there. Returns
 * 1, or 0 with nothing written for a null image, a size or layout the
 * converters refuse, a cvtype that converts nothing, an unknown format, a
 * stride below one row's bytes, or no memory for a converter's working rows. */
ZW_API int ConvertBayer2Pixels(BYTE *pDest, int nDestStride, BYTE *pSrce, int nWid, int nHei,
                               KQ_BAYER_CONVERT_TYPE cvtype,
                               BYTE *pLutR, BYTE *pLutG, BYTE *pLutB,
                               int bIsFlip, KQ_BAYER_LAYOUT Layout, KQ_PIXEL_FORMAT Format);
/* Fills the identity table ConvertBayer2Rgb stands in for missing tables.
 * ConvertBayer2Rgb does so itself on first use, so calling it is never
 * needed; safe from any thread, any number of times. */
ZW_API void init_lut(void);
/* The library's converter facts, nine ints that live as long as the process
 * (never null; read them, do not write them):
 *  [0] layout of this table (1)
 *  [1] the conversion types that convert, bit (1 << type) each
 *  [2] the type applications should prefer
 *  [3] [4] smallest width and height accepted (4, 4)
 *  [5] step of accepted widths and heights (2: sizes are even)
 *  [6] border pixels the pattern converter copies rather than interpolates
 *  [7] bytes per output pixel (3)
 *  [8] number of Bayer layouts accepted (BAYER_GB .. BAYER_RG) */
ZW_API int *GetBayerConverterInfo(void);
/* Grey-world gains of the centre window (middle half of the rows and of the
 * columns) of an RGB image (nWid x nHei RGBTRIPLEs): the ratio of each
 * channel's mean to the grey mean of all three, which multiplied into that
 * channel evens the window out. 1 with the three ratios stored, 0 (ratios
 * untouched) for a null image or a size the demosaic refuses; the ratio
 * pointers are not checked. The ratios are always finite: a channel without
 * light in the window keeps 1, so a black window gives 1, 1, 1. */
ZW_API int GetWBalanceRatio(BYTE *pSrce, int nWid, int nHei,
                            double *dRatioR, double *dRatioG, double *dRatioB);
/* GetWBalanceRatio without its result: what it refuses leaves the ratios
 * untouched. */
ZW_API void GetWhiteBalanceRatio(BYTE *pSrce, int nWid, int nHei,
                                 double *dRatioR, double *dRatioG, double *dRatioB);
/* Fills the 256-entry table at pLutGamma (not checked) with entry i =
 * 255 x (i / 255)^r, truncated. r is dGammaRatio itself, the exponent: below
 * 1 brightens, above 1 darkens; it is kept within [0.1, 10], and a value that
 * is not a number takes 10. Entries 0 and 255 are always 0 and 255. */
ZW_API void SetGammaLut(BYTE *pLutGamma, double dGammaRatio);
/* The same as SetGammaLut. */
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
/* The decoders' row writers, for an RGB image nPixels wide at pImage: copy
 * the nPixels x 3 bytes at pLine into row nRow, or widen the nPixels grey
 * bytes at pLine into row nRow as three equal bytes a pixel. nPixels 0 or
 * less writes nothing; nothing else is checked. */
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
