/*
 * Translates the Bayer order of raw frames between enum values and the names used in caps, and
 * settles which name applies to a camera. One table feeds the lookups in both directions and the
 * registered enum type, so they cannot disagree.
 */
#include "zwlayout.h"

#include <string.h>

/* GStreamer's name lists the colours of row 0 and then of row 1; the kit's
 * names the first two pixels of row 0, which fixes the rest. */
static const GEnumValue layouts[] = {
    {ZW_LAYOUT_CAMERA, "as the camera names it (gbrg where it cannot tell)", "camera"},
    {BAYER_GB, "row 0 green, blue; row 1 red, green", "gbrg"},
    {BAYER_GR, "row 0 green, red; row 1 blue, green", "grbg"},
    {BAYER_BG, "row 0 blue, green; row 1 green, red", "bggr"},
    {BAYER_RG, "row 0 red, green; row 1 green, blue", "rggb"},
    {0, NULL, NULL},
};

GType zw_enum_type_once(gsize *type, const char *name, const GEnumValue *values)
{
    /* The type variable must be static and start at 0, which marks it as not registered. GLib
       keeps the values table by pointer, so that must stay alive too. */
    if (g_once_init_enter(type))
        g_once_init_leave(type, g_enum_register_static(name, values));
    return (GType)*type;
}

GType zw_layout_get_type(void)
{
    static gsize type = 0;
    return zw_enum_type_once(&type, "GstZwBayerLayout", layouts);
}

const char *zw_layout_caps_name(KQ_BAYER_LAYOUT layout)
{
    for (const GEnumValue *v = layouts; v->value_nick; v++)
        if (v->value == (gint)layout && v->value != ZW_LAYOUT_CAMERA)
            return v->value_nick;
    return NULL;
}

gboolean zw_layout_from_caps_name(const char *name, KQ_BAYER_LAYOUT *layout)
{
    /* A NULL or unknown name gives FALSE and leaves *layout untouched. */
    for (const GEnumValue *v = layouts; v->value_nick && name; v++)
        if (v->value != ZW_LAYOUT_CAMERA && strcmp(v->value_nick, name) == 0) {
            *layout = (KQ_BAYER_LAYOUT)v->value;
            return TRUE;
        }
    return FALSE;
}

const char *zw_layout_filter(gint layout, gboolean told, const char *filter)
{
    KQ_BAYER_LAYOUT named;
    if (layout != ZW_LAYOUT_CAMERA)
        return zw_layout_caps_name((KQ_BAYER_LAYOUT)layout);
    if (!told)
        return zw_layout_caps_name(BAYER_GB);
    /* Going through the enum returns the table's static string, which outlives the caller's filter
       buffer. A told "rggb" gives "rggb"; a told "" matches nothing and gives NULL. */
    if (zw_layout_from_caps_name(filter, &named))
        return zw_layout_caps_name(named);
    return NULL;
}
