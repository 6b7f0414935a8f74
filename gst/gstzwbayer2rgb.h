/* zwbayer2rgb: raw Bayer frames to RGB, BGR, RGBx, BGRx or grey with the
 * image library's converters, optional gamma and grey-world white balance. */
#ifndef GST_ZW_BAYER2RGB_H
#define GST_ZW_BAYER2RGB_H

#include <gst/base/gstbasetransform.h>
#include "raw2rgb.h"

G_BEGIN_DECLS

#define GST_TYPE_ZW_BAYER2RGB (gst_zw_bayer2rgb_get_type())
G_DECLARE_FINAL_TYPE(GstZwBayer2Rgb, gst_zw_bayer2rgb, GST, ZW_BAYER2RGB, GstBaseTransform)

typedef struct ZwOutFormat ZwOutFormat;

struct _GstZwBayer2Rgb {
    GstBaseTransform parent;

    /* properties, under the object lock */
    KQ_BAYER_CONVERT_TYPE method;
    gdouble gamma;
    guint wb_every;
    gboolean flip;
    gboolean tables_stale;

    /* negotiated format */
    KQ_BAYER_LAYOUT layout;
    gint width, height;
    gint in_stride, out_stride;
    const ZwOutFormat *out;
    guint8 *rgb;      /* width x height x 3, for measuring white balance */
    guint8 *mosaic;   /* width x height, when input rows are padded */

    /* white balance and tables */
    guint64 frames;
    gdouble ratio[3];
    guint8 lut[3][256];
    gboolean identity;
};

G_END_DECLS

#endif
