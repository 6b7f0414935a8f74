// Name tables of the simulated camera: requests, errno values, palettes.
#include "sim-model.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "kqux_def.h"
#include "v4l1.h"

namespace {

// Translates between the numbers the simulator works with and their names: requests by index, name
// or ioctl code, and errno values in both directions; it also gives the depth of each palette. The
// tables are constant, so the lookups need no lock. A failed lookup is reported by a value outside
// the valid results, such as -1 or NULL, rather than by an error code.
struct req_entry {
    const char *name;
    uint32_t code;  /* 0 for the plain calls */
};

/* indexed by enum sim_req */
const req_entry k_requests[SIM_REQ_COUNT] = {
    {"open", 0},
    {"mmap", 0},
    {"read", 0},
    {"VIDIOCGCAP", (uint32_t)VIDIOCGCAP},
    {"VIDIOCGMBUF", (uint32_t)VIDIOCGMBUF},
    {"VIDIOCMCAPTURE", (uint32_t)VIDIOCMCAPTURE},
    {"VIDIOCSYNC", (uint32_t)VIDIOCSYNC},
    {"VIDIOCSWIN", (uint32_t)VIDIOCSWIN},
    {"VIDIOCCAPTURE", (uint32_t)VIDIOCCAPTURE},
    {"VIDIOCSPICT", (uint32_t)VIDIOCSPICT},
    {"VIDIOCGTUNER", (uint32_t)VIDIOCGTUNER},
    {"VIDIOCGFREQ", (uint32_t)VIDIOCGFREQ},
    {"VIDIOCSFREQ", (uint32_t)VIDIOCSFREQ},
    {"VIDIOCGFBUF", (uint32_t)VIDIOCGFBUF},
    {"VIDIOCGWIN", (uint32_t)VIDIOCGWIN},
    {"VIDIOCGPICT", (uint32_t)VIDIOCGPICT},
    {"VIDIOCGCHAN", (uint32_t)VIDIOCGCHAN},
    {"zw_ioctl_SetResolution", (uint32_t)zw_ioctl_SetResolution},
    {"zw_ioctl_SetSnapSpeed", (uint32_t)zw_ioctl_SetSnapSpeed},
    {"zw_ioctl_SetSnapMode", (uint32_t)zw_ioctl_SetSnapMode},
    {"zw_ioctl_SetTriggerPolarity", (uint32_t)zw_ioctl_SetTriggerPolarity},
    {"zw_ioctl_SetStrobePolarity", (uint32_t)zw_ioctl_SetStrobePolarity},
    {"zw_ioctl_AGCControl", (uint32_t)zw_ioctl_AGCControl},
    {"zw_ioctl_ADCControl", (uint32_t)zw_ioctl_ADCControl},
    {"zw_ioctl_AECControl", (uint32_t)zw_ioctl_AECControl},
    {"zw_ioctl_SetHBlanking", (uint32_t)zw_ioctl_SetHBlanking},
    {"zw_ioctl_SetVBlanking", (uint32_t)zw_ioctl_SetVBlanking},
    {"zw_ioctl_SoftTriggerSnap", (uint32_t)zw_ioctl_SoftTriggerSnap},
    {"zw_ioctl_GetCamInfo", (uint32_t)zw_ioctl_GetCamInfo},
};

// Built from the platform's own constants, so the numbers follow the system the simulator is
// compiled on.
struct errno_entry {
    const char *name;
    int value;
};

const errno_entry k_errnos[] = {
    {"EPERM", EPERM},   {"ENOENT", ENOENT},   {"ESRCH", ESRCH},
    {"EINTR", EINTR},   {"EIO", EIO},         {"ENXIO", ENXIO},
    {"E2BIG", E2BIG},   {"EBADF", EBADF},     {"EAGAIN", EAGAIN},
    {"ENOMEM", ENOMEM}, {"EACCES", EACCES},   {"EFAULT", EFAULT},
    {"EBUSY", EBUSY},   {"EEXIST", EEXIST},   {"ENODEV", ENODEV},
    {"EINVAL", EINVAL}, {"ENFILE", ENFILE},   {"EMFILE", EMFILE},
    {"ENOTTY", ENOTTY}, {"ENOSPC", ENOSPC},   {"EPIPE", EPIPE},
    {"ERANGE", ERANGE}, {"ENOSYS", ENOSYS},   {"EOVERFLOW", EOVERFLOW},
    {"ETIMEDOUT", ETIMEDOUT}, {"EOPNOTSUPP", EOPNOTSUPP},
    {"ENOTSUP", ENOTSUP}, {"EPROTO", EPROTO},
};

/* bits per pixel of the V4L1 palettes 0..16 (0: none) */
const unsigned char k_palette_depth[17] = {
    0,  8 /* GREY */, 8 /* HI240 */, 16 /* RGB565 */, 24 /* RGB24 */,
    32 /* RGB32 */, 16 /* RGB555 */, 16 /* YUV422 */, 16 /* YUYV */,
    16 /* UYVY */, 12 /* YUV420 */, 12 /* YUV411 */, 8 /* RAW */,
    16 /* YUV422P */, 12 /* YUV411P */, 12 /* YUV420P */, 9 /* YUV410P */,
};

}  // namespace

const char *sim_req_name(int req)
{
    // An index out of range, including the -1 of a failed lookup, gives the generic word, so the
    // result can be printed without a test.
    return req >= 0 && req < SIM_REQ_COUNT ? k_requests[req].name : "ioctl";
}

int sim_req_by_name(const char *name)
{
    // The match is exact and case-sensitive, and the plain calls can be found by name as well.
    for (int i = 0; i < SIM_REQ_COUNT; i++)
        if (strcmp(k_requests[i].name, name) == 0)
            return i;
    return -1;
}

int sim_req_by_code(uint32_t code)
{
    // Starts behind open, mmap and read: their code is 0, and a request of 0 would otherwise be
    // taken for "open".
    for (int i = SIM_REQ_GCAP; i < SIM_REQ_COUNT; i++)
        if (k_requests[i].code == code)
            return i;
    return -1;
}

const char *sim_errno_name(int err)
{
    // The first match wins. On Linux EOPNOTSUPP and ENOTSUP are the same number, so the name given
    // back is EOPNOTSUPP, although both names are understood in the other direction.
    for (const errno_entry &e : k_errnos)
        if (e.value == err)
            return e.name;
    return NULL;
}

int sim_errno_by_name(const char *name)
{
    for (const errno_entry &e : k_errnos)
        if (strcmp(e.name, name) == 0)
            return e.value;
    char *end;
    long v = strtol(name, &end, 10);
    // A number is accepted too, for errors the table lacks: "5" gives 5, while "", "0", "5x" and
    // "4096" give -1. The upper limit matches the range Linux uses for error returns.
    if (*name && !*end && v > 0 && v < 4096)
        return (int)v;
    return -1;
}

int sim_palette_depth(unsigned palette)
{
    // Returns 0 both for palette 0 and for numbers past the table, so callers can treat 0 as no
    // usable format. The depth is an average for planar formats, 12 bits for YUV420P for example.
    return palette < sizeof k_palette_depth ? k_palette_depth[palette] : 0;
}
