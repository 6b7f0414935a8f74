/* The V4L1 face of the simulated camera: what the interposer calls for an
 * ioctl on a camera offered as a V4L1 device (api=v4l1, the default). */
#ifndef ZWCAMSIM_SIM_V4L1_H
#define ZWCAMSIM_SIM_V4L1_H

#include <stdint.h>

/* An ioctl request on a simulated descriptor: 0 or more, or -errno. */
long sim_v4l1_ioctl(int cam, unsigned epoch, int fd, uint32_t request, void *arg);

#endif
