// V4L1 driver: overlay and tuner (not built yet: refuses plainly).
#include "drv1-v4l.h"

extern "C" {

void v4l_overlay_set(v4l_handle *, int) {}

int v4l_setupfb(void *, struct ng_video_fmt *, void *)
{
    return -1;
}

int v4l_overlay(void *, struct ng_video_fmt *, int, int, struct OVERLAY_CLIP *, int, int)
{
    return -1;
}

int v4l_tuned(void *)
{
    return 0;
}

unsigned long v4l_getfreq(void *)
{
    return 0;
}

void v4l_setfreq(void *, unsigned long) {}

} // extern "C"
