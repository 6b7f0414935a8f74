// zwctl set and zwctl trigger: every control of the camera API by name, with
// the values a user types. Each value is checked against the camera's range
// before anything is sent.
#include <getopt.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "kqux_def.h"
#include "zwctl.h"
#include "zwtool-args.h"

using zwtool::usage_error;

namespace {

struct Choice {
    const char *name;
    int value;
};

const Choice RESOLUTIONS[] = {{"mode0", RES_MODE0}, {"mode1", RES_MODE1}, {"mode2", RES_MODE2},
                              {"mode3", RES_MODE3}, {nullptr, 0}};
const Choice SPEEDS[] = {{"normal", NORMAL_SPEED}, {"high", HIGH_SPEED}, {nullptr, 0}};
const Choice SNAP_MODES[] = {{"continuous", CONTINUATION}, {"soft", TRIGGER},
                             {"edge", TRIGGER_EDGE},       {"level", TRIGGER_LEVEL},
                             {"off", CONTINUATION},        {nullptr, 0}};
const Choice POLARITIES[] = {{"low", LOW}, {"high", HIGH}, {nullptr, 0}};
const Choice ADC_LEVELS[] = {{"level0", ADC_LEVEL0}, {"level1", ADC_LEVEL1},
                             {"level2", ADC_LEVEL2}, {"level3", ADC_LEVEL3}, {nullptr, 0}};
const Choice ON_OFF[] = {{"on", 1}, {"off", 0}, {nullptr, 0}};

// exposure range of the camera, in microseconds
constexpr long long EXPOSURE_MIN_US = 1, EXPOSURE_MAX_US = 10000000;

enum class Kind { choice, number, exposure };

// A value ready to send: for exposure `value` counts `unit`s.
struct Setting {
    int value = 0;
    kq_shutter_unit_t unit = SHUTTER_US;
};

struct Control {
    const char *name;
    Kind kind;
    const Choice *choices;  // Kind::choice
    int min, max;           // Kind::number
    const char *what;
    int (*send)(int handle, const Setting &s);
};

const Control CONTROLS[] = {
    {"resolution", Kind::choice, RESOLUTIONS, 0, 0, "sensor resolution mode",
     [](int h, const Setting &s) { return KQSetResolution(h, (kq_resolution_t)s.value); }},
    {"speed", Kind::choice, SPEEDS, 0, 0, "readout speed",
     [](int h, const Setting &s) { return KQSetSnapSpeed(h, (kq_snap_speed_t)s.value); }},
    {"trigger", Kind::choice, SNAP_MODES, 0, 0,
     "continuous frames, or one frame per software trigger, trigger edge or trigger level",
     [](int h, const Setting &s) { return KQSetSnapMode(h, (kq_snap_mode_t)s.value); }},
    {"trigger-polarity", Kind::choice, POLARITIES, 0, 0, "active level of the trigger input",
     [](int h, const Setting &s) { return KQSetTriggerPolarity(h, (kq_polarity_t)s.value); }},
    {"strobe-polarity", Kind::choice, POLARITIES, 0, 0, "active level of the strobe output",
     [](int h, const Setting &s) { return KQSetStrobePolarity(h, (kq_polarity_t)s.value); }},
    {"exposure", Kind::exposure, nullptr, 0, 0, "exposure time with its unit: us, ms or s",
     [](int h, const Setting &s) { return KQAECControl(h, s.unit, s.value); }},
    {"gain", Kind::number, nullptr, 0, 63, "gain of all channels",
     [](int h, const Setting &s) { return KQAGCControl(h, AGC_GAIN, s.value); }},
    {"gain-red", Kind::number, nullptr, 0, 63, "gain of the red channel",
     [](int h, const Setting &s) { return KQAGCControl(h, AGC_GAIN_RED_CHANNEL, s.value); }},
    {"gain-green1", Kind::number, nullptr, 0, 63, "gain of the green channel on red rows",
     [](int h, const Setting &s) { return KQAGCControl(h, AGC_GAIN_GREEN_CHANNEL1, s.value); }},
    {"gain-green2", Kind::number, nullptr, 0, 63, "gain of the green channel on blue rows",
     [](int h, const Setting &s) { return KQAGCControl(h, AGC_GAIN_GREEN_CHANNEL2, s.value); }},
    {"gain-blue", Kind::number, nullptr, 0, 63, "gain of the blue channel",
     [](int h, const Setting &s) { return KQAGCControl(h, AGC_GAIN_BLUE_CHANNEL, s.value); }},
    {"adc-bits", Kind::choice, ADC_LEVELS, 0, 0, "which bits of the converter are delivered",
     [](int h, const Setting &s) { return KQADCControl(h, ADC_BITS, s.value); }},
    {"black-level-cal", Kind::choice, ON_OFF, 0, 0, "automatic black level calibration",
     [](int h, const Setting &s) { return KQADCControl(h, ADC_BLKLEVEL_CAL, s.value); }},
    {"black-level-red", Kind::number, nullptr, 0, 255, "black level of the red channel",
     [](int h, const Setting &s) {
         return KQADCControl(h, ADC_BLKLEVEL_CAL_REDCHANNEL, s.value);
     }},
    {"black-level-green1", Kind::number, nullptr, 0, 255, "black level of green on red rows",
     [](int h, const Setting &s) {
         return KQADCControl(h, ADC_BLKLEVEL_CAL_GREENCHANNEL1, s.value);
     }},
    {"black-level-green2", Kind::number, nullptr, 0, 255, "black level of green on blue rows",
     [](int h, const Setting &s) {
         return KQADCControl(h, ADC_BLKLEVEL_CAL_GREENCHANNEL2, s.value);
     }},
    {"black-level-blue", Kind::number, nullptr, 0, 255, "black level of the blue channel",
     [](int h, const Setting &s) {
         return KQADCControl(h, ADC_BLKLEVEL_CAL_BLUECHANNEL, s.value);
     }},
    {"hblank", Kind::number, nullptr, 0, 4095, "horizontal blanking",
     [](int h, const Setting &s) { return KQSetHBlanking(h, s.value); }},
    {"vblank", Kind::number, nullptr, 0, 4095, "vertical blanking",
     [](int h, const Setting &s) { return KQSetVBlanking(h, s.value); }},
};

std::string choice_list(const Choice *choices)
{
    std::string text;
    for (const Choice *c = choices; c->name; c++)
        text += std::string(text.empty() ? "" : ", ") + c->name;
    return text;
}

std::string range_text(const Control &c)
{
    switch (c.kind) {
    case Kind::choice:
        return choice_list(c.choices);
    case Kind::number:
        return std::to_string(c.min) + " to " + std::to_string(c.max);
    default:
        return "1us to 10s";
    }
}

const struct {
    const char *suffix;
    kq_shutter_unit_t unit;
    long long us;
} UNITS[] = {{"us", SHUTTER_US, 1}, {"ms", SHUTTER_MS, 1000}, {"s", SHUTTER_S, 1000000}};

// "10ms", "1.5ms", "200us", "2s": sent in the unit typed when the number is
// whole in it, else in microseconds
Setting parse_exposure(const std::string &word, const std::string &text)
{
    size_t at = text.find_first_not_of("+-.0123456789");
    std::string number = text.substr(0, at), suffix = at == std::string::npos ? "" : text.substr(at);
    for (const auto &u : UNITS) {
        if (suffix != u.suffix)
            continue;
        double v = 0;
        if (!zwtool::parse_number(number, &v))
            break;
        double us = v * (double)u.us;
        if (us < EXPOSURE_MIN_US - 1e-6 || us > EXPOSURE_MAX_US + 1e-6)
            usage_error(word + ": out of range; exposure takes 1us to 10s");
        if (std::fabs(us - std::round(us)) > 1e-6)
            usage_error(word + ": the camera takes whole microseconds");
        Setting s;
        if (std::fabs(v - std::round(v)) < 1e-9) {
            s.unit = u.unit;
            s.value = (int)std::round(v);
        } else {
            s.unit = SHUTTER_US;
            s.value = (int)std::round(us);
        }
        return s;
    }
    usage_error(word + ": give the exposure with a unit: us, ms or s (e.g. exposure=10ms)");
}

Setting parse_value(const Control &c, const std::string &word, const std::string &text)
{
    Setting s;
    if (c.kind == Kind::exposure)
        return parse_exposure(word, text);
    if (c.kind == Kind::choice) {
        for (const Choice *ch = c.choices; ch->name; ch++)
            if (text == ch->name) {
                s.value = ch->value;
                return s;
            }
        usage_error(word + ": unknown value; " + c.name + " takes " + range_text(c));
    }
    long long v = 0;
    if (!zwtool::parse_integer(text, &v))
        usage_error(word + ": give a whole number; " + c.name + " takes " + range_text(c));
    if (v < c.min || v > c.max)
        usage_error(word + ": out of range; " + c.name + " takes " + range_text(c));
    s.value = (int)v;
    return s;
}

struct Request {
    const Control *control;
    Setting setting;
    std::string word;
};

Request parse_request(const std::string &word)
{
    size_t eq = word.find('=');
    if (eq == std::string::npos || eq == 0)
        usage_error("'" + word + "': give controls as NAME=VALUE, e.g. gain=8 (zwctl set --help)");
    std::string name = word.substr(0, eq), value = word.substr(eq + 1);
    for (const Control &c : CONTROLS)
        if (name == c.name)
            return {&c, parse_value(c, word, value), word};
    usage_error("unknown control '" + name + "'; 'zwctl set --help' lists them");
}

std::string set_help()
{
    std::string help =
        "usage: zwctl set [-d N] NAME=VALUE ...\n"
        "Sets controls of camera N (default 0) in the order given. Every value is\n"
        "checked before anything is sent; the first control the camera refuses\n"
        "ends the run (the ones before it stay set).\n"
        "  -d, --device N   camera number 0 to 15\n\n"
        "controls:\n";
    char line[256];
    for (const Control &c : CONTROLS) {
        snprintf(line, sizeof(line), "  %-19s %s\n  %-19s   (%s)\n", c.name, c.what, "",
                 range_text(c).c_str());
        help += line;
    }
    help += "\nexample: zwctl set -d 0 exposure=10ms gain=8 trigger=soft strobe-polarity=high\n";
    return help;
}

const char TRIGGER_HELP[] =
    "usage: zwctl trigger [-d N] [-n COUNT]\n"
    "Sends COUNT (default 1) software triggers to camera N (default 0); in the\n"
    "trigger modes (zwctl set trigger=soft) each one lets one frame through.\n"
    "  -d, --device N   camera number 0 to 15\n"
    "  -n COUNT         how many triggers, 1 to 1000000\n";

}  // namespace

int verb_set(int argc, char **argv)
{
    int no = parse_verb_options(argc, argv, "set", set_help());
    if (optind >= argc)
        usage_error("give at least one control, e.g. zwctl set -d 0 gain=8 (zwctl set --help)");
    std::vector<Request> requests;
    for (int i = optind; i < argc; i++)
        requests.push_back(parse_request(argv[i]));
    Camera cam(no);
    for (const Request &r : requests)
        if (r.control->send(cam.handle(), r.setting) < 0)
            zwtool::refused("camera " + std::to_string(no) + " refused " + r.word + " (" +
                            last_error() + ")" +
                            (&r == &requests.front() ? "" : "; the controls before it are set"));
    return zwtool::EXIT_OK;
}

int verb_trigger(int argc, char **argv)
{
    long long count = 1;
    int no = parse_verb_options(argc, argv, "trigger", TRIGGER_HELP,
                                {{'n', nullptr, true, [&count](const std::string &v) {
                                      if (!zwtool::parse_integer(v, &count) || count < 1 ||
                                          count > 1000000)
                                          usage_error("-n " + v + ": give a count from 1 to 1000000");
                                  }}});
    if (optind < argc)
        usage_error(std::string("trigger takes no arguments besides its options: ") + argv[optind]);
    Camera cam(no);
    for (long long i = 0; i < count; i++)
        if (KQSoftTriggerSnap(cam.handle()) < 0)
            zwtool::refused("camera " + std::to_string(no) + " refused the software trigger (" +
                            last_error() + ")" +
                            (i > 0 ? "; " + std::to_string(i) + " were sent before" : ""));
    return zwtool::EXIT_OK;
}
