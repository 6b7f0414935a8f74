// The control table and the checks of a typed value against it.
#include "zwtool-controls.h"

#include <cmath>
#include <iterator>

#include "zwtool-args.h"

namespace zwtool {

namespace {

const Choice RESOLUTIONS[] = {{"mode0", RES_MODE0}, {"mode1", RES_MODE1}, {"mode2", RES_MODE2},
                              {"mode3", RES_MODE3}, {nullptr, 0}};
const Choice SPEEDS[] = {{"normal", NORMAL_SPEED}, {"high", HIGH_SPEED}, {nullptr, 0}};
// "off" is another name for continuous; a value reads back as its first name
const Choice SNAP_MODES[] = {{"continuous", CONTINUATION}, {"soft", TRIGGER},
                             {"edge", TRIGGER_EDGE},       {"level", TRIGGER_LEVEL},
                             {"off", CONTINUATION},        {nullptr, 0}};
const Choice POLARITIES[] = {{"low", LOW}, {"high", HIGH}, {nullptr, 0}};
const Choice ADC_LEVELS[] = {{"level0", ADC_LEVEL0}, {"level1", ADC_LEVEL1},
                             {"level2", ADC_LEVEL2}, {"level3", ADC_LEVEL3}, {nullptr, 0}};
const Choice ON_OFF[] = {{"on", 1}, {"off", 0}, {nullptr, 0}};

using K = ControlKind;

const Control CONTROLS[] = {
    {"resolution", K::choice, RESOLUTIONS, 0, 0, "sensor resolution mode",
     [](int h, const Setting &s) { return KQSetResolution(h, (kq_resolution_t)s.value); }},
    {"speed", K::choice, SPEEDS, 0, 0, "readout speed",
     [](int h, const Setting &s) { return KQSetSnapSpeed(h, (kq_snap_speed_t)s.value); }},
    {"trigger", K::choice, SNAP_MODES, 0, 0,
     "continuous frames, or one frame per software trigger, trigger edge or trigger level",
     [](int h, const Setting &s) { return KQSetSnapMode(h, (kq_snap_mode_t)s.value); }},
    {"trigger-polarity", K::choice, POLARITIES, 0, 0, "active level of the trigger input",
     [](int h, const Setting &s) { return KQSetTriggerPolarity(h, (kq_polarity_t)s.value); }},
    {"strobe-polarity", K::choice, POLARITIES, 0, 0, "active level of the strobe output",
     [](int h, const Setting &s) { return KQSetStrobePolarity(h, (kq_polarity_t)s.value); }},
    {"exposure", K::exposure, nullptr, 0, 0, "exposure time with its unit: us, ms or s",
     [](int h, const Setting &s) { return KQAECControl(h, s.unit, s.value); }},
    {"gain", K::number, nullptr, 0, 63, "gain of all channels",
     [](int h, const Setting &s) { return KQAGCControl(h, AGC_GAIN, s.value); }},
    {"gain-red", K::number, nullptr, 0, 63, "gain of the red channel",
     [](int h, const Setting &s) { return KQAGCControl(h, AGC_GAIN_RED_CHANNEL, s.value); }},
    {"gain-green1", K::number, nullptr, 0, 63, "gain of the green channel on red rows",
     [](int h, const Setting &s) { return KQAGCControl(h, AGC_GAIN_GREEN_CHANNEL1, s.value); }},
    {"gain-green2", K::number, nullptr, 0, 63, "gain of the green channel on blue rows",
     [](int h, const Setting &s) { return KQAGCControl(h, AGC_GAIN_GREEN_CHANNEL2, s.value); }},
    {"gain-blue", K::number, nullptr, 0, 63, "gain of the blue channel",
     [](int h, const Setting &s) { return KQAGCControl(h, AGC_GAIN_BLUE_CHANNEL, s.value); }},
    {"adc-bits", K::choice, ADC_LEVELS, 0, 0, "which bits of the converter are delivered",
     [](int h, const Setting &s) { return KQADCControl(h, ADC_BITS, s.value); }},
    {"black-level-cal", K::choice, ON_OFF, 0, 0, "automatic black level calibration",
     [](int h, const Setting &s) { return KQADCControl(h, ADC_BLKLEVEL_CAL, s.value); }},
    {"black-level-red", K::number, nullptr, 0, 255, "black level of the red channel",
     [](int h, const Setting &s) {
         return KQADCControl(h, ADC_BLKLEVEL_CAL_REDCHANNEL, s.value);
     }},
    {"black-level-green1", K::number, nullptr, 0, 255, "black level of green on red rows",
     [](int h, const Setting &s) {
         return KQADCControl(h, ADC_BLKLEVEL_CAL_GREENCHANNEL1, s.value);
     }},
    {"black-level-green2", K::number, nullptr, 0, 255, "black level of green on blue rows",
     [](int h, const Setting &s) {
         return KQADCControl(h, ADC_BLKLEVEL_CAL_GREENCHANNEL2, s.value);
     }},
    {"black-level-blue", K::number, nullptr, 0, 255, "black level of the blue channel",
     [](int h, const Setting &s) {
         return KQADCControl(h, ADC_BLKLEVEL_CAL_BLUECHANNEL, s.value);
     }},
    {"hblank", K::number, nullptr, 0, 4095, "horizontal blanking",
     [](int h, const Setting &s) { return KQSetHBlanking(h, s.value); }},
    {"vblank", K::number, nullptr, 0, 4095, "vertical blanking",
     [](int h, const Setting &s) { return KQSetVBlanking(h, s.value); }},
};

const struct {
    const char *suffix;
    kq_shutter_unit_t unit;
    long long us;
} UNITS[] = {{"us", SHUTTER_US, 1}, {"ms", SHUTTER_MS, 1000}, {"s", SHUTTER_S, 1000000}};

std::string choice_list(const Choice *choices)
{
    std::string text;
    for (const Choice *c = choices; c->name; c++)
        text += std::string(text.empty() ? "" : ", ") + c->name;
    return text;
}

// "10ms", "1.5ms", "200us", "2s": sent in the unit typed when the number is
// whole in it, else in microseconds
bool parse_exposure(const std::string &text, Setting *out, std::string *why)
{
    size_t at = text.find_first_not_of("+-.0123456789");
    std::string number = text.substr(0, at), suffix = at == std::string::npos ? "" : text.substr(at);
    for (const auto &u : UNITS) {
        if (suffix != u.suffix)
            continue;
        double v = 0;
        if (!parse_number(number, &v))
            break;
        double us = v * (double)u.us;
        if (us < EXPOSURE_MIN_US - 1e-6 || us > EXPOSURE_MAX_US + 1e-6) {
            *why = "out of range; exposure takes 1us to 10s";
            return false;
        }
        if (std::fabs(us - std::round(us)) > 1e-6) {
            *why = "the camera takes whole microseconds";
            return false;
        }
        if (std::fabs(v - std::round(v)) < 1e-9) {
            out->unit = u.unit;
            out->value = (int)std::round(v);
        } else {
            out->unit = SHUTTER_US;
            out->value = (int)std::round(us);
        }
        return true;
    }
    *why = "give the exposure with a unit: us, ms or s (e.g. exposure=10ms)";
    return false;
}

}  // namespace

const Control *controls_begin() { return std::begin(CONTROLS); }
const Control *controls_end() { return std::end(CONTROLS); }

const Control *find_control(const std::string &name)
{
    for (const Control &c : CONTROLS)
        if (name == c.name)
            return &c;
    return nullptr;
}

std::string range_text(const Control &c)
{
    switch (c.kind) {
    case ControlKind::choice:
        return choice_list(c.choices);
    case ControlKind::number:
        return std::to_string(c.min) + " to " + std::to_string(c.max);
    default:
        return "1us to 10s";
    }
}

bool parse_setting(const Control &c, const std::string &text, Setting *out, std::string *why)
{
    Setting s;
    if (c.kind == ControlKind::exposure) {
        if (!parse_exposure(text, &s, why))
            return false;
        *out = s;
        return true;
    }
    if (c.kind == ControlKind::choice) {
        for (const Choice *ch = c.choices; ch->name; ch++)
            if (text == ch->name) {
                s.value = ch->value;
                *out = s;
                return true;
            }
        *why = "unknown value; " + std::string(c.name) + " takes " + range_text(c);
        return false;
    }
    long long v = 0;
    if (!parse_integer(text, &v)) {
        *why = "give a whole number; " + std::string(c.name) + " takes " + range_text(c);
        return false;
    }
    if (v < c.min || v > c.max) {
        *why = "out of range; " + std::string(c.name) + " takes " + range_text(c);
        return false;
    }
    s.value = (int)v;
    *out = s;
    return true;
}

long long setting_number(const Control &c, const Setting &s)
{
    if (c.kind != ControlKind::exposure)
        return s.value;
    for (const auto &u : UNITS)
        if (u.unit == s.unit)
            return s.value * u.us;
    return s.value;
}

std::string setting_text(const Control &c, const Setting &s)
{
    if (c.kind == ControlKind::exposure)
        return std::to_string(setting_number(c, s)) + "us";
    if (c.kind == ControlKind::choice)
        for (const Choice *ch = c.choices; ch->name; ch++)
            if (ch->value == s.value)
                return ch->name;
    return std::to_string(s.value);
}

}  // namespace zwtool
