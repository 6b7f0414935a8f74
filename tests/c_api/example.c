/* The public headers used from C99, and the README's first program run
 * against the simulated camera: open, expose, capture one frame, demosaic it,
 * give it back, stop and close. Exits 0 when every step did what it should. */
#include <stdio.h>
#include <stdlib.h>

#include "grab-ng.h"
#include "kqux_def.h"
#include "raw2rgb.h"
#include "zwcamsim.h"

#define W 1280
#define H 1024

static int fail(const char *what)
{
    printf("FAILED: %s: %s", what, KQGetErrInfo());
    return 1;
}

int main(void)
{
    if (zwsim_configure("cameras=0 layout=GB scene=flat:200,100,50") != 0)
        return fail("configure");

    int h = KQOpenVideo(0);
    if (h < 0)
        return fail("open");
    if (KQAECControl(h, SHUTTER_MS, 10) < 0)
        return fail("exposure");
    if (KQMSetCaptureFormat(h, 0, 0, W, H, NG_VFMT_GRAY8) < 0)
        return fail("format");
    if (KQMStartCapture(h, 4) < 0)
        return fail("start");
    unsigned char *raw = KQMGetNextFrame(h);
    if (raw == NULL)
        return fail("frame");

    unsigned char *rgb = malloc((size_t)W * H * 3);
    if (rgb == NULL)
        return fail("memory");
    ConvertBayer2Rgb(rgb, raw, W, H, BAYER2RGB_PATTERN, NULL, NULL, NULL, 0, BAYER_GB);
    /* a flat scene stays flat away from the stamped first pixels: red > green > blue */
    const unsigned char *mid = rgb + ((size_t)(H / 2) * W + W / 2) * 3;
    int ok = mid[0] > mid[1] && mid[1] > mid[2];
    free(rgb);

    if (KQMReleaseBuf(h) != 0)
        return fail("release");
    if (KQMStopCapture(h) != 0 || KQCloseVideo(h) != 0)
        return fail("stop/close");
    if (!ok)
        return fail("colour order");
    printf("C API example: 1 passed, 0 failed\n");
    return 0;
}
