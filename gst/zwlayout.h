/* The four Bayer layouts as GStreamer names them and as the image library
 * does, from one table, for the source's `layout` property and the
 * converter's caps. */
#ifndef ZW_GST_LAYOUT_H
#define ZW_GST_LAYOUT_H

#include <glib-object.h>
#include "raw2rgb.h"

G_BEGIN_DECLS

/* Register an enumeration type once, however many threads ask. */
GType zw_enum_type_once(gsize *type, const char *name, const GEnumValue *values);

/* The `layout` property's value for "whatever the camera names" */
#define ZW_LAYOUT_CAMERA (-1)
#define ZW_TYPE_LAYOUT (zw_layout_get_type())
GType zw_layout_get_type(void);

/* "gbrg" for BAYER_GB and so on; NULL for a value outside the four */
const char *zw_layout_caps_name(KQ_BAYER_LAYOUT layout);
/* TRUE and *layout set when name is one of the four caps names */
gboolean zw_layout_from_caps_name(const char *name, KQ_BAYER_LAYOUT *layout);
/* The Bayer format of a camera's caps: the layout property's (`layout`)
 * when it names one, else the camera's own (`filter`, if `told`), gbrg where
 * it cannot tell (V4L1); NULL for a camera of grey frames. */
const char *zw_layout_filter(gint layout, gboolean told, const char *filter);
/* "{ bggr, gbrg, grbg, rggb }" for caps strings */
#define ZW_LAYOUT_CAPS_LIST "{ bggr, gbrg, grbg, rggb }"

G_END_DECLS

#endif
