// The camera's controls as the tools offer them: name, unit, range, what each
// does and the camera API call that sets it. zwctl set, the viewer and their
// manual pages read this one table; a value is checked against it before
// anything reaches a camera.
#ifndef ZWTOOL_CONTROLS_H
#define ZWTOOL_CONTROLS_H

#include <cstddef>
#include <string>

#include "kqux_def.h"

namespace zwtool {

struct Choice {
    const char *name;
    int value;
};

// exposure range of the camera, in microseconds
constexpr long long EXPOSURE_MIN_US = 1, EXPOSURE_MAX_US = 10000000;

enum class ControlKind { choice, number, exposure };

// A value ready to send: for exposure `value` counts `unit`s.
struct Setting {
    int value = 0;
    kq_shutter_unit_t unit = SHUTTER_US;
};

struct Control {
    const char *name;
    ControlKind kind;
    const Choice *choices;  // ControlKind::choice, ended by a null name
    int min, max;           // ControlKind::number
    const char *what;
    int (*send)(int handle, const Setting &s);
};

// every control, in the order the tools list them
const Control *controls_begin();
const Control *controls_end();

// the control of that name, or null
const Control *find_control(const std::string &name);

// "continuous, soft, ...", "0 to 63" or "1us to 10s"
std::string range_text(const Control &c);

// A value as a user types it ("8", "soft", "10ms", "1.5ms", "200us") into
// `out`. False with the reason in `why` ("out of range; gain takes 0 to 63")
// when the control does not take it.
bool parse_setting(const Control &c, const std::string &text, Setting *out, std::string *why);

// A sent value as parse_setting reads it back: "8", "soft", "2500us".
std::string setting_text(const Control &c, const Setting &s);

// A setting in the microseconds of an exposure (`value` for the others).
long long setting_number(const Control &c, const Setting &s);

}  // namespace zwtool

#endif
