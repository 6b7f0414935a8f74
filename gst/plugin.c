/* The zwcam plugin: the camera source and the Bayer converter. */
#include <gst/gst.h>

#include "gstzwbayer2rgb.h"
#include "gstzwcamsrc.h"
#include "zwdevice-provider.h"

#ifndef PACKAGE
#define PACKAGE "zwcam"
#endif
#ifndef ZW_VERSION
#define ZW_VERSION "1.0.0"
#endif

/* The && chain stops at the first registration that fails, and the FALSE it returns makes
   GStreamer reject the plugin. Rank NONE keeps autoplugging away from both elements, so a pipeline
   must name them; the provider's higher rank lets device monitors use it. */
static gboolean plugin_init(GstPlugin *plugin)
{
    return gst_element_register(plugin, "zwcamsrc", GST_RANK_NONE, GST_TYPE_ZW_CAM_SRC) &&
           gst_element_register(plugin, "zwbayer2rgb", GST_RANK_NONE, GST_TYPE_ZW_BAYER2RGB) &&
           gst_device_provider_register(plugin, "zwcamdeviceprovider", GST_RANK_PRIMARY,
                                        ZW_TYPE_DEVICE_PROVIDER);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, zwcam,
                  "Camera source and Bayer converter of the zwcam kit", plugin_init, ZW_VERSION,
                  "Proprietary", "zwcam", "zwcam kit")
