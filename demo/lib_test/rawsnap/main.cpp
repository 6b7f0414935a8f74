// rawsnap: one raw frame from camera 0 into rawdata0000.ppm.
#include "kqux_def.h"
#include "rawsnap.h"

#include "grab-ng.h"

int main(void)
{
    rawsnap_catch_signals();
    if (open_dev() < 0)
        return rawsnap_interrupted() ? rawsnap_abort() : 0;
    rawsnap_catch_signals(); // opening the camera replaced our SIGALRM action
    if (rawsnap_say("usb camera  is Open.") < 0)
        return rawsnap_abort();

    KQMSetCaptureFormat(kqux_handle, RAWSNAP_X, RAWSNAP_Y, RAWSNAP_WIDTH, RAWSNAP_HEIGHT,
                        NG_VFMT_GRAY8);
    if (rawsnap_interrupted())
        return rawsnap_abort();
    KQMStartCapture(kqux_handle, RAWSNAP_BUFFERS);
    if (rawsnap_interrupted())
        return rawsnap_abort();

    rawsnap();
    if (rawsnap_say("capture image over!") < 0)
        return rawsnap_abort();

    KQMStopCapture(kqux_handle);
    KQCloseVideo(kqux_handle);
    return rawsnap_interrupted() ? 1 : 0;
}
