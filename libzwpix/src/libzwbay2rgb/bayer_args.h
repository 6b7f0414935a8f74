/* Private to libzwpix: the image sizes the converters and the white-balance
 * measurement accept. */
#ifndef ZW_BAYER_ARGS_H
#define ZW_BAYER_ARGS_H

/* Even, and at least 4 in both directions: the mosaic repeats every two
 * samples, and the demosaic reads two samples around each site. */
static inline bool bayer_size_ok(int nWid, int nHei)
{
    return !(nWid & 1) && !(nHei & 1) && nWid > 3 && nHei > 3;
}

#endif
