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

    // "capture image over!" only after a frame came
    if (rawsnap() == 0 && rawsnap_say("capture image over!") < 0)
        return rawsnap_abort();
    if (rawsnap_interrupted())
        return rawsnap_abort();

    KQMStopCapture(kqux_handle);
    KQCloseVideo(kqux_handle);
    if (rawsnap_interrupted())
        return 1;
    // a script must not take a run without a file for a success
    return rawsnap_saved() > 0 ? 0 : RAWSNAP_EXIT_NO_FRAME;
}
