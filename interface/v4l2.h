/* The V4L2 interface this kit relies on: the kernel's published header, and
 * the controls the camera family offers beyond the standard ones. A camera
 * offered through V4L2 names those controls in VIDIOC_QUERY_EXT_CTRL; their
 * ids follow here so that library and driver agree on them. Values and ranges
 * are those of the family's private requests (kqux_def.h). */
#ifndef ZW_V4L2_H
#define ZW_V4L2_H

#include <linux/videodev2.h>

/* the family's own controls, in the camera class */
#define ZW_CID_BASE            (V4L2_CTRL_CLASS_CAMERA | 0x1f00)
#define ZW_CID_TRIGGER_MODE    (ZW_CID_BASE + 0)  /* menu 0-3: snap mode, 0 continuous */
#define ZW_CID_TRIGGER_POL     (ZW_CID_BASE + 1)  /* menu 0-1: trigger polarity */
#define ZW_CID_STROBE_POL      (ZW_CID_BASE + 2)  /* menu 0-1: strobe polarity */
#define ZW_CID_SOFT_TRIGGER    (ZW_CID_BASE + 3)  /* button: one software trigger */
#define ZW_CID_ADC_BITS        (ZW_CID_BASE + 4)  /* integer 0-3: ADC level */
#define ZW_CID_BLACK_LEVEL     (ZW_CID_BASE + 5)  /* integer 0-255: black level, all channels */
#define ZW_CID_BLACK_CAL       (ZW_CID_BASE + 6)  /* boolean: black-level calibration */
#define ZW_CID_READOUT_SPEED   (ZW_CID_BASE + 7)  /* menu 0-1: snap speed */
#define ZW_CID_RESOLUTION_MODE (ZW_CID_BASE + 8)  /* menu 0-3: resolution mode */
/* integer 0-63: gain of one colour channel (red, the green on red rows, the
 * green on blue rows, blue) */
#define ZW_CID_RED_GAIN        (ZW_CID_BASE + 9)
#define ZW_CID_GREEN1_GAIN     (ZW_CID_BASE + 10)
#define ZW_CID_GREEN2_GAIN     (ZW_CID_BASE + 11)
#define ZW_CID_BLUE_GAIN       (ZW_CID_BASE + 12)
/* integer 0-255: black level of one colour channel */
#define ZW_CID_RED_BLACK       (ZW_CID_BASE + 13)
#define ZW_CID_GREEN1_BLACK    (ZW_CID_BASE + 14)
#define ZW_CID_GREEN2_BLACK    (ZW_CID_BASE + 15)
#define ZW_CID_BLUE_BLACK      (ZW_CID_BASE + 16)

/* The names under which the camera offers them (v4l2_query_ext_ctrl.name). A
 * camera without the family's private requests is driven through these: the
 * library finds each by its name, letters compared without regard to case,
 * spaces, '-' and '_', so the ids above need not be known to it. Gains and
 * black levels of one colour channel are named after the channel. */
#define ZW_CNAME_TRIGGER_MODE    "Trigger Mode"
#define ZW_CNAME_TRIGGER_POL     "Trigger Polarity"
#define ZW_CNAME_STROBE_POL      "Strobe Polarity"
#define ZW_CNAME_SOFT_TRIGGER    "Software Trigger"
#define ZW_CNAME_ADC_BITS        "ADC Bits"
#define ZW_CNAME_BLACK_LEVEL     "Black Level"
#define ZW_CNAME_BLACK_CAL       "Black Level Calibration"
#define ZW_CNAME_READOUT_SPEED   "Readout Speed"
#define ZW_CNAME_RESOLUTION_MODE "Resolution Mode"
#define ZW_CNAME_RED_GAIN        "Red Gain"
#define ZW_CNAME_GREEN1_GAIN     "Green1 Gain"
#define ZW_CNAME_GREEN2_GAIN     "Green2 Gain"
#define ZW_CNAME_BLUE_GAIN       "Blue Gain"
#define ZW_CNAME_RED_BLACK       "Red Black Level"
#define ZW_CNAME_GREEN1_BLACK    "Green1 Black Level"
#define ZW_CNAME_GREEN2_BLACK    "Green2 Black Level"
#define ZW_CNAME_BLUE_BLACK      "Blue Black Level"

#endif
