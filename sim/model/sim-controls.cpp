// The camera's own requests, the same codes and records on every face: snap
// mode and software trigger, polarities, gain, ADC bits and black level,
// exposure, blanking, resolution, readout speed and the camera information.
// Each checks its values as the camera does and applies them to the model.
#include <errno.h>
#include <string.h>

#include "kqux_def.h"
#include "sim-device.h"

// The state changes before the wake, so a blocked call that looks again finds the new mode and no
// triggers left from the old one.
void sim_cam_snap_mode(cam_state *c, int mode)
{
    c->snap = mode;
    c->triggers = 0;  /* a new mode starts without pending triggers */
    sim_wake_all(c);
}

void sim_cam_trigger(cam_state *c)
{
    // Without the sensor clock the trigger is only counted as pending, and the wake below makes
    // blocked calls look at the count again.
    if (sim_sensor_on())
        sim_sensor_trigger(c);  /* the sensor captures at once */
    else
        c->triggers++;
    sim_wake_all(c);
}

namespace {

typedef void (*log_fn)(const sim_call &k);
typedef long (*act_fn)(const sim_call &k);

// The cast is unchecked, so each handler must name the record type its request carries. The log
// functions test the result for null; the act functions dereference it directly.
template <class T> T *arg_of(const sim_call &k) { return (T *)k.arg; }

void log_none(const sim_call &) {}

// Logging comes before the checks and the action, so the journal also shows values that are then
// refused.
void log_value(const sim_call &k)
{
    if (const int32_t *v = arg_of<int32_t>(k))
        sim_line_add(k.ln, "value=%d", *v);
}

/* a single int within [lo, hi], stored in the camera's field */
long set_int(const sim_call &k, int lo, int hi, int *field)
{
    const int32_t *v = arg_of<int32_t>(k);
    // Both bounds are allowed, and a refused value leaves the field as it was.
    if (*v < lo || *v > hi)
        return -EINVAL;
    *field = *v;
    return 0;
}

// These ranges match those in the V4L2 control table, whose setters store without checking; change
// both together.
long act_resolution(const sim_call &k) { return set_int(k, 0, 3, &k.c->resolution); }
long act_speed(const sim_call &k) { return set_int(k, 0, 1, &k.c->speed); }
long act_trig_pol(const sim_call &k) { return set_int(k, 0, 1, &k.c->trig_pol); }
long act_strobe_pol(const sim_call &k) { return set_int(k, 0, 1, &k.c->strobe_pol); }
long act_hblank(const sim_call &k) { return set_int(k, 0, 4095, &k.c->hblank); }
long act_vblank(const sim_call &k) { return set_int(k, 0, 4095, &k.c->vblank); }

long act_snapmode(const sim_call &k)
{
    const int32_t *v = arg_of<int32_t>(k);
    if (*v < 0 || *v > 3)
        return -EINVAL;
    // Not a plain set_int, because a mode change must also drop pending triggers and wake waiters.
    sim_cam_snap_mode(k.c, *v);
    return 0;
}

long act_trigger(const sim_call &k)
{
    const int32_t *v = arg_of<int32_t>(k);
    if (*v != 1)
        return -EINVAL;
    sim_cam_trigger(k.c);
    return 0;
}

/* mosaic channel of a per-channel control 16..19, or -1 */
int channel_of(int ctrl)
{
    // Control 18, for example, picks chans[2], the SIM_G2 entry.
    static const int chans[4] = {SIM_R, SIM_G1, SIM_G2, SIM_B};
    return ctrl >= 16 && ctrl <= 19 ? chans[ctrl - 16] : -1;
}

void log_agc(const sim_call &k)
{
    if (const kq_agc_ctrl *a = arg_of<kq_agc_ctrl>(k))
        sim_line_add(k.ln, "ctrl=%d value=%d", a->ctrl, a->value);
}

long act_agc(const sim_call &k)
{
    const kq_agc_ctrl *a = arg_of<kq_agc_ctrl>(k);
    int ch = channel_of(a->ctrl);
    // Once this passes, a negative ch can only mean AGC_GAIN, since unknown controls were refused
    // here.
    if ((a->ctrl != AGC_GAIN && ch < 0) || a->value < 0 || a->value > 63)
        return -EINVAL;
    if (ch < 0)
        k.c->fx.gain = a->value;
    else
        k.c->fx.chan_gain[ch] = a->value;
    return 0;
}

void log_adc(const sim_call &k)
{
    if (const kq_adc_ctrl *a = arg_of<kq_adc_ctrl>(k))
        sim_line_add(k.ln, "ctrl=%d active=%d value=%d level=%d", a->ctrl, a->active, a->value,
                     a->level);
}

long act_adc(const sim_call &k)
{
    const kq_adc_ctrl *a = arg_of<kq_adc_ctrl>(k);
    int ch = channel_of(a->ctrl);
    // Each control uses one member of the record and ignores the others: level, active or value. A
    // failed range test falls through to the later branches, so this relies on the two named
    // controls lying outside 16..19.
    if (a->ctrl == ADC_BITS && a->level >= 0 && a->level <= 3)
        k.c->fx.adc_level = a->level;
    else if (a->ctrl == ADC_BLKLEVEL_CAL && (a->active == 0 || a->active == 1))
        k.c->fx.blackcal = a->active;
    else if (ch >= 0 && a->value >= 0 && a->value <= 255)
        k.c->fx.black[ch] = a->value;
    else
        return -EINVAL;
    return 0;
}

void log_aec(const sim_call &k)
{
    if (const kq_aec_ctrl *a = arg_of<kq_aec_ctrl>(k))
        sim_line_add(k.ln, "unit=%d value=%d", a->unit, a->value);
}

long act_aec(const sim_call &k)
{
    static const long long unit_us[3] = {1, 1000, 1000000};
    const kq_aec_ctrl *a = arg_of<kq_aec_ctrl>(k);
    if (a->unit < 0 || a->unit > 2 || a->value < 1)
        return -EINVAL;
    // Multiplied in 64 bits, as a large count of seconds would overflow an int. Unit 1 with value
    // 250 gives 250000 us.
    long long us = unit_us[a->unit] * a->value;
    // The 10 s limit also makes the cast to int fit: unit 2 accepts 10 and refuses 11.
    if (us > 10000000LL)
        return -EINVAL;
    k.c->fx.exposure_us = (int)us;
    return 0;
}

long act_caminfo(const sim_call &k)
{
    kq_cam_info *ci = arg_of<kq_cam_info>(k);
    // Clearing the record first leaves the name's last byte zero, as the copy below stops one
    // short of it.
    memset(ci, 0, sizeof *ci);
    ci->idproduct = g_sim_cfg.product;
    ci->idvendor = g_sim_cfg.vendor;
    memcpy(ci->cam_name, g_sim_cfg.name, sizeof ci->cam_name - 1);
    return 0;
}

// Only a row's position ties it to its request, so a new request code in the range needs its row
// at the same place.
struct handler {
    log_fn log;
    act_fn act;
};

/* indexed by enum sim_req, from SIM_REQ_SETRESOLUTION on */
const handler k_private[SIM_REQ_GETCAMINFO + 1 - SIM_REQ_SETRESOLUTION] = {
    {log_value, act_resolution},  {log_value, act_speed},     {log_value, act_snapmode},
    {log_value, act_trig_pol},    {log_value, act_strobe_pol}, {log_agc, act_agc},
    {log_adc, act_adc},           {log_aec, act_aec},         {log_value, act_hblank},
    {log_value, act_vblank},      {log_value, act_trigger},   {log_none, act_caminfo},
};

}  // namespace

bool sim_private_request(int req)
{
    return req >= SIM_REQ_SETRESOLUTION && req <= SIM_REQ_GETCAMINFO;
}

void sim_private_log(int req, const sim_call &k)
{
    // The index is unchecked: req must have passed sim_private_request, here and in
    // sim_private_act.
    k_private[req - SIM_REQ_SETRESOLUTION].log(k);
}

long sim_private_act(int req, const sim_call &k)
{
    return k_private[req - SIM_REQ_SETRESOLUTION].act(k);
}
