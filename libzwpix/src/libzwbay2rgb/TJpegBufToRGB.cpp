// JPEG decoding from memory into the RGB layout of the demosaic output:
// 3 bytes per pixel, red first, rows top-down, grey widened to three bytes.
//
// libjpeg reports fatal errors through an error-exit routine that must not
// return; ours jumps back to the entry call. The jump crosses only frames of
// this file and of libjpeg, and every local in them is trivially
// destructible, so nothing that needs cleaning up is skipped: the one thing
// to release, the decompressor, is destroyed at the return point.
#include "raw2rgb.h"

#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <jpeglib.h>
#include <jerror.h>

static_assert(JPEG_LIB_VERSION == 62, "built against the libjpeg 6b interface");

namespace {

// libjpeg's error manager followed by the return point of the current call;
// the decompressor's err pointer points at `pub`, so the record is found
// again from inside the error exit.
struct JpegErrorRecord {
    jpeg_error_mgr pub;
    jmp_buf setjmp_buffer;
};

// Memory source: the whole compressed image is handed over at once.
struct JpegBufSource {
    jpeg_source_mgr pub;
    const JOCTET *pData;
    size_t nSize;
};

// Fed in place of the missing rest when the data ends before the image does.
const JOCTET kFakeEoi[2] = {0xFF, JPEG_EOI};

const char kNoDestMessage[] = "JpegFile :\nOut of memory";

} // namespace

/* ------------------------------------------------------------------ */
/* error exit                                                          */

[[noreturn]] static void my_error_exit(j_common_ptr cinfo)
{
    JpegErrorRecord *err = reinterpret_cast<JpegErrorRecord *>(cinfo->err);
    (*cinfo->err->output_message)(cinfo);
    longjmp(err->setjmp_buffer, 1);
}

/* ------------------------------------------------------------------ */
/* memory source                                                       */

static void SrcInit(j_decompress_ptr) {}

static void SrcTerm(j_decompress_ptr) {}

// Called only once the buffer is used up. No data at all is an error; data
// that stops early gets an end-of-image marker and libjpeg's "premature end"
// warning, so the decoder finishes the image with what it can make of it,
// as libjpeg's own sources do.
static boolean SrcFill(j_decompress_ptr cinfo)
{
    JpegBufSource *src = reinterpret_cast<JpegBufSource *>(cinfo->src);
    if (src->nSize == 0)
        ERREXIT(cinfo, JERR_INPUT_EMPTY);
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src->pub.next_input_byte = kFakeEoi;
    src->pub.bytes_in_buffer = sizeof kFakeEoi;
    return TRUE;
}

// A skip past the end stops at the end; the next read then meets SrcFill.
static void SrcSkip(j_decompress_ptr cinfo, long num_bytes)
{
    jpeg_source_mgr *src = cinfo->src;
    if (num_bytes <= 0)
        return;
    size_t nSkip = static_cast<unsigned long>(num_bytes);
    if (nSkip > src->bytes_in_buffer)
        nSkip = src->bytes_in_buffer;
    src->next_input_byte += nSkip;
    src->bytes_in_buffer -= nSkip;
}

// A null pointer or a size of 0 or less counts as no data: nothing is read.
static void jpeg_stdio_src_buffer(j_decompress_ptr cinfo, BYTE *pJpegData, int nJpegSize)
{
    if (cinfo->src == nullptr)
        cinfo->src = static_cast<jpeg_source_mgr *>((*cinfo->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(JpegBufSource)));
    JpegBufSource *src = reinterpret_cast<JpegBufSource *>(cinfo->src);
    bool bEmpty = pJpegData == nullptr || nJpegSize <= 0;
    src->pData = pJpegData;
    src->nSize = bEmpty ? 0 : static_cast<size_t>(nJpegSize);
    src->pub.init_source = SrcInit;
    src->pub.fill_input_buffer = SrcFill;
    src->pub.skip_input_data = SrcSkip;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = SrcTerm;
    src->pub.next_input_byte = bEmpty ? kFakeEoi : src->pData;
    src->pub.bytes_in_buffer = src->nSize;
}

/* ------------------------------------------------------------------ */
/* decoding                                                            */

// Steps shared by every entry once its return point is marked: create the
// decompressor, attach the source and read the header.
static void OpenDecompressor(j_decompress_ptr cinfo, BYTE *pJpegData, int nJpegSize)
{
    jpeg_CreateDecompress(cinfo, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
    jpeg_stdio_src_buffer(cinfo, pJpegData, nJpegSize);
    jpeg_read_header(cinfo, TRUE);
}

static void AttachErrorRecord(j_decompress_ptr cinfo, JpegErrorRecord *err)
{
    cinfo->err = jpeg_std_error(&err->pub);
    err->pub.error_exit = my_error_exit;
}

// Width x height x 3 fits in nLimit bytes; JPEG sizes stay below 2^16, so
// the 64-bit product cannot overflow, but the test is written not to rely
// on that.
static bool RGBFits(JDIMENSION nWid, JDIMENSION nHei, uint64_t nLimit)
{
    if (nWid == 0 || nHei == 0)
        return true;
    return static_cast<uint64_t>(nWid) <= nLimit / 3 / nHei;
}

// Output colour spaces the decoder can place: colour (3 components) lands
// as it is, grey (1) is widened. Anything else (CMYK, YCCK, other component
// counts) has no RGB form here and is refused.
static bool Placeable(j_decompress_ptr cinfo)
{
    return cinfo->out_color_components == 3 || cinfo->out_color_components == 1;
}

static void StoreSize(int *pOut, JDIMENSION nValue)
{
    if (pOut != nullptr)
        *pOut = static_cast<int>(nValue);
}

// Rows handed to libjpeg per read: more than one iMCU row of any image
// (at most 4 x 16 lines), so each read delivers all it can.
constexpr int kRowsPerRead = 64;

// Decoding after the header: start, read the lines straight into their rows,
// finish. A colour line is decoded in place; a grey line is decoded into the
// last third of its row and widened forwards over it, which never
// overwrites a sample before it is read (pixel i's three bytes end at 3i + 2,
// its sample sits at 2w + i). Errors leave through the error exit; the
// caller's return point destroys the decompressor.
static BYTE *DecodeLines(j_decompress_ptr cinfo, BYTE *pDest, int *pWidth, int *pHeight)
{
#ifdef JCS_EXTENSIONS
    // a libjpeg with the extended colour spaces widens grey to RGB itself,
    // straight into the row: the same bytes, one pass over them fewer
    if (cinfo->out_color_space == JCS_GRAYSCALE)
        cinfo->out_color_space = JCS_RGB;
#endif
    jpeg_start_decompress(cinfo);
    StoreSize(pWidth, cinfo->output_width);
    StoreSize(pHeight, cinfo->output_height);
    const int nWid = static_cast<int>(cinfo->output_width);
    const size_t nRowBytes = static_cast<size_t>(cinfo->output_width) * 3;
    const bool bGrey = cinfo->out_color_components == 1;
    const size_t nLineOffset = bGrey ? nRowBytes / 3 * 2 : 0;
    while (cinfo->output_scanline < cinfo->output_height) {
        const JDIMENSION nFirst = cinfo->output_scanline;
        JDIMENSION nAsk = cinfo->output_height - nFirst;
        if (nAsk > kRowsPerRead)
            nAsk = kRowsPerRead;
        JSAMPROW rows[kRowsPerRead];
        for (JDIMENSION i = 0; i < nAsk; i++)
            rows[i] = pDest + (nFirst + i) * nRowBytes + nLineOffset;
        JDIMENSION nGot = jpeg_read_scanlines(cinfo, rows, nAsk);
        if (bGrey)
            for (JDIMENSION i = 0; i < nGot; i++)
                j_putGrayScanlineToRGB(rows[i], nWid, pDest, static_cast<int>(nFirst + i));
    }
    jpeg_finish_decompress(cinfo);
    return pDest;
}

// pLimit null: the destination size is the caller's business. Otherwise an
// image whose RGB size exceeds *pLimit is refused. Every refusal comes right
// after the header, before decompression starts, so nothing of the image is
// allocated or written: first a colour space with no RGB form (libjpeg's
// message, as for any error of the data), then the size, then a null
// destination.
static BYTE *DecodeJpeg(BYTE *pDest, const uint64_t *pLimit, BYTE *pJpegData, int nJpegSize,
                        int *pWidth, int *pHeight)
{
    StoreSize(pWidth, 0);
    StoreSize(pHeight, 0);
    jpeg_decompress_struct cinfo;
    memset(&cinfo, 0, sizeof cinfo); // destroying a record never created is then harmless
    JpegErrorRecord err;
    AttachErrorRecord(&cinfo, &err);
    if (setjmp(err.setjmp_buffer)) {
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    OpenDecompressor(&cinfo, pJpegData, nJpegSize);
    jpeg_calc_output_dimensions(&cinfo);
    if (!Placeable(&cinfo))
        ERREXIT(&cinfo, JERR_CONVERSION_NOTIMPL);
    const bool bFits =
        pLimit == nullptr || RGBFits(cinfo.output_width, cinfo.output_height, *pLimit);
    BYTE *pResult = nullptr;
    if (bFits && pDest == nullptr)
        fputs(kNoDestMessage, stdout);
    else if (bFits)
        pResult = DecodeLines(&cinfo, pDest, pWidth, pHeight);
    jpeg_destroy_decompress(&cinfo);
    return pResult;
}

/* ------------------------------------------------------------------ */
/* public calls                                                        */

extern "C" {

void j_putRGBScanline(BYTE *pLine, int nPixels, BYTE *pImage, int nRow)
{
    if (nPixels <= 0)
        return;
    size_t nBytes = static_cast<size_t>(nPixels) * 3;
    memcpy(pImage + static_cast<ptrdiff_t>(nRow) * static_cast<ptrdiff_t>(nBytes), pLine, nBytes);
}

void j_putGrayScanlineToRGB(BYTE *pLine, int nPixels, BYTE *pImage, int nRow)
{
    if (nPixels <= 0)
        return;
    BYTE *pOut = pImage + static_cast<ptrdiff_t>(nRow) * nPixels * 3;
    for (int i = 0; i < nPixels; i++, pOut += 3)
        pOut[0] = pOut[1] = pOut[2] = pLine[i];
}

BYTE *JpegBufToRGB(BYTE *pDest, BYTE *pJpegData, int nJpegSize, int *pWidth, int *pHeight)
{
    return DecodeJpeg(pDest, nullptr, pJpegData, nJpegSize, pWidth, pHeight);
}

BYTE *JpegBufToRGBBounded(BYTE *pDest, DWORD dwDestSize, BYTE *pJpegData, int nJpegSize,
                          int *pWidth, int *pHeight)
{
    const uint64_t nLimit = dwDestSize;
    return DecodeJpeg(pDest, &nLimit, pJpegData, nJpegSize, pWidth, pHeight);
}

int JpegBufGetInfo(BYTE *pJpegData, int nJpegSize, int *pWidth, int *pHeight, int *pComponents)
{
    int nDims[3] = {0, 0, 0};
    int *pOut[3] = {pWidth, pHeight, pComponents};
    for (int *p : pOut)
        if (p != nullptr)
            *p = 0;
    jpeg_decompress_struct cinfo;
    memset(&cinfo, 0, sizeof cinfo);
    JpegErrorRecord err;
    AttachErrorRecord(&cinfo, &err);
    if (setjmp(err.setjmp_buffer)) {
        jpeg_destroy_decompress(&cinfo);
        return 0;
    }
    OpenDecompressor(&cinfo, pJpegData, nJpegSize);
    jpeg_calc_output_dimensions(&cinfo);
    nDims[0] = static_cast<int>(cinfo.output_width);
    nDims[1] = static_cast<int>(cinfo.output_height);
    nDims[2] = cinfo.output_components;
    jpeg_destroy_decompress(&cinfo);
    for (int i = 0; i < 3; i++)
        if (pOut[i] != nullptr)
            *pOut[i] = nDims[i];
    return 1;
}

} // extern "C"
