/* The cameras of the kit for device monitors: each V4L1 or V4L2 capture
 * node the library opens, as a device that makes a zwcamsrc of its number. */
#ifndef ZW_GST_DEVICE_PROVIDER_H
#define ZW_GST_DEVICE_PROVIDER_H

#include <gst/gst.h>

G_BEGIN_DECLS

#define ZW_TYPE_DEVICE_PROVIDER (zw_device_provider_get_type())
G_DECLARE_FINAL_TYPE(ZwDeviceProvider, zw_device_provider, ZW, DEVICE_PROVIDER, GstDeviceProvider)

#define ZW_TYPE_DEVICE (zw_device_get_type())
G_DECLARE_FINAL_TYPE(ZwDevice, zw_device, ZW, DEVICE, GstDevice)

G_END_DECLS

#endif
