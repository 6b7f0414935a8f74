// A program that speaks V4L1 only: the library's V4L1 driver on its own, as
// a program written for V4L1 drives a device (open, format, ring, one wait),
// with none of the camera API's choice of interface. Writes one raw
// 1280 x 1024 grey frame of /dev/video0 into the file named.
#include <stdio.h>

#include "grab-ng.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: v4l1_snap FILE\n");
        return 2;
    }
    char device[] = "/dev/video0";
    void *h = v4l_driver.open(device);
    if (h == NULL)
        return 1;
    ng_video_fmt fmt = {NG_VFMT_GRAY8, 1280, 1024, 0};
    ng_video_buf *frame = NULL;
    if (v4l_driver.setformat(h, &fmt) == 0 && v4l_driver.startvideo(h, -1, 2) == 0)
        frame = v4l_driver.nextframe(h);
    int status = 1;
    if (frame != NULL) {
        FILE *f = fopen(argv[1], "wb");
        size_t size = (size_t)fmt.bytesperline * fmt.height;
        if (f != NULL && fwrite(frame->data, 1, size, f) == size && fclose(f) == 0)
            status = 0;
        ng_release_video_buf(frame);
        v4l_driver.stopvideo(h);
    }
    v4l_driver.close(h);
    return status;
}
