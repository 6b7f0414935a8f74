/* zwcamsrc: a live source of raw frames from a camera of the kit. */
#ifndef GST_ZW_CAM_SRC_H
#define GST_ZW_CAM_SRC_H

#include <gst/base/gstpushsrc.h>
#include "raw2rgb.h"
#include "zwcam-session.h"

G_BEGIN_DECLS

#define GST_TYPE_ZW_CAM_SRC (gst_zw_cam_src_get_type())
G_DECLARE_FINAL_TYPE(GstZwCamSrc, gst_zw_cam_src, GST, ZW_CAM_SRC, GstPushSrc)

/* room for the controls of the library's catalogue, a property each */
#define ZW_MAX_CONTROLS 64

struct _GstZwCamSrc {
    GstPushSrc parent;

    /* properties, under the object lock */
    gint device;
    gint ctrl[ZW_MAX_CONTROLS];  /* by catalogue index */
    guint64 ctrl_set;        /* bit i: control i was set, and goes to the camera at start */
    gchar *settings;         /* a settings file loaded at start, or NULL */
    gint window[4];          /* x, y, width, height; width or height 0: from caps */
    gint layout;             /* a KQ_BAYER_LAYOUT, or ZW_LAYOUT_CAMERA */
    guint buffers;
    gint grab_strategy;      /* KQ_GRAB_EVERY or KQ_GRAB_NEWEST */
    gboolean reconnect;

    /* the running camera: set in start, dropped in stop, read under the lock */
    ZwCamSession *session;
    ZwSizes sizes;           /* the windows the camera accepts */
    gint run_window[4];      /* the window property as the run started */
    gint width, height;      /* the capture's window size; 0 before the first caps */
    guint interval[2];       /* seconds from frame to frame, num / den; 0 / 0 unknown */
    guint run_ring;
    const char *run_filter;  /* the caps' Bayer format; NULL: grey frames only */

    /* streaming thread */
    guint64 next_sequence;
    gboolean started;

    gint flushing;           /* atomic */
    gint failed;             /* atomic: a refused request was posted */
    guint64 shared, copied;  /* buffers pushed, under the object lock */
    kq_stats last_stats;     /* the last run's statistics, kept at stop (object lock) */
    gboolean have_last_stats;
};

G_END_DECLS

#endif
