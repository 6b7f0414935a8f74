/* Inside of the interposer, shared by its files: the table of simulated
 * descriptors, the device calls as both the C library's wrappers and its
 * syscall() reach them, and the way on to the next definition of a call. */
#ifndef ZWCAMSIM_SIM_INTERPOSE_H
#define ZWCAMSIM_SIM_INTERPOSE_H

#include <stdio.h>
#include <sys/types.h>

#include "sim-model.h"

namespace simi {

/* A simulated descriptor: its camera, the configuration it was opened
 * under and its open file (the model's, shared by duplicates). */
struct sim_fd {
    int cam;
    unsigned epoch;
    unsigned file;
};

/* Find a simulated descriptor; with `remove`, also forget it (then *last
 * says whether it was the last descriptor of its open file). */
bool fd_find(int fd, bool remove, sim_fd *out, bool *last = NULL);

/* An open file that lost its last descriptor (cam -1: none did). */
struct released {
    int cam = -1;
    unsigned epoch = 0;
    unsigned file = 0;
};
/* After the kernel made `newfd` a duplicate of `oldfd`: newfd belongs to
 * oldfd's open file when that is ours, and whatever newfd was before is gone. */
released fd_dup(int oldfd, int newfd);
/* the release of such an open file, as its last close */
void release(const released &gone);

/* the stream fopen made on a simulated descriptor */
void fd_set_stream(int fd, FILE *stream);
int fd_of_stream(FILE *stream);  /* -1: not one of ours */

/* A device path of ours, opened: a descriptor, or -1 with errno. */
int sim_open(int cam, int flags);
/* A path of ours (a device node, or a file of its sysfs node), opened: a
 * descriptor, or -1 with errno; -2 when the path is not ours. */
int open_ours(const char *path, int flags);
/* The camera and file name of a path of the simulated sysfs node
 * /sys/dev/char/81:<N>/<name>: the camera, or -1. */
int sysfs_path(const char *path, const char **name);

/* The device calls on a simulated descriptor, each with the result the C
 * library's call gives (errno set on failure); *ours says whether the
 * descriptor (or mapping) was one of ours at all. */
long dev_ioctl(int fd, unsigned long request, void *arg, bool *ours);
void *dev_mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset, bool *ours);
/* before the mapping goes: whether it is ours, and which */
bool map_take(void *addr, int *cam, unsigned *epoch, int *map);
long dev_read(int fd, void *buf, size_t count, bool *ours);
long dev_write(int fd, size_t count, bool *ours);
/* after the kernel closed fd */
void dev_closed(const sim_fd &d, bool last, int rc, int err);

/* The next definition of a call (the C library's, or a sanitizer's in
 * front of it), or null. */
void *next_fn(void **slot, const char *name);

}  // namespace simi

#define NEXT(type, name)                                   \
    static void *slot_##name;                              \
    type next_##name = (type)simi::next_fn(&slot_##name, #name)

#endif
