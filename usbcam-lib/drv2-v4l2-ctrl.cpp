// V4L2 driver: the camera's controls where it has no private requests, its
// frame interval and its USB identity. A control with a standard id is found
// by that id; the family's others by the name the camera gives them
// (interface/v4l2.h), so a camera need not use our ids. A control the camera
// does not have fails with ENOTTY: nothing is ever set in its place.
#include "drv2-v4l2.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// the control that stands for each catalogue control, as the catalogue names
// it: a standard id, else the name the camera gives it
struct ctl_entry {
    zw_ctl ctl;
    uint32_t id;
    const char *name;
};

#define KQ_CONTROL(name, kind, unit, min, max, def, menu, setter, ctl, call, id, v4l2_name, \
                   desc)                                                                    \
    {ctl, id, v4l2_name},
constexpr ctl_entry k_ctls[] = {
#include "kq-controls.def"
};
#undef KQ_CONTROL

// standard ids a camera may use instead: sensors often offer only analogue gain
constexpr struct {
    uint32_t id, instead;
} k_alternates[] = {{V4L2_CID_GAIN, V4L2_CID_ANALOGUE_GAIN}};

const ctl_entry *entry_of(zw_ctl ctl)
{
    for (const ctl_entry &e : k_ctls)
        if (e.ctl == ctl)
            return &e;
    return NULL;
}

// Names compare by their letters and digits alone, without regard to case.
bool same_name(const char *a, const char *b)
{
    for (;;) {
        while (*a == ' ' || *a == '-' || *a == '_')
            a++;
        while (*b == ' ' || *b == '-' || *b == '_')
            b++;
        char ca = (char)(*a >= 'A' && *a <= 'Z' ? *a - 'A' + 'a' : *a);
        char cb = (char)(*b >= 'A' && *b <= 'Z' ? *b - 'A' + 'a' : *b);
        if (ca != cb)
            return false;
        if (ca == '\0')
            return true;
        a++;
        b++;
    }
}

// a control that can be set (or, `reading`, read back)
bool usable(const struct v4l2_query_ext_ctrl &q, bool reading = false)
{
    if ((q.flags & V4L2_CTRL_FLAG_DISABLED) || q.type == V4L2_CTRL_TYPE_CTRL_CLASS)
        return false;
    if (reading)
        return !(q.flags & V4L2_CTRL_FLAG_WRITE_ONLY) && q.type != V4L2_CTRL_TYPE_BUTTON;
    return !(q.flags & V4L2_CTRL_FLAG_READ_ONLY);
}

// The id of a control the camera has with this standard id, or 0.
uint32_t find_id(const v4l2_handle *h, uint32_t id, bool reading = false)
{
    struct v4l2_query_ext_ctrl q;
    memset(&q, 0, sizeof(q));
    q.id = id;
    return v4l2_xioctl(h, VIDIOC_QUERY_EXT_CTRL, &q) == 0 && usable(q, reading) ? q.id : 0;
}

// The id of the camera's control of this name, or 0.
uint32_t find_name(const v4l2_handle *h, const char *name, bool reading = false)
{
    struct v4l2_query_ext_ctrl q;
    memset(&q, 0, sizeof(q));
    q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    while (v4l2_xioctl(h, VIDIOC_QUERY_EXT_CTRL, &q) == 0) {
        if (usable(q, reading) && same_name(q.name, name))
            return q.id;
        q.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    return 0;
}

// The id of the camera's control that stands for ctl (that it can read,
// `reading`), or 0.
uint32_t find(const v4l2_handle *h, zw_ctl ctl, bool reading = false)
{
    const ctl_entry *e = entry_of(ctl);
    if (e == NULL)
        return 0;
    uint32_t found = e->id != 0 ? find_id(h, e->id, reading) : 0;
    for (const auto &a : k_alternates)
        if (found == 0 && a.id == e->id)
            found = find_id(h, a.instead, reading);
    if (found == 0 && e->name != NULL)
        found = find_name(h, e->name, reading);
    return found;
}

// the control counts exposure in 100 us
constexpr int64_t k_us_per_exposure_step = 100;

int set(const v4l2_handle *h, uint32_t id, int64_t value)
{
    if (value < INT_MIN || value > INT_MAX) {
        errno = ERANGE;
        return -1;
    }
    struct v4l2_control c = {id, (int32_t)value};
    return v4l2_xioctl(h, VIDIOC_S_CTRL, &c);
}

} // namespace

extern "C" {

int v4l2_set_control(void *handle, enum zw_ctl ctl, int64_t value)
{
    const v4l2_handle *h = static_cast<const v4l2_handle *>(handle);
    uint32_t id = find(h, ctl);
    if (id == 0) {
        errno = ENOTTY;
        return -1;
    }
    if (ctl == ZW_CTL_EXPOSURE_US) {
        // a manual exposure only holds with the automatic one off
        uint32_t automatic = find_id(h, V4L2_CID_EXPOSURE_AUTO);
        if (automatic != 0 && set(h, automatic, V4L2_EXPOSURE_MANUAL) != 0)
            return -1;
        value = (value + k_us_per_exposure_step / 2) / k_us_per_exposure_step;
    }
    return set(h, id, value);
}

int v4l2_control_range(void *handle, enum zw_ctl ctl, int64_t *min, int64_t *max, int *reads)
{
    const v4l2_handle *h = static_cast<const v4l2_handle *>(handle);
    uint32_t id = find(h, ctl);
    struct v4l2_query_ext_ctrl q;
    memset(&q, 0, sizeof(q));
    q.id = id;
    if (id == 0 || v4l2_xioctl(h, VIDIOC_QUERY_EXT_CTRL, &q) != 0) {
        errno = ENOTTY;
        return -1;
    }
    int64_t scale = ctl == ZW_CTL_EXPOSURE_US ? k_us_per_exposure_step : 1;
    *min = q.type == V4L2_CTRL_TYPE_BUTTON ? 0 : q.minimum * scale;
    *max = q.type == V4L2_CTRL_TYPE_BUTTON ? 0 : q.maximum * scale;
    *reads = usable(q, true);
    return 0;
}

int v4l2_get_control(void *handle, enum zw_ctl ctl, int64_t *value)
{
    const v4l2_handle *h = static_cast<const v4l2_handle *>(handle);
    uint32_t found = find(h, ctl, true);
    if (found == 0) {
        errno = ENOTTY;
        return -1;
    }
    struct v4l2_control c = {found, 0};
    if (v4l2_xioctl(h, VIDIOC_G_CTRL, &c) != 0)
        return -1;
    *value = ctl == ZW_CTL_EXPOSURE_US ? c.value * k_us_per_exposure_step : c.value;
    return 0;
}

int v4l2_frame_interval(void *handle, unsigned int *numerator, unsigned int *denominator)
{
    const v4l2_handle *h = static_cast<const v4l2_handle *>(handle);
    struct v4l2_streamparm p;
    memset(&p, 0, sizeof(p));
    p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (v4l2_xioctl(h, VIDIOC_G_PARM, &p) != 0)
        return -1;
    const struct v4l2_fract *t = &p.parm.capture.timeperframe;
    if (!(p.parm.capture.capability & V4L2_CAP_TIMEPERFRAME) || t->numerator == 0 ||
        t->denominator == 0) {
        errno = ENODATA;
        return -1;
    }
    if (numerator != NULL)
        *numerator = t->numerator;
    if (denominator != NULL)
        *denominator = t->denominator;
    return 0;
}

// A hexadecimal id from a file of the node's USB device in sysfs.
static int read_hex(const char *path, int32_t *value)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[16];
    ssize_t n = read(fd, text, sizeof(text) - 1);
    close(fd);
    if (n <= 0) {
        errno = ENODATA;
        return -1;
    }
    text[n] = '\0';
    char *end;
    long v = strtol(text, &end, 16);
    if (end == text || v < 0 || v > 0xffff) {
        errno = ENODATA;
        return -1;
    }
    *value = (int32_t)v;
    return 0;
}

int v4l2_usb_ids(void *handle, zw_usb_ids *ids)
{
    const v4l2_handle *h = static_cast<const v4l2_handle *>(handle);
    struct stat st;
    if (fstat(h->fd, &st) != 0)
        return -1;
    if (!S_ISCHR(st.st_mode)) {
        errno = ENODEV;
        return -1;
    }
    // the node's device is the USB interface; its parent holds the ids
    char path[96];
    unsigned int major_no = major(st.st_rdev), minor_no = minor(st.st_rdev);
    snprintf(path, sizeof(path), "/sys/dev/char/%u:%u/device/../idVendor", major_no, minor_no);
    if (read_hex(path, &ids->vendor) != 0)
        return -1;
    snprintf(path, sizeof(path), "/sys/dev/char/%u:%u/device/../idProduct", major_no, minor_no);
    if (read_hex(path, &ids->product) != 0)
        return -1;
    // the record holds the start of the name
    memcpy(ids->name, h->card, sizeof(ids->name) - 1);
    ids->name[sizeof(ids->name) - 1] = '\0';
    return 0;
}

} // extern "C"
