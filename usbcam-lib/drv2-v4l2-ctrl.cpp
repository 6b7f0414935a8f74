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

struct ctl_entry {
    zw_ctl ctl;
    uint32_t ids[2]; // standard ids, tried in order; 0: none
    const char *name;
};

// indexed by zw_ctl
constexpr ctl_entry k_ctls[ZW_CTL_COUNT] = {
    {ZW_CTL_RESOLUTION, {0, 0}, ZW_CNAME_RESOLUTION_MODE},
    {ZW_CTL_READOUT_SPEED, {0, 0}, ZW_CNAME_READOUT_SPEED},
    {ZW_CTL_TRIGGER_MODE, {0, 0}, ZW_CNAME_TRIGGER_MODE},
    {ZW_CTL_TRIGGER_POL, {0, 0}, ZW_CNAME_TRIGGER_POL},
    {ZW_CTL_STROBE_POL, {0, 0}, ZW_CNAME_STROBE_POL},
    {ZW_CTL_GAIN, {V4L2_CID_GAIN, V4L2_CID_ANALOGUE_GAIN}, NULL},
    {ZW_CTL_GAIN_RED, {0, 0}, ZW_CNAME_RED_GAIN},
    {ZW_CTL_GAIN_GREEN1, {0, 0}, ZW_CNAME_GREEN1_GAIN},
    {ZW_CTL_GAIN_GREEN2, {0, 0}, ZW_CNAME_GREEN2_GAIN},
    {ZW_CTL_GAIN_BLUE, {0, 0}, ZW_CNAME_BLUE_GAIN},
    {ZW_CTL_ADC_BITS, {0, 0}, ZW_CNAME_ADC_BITS},
    {ZW_CTL_BLACK_CAL, {0, 0}, ZW_CNAME_BLACK_CAL},
    {ZW_CTL_BLACK_RED, {0, 0}, ZW_CNAME_RED_BLACK},
    {ZW_CTL_BLACK_GREEN1, {0, 0}, ZW_CNAME_GREEN1_BLACK},
    {ZW_CTL_BLACK_GREEN2, {0, 0}, ZW_CNAME_GREEN2_BLACK},
    {ZW_CTL_BLACK_BLUE, {0, 0}, ZW_CNAME_BLUE_BLACK},
    {ZW_CTL_EXPOSURE_US, {V4L2_CID_EXPOSURE_ABSOLUTE, 0}, NULL},
    {ZW_CTL_HBLANK, {V4L2_CID_HBLANK, 0}, NULL},
    {ZW_CTL_VBLANK, {V4L2_CID_VBLANK, 0}, NULL},
    {ZW_CTL_SOFT_TRIGGER, {0, 0}, ZW_CNAME_SOFT_TRIGGER},
};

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

uint32_t find(const v4l2_handle *h, const ctl_entry &e)
{
    for (uint32_t id : e.ids)
        if (id != 0) {
            uint32_t found = find_id(h, id);
            if (found != 0)
                return found;
        }
    return e.name != NULL ? find_name(h, e.name) : 0;
}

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
    if ((unsigned int)ctl >= ZW_CTL_COUNT) {
        errno = ENOTTY;
        return -1;
    }
    uint32_t id = find(h, k_ctls[ctl]);
    if (id == 0) {
        errno = ENOTTY;
        return -1;
    }
    if (ctl == ZW_CTL_EXPOSURE_US) {
        // a manual exposure only holds with the automatic one off
        uint32_t automatic = find_id(h, V4L2_CID_EXPOSURE_AUTO);
        if (automatic != 0 && set(h, automatic, V4L2_EXPOSURE_MANUAL) != 0)
            return -1;
        value = (value + 50) / 100; // the control counts 100 us
    }
    return set(h, id, value);
}

int v4l2_control_range(void *handle, enum zw_ctl ctl, int64_t *min, int64_t *max, int *reads)
{
    const v4l2_handle *h = static_cast<const v4l2_handle *>(handle);
    uint32_t id = (unsigned int)ctl < ZW_CTL_COUNT ? find(h, k_ctls[ctl]) : 0;
    struct v4l2_query_ext_ctrl q;
    memset(&q, 0, sizeof(q));
    q.id = id;
    if (id == 0 || v4l2_xioctl(h, VIDIOC_QUERY_EXT_CTRL, &q) != 0) {
        errno = ENOTTY;
        return -1;
    }
    // the control counts exposure in 100 us
    int64_t scale = ctl == ZW_CTL_EXPOSURE_US ? 100 : 1;
    *min = q.type == V4L2_CTRL_TYPE_BUTTON ? 0 : q.minimum * scale;
    *max = q.type == V4L2_CTRL_TYPE_BUTTON ? 0 : q.maximum * scale;
    *reads = usable(q, true);
    return 0;
}

int v4l2_get_control(void *handle, uint32_t id, const char *name, int64_t *value)
{
    const v4l2_handle *h = static_cast<const v4l2_handle *>(handle);
    uint32_t found = id != 0 ? find_id(h, id, true) : 0;
    if (found == 0 && name != NULL)
        found = find_name(h, name, true);
    if (found == 0) {
        errno = ENOTTY;
        return -1;
    }
    struct v4l2_control c = {found, 0};
    if (v4l2_xioctl(h, VIDIOC_G_CTRL, &c) != 0)
        return -1;
    *value = c.value;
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
