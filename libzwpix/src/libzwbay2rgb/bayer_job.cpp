// The argument checks every converter shares, turning a call into the job
// its reference code and its kernels work on.
#include "bayer_args.h"
#include "bayer_out.h"
#include "bayer_simd.h"

bool bayer_job_of(BayerJob *j, BYTE *pSrce, BYTE *pDest, int nWid, int nHei, BYTE *pLutR,
                  BYTE *pLutG, BYTE *pLutB, int bIsFlip, KQ_BAYER_LAYOUT Layout,
                  KQ_PIXEL_FORMAT Format, int nDestStride)
{
    const PixelFormat *f = pixel_format(Format);
    if (!pSrce || !pDest || !f || !bayer_size_ok(nWid, nHei))
        return false;
    if ((unsigned)Layout - (unsigned)BAYER_GB > (unsigned)(BAYER_RG - BAYER_GB))
        return false;
    const ptrdiff_t row = (ptrdiff_t)nWid * f->bpp;
    if (nDestStride != 0 && nDestStride < row)
        return false;
    *j = BayerJob{pSrce, pDest, nWid, nHei, bIsFlip != 0, pLutR, pLutG, pLutB, Layout, Format,
                  nDestStride ? (ptrdiff_t)nDestStride : row};
    return true;
}
