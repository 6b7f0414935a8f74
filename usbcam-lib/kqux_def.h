/* Camera API: open a camera by number, send its private control requests and
 * capture frames. Plain C interface (C99 and C++). */
#ifndef ZW_KQUX_DEF_H
#define ZW_KQUX_DEF_H

#include <stddef.h>
#include <stdint.h>
#include <sys/ioctl.h>

#ifndef ZW_API
#define ZW_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The camera alone judges a value, so any int may travel in these types. In
 * C++ an enumeration without a fixed type holds only the values its
 * enumerators span; fixing the type to int keeps every other value defined. */
#ifdef __cplusplus
#define ZW_KQ_ENUM(tag) enum tag : int
#else
#define ZW_KQ_ENUM(tag) enum tag
#endif

typedef ZW_KQ_ENUM(_kq_resolution) {
    RES_MODE0 = 0,
    RES_MODE1 = 1,
    RES_MODE2 = 2,
    RES_MODE3 = 3
} kq_resolution_t;

typedef ZW_KQ_ENUM(_kq_snap_speed) {
    NORMAL_SPEED = 0,
    HIGH_SPEED = 1
} kq_snap_speed_t;

typedef ZW_KQ_ENUM(_kq_shutter_unit) {
    SHUTTER_US = 0,
    SHUTTER_MS = 1,
    SHUTTER_S = 2
} kq_shutter_unit_t;

typedef ZW_KQ_ENUM(_kq_snap_mode) {
    CONTINUATION = 0,
    TRIGGER = 1,
    TRIGGER_EDGE = 2,
    TRIGGER_LEVEL = 3
} kq_snap_mode_t;

typedef ZW_KQ_ENUM(_kq_polarity) {
    LOW = 0,
    HIGH = 1
} kq_polarity_t;

typedef ZW_KQ_ENUM(_kq_agc_control) {
    AGC_GAIN_RED_CHANNEL = 16,
    AGC_GAIN_GREEN_CHANNEL1 = 17,
    AGC_GAIN_GREEN_CHANNEL2 = 18,
    AGC_GAIN_BLUE_CHANNEL = 19,
    AGC_GAIN = 2
} kq_agc_control_t;

typedef ZW_KQ_ENUM(_kq_adc_control) {
    ADC_BITS = 0,
    ADC_BLKLEVEL_CAL = 1,
    ADC_BLKLEVEL_CAL_REDCHANNEL = 16,
    ADC_BLKLEVEL_CAL_GREENCHANNEL1 = 17,
    ADC_BLKLEVEL_CAL_GREENCHANNEL2 = 18,
    ADC_BLKLEVEL_CAL_BLUECHANNEL = 19
} kq_adc_control_t;

typedef ZW_KQ_ENUM(_kq_adc_level) {
    ADC_LEVEL0 = 0,
    ADC_LEVEL1 = 1,
    ADC_LEVEL2 = 2,
    ADC_LEVEL3 = 3
} kq_adc_level_t;

#undef ZW_KQ_ENUM

/* request records, as the camera kernel driver reads them */
typedef struct kq_aec_ctrl {
    int32_t unit;   /* kq_shutter_unit_t */
    int32_t value;
} kq_aec_ctrl;

typedef struct kq_agc_ctrl {
    int32_t ctrl;   /* kq_agc_control_t */
    int32_t value;
} kq_agc_ctrl;

typedef struct kq_adc_ctrl {
    int32_t ctrl;   /* kq_adc_control_t */
    int32_t active;
    int32_t value;
    int32_t level;  /* kq_adc_level_t */
} kq_adc_ctrl;

typedef struct kq_cam_info {
    int32_t idproduct;
    int32_t idvendor;
    unsigned char cam_name[16];
} kq_cam_info;

/* private requests of the camera kernel driver: type 'v', numbers 0xC2..0xCD */
#define zw_ioctl_SetResolution      _IOW('v', 0xC2, int32_t)
#define zw_ioctl_SetSnapSpeed       _IOW('v', 0xC3, int32_t)
#define zw_ioctl_SetSnapMode        _IOW('v', 0xC4, int32_t)
#define zw_ioctl_SetTriggerPolarity _IOW('v', 0xC5, int32_t)
#define zw_ioctl_SetStrobePolarity  _IOW('v', 0xC6, int32_t)
#define zw_ioctl_AGCControl         _IOW('v', 0xC7, kq_agc_ctrl)
#define zw_ioctl_ADCControl         _IOW('v', 0xC8, kq_adc_ctrl)
#define zw_ioctl_AECControl         _IOW('v', 0xC9, kq_aec_ctrl)
#define zw_ioctl_SetHBlanking       _IOW('v', 0xCA, int32_t)
#define zw_ioctl_SetVBlanking       _IOW('v', 0xCB, int32_t)
#define zw_ioctl_SoftTriggerSnap    _IOW('v', 0xCC, int32_t)
#define zw_ioctl_GetCamInfo         _IOR('v', 0xCD, kq_cam_info)

/* camera table, opening and closing */
extern ZW_API char g_zw_ErrInfo[128];
ZW_API char *KQGetErrInfo(void);
ZW_API int KQOpenVideo(int no);
ZW_API int KQCloseVideo(int h_zwVid);

/* control requests */
ZW_API int KQSetResolution(int h_zwVid, kq_resolution_t resoultion);
ZW_API int KQSetSnapSpeed(int h_zwVid, kq_snap_speed_t speed);
ZW_API int KQSetSnapMode(int h_zwVid, kq_snap_mode_t mode);
ZW_API int KQSetTriggerPolarity(int h_zwVid, kq_polarity_t polarity);
ZW_API int KQSetStrobePolarity(int h_zwVid, kq_polarity_t polarity);
ZW_API int KQAGCControl(int h_zwVid, kq_agc_control_t byParam, int lValue);
ZW_API int KQADCControl(int h_zwVid, kq_adc_control_t byParam, int lValue);
ZW_API int KQAECControl(int h_zwVid, kq_shutter_unit_t unit, int value);
ZW_API int KQSetHBlanking(int h_zwVid, int nHor);
ZW_API int KQSetVBlanking(int h_zwVid, int nVert);
ZW_API int KQSoftTriggerSnap(int h_zwVid);
ZW_API int KQGetCamInfo(int h_zwVid, kq_cam_info *cam_info);

/* capture */
ZW_API int KQMSetCaptureFormat(int h_zwVid, int startx, int starty, int width, int height,
                               int pallete);
ZW_API int KQMStartCapture(int h_zwVid, unsigned int buffers);
ZW_API unsigned char *KQMGetNextFrame(int h_zwVid);
ZW_API int KQMReleaseBuf(int h_zwVid);
ZW_API int KQMStopCapture(int h_zwVid);

/* Format of the frame last handed out by KQMGetNextFrame and not yet given
 * back: its width and height in pixels and the bytes from one row to the next.
 * The frame's data hold at least height x bytesperline bytes. Any of the three
 * pointers may be NULL. 0 on success; -1 when no frame is held ("Error:
 * KQMGetFrameFormat, no frame held.") or the handle is not open (error text
 * unchanged). */
ZW_API int KQMGetFrameFormat(int h_zwVid, int *width, int *height, int *bytesperline);

#ifdef __cplusplus
}
#endif

/* The camera kernel driver reads these layouts and codes: keep them fixed. */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L)
#ifdef __cplusplus
#define ZW_KQUX_ASSERT(c, m) static_assert(c, m)
#else
#define ZW_KQUX_ASSERT(c, m) _Static_assert(c, m)
#endif
ZW_KQUX_ASSERT(sizeof(kq_resolution_t) == 4 && sizeof(kq_snap_speed_t) == 4 &&
               sizeof(kq_shutter_unit_t) == 4 && sizeof(kq_snap_mode_t) == 4 &&
               sizeof(kq_polarity_t) == 4 && sizeof(kq_agc_control_t) == 4 &&
               sizeof(kq_adc_control_t) == 4 && sizeof(kq_adc_level_t) == 4,
               "enumerations travel as 32-bit ints");
ZW_KQUX_ASSERT(sizeof(kq_aec_ctrl) == 8 && offsetof(kq_aec_ctrl, unit) == 0 &&
               offsetof(kq_aec_ctrl, value) == 4, "kq_aec_ctrl layout");
ZW_KQUX_ASSERT(sizeof(kq_agc_ctrl) == 8 && offsetof(kq_agc_ctrl, ctrl) == 0 &&
               offsetof(kq_agc_ctrl, value) == 4, "kq_agc_ctrl layout");
ZW_KQUX_ASSERT(sizeof(kq_adc_ctrl) == 16 && offsetof(kq_adc_ctrl, ctrl) == 0 &&
               offsetof(kq_adc_ctrl, active) == 4 && offsetof(kq_adc_ctrl, value) == 8 &&
               offsetof(kq_adc_ctrl, level) == 12, "kq_adc_ctrl layout");
ZW_KQUX_ASSERT(sizeof(kq_cam_info) == 24 && offsetof(kq_cam_info, idproduct) == 0 &&
               offsetof(kq_cam_info, idvendor) == 4 && offsetof(kq_cam_info, cam_name) == 8,
               "kq_cam_info layout");
ZW_KQUX_ASSERT(zw_ioctl_SetResolution == 0x400476C2u, "zw_ioctl_SetResolution");
ZW_KQUX_ASSERT(zw_ioctl_SetSnapSpeed == 0x400476C3u, "zw_ioctl_SetSnapSpeed");
ZW_KQUX_ASSERT(zw_ioctl_SetSnapMode == 0x400476C4u, "zw_ioctl_SetSnapMode");
ZW_KQUX_ASSERT(zw_ioctl_SetTriggerPolarity == 0x400476C5u, "zw_ioctl_SetTriggerPolarity");
ZW_KQUX_ASSERT(zw_ioctl_SetStrobePolarity == 0x400476C6u, "zw_ioctl_SetStrobePolarity");
ZW_KQUX_ASSERT(zw_ioctl_AGCControl == 0x400876C7u, "zw_ioctl_AGCControl");
ZW_KQUX_ASSERT(zw_ioctl_ADCControl == 0x401076C8u, "zw_ioctl_ADCControl");
ZW_KQUX_ASSERT(zw_ioctl_AECControl == 0x400876C9u, "zw_ioctl_AECControl");
ZW_KQUX_ASSERT(zw_ioctl_SetHBlanking == 0x400476CAu, "zw_ioctl_SetHBlanking");
ZW_KQUX_ASSERT(zw_ioctl_SetVBlanking == 0x400476CBu, "zw_ioctl_SetVBlanking");
ZW_KQUX_ASSERT(zw_ioctl_SoftTriggerSnap == 0x400476CCu, "zw_ioctl_SoftTriggerSnap");
ZW_KQUX_ASSERT(zw_ioctl_GetCamInfo == 0x801876CDu, "zw_ioctl_GetCamInfo");
#undef ZW_KQUX_ASSERT
#endif

#endif
