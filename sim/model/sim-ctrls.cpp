// The camera's controls as the V4L2 face offers them: the standard ones where
// V4L2 has an id (exposure in 100 us units, gain, blanking), the family's own
// by name (trigger mode and polarities, software trigger, ADC bits, black
// level, readout speed, resolution mode, each colour channel's gain and
// black level), and one class control for each
// class they fall in. Each reads and sets the same camera state as the
// family's private requests (sim-controls.cpp).
#include "sim-device.h"
#include "v4l2.h"

namespace {

const char *const k_exposure_menu[] = {"Auto Mode", "Manual Mode"};
const char *const k_trigger_menu[] = {"Continuous", "Trigger", "Trigger Edge", "Trigger Level"};
const char *const k_polarity_menu[] = {"Low", "High"};
const char *const k_speed_menu[] = {"Normal", "High"};
const char *const k_resolution_menu[] = {"Mode 0", "Mode 1", "Mode 2", "Mode 3"};

int64_t get_none(const cam_state *) { return 0; }
void set_none(cam_state *, int64_t) {}

int64_t get_gain(const cam_state *c) { return c->fx.gain; }
void set_gain(cam_state *c, int64_t v) { c->fx.gain = (int)v; }
int64_t get_manual(const cam_state *) { return V4L2_EXPOSURE_MANUAL; }
/* 100 us units; an exposure set to the microsecond reads rounded, at least 1 */
int64_t get_exposure(const cam_state *c)
{
    int64_t v = (c->fx.exposure_us + 50) / 100;
    return v < 1 ? 1 : v;
}
void set_exposure(cam_state *c, int64_t v) { c->fx.exposure_us = (int)(v * 100); }
int64_t get_hblank(const cam_state *c) { return c->hblank; }
void set_hblank(cam_state *c, int64_t v) { c->hblank = (int)v; }
int64_t get_vblank(const cam_state *c) { return c->vblank; }
void set_vblank(cam_state *c, int64_t v) { c->vblank = (int)v; }
int64_t get_snap(const cam_state *c) { return c->snap; }
void set_snap(cam_state *c, int64_t v) { sim_cam_snap_mode(c, (int)v); }
int64_t get_trig_pol(const cam_state *c) { return c->trig_pol; }
void set_trig_pol(cam_state *c, int64_t v) { c->trig_pol = (int)v; }
int64_t get_strobe_pol(const cam_state *c) { return c->strobe_pol; }
void set_strobe_pol(cam_state *c, int64_t v) { c->strobe_pol = (int)v; }
void press_trigger(cam_state *c, int64_t) { sim_cam_trigger(c); }
int64_t get_adc(const cam_state *c) { return c->fx.adc_level; }
void set_adc(cam_state *c, int64_t v) { c->fx.adc_level = (int)v; }
/* one level for the four channels; reads the red channel's */
int64_t get_black(const cam_state *c) { return c->fx.black[SIM_R]; }
void set_black(cam_state *c, int64_t v)
{
    for (int &b : c->fx.black)
        b = (int)v;
}
int64_t get_blackcal(const cam_state *c) { return c->fx.blackcal; }
void set_blackcal(cam_state *c, int64_t v) { c->fx.blackcal = (int)v; }
/* one colour channel's gain and black level, by enum sim_chan */
template <int ch> int64_t get_chan_gain(const cam_state *c) { return c->fx.chan_gain[ch]; }
template <int ch> void set_chan_gain(cam_state *c, int64_t v) { c->fx.chan_gain[ch] = (int)v; }
template <int ch> int64_t get_chan_black(const cam_state *c) { return c->fx.black[ch]; }
template <int ch> void set_chan_black(cam_state *c, int64_t v) { c->fx.black[ch] = (int)v; }
int64_t get_speed(const cam_state *c) { return c->speed; }
void set_speed(cam_state *c, int64_t v) { c->speed = (int)v; }
int64_t get_resolution(const cam_state *c) { return c->resolution; }
void set_resolution(cam_state *c, int64_t v) { c->resolution = (int)v; }

const uint32_t k_class_flags = V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_WRITE_ONLY;
const uint32_t k_button_flags = V4L2_CTRL_FLAG_WRITE_ONLY | V4L2_CTRL_FLAG_EXECUTE_ON_WRITE;

/* in increasing id order, as VIDIOC_QUERY_EXT_CTRL walks them */
const sim_ctl k_ctls[] = {
    {V4L2_CID_USER_CLASS, "User Controls", V4L2_CTRL_TYPE_CTRL_CLASS, 0, 0, 0, 0, k_class_flags,
     nullptr, get_none, set_none},
    {V4L2_CID_GAIN, "Gain", V4L2_CTRL_TYPE_INTEGER, 0, 63, 1, 0, 0, nullptr, get_gain, set_gain},
    {V4L2_CID_CAMERA_CLASS, "Camera Controls", V4L2_CTRL_TYPE_CTRL_CLASS, 0, 0, 0, 0,
     k_class_flags, nullptr, get_none, set_none},
    {V4L2_CID_EXPOSURE_AUTO, "Auto Exposure", V4L2_CTRL_TYPE_MENU, V4L2_EXPOSURE_MANUAL,
     V4L2_EXPOSURE_MANUAL, 1, V4L2_EXPOSURE_MANUAL, 0, k_exposure_menu, get_manual, set_none},
    {V4L2_CID_EXPOSURE_ABSOLUTE, "Exposure Time, Absolute", V4L2_CTRL_TYPE_INTEGER, 1, 100000, 1,
     100, 0, nullptr, get_exposure, set_exposure},
    {ZW_CID_TRIGGER_MODE, ZW_CNAME_TRIGGER_MODE, V4L2_CTRL_TYPE_MENU, 0, 3, 1, 0, 0, k_trigger_menu,
     get_snap, set_snap},
    {ZW_CID_TRIGGER_POL, ZW_CNAME_TRIGGER_POL, V4L2_CTRL_TYPE_MENU, 0, 1, 1, 0, 0, k_polarity_menu,
     get_trig_pol, set_trig_pol},
    {ZW_CID_STROBE_POL, ZW_CNAME_STROBE_POL, V4L2_CTRL_TYPE_MENU, 0, 1, 1, 0, 0, k_polarity_menu,
     get_strobe_pol, set_strobe_pol},
    {ZW_CID_SOFT_TRIGGER, ZW_CNAME_SOFT_TRIGGER, V4L2_CTRL_TYPE_BUTTON, 0, 0, 0, 0, k_button_flags,
     nullptr, get_none, press_trigger},
    {ZW_CID_ADC_BITS, ZW_CNAME_ADC_BITS, V4L2_CTRL_TYPE_INTEGER, 0, 3, 1, 0, 0, nullptr, get_adc,
     set_adc},
    {ZW_CID_BLACK_LEVEL, ZW_CNAME_BLACK_LEVEL, V4L2_CTRL_TYPE_INTEGER, 0, 255, 1, 0, 0, nullptr,
     get_black, set_black},
    {ZW_CID_BLACK_CAL, ZW_CNAME_BLACK_CAL, V4L2_CTRL_TYPE_BOOLEAN, 0, 1, 1, 0, 0, nullptr,
     get_blackcal, set_blackcal},
    {ZW_CID_READOUT_SPEED, ZW_CNAME_READOUT_SPEED, V4L2_CTRL_TYPE_MENU, 0, 1, 1, 0, 0, k_speed_menu,
     get_speed, set_speed},
    {ZW_CID_RESOLUTION_MODE, ZW_CNAME_RESOLUTION_MODE, V4L2_CTRL_TYPE_MENU, 0, 3, 1, 0, 0,
     k_resolution_menu, get_resolution, set_resolution},
/* a colour channel's KIND (GAIN or BLACK) control, 0..MAX */
#define ZW_CHANNEL_CTL(CH, NAME, KIND, MAX, get, set)                                        \
    {ZW_CID_##NAME##_##KIND, ZW_CNAME_##NAME##_##KIND, V4L2_CTRL_TYPE_INTEGER, 0, MAX, 1, 0, 0, \
     nullptr, get<CH>, set<CH>},
#define ZW_CHANNEL_CTLS(KIND, MAX, get, set)                                                  \
    ZW_CHANNEL_CTL(SIM_R, RED, KIND, MAX, get, set)                                           \
    ZW_CHANNEL_CTL(SIM_G1, GREEN1, KIND, MAX, get, set)                                       \
    ZW_CHANNEL_CTL(SIM_G2, GREEN2, KIND, MAX, get, set)                                       \
    ZW_CHANNEL_CTL(SIM_B, BLUE, KIND, MAX, get, set)
    ZW_CHANNEL_CTLS(GAIN, 63, get_chan_gain, set_chan_gain)
    ZW_CHANNEL_CTLS(BLACK, 255, get_chan_black, set_chan_black)
#undef ZW_CHANNEL_CTLS
#undef ZW_CHANNEL_CTL
    {V4L2_CID_IMAGE_SOURCE_CLASS, "Image Source Controls", V4L2_CTRL_TYPE_CTRL_CLASS, 0, 0, 0, 0,
     k_class_flags, nullptr, get_none, set_none},
    {V4L2_CID_VBLANK, "Vertical Blanking", V4L2_CTRL_TYPE_INTEGER, 0, 4095, 1, 0, 0, nullptr,
     get_vblank, set_vblank},
    {V4L2_CID_HBLANK, "Horizontal Blanking", V4L2_CTRL_TYPE_INTEGER, 0, 4095, 1, 0, 0, nullptr,
     get_hblank, set_hblank},
    {V4L2_CID_ANALOGUE_GAIN, "Analogue Gain", V4L2_CTRL_TYPE_INTEGER, 0, 63, 1, 0, 0, nullptr,
     get_gain, set_gain},
};

}  // namespace

namespace {

/* channel_ctrls=0 models a camera without the per-channel controls;
 * analogue_gain=1 one whose sensor driver calls its gain analogue gain */
bool offered(const sim_ctl &c)
{
    if (c.id == V4L2_CID_GAIN || c.id == V4L2_CID_ANALOGUE_GAIN)
        return (c.id == V4L2_CID_ANALOGUE_GAIN) == (g_sim_cfg.analogue_gain != 0);
    return g_sim_cfg.channel_ctrls || c.id < ZW_CID_RED_GAIN || c.id > ZW_CID_BLUE_BLACK;
}

}  // namespace

const sim_ctl *sim_ctl_next(const sim_ctl *after)
{
    const sim_ctl *end = k_ctls + sizeof k_ctls / sizeof k_ctls[0];
    for (const sim_ctl *c = after ? after + 1 : k_ctls; c < end; c++)
        if (offered(*c))
            return c;
    return nullptr;
}

const sim_ctl *sim_ctl_find(uint32_t id)
{
    for (const sim_ctl &c : k_ctls)
        if (c.id == id && offered(c))
            return &c;
    return nullptr;
}
