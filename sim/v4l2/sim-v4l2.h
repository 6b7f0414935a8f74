/* The V4L2 face of the simulated camera: what the interposer calls for an
 * ioctl on a camera offered as a V4L2 device (api=v4l2). */
#ifndef ZWCAMSIM_SIM_V4L2_H
#define ZWCAMSIM_SIM_V4L2_H

#include <stdint.h>

/* An ioctl request on a simulated descriptor of open file `file`: 0 or
 * more, or -errno. */
long sim_v4l2_ioctl(int cam, unsigned epoch, unsigned file, int fd, uint32_t request, void *arg);

#endif
