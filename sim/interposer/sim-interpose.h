/* Inside of the interposer, shared by its two files: the table of simulated
 * descriptors and the way on to the next definition of a call. */
#ifndef ZWCAMSIM_SIM_INTERPOSE_H
#define ZWCAMSIM_SIM_INTERPOSE_H

#include <stdio.h>

#include "sim-model.h"

namespace simi {

/* Find a simulated descriptor; with `remove`, also forget it (then *last
 * says whether it was the last descriptor of its open file). */
bool fd_find(int fd, bool remove, int *cam, unsigned *epoch, bool *last = NULL);

/* An open file that lost its last descriptor (cam -1: none did). */
struct released {
    int cam = -1;
    unsigned epoch = 0;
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

/* The next definition of a call (the C library's, or a sanitizer's in
 * front of it), or null. */
void *next_fn(void **slot, const char *name);

}  // namespace simi

#define NEXT(type, name)                                   \
    static void *slot_##name;                              \
    type next_##name = (type)simi::next_fn(&slot_##name, #name)

#endif
