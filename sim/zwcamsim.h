/* zwcamsim: a simulated camera kernel driver. It answers, for the device nodes
 * /dev/video<N> of the configured cameras, the calls a program makes on a
 * V4L1 camera (open, ioctl, mmap, read, close) and passes every other call
 * through to the C library. Tests link it into the test program (or preload
 * libzwcamsim.so) and steer and observe it through the calls below.
 *
 * Options are a string of key=value words separated by blanks or ';'
 * (the same text the environment variable ZWCAMSIM holds). See README.md
 * beside this file for every key, the frame layout and the journal format. */
#ifndef ZWCAMSIM_H
#define ZWCAMSIM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZWSIM_API __attribute__((visibility("default")))

/* Replace the whole configuration with the defaults changed by `options`
 * (NULL or "" gives the defaults) and forget every camera's state. Cameras that
 * are open stay open on their descriptors but answer as unplugged. Returns 0, or
 * -1 with a line "zwcamsim: ..." on standard error for an unknown key or a bad
 * value (the configuration is then unchanged). */
ZWSIM_API int zwsim_configure(const char *options);

/* Journal of device calls, one line per call (format in README.md).
 * Recording is on from the start. zwsim_journal_take returns the lines
 * recorded since the last take as one malloc'd text (the caller frees it) and
 * empties the journal. */
ZWSIM_API char *zwsim_journal_take(void);
ZWSIM_API void zwsim_journal_clear(void);

/* Fill `out` (len bytes) with the frame that camera `cam` renders for sequence
 * number `seq` in V4L1 palette `palette` at width x height, with the camera's
 * current window and control settings. Returns the number of bytes a frame of
 * that size takes, or -1 if the camera is not present or the palette or size
 * is refused. */
ZWSIM_API long zwsim_render_frame(int cam, unsigned int seq, unsigned int palette,
                                  unsigned int width, unsigned int height,
                                  unsigned char *out, size_t len);

#ifdef __cplusplus
}
#endif

#endif
