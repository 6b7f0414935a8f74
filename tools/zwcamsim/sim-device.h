/* Inside of the device model, shared by the model (sim-model.cpp) and its
 * request handlers (sim-requests.cpp). Everything here runs with the model
 * lock held. */
#ifndef ZWCAMSIM_SIM_DEVICE_H
#define ZWCAMSIM_SIM_DEVICE_H

#include "sim-model.h"
#include "v4l1.h"

const int k_max_waiters = 16;

struct queued_frame {
    int queued;
    unsigned width, height, palette;
};

struct cam_state {
    /* session: from the first open to the last close */
    int opens;
    unsigned session;
    int has_mem;
    int memfd;
    unsigned char *mem;
    size_t mem_size, frame_size;
    int nframes;

    /* device settings, reset when a session starts */
    video_window win;
    unsigned x0, y0;  /* sensor position the readout starts at */
    unsigned depth, palette;
    int stream;
    queued_frame q[SIM_MAX_FRAMES];
    unsigned seq;
    int have_last;
    long long last_ns;
    sim_effects fx;
    int resolution, speed, snap, trig_pol, strobe_pol, hblank, vblank;
    unsigned long freq;
    long triggers;
    int waiter_fd[k_max_waiters];  /* timerfd + 1 of each blocked call, 0 free */

    /* kept until the next configuration */
    unsigned long calls[SIM_REQ_COUNT];
    unsigned long delivered;
    int unplugged;
};

/* configuration in force */
extern sim_config g_sim_cfg;

/* capability bits as reported (mode=nocap clears the capture bit) */
int sim_cam_type(const sim_config *cfg);
bool sim_can_capture(void);
bool sim_palette_ok(unsigned pal);
/* wake every call blocked on the camera, so it looks at the state again */
void sim_wake_all(cam_state *c);
/* wait for the camera's next frame (trigger, frame rate): 0 or -errno */
int sim_wait_frame(cam_state *c, unsigned epoch);
/* count a delivered frame; the camera may be unplugged after it */
void sim_delivered(cam_state *c);

/* one ioctl request on its way through the model */
struct sim_call {
    cam_state *c;
    unsigned epoch;
    void *arg;
    sim_line *ln;
};

/* hostile answers (sim-hostile.cpp), applied over the honest ones */
void sim_lie_gcap(video_capability *cap);
void sim_lie_gmbuf(video_mbuf *mb);
bool sim_lie_sync_fails(const cam_state *c);
size_t sim_lie_read_extra(void);

/* request handlers (sim-requests.cpp), for requests from SIM_REQ_GCAP on:
 * journal the input fields; act (0 or more, or -errno); give up the capture
 * of a wait that failed */
void sim_request_log(int req, const sim_call &k);
long sim_request_act(int req, const sim_call &k);
void sim_abandon(const sim_call &k);

#endif
