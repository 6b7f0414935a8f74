// Camera API: camera table, control requests, capture calls.
//
// A camera is addressed by its handle, the descriptor of its device node. The
// control calls send one private request each straight to the camera kernel
// driver; the capture calls join the camera's own window and stream requests
// with the V4L1 capture driver, reached only through the table v4l_driver.
// Nothing here prints: every failure leaves its text in g_zw_ErrInfo.
#include "kqux_def.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>

#include "drv1-v4l.h"
#include "grab-ng.h"
#include "v4l1.h"

namespace {

constexpr int ZW_MAX_CARDS = 16;

// One open camera. The first three fields are the table's public meaning;
// `held` is ours: 1 from a successful KQMGetNextFrame until its release, so
// the same frame can never be given back twice.
struct _zw_video_parm {
    int handle;
    v4l_handle *p_v4l_handle;
    ng_video_buf *img_buf;
    int held;
};

_zw_video_parm g_zw_video[ZW_MAX_CARDS];
int g_bInit;

void zw_set_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

void zw_set_error(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(g_zw_ErrInfo, sizeof(g_zw_ErrInfo), fmt, ap);
    va_end(ap);
}

// slot index of an open camera, or -1; a handle of 0 or below never matches
int _find_card(int h_zwVid)
{
    if (h_zwVid <= 0)
        return -1;
    for (int i = 0; i < ZW_MAX_CARDS; i++)
        if (g_zw_video[i].handle == h_zwVid)
            return i;
    return -1;
}

// ------------------------------------------------------------------
// private requests of the camera kernel driver

enum zw_req_id {
    REQ_SET_RESOLUTION,
    REQ_SET_SNAP_SPEED,
    REQ_SET_SNAP_MODE,
    REQ_SET_TRIGGER_POLARITY,
    REQ_SET_STROBE_POLARITY,
    REQ_AGC_CONTROL,
    REQ_ADC_CONTROL,
    REQ_AEC_CONTROL,
    REQ_SET_HBLANKING,
    REQ_SET_VBLANKING,
    REQ_SOFT_TRIGGER_SNAP,
    REQ_GET_CAM_INFO,
    REQ_COUNT
};

struct zw_request {
    unsigned long code;
    const char *name;
};

// indexed by zw_req_id
constexpr zw_request zw_requests[REQ_COUNT] = {
    {zw_ioctl_SetResolution, "zw_ioctl_SetResolution"},
    {zw_ioctl_SetSnapSpeed, "zw_ioctl_SetSnapSpeed"},
    {zw_ioctl_SetSnapMode, "zw_ioctl_SetSnapMode"},
    {zw_ioctl_SetTriggerPolarity, "zw_ioctl_SetTriggerPolarity"},
    {zw_ioctl_SetStrobePolarity, "zw_ioctl_SetStrobePolarity"},
    {zw_ioctl_AGCControl, "zw_ioctl_AGCControl"},
    {zw_ioctl_ADCControl, "zw_ioctl_ADCControl"},
    {zw_ioctl_AECControl, "zw_ioctl_AECControl"},
    {zw_ioctl_SetHBlanking, "zw_ioctl_SetHBlanking"},
    {zw_ioctl_SetVBlanking, "zw_ioctl_SetVBlanking"},
    {zw_ioctl_SoftTriggerSnap, "zw_ioctl_SoftTriggerSnap"},
    {zw_ioctl_GetCamInfo, "zw_ioctl_GetCamInfo"},
};

// The handle is used as the descriptor unchecked: only the driver decides
// whether it names a camera and whether the value is valid.
int zw_send(int fd, zw_req_id id, void *arg)
{
    int rc = ioctl(fd, zw_requests[id].code, arg);
    if (rc < 0)
        zw_set_error("Error: %s.\n", zw_requests[id].name);
    return rc;
}

int zw_send_int(int fd, zw_req_id id, int value)
{
    int32_t arg = value;
    return zw_send(fd, id, &arg);
}

// ------------------------------------------------------------------
// requests the capture calls send on the camera itself

int zw_set_stream(int fd, int on)
{
    int stream = on;
    return ioctl(fd, VIDIOCCAPTURE, &stream);
}

int zw_set_window(int fd, int startx, int starty, int width, int height)
{
    struct video_window win;
    memset(&win, 0, sizeof(win));
    win.x = (uint32_t)startx;
    win.y = (uint32_t)starty;
    win.width = (uint32_t)width;
    win.height = (uint32_t)height;
    return ioctl(fd, VIDIOCSWIN, &win);
}

} // namespace

extern "C" {

ZW_API char g_zw_ErrInfo[128];

ZW_API char *KQGetErrInfo(void)
{
    return g_zw_ErrInfo;
}

// ------------------------------------------------------------------
// opening and closing

ZW_API int KQOpenVideo(int no)
{
    if (!g_bInit) {
        memset(g_zw_ErrInfo, 0, sizeof(g_zw_ErrInfo));
        memset(g_zw_video, 0, sizeof(g_zw_video));
        g_bInit = 1;
    }
    if ((unsigned int)no > ZW_MAX_CARDS - 1) {
        zw_set_error("%s%d\n", "Invalid card ID,max ID should be ", ZW_MAX_CARDS - 1);
        return -1;
    }
    _zw_video_parm *slot = &g_zw_video[no];
    if (slot->handle > 0) {
        zw_set_error("%s%d%s\n", "Cam", no, " is already opened.");
        return -1;
    }

    char path[256];
    snprintf(path, sizeof(path), "%s%d", "/dev/video", no);
    v4l_handle *h = (v4l_handle *)v4l_driver.open(path);
    // Descriptor 0 (standard input was closed) would be a handle the table
    // takes for a free slot, leaving a camera nobody can reach: refuse it.
    if (h != NULL && h->fd <= 0) {
        v4l_driver.close(h);
        h = NULL;
    }
    if (h == NULL) {
        zw_set_error("%s\n", "Error: zw_OpenVideo.");
        return -1;
    }
    slot->p_v4l_handle = h;
    slot->handle = h->fd;
    return slot->handle;
}

ZW_API int KQCloseVideo(int h_zwVid)
{
    int card = _find_card(h_zwVid);
    if (card < 0)
        return -1;
    _zw_video_parm *slot = &g_zw_video[card];
    if (v4l_driver.close(slot->p_v4l_handle) != 0) {
        zw_set_error("%s\n", "Error: Close device.");
        return -1;
    }
    memset(slot, 0, sizeof(*slot));
    return 0;
}

// ------------------------------------------------------------------
// control requests

ZW_API int KQSetResolution(int h_zwVid, kq_resolution_t resoultion)
{
    return zw_send_int(h_zwVid, REQ_SET_RESOLUTION, resoultion);
}

ZW_API int KQSetSnapSpeed(int h_zwVid, kq_snap_speed_t speed)
{
    return zw_send_int(h_zwVid, REQ_SET_SNAP_SPEED, speed);
}

ZW_API int KQSetSnapMode(int h_zwVid, kq_snap_mode_t mode)
{
    return zw_send_int(h_zwVid, REQ_SET_SNAP_MODE, mode);
}

ZW_API int KQSetTriggerPolarity(int h_zwVid, kq_polarity_t polarity)
{
    return zw_send_int(h_zwVid, REQ_SET_TRIGGER_POLARITY, polarity);
}

ZW_API int KQSetStrobePolarity(int h_zwVid, kq_polarity_t polarity)
{
    return zw_send_int(h_zwVid, REQ_SET_STROBE_POLARITY, polarity);
}

ZW_API int KQAGCControl(int h_zwVid, kq_agc_control_t byParam, int lValue)
{
    kq_agc_ctrl agc = {byParam, lValue};
    return zw_send(h_zwVid, REQ_AGC_CONTROL, &agc);
}

ZW_API int KQADCControl(int h_zwVid, kq_adc_control_t byParam, int lValue)
{
    kq_adc_ctrl adc = {byParam, 0, 0, 0};
    switch ((int)byParam) {
    case ADC_BITS:
        adc.level = lValue;
        break;
    case ADC_BLKLEVEL_CAL:
        adc.active = lValue;
        break;
    case ADC_BLKLEVEL_CAL_REDCHANNEL:
    case ADC_BLKLEVEL_CAL_GREENCHANNEL1:
    case ADC_BLKLEVEL_CAL_GREENCHANNEL2:
    case ADC_BLKLEVEL_CAL_BLUECHANNEL:
        adc.value = lValue;
        break;
    default: // unknown setting: sent as is, the driver decides
        break;
    }
    return zw_send(h_zwVid, REQ_ADC_CONTROL, &adc);
}

ZW_API int KQAECControl(int h_zwVid, kq_shutter_unit_t unit, int value)
{
    kq_aec_ctrl aec = {unit, value};
    return zw_send(h_zwVid, REQ_AEC_CONTROL, &aec);
}

ZW_API int KQSetHBlanking(int h_zwVid, int nHor)
{
    return zw_send_int(h_zwVid, REQ_SET_HBLANKING, nHor);
}

ZW_API int KQSetVBlanking(int h_zwVid, int nVert)
{
    return zw_send_int(h_zwVid, REQ_SET_VBLANKING, nVert);
}

ZW_API int KQSoftTriggerSnap(int h_zwVid)
{
    int32_t soft_trigger = 1;
    return zw_send(h_zwVid, REQ_SOFT_TRIGGER_SNAP, &soft_trigger);
}

ZW_API int KQGetCamInfo(int h_zwVid, kq_cam_info *cam_info)
{
    return zw_send(h_zwVid, REQ_GET_CAM_INFO, cam_info);
}

// ------------------------------------------------------------------
// capture

ZW_API int KQMSetCaptureFormat(int h_zwVid, int startx, int starty, int width, int height,
                               int pallete)
{
    int card = _find_card(h_zwVid);
    if (card < 0)
        return -1;
    if ((startx & 3) || (starty & 1) || (width & 3) || (height & 1)) {
        zw_set_error("%s\n", "Error: width is not Multiple of 4 or height is not Multiple of 2.");
        return -1;
    }
    // The driver indexes its per-format tables with the id: refuse before
    // anything reaches the camera or the driver.
    if ((unsigned int)pallete >= NG_VFMT_COUNT) {
        zw_set_error("%s%d\n", "Error: pallete is not a video format id, max id should be ",
                     NG_VFMT_COUNT - 1);
        return -1;
    }
    int rc = zw_set_window(h_zwVid, startx, starty, width, height);
    if (rc < 0) {
        zw_set_error("%s\n", "Error: zw_ioctl_set_windows.");
        return rc;
    }
    v4l_handle *h = g_zw_video[card].p_v4l_handle;
    h->fmt.width = (unsigned int)width;
    h->fmt.height = (unsigned int)height;
    h->fmt.fmtid = (unsigned int)pallete;
    rc = v4l_driver.setformat(h, &h->fmt);
    if (rc < 0)
        zw_set_error("%s\n", "Error: v4l_setformat.");
    return rc;
}

ZW_API int KQMStartCapture(int h_zwVid, unsigned int buffers)
{
    int card = _find_card(h_zwVid);
    if (card < 0)
        return -1;
    // A ring without frames could never deliver one.
    if (buffers == 0) {
        zw_set_error("%s\n", "Error: buffers should be at least 1.");
        return -1;
    }
    if (v4l_driver.startvideo(g_zw_video[card].p_v4l_handle, -1, buffers) < 0)
        zw_set_error("%s\n", "Error: v4l_startvideo.");
    // the driver's frames are queued before the camera starts streaming
    int rc = zw_set_stream(h_zwVid, 1);
    if (rc < 0)
        zw_set_error("%s\n", "Error: zw_ioctl_StartStream.");
    return rc;
}

ZW_API unsigned char *KQMGetNextFrame(int h_zwVid)
{
    int card = _find_card(h_zwVid);
    if (card < 0)
        return NULL;
    _zw_video_parm *slot = &g_zw_video[card];
    slot->img_buf = v4l_driver.nextframe(slot->p_v4l_handle);
    slot->held = slot->img_buf != NULL;
    if (slot->img_buf == NULL) {
        zw_set_error("%s\n", "Error: v4l_nextframe, buf is NULL.");
        return NULL;
    }
    return slot->img_buf->data;
}

ZW_API int KQMReleaseBuf(int h_zwVid)
{
    int card = _find_card(h_zwVid);
    if (card < 0)
        return -1;
    _zw_video_parm *slot = &g_zw_video[card];
    // A frame already given back must not drop its count again: the ring
    // would then wait on it for ever.
    if (slot->img_buf == NULL || !slot->held) {
        zw_set_error("%s\n", "Error: ng_release_video_buf.");
        return -1;
    }
    slot->held = 0; // the reference is gone whatever the result says
    int rc = ng_release_video_buf(slot->img_buf);
    if (rc < 0)
        zw_set_error("%s\n", "Error: ng_release_video_buf.");
    return rc;
}

ZW_API int KQMStopCapture(int h_zwVid)
{
    int card = _find_card(h_zwVid);
    if (card < 0)
        return -1;
    // the camera stops streaming before the driver drains its ring
    if (zw_set_stream(h_zwVid, 0) < 0)
        zw_set_error("%s\n", "Error: zw_ioctl_StopStream.");
    v4l_driver.stopvideo(g_zw_video[card].p_v4l_handle);
    return 0;
}

ZW_API int KQMGetFrameFormat(int h_zwVid, int *width, int *height, int *bytesperline)
{
    int card = _find_card(h_zwVid);
    if (card < 0)
        return -1;
    const _zw_video_parm *slot = &g_zw_video[card];
    // after its release a frame may be refilled or freed: describe held ones only
    if (slot->img_buf == NULL || !slot->held) {
        zw_set_error("%s\n", "Error: KQMGetFrameFormat, no frame held.");
        return -1;
    }
    const ng_video_buf *buf = slot->img_buf;
    unsigned int bpl = buf->fmt.bytesperline;
    unsigned int rows = buf->fmt.height;
    // never promise more rows than the buffer holds
    if (bpl != 0 && (size_t)bpl * rows > buf->size)
        rows = (unsigned int)(buf->size / bpl);
    if (width)
        *width = (int)buf->fmt.width;
    if (height)
        *height = (int)rows;
    if (bytesperline)
        *bytesperline = (int)bpl;
    return 0;
}

} // extern "C"
