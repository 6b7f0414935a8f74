// The tools' view of the control catalogue.
#include "zwtool-controls.h"

#include "zwtool-camera.h"

namespace zwtool {

// Puts the library's control catalogue into words and reads users' values back through it. The
// entries are the library's own, passed on as pointers, and a refusal's reason comes from
// last_error.
std::vector<const kq_control *> all_controls()
{
    std::vector<const kq_control *> list;
    for (int i = 0; const kq_control *c = KQGetControl(i); i++)
        list.push_back(c);
    return list;
}

std::string range_text(const kq_control &c)
{
    if (c.kind == KQ_CTL_MENU) {
        std::string text;
        // The menu ends with a null entry, so looking one ahead finds the last name: with four
        // names, i = 3 sees null at 4 and puts " or " before it.
        for (int i = 0; c.menu[i] != nullptr; i++)
            text += std::string(i == 0 ? "" : c.menu[i + 1] == nullptr ? " or " : ", ") +
                    c.menu[i];
        return text;
    }
    if (c.kind == KQ_CTL_BUTTON)
        return "an action, without a value";
    std::string unit = *c.unit ? std::string(" ") + c.unit : "";
    return std::to_string(c.min) + " to " + std::to_string(c.max) + unit;
}

bool parse_value(const kq_control &c, const std::string &text, int *value, std::string *why)
{
    if (KQParseControl(c.name, text.c_str(), value) == 0)
        return true;
    std::string reason = last_error();
    const std::string prefix = "Error: ";
    // The tools put their own program name before a message, so the library's prefix is dropped.
    if (reason.compare(0, prefix.size(), prefix) == 0)
        reason.erase(0, prefix.size());
    *why = reason;
    return false;
}

std::string value_text(const kq_control &c, int value)
{
    // Menu names are counted from min: with min 1, value 3 is menu[2]. A value outside the range
    // falls through and is shown as a number.
    if (c.kind == KQ_CTL_MENU && value >= c.min && value <= c.max)
        return c.menu[value - c.min];
    return std::to_string(value) + c.unit;
}

}  // namespace zwtool
