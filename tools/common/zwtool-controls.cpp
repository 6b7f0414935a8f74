// The tools' view of the control catalogue, and reading a V4L2 camera's
// values back through its V4L2 controls.
#include "zwtool-controls.h"

#include <linux/videodev2.h>
#include <sys/ioctl.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "zwtool-camera.h"

namespace zwtool {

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
    if (reason.compare(0, prefix.size(), prefix) == 0)
        reason.erase(0, prefix.size());
    *why = reason;
    return false;
}

std::string value_text(const kq_control &c, int value)
{
    if (c.kind == KQ_CTL_MENU && value >= c.min && value <= c.max)
        return c.menu[value - c.min];
    return std::to_string(value) + c.unit;
}

namespace {

// Names compare as the library compares them: letters and digits alone,
// without regard to case.
std::string squeezed(const char *name)
{
    std::string s;
    for (; *name; name++)
        if (*name != ' ' && *name != '-' && *name != '_')
            s += (char)tolower((unsigned char)*name);
    return s;
}

bool readable(const v4l2_queryctrl &q)
{
    return !(q.flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_WRITE_ONLY)) &&
           q.type != V4L2_CTRL_TYPE_BUTTON && q.type != V4L2_CTRL_TYPE_CTRL_CLASS;
}

// the camera's control standing for c, or 0
uint32_t v4l2_control_of(int fd, const kq_control &c)
{
    v4l2_queryctrl q;
    memset(&q, 0, sizeof(q));
    if (c.v4l2_id != 0) {
        q.id = c.v4l2_id;
        return ioctl(fd, VIDIOC_QUERYCTRL, &q) == 0 && readable(q) ? q.id : 0;
    }
    if (c.v4l2_name == nullptr)
        return 0;
    std::string want = squeezed(c.v4l2_name);
    q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    while (ioctl(fd, VIDIOC_QUERYCTRL, &q) == 0) {
        if (readable(q) && squeezed(reinterpret_cast<const char *>(q.name)) == want)
            return q.id;
        q.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    return 0;
}

}  // namespace

bool read_value(int handle, const kq_control &c, int *value)
{
    kq_caps caps;
    memset(&caps, 0, sizeof(caps));
    caps.size = sizeof(caps);
    if (KQGetCaps(handle, &caps) != 0 || caps.interface != KQ_IFACE_V4L2)
        return false;
    uint32_t id = v4l2_control_of(handle, c);
    v4l2_control got = {id, 0};
    if (id == 0 || ioctl(handle, VIDIOC_G_CTRL, &got) != 0)
        return false;
    // V4L2's absolute exposure counts 100 us
    *value = id == V4L2_CID_EXPOSURE_ABSOLUTE ? got.value * 100 : got.value;
    return true;
}

}  // namespace zwtool
