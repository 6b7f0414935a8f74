// V4L1 driver: read() capture path (not built yet: refuses plainly).
#include "drv1-v4l.h"

extern "C" {

int read_setformat(v4l_handle *, struct ng_video_fmt *)
{
    return -1;
}

struct ng_video_buf *read_getframe(v4l_handle *)
{
    return NULL;
}

} // extern "C"
