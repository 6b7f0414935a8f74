/*
 * Probes a fixed range of camera numbers for device monitors and turns each usable camera into a
 * GstDevice. A probe opens the camera, reads what it offers and closes it again before the device
 * object is built, so a listed device keeps a number and no open handle. When an application later
 * asks the device for an element, that number goes into the "device" property of a new zwcamsrc.
 */
#include "zwdevice-provider.h"

#include "zwcam-session.h"
#include "zwlayout.h"

GST_DEBUG_CATEGORY_STATIC(zw_device_provider_debug);
#define GST_CAT_DEFAULT zw_device_provider_debug

/* the numbers KQOpenVideo takes */
#define ZW_DEVICE_NUMBERS 16

struct _ZwDevice {
    GstDevice parent;
    gint number; /* N of /dev/videoN */
};

G_DEFINE_TYPE(ZwDevice, zw_device, GST_TYPE_DEVICE)

static GstElement *zw_device_create_element(GstDevice *device, const gchar *name)
{
    GstElement *e = gst_element_factory_make("zwcamsrc", name);
    /* The factory returns NULL when zwcamsrc cannot be made, and that NULL goes on to the caller. */
    if (e)
        g_object_set(e, "device", ZW_DEVICE(device)->number, NULL);
    return e;
}

static void zw_device_class_init(ZwDeviceClass *klass)
{
    GST_DEVICE_CLASS(klass)->create_element = zw_device_create_element;
}

static void zw_device_init(ZwDevice *self) { (void)self; }

struct _ZwDeviceProvider {
    GstDeviceProvider parent;
};

G_DEFINE_TYPE(ZwDeviceProvider, zw_device_provider, GST_TYPE_DEVICE_PROVIDER)

/* Camera `number` as a device, or NULL when the library cannot open it as a
 * capture node, or it gives none of the raw frames zwcamsrc takes. */
static GstDevice *probe_one(gint number)
{
    gchar *error = NULL;
    ZwCamSession *s = zw_session_open(number, &error);
    if (!s) {
        GST_LOG("camera %d: %s", number, error);
        g_free(error);
        return NULL;
    }
    kq_caps caps;
    ZwSizes sizes;
    char filter[8] = "";
    /* The chain stops at the first failure, so one call at most sets error, and caps and sizes are
       read below only once both calls have filled them. */
    gboolean ok = zw_session_caps(s, &caps, &error) && zw_sizes_of(&caps, &sizes, &error);
    gboolean told = ok && zw_session_colour_filter(s, filter);
    /* The results are in locals by now, so the camera is let go ahead of every return below; s
       must not be used after this. */
    zw_session_unref(s);
    if (!ok) {
        GST_INFO("camera %d: %s", number, error);
        g_free(error);
        return NULL;
    }
    /* a V4L1 camera lists no formats and gives its raw frames */
    gboolean raw = caps.interface == KQ_IFACE_V4L1;
    /* Bounded by the array as well as by the reported count, so a count larger than the array
       cannot lead to a read past its end. */
    for (guint i = 0; i < caps.nformats && i < G_N_ELEMENTS(caps.formats); i++)
        raw = raw || caps.formats[i] == KQFormatId("gray8");
    if (!raw) {
        GST_INFO("camera %d (%s) gives no raw frames", number, caps.name);
        return NULL;
    }

    static const gint whole[4] = {0, 0, 0, 0};
    /* An all-zero window means none is set, so the caps span the sizes the camera accepts. */
    GstCaps *gcaps = zw_raw_caps(zw_layout_filter(ZW_LAYOUT_CAMERA, told, filter), &sizes, whole,
                                 0, 1);
    gchar *path = g_strdup_printf("/dev/video%d", number);
    const char *api = caps.interface == KQ_IFACE_V4L2 ? "v4l2" : "v4l1";
    GstStructure *props = gst_structure_new("zwcam-device", "device.path", G_TYPE_STRING, path,
                                            "device.api", G_TYPE_STRING, api, "zwcam.device",
                                            G_TYPE_INT, number, NULL);
    if (caps.bus[0])
        gst_structure_set(props, "device.bus-path", G_TYPE_STRING, caps.bus, NULL);
    /* g_strndup stops at the size of the field, even if the name fills it without a terminator. A
       camera with no name shows its device path. */
    gchar *name = caps.name[0] ? g_strndup(caps.name, sizeof caps.name) : g_strdup(path);
    /* The device takes its own copy or reference of these values, which is why the locals are
       released below. */
    ZwDevice *d = g_object_new(ZW_TYPE_DEVICE, "display-name", name, "device-class",
                               "Video/Source", "caps", gcaps, "properties", props, NULL);
    d->number = number;
    GST_INFO("camera %d: %s on %s, %" GST_PTR_FORMAT, number, name, api, gcaps);
    g_free(name);
    g_free(path);
    gst_structure_free(props);
    gst_caps_unref(gcaps);
    return GST_DEVICE(d);
}

static GList *zw_device_provider_probe(GstDeviceProvider *provider)
{
    (void)provider;
    GList *devices = NULL;
    for (gint n = 0; n < ZW_DEVICE_NUMBERS; n++) {
        GstDevice *d = probe_one(n);
        /* A new device has a floating reference; sinking it makes the list the owner, and the
           caller gets both. */
        if (d)
            devices = g_list_append(devices, gst_object_ref_sink(d));
    }
    return devices;
}

static void zw_device_provider_class_init(ZwDeviceProviderClass *klass)
{
    GstDeviceProviderClass *dp = GST_DEVICE_PROVIDER_CLASS(klass);
    GST_DEBUG_CATEGORY_INIT(zw_device_provider_debug, "zwcamdeviceprovider", 0,
                            "camera device provider");
    dp->probe = zw_device_provider_probe;
    gst_device_provider_class_set_static_metadata(dp, "Camera device provider (zwcam)",
        "Source/Video", "Lists the kit's V4L1 and V4L2 cameras, each as a zwcamsrc",
        "zwcam kit");
}

static void zw_device_provider_init(ZwDeviceProvider *self) { (void)self; }
