// Every control of the library's catalogue given its smallest, largest and
// default value and one it refuses, with what the camera must see: the
// family's private request as the simulated camera journals it, or nothing
// and the catalogue's refusal. A tool or binding that sets controls by name
// walks these rows; a control added to the catalogue without its request
// line here fails the walk.
#ifndef ZW_TESTS_CONTROL_CASES_H
#define ZW_TESTS_CONTROL_CASES_H

#include <map>
#include <string>
#include <vector>

#include "kqux_def.h"

struct ControlCase {
    std::string control;  // the catalogue's name
    std::string what;     // "min", "max", "default", "bad" or "press" (an action)
    std::string text;     // the value as typed ("" for an action)
    bool accepted;
    std::string sent;     // accepted: the journal line of camera 0, without "cam0 " and " -> 0"
    std::string refusal;  // refused: the catalogue's text, without "Error: "
};

// The private request each control sends, "{}" standing for its number.
inline const std::map<std::string, std::string> &control_request_lines()
{
    static const std::map<std::string, std::string> lines = {
        {"resolution", "zw_ioctl_SetResolution value={}"},
        {"speed", "zw_ioctl_SetSnapSpeed value={}"},
        {"trigger", "zw_ioctl_SetSnapMode value={}"},
        {"trigger-polarity", "zw_ioctl_SetTriggerPolarity value={}"},
        {"strobe-polarity", "zw_ioctl_SetStrobePolarity value={}"},
        {"exposure", "zw_ioctl_AECControl unit=0 value={}"},
        {"gain", "zw_ioctl_AGCControl ctrl=2 value={}"},
        {"gain-red", "zw_ioctl_AGCControl ctrl=16 value={}"},
        {"gain-green1", "zw_ioctl_AGCControl ctrl=17 value={}"},
        {"gain-green2", "zw_ioctl_AGCControl ctrl=18 value={}"},
        {"gain-blue", "zw_ioctl_AGCControl ctrl=19 value={}"},
        {"adc-bits", "zw_ioctl_ADCControl ctrl=0 active=0 value=0 level={}"},
        {"black-level-cal", "zw_ioctl_ADCControl ctrl=1 active={} value=0 level=0"},
        {"black-level-red", "zw_ioctl_ADCControl ctrl=16 active=0 value={} level=0"},
        {"black-level-green1", "zw_ioctl_ADCControl ctrl=17 active=0 value={} level=0"},
        {"black-level-green2", "zw_ioctl_ADCControl ctrl=18 active=0 value={} level=0"},
        {"black-level-blue", "zw_ioctl_ADCControl ctrl=19 active=0 value={} level=0"},
        {"hblank", "zw_ioctl_SetHBlanking value={}"},
        {"vblank", "zw_ioctl_SetVBlanking value={}"},
        {"soft-trigger", "zw_ioctl_SoftTriggerSnap value=1"},
    };
    return lines;
}

// The rows for every control of the catalogue, in its order. A control
// without a request line gets a row whose `sent` says so, which no journal
// matches.
inline std::vector<ControlCase> control_cases()
{
    std::vector<ControlCase> rows;
    for (int i = 0; const kq_control *c = KQGetControl(i); i++) {
        auto line = control_request_lines().find(c->name);
        std::string request = line == control_request_lines().end()
                                  ? std::string("(no request line for ") + c->name + ")"
                                  : line->second;
        auto sent = [&request](int v) {
            size_t at = request.find("{}");
            return at == std::string::npos ? request
                                           : request.substr(0, at) + std::to_string(v) +
                                                 request.substr(at + 2);
        };
        auto typed = [c](int v) {
            return c->kind == KQ_CTL_MENU ? std::string(c->menu[v - c->min])
                                          : std::to_string(v) + c->unit;
        };
        if (c->kind == KQ_CTL_BUTTON) {
            rows.push_back({c->name, "press", "", true, sent(0), ""});
            continue;
        }
        rows.push_back({c->name, "min", typed(c->min), true, sent(c->min), ""});
        rows.push_back({c->name, "max", typed(c->max), true, sent(c->max), ""});
        rows.push_back({c->name, "default", typed(c->def), true, sent(c->def), ""});
        // one past the largest, typed as a number
        std::string bad = std::to_string((long long)c->max + 1) + c->unit;
        std::string range;
        if (c->kind == KQ_CTL_MENU)
            for (int k = 0; c->menu[k] != nullptr; k++)
                range += std::string(k == 0 ? "" : c->menu[k + 1] == nullptr ? " or " : ", ") +
                         c->menu[k];
        else
            range = std::to_string(c->min) + " to " + std::to_string(c->max) + c->unit;
        rows.push_back({c->name, "bad", bad, false, "",
                        std::string(c->name) + " takes " + range + ", not " + bad + "."});
    }
    return rows;
}

#endif
