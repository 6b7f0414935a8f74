// Name tables of the simulated camera: requests (as the journal and the fault
// rules name them; each face maps its codes to them), errno values, palettes.
#include "sim-model.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>


namespace {

// Translates between the numbers the simulator works with and their text or size: request indexes,
// errno values and palette numbers. The tables are constant and the functions keep no state, so
// calls may come in any order. Lookups from a number fall back to a generic name, NULL or 0, while
// lookups from a name scan for an exact, case-sensitive match and give -1 when there is none.
struct req_entry {
    const char *name;
};

/* indexed by enum sim_req */
const req_entry k_requests[SIM_REQ_COUNT] = {
    {"open"},
    {"mmap"},
    {"read"},
    {"VIDIOCGCAP"},
    {"VIDIOCGMBUF"},
    {"VIDIOCMCAPTURE"},
    {"VIDIOCSYNC"},
    {"VIDIOCSWIN"},
    {"VIDIOCCAPTURE"},
    {"VIDIOCSPICT"},
    {"VIDIOCGTUNER"},
    {"VIDIOCGFREQ"},
    {"VIDIOCSFREQ"},
    {"VIDIOCGFBUF"},
    {"VIDIOCGWIN"},
    {"VIDIOCGPICT"},
    {"VIDIOCGCHAN"},
    {"zw_ioctl_SetResolution"},
    {"zw_ioctl_SetSnapSpeed"},
    {"zw_ioctl_SetSnapMode"},
    {"zw_ioctl_SetTriggerPolarity"},
    {"zw_ioctl_SetStrobePolarity"},
    {"zw_ioctl_AGCControl"},
    {"zw_ioctl_ADCControl"},
    {"zw_ioctl_AECControl"},
    {"zw_ioctl_SetHBlanking"},
    {"zw_ioctl_SetVBlanking"},
    {"zw_ioctl_SoftTriggerSnap"},
    {"zw_ioctl_GetCamInfo"},
    {"VIDIOC_QUERYCAP"},
    {"VIDIOC_ENUM_FMT"},
    {"VIDIOC_G_FMT"},
    {"VIDIOC_S_FMT"},
    {"VIDIOC_TRY_FMT"},
    {"VIDIOC_REQBUFS"},
    {"VIDIOC_QUERYBUF"},
    {"VIDIOC_QBUF"},
    {"VIDIOC_DQBUF"},
    {"VIDIOC_EXPBUF"},
    {"VIDIOC_STREAMON"},
    {"VIDIOC_STREAMOFF"},
    {"VIDIOC_CREATE_BUFS"},
    {"VIDIOC_PREPARE_BUF"},
    {"VIDIOC_G_PARM"},
    {"VIDIOC_S_PARM"},
    {"VIDIOC_ENUMINPUT"},
    {"VIDIOC_G_INPUT"},
    {"VIDIOC_S_INPUT"},
    {"VIDIOC_ENUM_FRAMESIZES"},
    {"VIDIOC_ENUM_FRAMEINTERVALS"},
    {"VIDIOC_G_SELECTION"},
    {"VIDIOC_S_SELECTION"},
    {"VIDIOC_CROPCAP"},
    {"VIDIOC_G_CROP"},
    {"VIDIOC_S_CROP"},
    {"VIDIOC_G_PRIORITY"},
    {"VIDIOC_S_PRIORITY"},
    {"VIDIOC_QUERYCTRL"},
    {"VIDIOC_QUERY_EXT_CTRL"},
    {"VIDIOC_QUERYMENU"},
    {"VIDIOC_G_CTRL"},
    {"VIDIOC_S_CTRL"},
    {"VIDIOC_G_EXT_CTRLS"},
    {"VIDIOC_S_EXT_CTRLS"},
    {"VIDIOC_TRY_EXT_CTRLS"},
    {"VIDIOC_SUBSCRIBE_EVENT"},
    {"VIDIOC_UNSUBSCRIBE_EVENT"},
    {"VIDIOC_DQEVENT"},
};

struct errno_entry {
    const char *name;
    int value;
};

// Order matters where two names share a value: on Linux EOPNOTSUPP and ENOTSUP are both 95, so
// either name is accepted but 95 is always reported as EOPNOTSUPP, the earlier entry.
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
    /* the state file's (state=) */
    {"ENOTDIR", ENOTDIR}, {"EISDIR", EISDIR}, {"EROFS", EROFS},
    {"EFBIG", EFBIG},   {"ELOOP", ELOOP},     {"ENAMETOOLONG", ENAMETOOLONG},
    {"EDQUOT", EDQUOT},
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
    // The range check covers negative codes too. The fallback "ioctl" is not in the table, so it
    // does not map back: sim_req_by_name gives -1 for it.
    return req >= 0 && req < SIM_REQ_COUNT ? k_requests[req].name : "ioctl";
}

int sim_req_by_name(const char *name)
{
    // Every slot below SIM_REQ_COUNT is passed to strcmp, so a new enum value needs its row at the
    // same position; a missing one would leave a NULL name at the end.
    for (int i = 0; i < SIM_REQ_COUNT; i++)
        if (strcmp(k_requests[i].name, name) == 0)
            return i;
    return -1;
}

const char *sim_errno_name(int err)
{
    for (const errno_entry &e : k_errnos)
        if (e.value == err)
            return e.name;
    // Callers must handle NULL, as a number accepted by sim_errno_by_name need not have a name
    // here.
    return NULL;
}

int sim_errno_by_name(const char *name)
{
    for (const errno_entry &e : k_errnos)
        if (strcmp(e.name, name) == 0)
            return e.value;
    char *end;
    long v = strtol(name, &end, 10);
    // A plain decimal number from 1 to 4095 also counts: "110" gives 110, while "0", "4096", "5x"
    // and the empty string give -1. A value too large for long comes back as LONG_MAX and fails
    // the upper bound.
    if (*name && !*end && v > 0 && v < 4096)
        return (int)v;
    return -1;
}

int sim_palette_depth(unsigned palette)
{
    // The entries are single bytes, so sizeof is also their count, 17. From 17 on the depth is 0,
    // which makes sim_frame_bytes give 0 for palettes it does not size itself.
    return palette < sizeof k_palette_depth ? k_palette_depth[palette] : 0;
}
