// V4L1 driver: capture through read() for devices without mappable memory.
// Every frame is a heap buffer of its own, freed by its last release.
#include "drv1-v4l.h"

#include <limits.h>
#include <stdint.h>
#include <unistd.h>

namespace {

unsigned int depth_of(unsigned int fmtid)
{
    return fmtid < NG_VFMT_COUNT ? ng_vfmt_to_depth[fmtid] : 0;
}

void set_picture(v4l_handle *h, unsigned int fmtid)
{
    h->pict.depth = static_cast<uint16_t>(depth_of(fmtid));
    h->pict.palette = v4l_palette_of(fmtid);
}

// Bytes of one read frame, or 0 when no frame can be read: before any
// accepted format, for formats without a fixed depth, or when the frame
// would not fit the buffer allocator's int size.
int frame_size(const ng_video_fmt *fmt)
{
    const uint64_t size = static_cast<uint64_t>(fmt->height) * fmt->bytesperline;
    return size <= static_cast<uint64_t>(INT_MAX) ? static_cast<int>(size) : 0;
}

} // namespace

extern "C" {

int read_setformat(v4l_handle *h, struct ng_video_fmt *fmt)
{
    // the depth and palette tables end at the last known format
    if (fmt->fmtid >= NG_VFMT_COUNT)
        return -1;

    if (v4l_fit_format(h, fmt) != 0)
        return -1;

    h->rd_win.width = fmt->width;
    h->rd_win.height = fmt->height;
    h->rd_fmtid = fmt->fmtid;
    // no probe here: a palette of 0 goes to the device like any other
    set_picture(h, fmt->fmtid);

    if (xioctl(h, VIDIOCSPICT, &h->pict) < 0)
        return -1;
    if (xioctl(h, VIDIOCSWIN, &h->rd_win) < 0)
        return -1;
    h->rd_fmt = *fmt;
    return 0;
}

struct ng_video_buf *read_getframe(v4l_handle *h)
{
    const int size = frame_size(&h->rd_fmt);
    if (size == 0)
        return NULL;

    // Overlay may have changed the device's palette and window since the
    // last frame, so both go out again before every read.
    set_picture(h, h->rd_fmtid);
    xioctl(h, VIDIOCSPICT, &h->pict);
    xioctl(h, VIDIOCSWIN, &h->rd_win);

    struct ng_video_buf *buf = ng_malloc_video_buf(&h->rd_fmt, size);
    if (buf == NULL)
        return NULL;
    if (read(h->fd, buf->data, static_cast<size_t>(size)) != static_cast<ssize_t>(size)) {
        ng_release_video_buf(buf); // frees it: the one reference is ours
        return NULL;
    }
    return buf;
}

} // extern "C"
