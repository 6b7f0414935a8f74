// The control catalogue: the table of kq-controls.def, its look-ups, the
// reading of a value typed as text, and setting a control by name with its
// range checked before anything reaches the camera.
#include "kqux_def.h"
#include "zw-catalogue.h"

#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "v4l-access.h"
#include "v4l2.h"

// One list, kq-controls.def, is expanded three times into parallel tables: the public record, the
// setter, and the driver's control number, so a single index identifies a control in each of them.
// Look-ups turn a name into that index. KQParseControl turns typed text into a checked integer
// without touching the camera, while KQSetControl checks an integer and hands it to the setter at
// the same index. zw_catalogue_of_request goes the other way, from a request code and its argument
// back to index and value. Refusals are worded here and returned as whatever zw_catalogue_error
// gives. The tables are constant, so calls need no order among themselves.
extern "C" int zw_catalogue_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

namespace {

// Each menu ends with NULL, which stops the walks in menu_text and KQParseControl. An entry's
// position, added to the control's min, is its value, so reordering names changes what they set.
const char *const k_menu_resolution[] = {"mode0", "mode1", "mode2", "mode3", NULL};
const char *const k_menu_speed[] = {"normal", "high", NULL};
const char *const k_menu_trigger[] = {"continuous", "soft", "edge", "level", NULL};
const char *const k_menu_polarity[] = {"low", "high", NULL};
const char *const k_menu_adc[] = {"level0", "level1", "level2", "level3", NULL};
const char *const k_menu_off_on[] = {"off", "on", NULL};

// These adapters give every camera call the same (handle, int) shape so that they fit one table.
// The enum casts check nothing; KQSetControl compares the value with the control's range first.
int set_resolution(int h, int v) { return KQSetResolution(h, (kq_resolution_t)v); }
int set_speed(int h, int v) { return KQSetSnapSpeed(h, (kq_snap_speed_t)v); }
int set_trigger(int h, int v) { return KQSetSnapMode(h, (kq_snap_mode_t)v); }
int set_trigger_polarity(int h, int v) { return KQSetTriggerPolarity(h, (kq_polarity_t)v); }
int set_strobe_polarity(int h, int v) { return KQSetStrobePolarity(h, (kq_polarity_t)v); }
// The unit is fixed to SHUTTER_US, so exposure values passed through the catalogue are whole
// microseconds.
int set_exposure(int h, int v) { return KQAECControl(h, SHUTTER_US, v); }
int set_gain(int h, int v) { return KQAGCControl(h, AGC_GAIN, v); }
int set_gain_red(int h, int v) { return KQAGCControl(h, AGC_GAIN_RED_CHANNEL, v); }
int set_gain_green1(int h, int v) { return KQAGCControl(h, AGC_GAIN_GREEN_CHANNEL1, v); }
int set_gain_green2(int h, int v) { return KQAGCControl(h, AGC_GAIN_GREEN_CHANNEL2, v); }
int set_gain_blue(int h, int v) { return KQAGCControl(h, AGC_GAIN_BLUE_CHANNEL, v); }
int set_adc_bits(int h, int v) { return KQADCControl(h, ADC_BITS, v); }
int set_black_cal(int h, int v) { return KQADCControl(h, ADC_BLKLEVEL_CAL, v); }
int set_black_red(int h, int v) { return KQADCControl(h, ADC_BLKLEVEL_CAL_REDCHANNEL, v); }
int set_black_green1(int h, int v) { return KQADCControl(h, ADC_BLKLEVEL_CAL_GREENCHANNEL1, v); }
int set_black_green2(int h, int v) { return KQADCControl(h, ADC_BLKLEVEL_CAL_GREENCHANNEL2, v); }
int set_black_blue(int h, int v) { return KQADCControl(h, ADC_BLKLEVEL_CAL_BLUECHANNEL, v); }
int set_hblank(int h, int v) { return KQSetHBlanking(h, v); }
int set_vblank(int h, int v) { return KQSetVBlanking(h, v); }
// A trigger has no value, so the second argument is ignored.
int set_soft_trigger(int h, int) { return KQSoftTriggerSnap(h); }

#define KQ_CONTROL(name, kind, unit, min, max, def, menu, setter, ctl, call, id, v4l2_name, \
                   desc)                                                                    \
    {name, kind, unit, min, max, def, menu, call, id, v4l2_name, desc},
// The macro picks the columns for this table and is undefined afterwards, so that the same list
// can be included again with another pick. The initialisers are positional and must follow the
// field order of kq_control.
const kq_control k_controls[] = {
#include "kq-controls.def"
};
#undef KQ_CONTROL

typedef int (*setter_fn)(int h, int value);
#define KQ_CONTROL(name, kind, unit, min, max, def, menu, setter, ctl, call, id, v4l2_name, \
                   desc)                                                                    \
    setter,
// Built from the same rows in the same order, so k_setters[i] belongs to k_controls[i].
const setter_fn k_setters[] = {
#include "kq-controls.def"
};
#undef KQ_CONTROL

#define KQ_CONTROL(name, kind, unit, min, max, def, menu, setter, ctl, call, id, v4l2_name, \
                   desc)                                                                    \
    ctl,
const zw_ctl k_driver_ctls[] = {
#include "kq-controls.def"
};
#undef KQ_CONTROL

constexpr int k_count = (int)(sizeof(k_controls) / sizeof(k_controls[0]));
static_assert(k_count <= KQ_CAPS_MAX_CONTROLS, "every control has its place in kq_caps");
static_assert(sizeof(k_setters) / sizeof(k_setters[0]) == sizeof(k_controls) / sizeof(k_controls[0]),
              "a setter for every control");

// Exact, case-sensitive match. A NULL name fails the loop condition before strcmp sees it and
// gives -1.
int index_of(const char *name)
{
    for (int i = 0; name != NULL && i < k_count; i++)
        if (strcmp(k_controls[i].name, name) == 0)
            return i;
    return -1;
}

// "continuous, soft, edge or level"
void menu_text(const kq_control *c, char *out, size_t size)
{
    size_t used = 0;
    out[0] = '\0';
    // snprintf returns the length it wanted, so after truncation used can exceed size; testing
    // used < size first keeps size - used from wrapping round.
    for (int i = 0; c->menu[i] != NULL && used < size; i++)
        used += (size_t)snprintf(out + used, size - used, "%s%s",
                                 i == 0 ? "" : c->menu[i + 1] == NULL ? " or " : ", ", c->menu[i]);
}

// The value comes as text so that a typed word and a formatted number share the same messages.
int refuse_range(const kq_control *c, const char *value)
{
    if (c->kind == KQ_CTL_MENU) {
        char names[96];
        menu_text(c, names, sizeof(names));
        return zw_catalogue_error("Error: %s takes %s, not %s.\n", c->name, names, value);
    }
    return zw_catalogue_error("Error: %s takes %d to %d%s, not %s.\n", c->name, c->min, c->max,
                              c->unit, value);
}

// exposure: a number with a unit into microseconds; -1 when not a time
int parse_time(const char *text, double *us)
{
    static const struct {
        const char *suffix;
        double us;
    } units[] = {{"us", 1}, {"ms", 1000}, {"s", 1000000}};
    char *end;
    // strtod reports overflow through errno but never clears it, so an old error would otherwise
    // reject a good number.
    errno = 0;
    double v = strtod(text, &end);
    // strtod also accepts "inf" and "nan"; isfinite turns them away.
    if (end == text || errno != 0 || !isfinite(v))
        return -1;
    // The whole remainder must equal a suffix: "1.5ms" gives 1.5 * 1000 = 1500, while "10 ms" and
    // a bare "1.5" fail.
    for (const auto &u : units)
        if (strcmp(end, u.suffix) == 0) {
            *us = v * u.us;
            return 0;
        }
    return -1;
}

} // namespace

extern "C" {

ZW_API const kq_control *KQGetControl(int index)
{
    // NULL past the end lets a caller list the controls by counting up from 0.
    return index >= 0 && index < k_count ? &k_controls[index] : NULL;
}

ZW_API const kq_control *KQFindControl(const char *name)
{
    int i = index_of(name);
    return i < 0 ? NULL : &k_controls[i];
}

// Tries a menu name, then a whole number, then a time for controls in microseconds. *value is
// written only on success.
ZW_API int KQParseControl(const char *name, const char *text, int *value)
{
    const kq_control *c = KQFindControl(name);
    if (c == NULL)
        return zw_catalogue_error("Error: no control named %.40s.\n", name ? name : "(null)");
    if (text == NULL || value == NULL)
        return zw_catalogue_error("Error: %s needs a value.\n", c->name);
    // A button accepts whatever text it is given, though NULL has been refused above.
    if (c->kind == KQ_CTL_BUTTON) {
        *value = 0;
        return 0;
    }
    // With no matching name the text goes on to the number parser, so a menu entry can also be
    // given by its number.
    for (int i = 0; c->kind == KQ_CTL_MENU && c->menu[i] != NULL; i++)
        if (strcmp(c->menu[i], text) == 0) {
            *value = c->min + i;
            return 0;
        }
    double v;
    char *end;
    errno = 0;
    long n = strtol(text, &end, 10);
    // The number must use up the whole text: "20ms" stops at "m" and is left to parse_time.
    if (end != text && *end == '\0' && errno == 0) {
        v = (double)n;
    } else if (strcmp(c->unit, "us") == 0 && parse_time(text, &v) == 0) {
        // The tolerance absorbs floating-point error in the scaling: "0.0015s" passes as 1500,
        // "1.5us" is refused.
        if (fabs(v - round(v)) > 1e-6)
            return zw_catalogue_error("Error: %s takes whole microseconds, not %.40s.\n", c->name,
                                      text);
    } else {
        char shown[48];
        snprintf(shown, sizeof(shown), "%.40s", text);
        return refuse_range(c, shown);
    }
    // Compared as double before the cast, so a number too large for int is refused rather than
    // converted.
    if (v < c->min || v > c->max) {
        char shown[48];
        snprintf(shown, sizeof(shown), "%.40s", text);
        return refuse_range(c, shown);
    }
    *value = (int)round(v);
    return 0;
}

ZW_API int zw_catalogue_ctl(int index)
{
    return index >= 0 && index < k_count ? (int)k_driver_ctls[index] : -1;
}

// Returns the catalogue index, or -1 for a request that matches no control; *value is meaningful
// only with an index.
ZW_API int zw_catalogue_of_request(unsigned long code, const void *arg, int64_t *value)
{
    // Indexed by distance from the red channel's constant, so the order must follow the enum.
    static const char *const channel_gains[] = {"gain-red", "gain-green1", "gain-green2",
                                                 "gain-blue"};
    static const char *const channel_blacks[] = {"black-level-red", "black-level-green1",
                                                  "black-level-green2", "black-level-blue"};
    static const struct {
        unsigned long code;
        const char *name;
    } plain[] = {{zw_ioctl_SetResolution, "resolution"},
                 {zw_ioctl_SetSnapSpeed, "speed"},
                 {zw_ioctl_SetSnapMode, "trigger"},
                 {zw_ioctl_SetTriggerPolarity, "trigger-polarity"},
                 {zw_ioctl_SetStrobePolarity, "strobe-polarity"},
                 {zw_ioctl_SetHBlanking, "hblank"},
                 {zw_ioctl_SetVBlanking, "vblank"},
                 {zw_ioctl_SoftTriggerSnap, "soft-trigger"}};
    const char *name = NULL;
    for (const auto &p : plain)
        if (p.code == code) {
            name = p.name;
            *value = *static_cast<const int32_t *>(arg);
        }
    if (code == zw_ioctl_AECControl) {
        const kq_aec_ctrl *aec = static_cast<const kq_aec_ctrl *>(arg);
        // Microseconds per unit, indexed by aec->unit once its range is checked. The 64-bit
        // factors keep 3000 seconds, 3000000000, from overflowing 32 bits.
        static const int64_t us[] = {1, 1000, 1000000};
        if (aec->unit < SHUTTER_US || aec->unit > SHUTTER_S)
            return -1;
        name = "exposure";
        *value = aec->value * us[aec->unit];
    } else if (code == zw_ioctl_AGCControl) {
        const kq_agc_ctrl *agc = static_cast<const kq_agc_ctrl *>(arg);
        if (agc->ctrl == AGC_GAIN)
            name = "gain";
        else if (agc->ctrl >= AGC_GAIN_RED_CHANNEL && agc->ctrl <= AGC_GAIN_BLUE_CHANNEL)
            name = channel_gains[agc->ctrl - AGC_GAIN_RED_CHANNEL];
        *value = agc->value;
    } else if (code == zw_ioctl_ADCControl) {
        const kq_adc_ctrl *adc = static_cast<const kq_adc_ctrl *>(arg);
        // The value sits in a different member for each kind: level, active or value.
        if (adc->ctrl == ADC_BITS) {
            name = "adc-bits";
            *value = adc->level;
        } else if (adc->ctrl == ADC_BLKLEVEL_CAL) {
            name = "black-level-cal";
            *value = adc->active;
        } else if (adc->ctrl >= ADC_BLKLEVEL_CAL_REDCHANNEL &&
                   adc->ctrl <= ADC_BLKLEVEL_CAL_BLUECHANNEL) {
            name = channel_blacks[adc->ctrl - ADC_BLKLEVEL_CAL_REDCHANNEL];
            *value = adc->value;
        }
    }
    // Going through the name keeps this mapping independent of the row order in the list.
    return name == NULL ? -1 : index_of(name);
}

ZW_API int KQSetControl(int h_zwVid, const char *name, int value)
{
    int i = index_of(name);
    if (i < 0)
        return zw_catalogue_error("Error: no control named %.40s.\n", name ? name : "(null)");
    const kq_control *c = &k_controls[i];
    // Buttons skip the range check, since their value carries no setting.
    if (c->kind != KQ_CTL_BUTTON && (value < c->min || value > c->max)) {
        char shown[16];
        snprintf(shown, sizeof(shown), "%d", value);
        return refuse_range(c, shown);
    }
    return k_setters[i](h_zwVid, value);
}

} // extern "C"
