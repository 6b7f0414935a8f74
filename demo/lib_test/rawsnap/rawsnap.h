/* rawsnap: grabs one raw 1280 x 1024 frame of 8-bit sensor data from camera 0
 * and writes it as a binary greymap, rawdata0000.ppm. The routines live here,
 * the program's flow in main.cpp. */
#ifndef RAWSNAP_H
#define RAWSNAP_H

/* fixed capture settings: camera 0, window 0, 0, 1280 x 1024 of 8-bit
 * samples, 4 ring frames */
enum {
    RAWSNAP_CAM_NO = 0,
    RAWSNAP_X = 0,
    RAWSNAP_Y = 0,
    RAWSNAP_WIDTH = 1280,
    RAWSNAP_HEIGHT = 1024,
    RAWSNAP_BUFFERS = 4
};

/* exit status of a run that wrote no frame (the camera was open: no frame
 * came, or the file could not be written); SIGINT and SIGTERM give 1, a
 * camera that cannot be opened 0 */
enum { RAWSNAP_EXIT_NO_FRAME = 2 };

/* camera handle; -1 until camera 0 is open */
extern int kqux_handle;
/* prefix of the file names: rawdata0000.ppm to rawdata0050.ppm */
extern const char image_file[];

/* Opens camera 0 into kqux_handle: 0, or -1 after printing the last-error text. */
int open_dev(void);

/* Takes one frame, saves it and gives it back: 0 when a frame came (whether
 * or not its file could be written), -1 when none came or SIGINT or SIGTERM
 * arrived. With no frame it prints "card0_buf is NULL." and restarts the
 * stream. */
int rawsnap(void);

/* Writes the frame last handed out on kqux_handle, whose data start at src,
 * to the next numbered file: a greymap of at most 1280 x 1024, smaller when
 * the frame is. The number wraps from 50 back to 0. 0 when the whole file
 * was written, -1 otherwise. */
int save_raw_data(const unsigned char *src);

/* Number of files save_raw_data has written completely in this process. */
int rawsnap_saved(void);

/* SIGINT and SIGTERM handler: only notes the request (and keeps a watchdog
 * alarm going so a wait that began just before cannot block for ever); the
 * flow stops. */
void signal_handler(int sig);

/* Installs signal_handler for SIGINT and SIGTERM and a do-nothing SIGALRM
 * handler, all without restart, so a blocking wait returns with EINTR.
 * Opening a camera replaces the SIGALRM action, so call it again after
 * open_dev. */
int rawsnap_catch_signals(void);

/* 1 once SIGINT or SIGTERM arrived */
int rawsnap_interrupted(void);

/* Prints one line on standard output unless SIGINT or SIGTERM arrived; 0 if
 * printed. */
int rawsnap_say(const char *text);

/* After SIGINT or SIGTERM: stops the stream, closes the camera and gives the
 * exit status 1. */
int rawsnap_abort(void);

#endif
