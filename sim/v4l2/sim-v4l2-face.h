/* Inside of the V4L2 face, shared by its files: the requests' journal and
 * action functions (sim-v4l2.cpp: device, formats, crop, rate, priority;
 * sim-v4l2-bufs.cpp: buffers and streaming; sim-v4l2-ctrls.cpp: controls
 * and events). */
#ifndef ZWCAMSIM_SIM_V4L2_FACE_H
#define ZWCAMSIM_SIM_V4L2_FACE_H

#include "sim-device.h"
#include "v4l2.h"

namespace v2 {

template <class T> T *arg_of(const sim_call &k) { return (T *)k.arg; }

/* the four characters of a pixel format, for the journal */
struct fourcc_text {
    char s[8];
};
fourcc_text fourcc_str(uint32_t f);

/* a format the camera offers, 0 for none */
bool offered(uint32_t pixelformat);
/* bytes per line and image size of a format at a size, as reported (the
 * hostile lies laid over them) */
void fill_pix(v4l2_pix_format *p, uint32_t pixelformat, unsigned width, unsigned height);

#define V2_DECLARE(name)                   \
    void log_##name(const sim_call &k);    \
    long act_##name(const sim_call &k);

/* buffers (sim-v4l2-bufs.cpp) */
V2_DECLARE(reqbufs)
V2_DECLARE(querybuf)
V2_DECLARE(qbuf)
V2_DECLARE(dqbuf)
V2_DECLARE(expbuf)
V2_DECLARE(streamon)
V2_DECLARE(streamoff)
V2_DECLARE(create_bufs)
V2_DECLARE(prepare_buf)

/* controls and events (sim-v4l2-ctrls.cpp) */
V2_DECLARE(queryctrl)
V2_DECLARE(query_ext_ctrl)
V2_DECLARE(querymenu)
V2_DECLARE(g_ctrl)
V2_DECLARE(s_ctrl)
V2_DECLARE(g_ext_ctrls)
V2_DECLARE(s_ext_ctrls)
V2_DECLARE(try_ext_ctrls)
V2_DECLARE(subscribe_event)
V2_DECLARE(unsubscribe_event)
V2_DECLARE(dqevent)
/* the control array of the extended-control requests, in and out */
long fetch_ext_ctrls(int req, sim_call *k);
long store_ext_ctrls(int req, const sim_call &k);
/* control events for every control whose value `before` (one for each
 * control, k_max_ctls at most) no longer holds */
void snapshot_ctrls(const cam_state *c, int64_t *values);
void notify_ctrls(cam_state *c, const int64_t *before, unsigned from);

}  // namespace v2

#endif
