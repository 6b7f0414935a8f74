// The camera's controls as the tools offer them, read from the camera
// library's catalogue (KQGetControl): names, units, ranges, menus and
// refusals come from there alone, so zwctl, zwview and their manual pages
// say what every other part of the kit says.
#ifndef ZWTOOL_CONTROLS_H
#define ZWTOOL_CONTROLS_H

#include <string>
#include <vector>

#include "kqux_def.h"

namespace zwtool {

// every control of the catalogue, in its order
std::vector<const kq_control *> all_controls();

// "continuous, soft, edge or level", "0 to 63", "1 to 10000000 us"
std::string range_text(const kq_control &c);

// A value as a user types it ("8", "soft", "10ms", "200us") into the
// control's number, by the catalogue's rules. False with the catalogue's
// reason in `why` ("gain takes 0 to 63, not 64.").
bool parse_value(const kq_control &c, const std::string &text, int *value, std::string *why);

// A value as parse_value reads it back: "8", "soft", "2500us".
std::string value_text(const kq_control &c, int value);

}  // namespace zwtool

#endif
