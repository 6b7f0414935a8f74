// Test main of the plugin's tests: GStreamer gets a registry of its own in a
// temporary folder and no plugin path, so nothing of the machine's registry
// cache is read or written and no plugin is found by searching; the plugin
// under test is loaded from the build, the machine's core elements (tee,
// queue, capsfilter) and scaler from their files, appsrc and appsink are
// registered from the app library.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    char dir[] = "/tmp/zwgst-test.XXXXXX";
    if (!mkdtemp(dir)) {
        perror("mkdtemp");
        return 1;
    }
    std::string registry = std::string(dir) + "/registry.bin";
    setenv("GST_REGISTRY_1_0", registry.c_str(), 1);
    setenv("GST_PLUGIN_SYSTEM_PATH_1_0", "", 1);
    setenv("GST_PLUGIN_PATH_1_0", "", 1);
    unsetenv("GST_PLUGIN_PATH");
    setenv("GST_REGISTRY_FORK", "no", 1);
    gst_init(nullptr, nullptr);

    const std::string machine = ZW_GST_PLUGINS_DIR;
    for (const std::string &file : {std::string(ZW_GST_PLUGIN),
                                    machine + "/libgstcoreelements.so",
                                    machine + "/libgstvideoconvertscale.so"}) {
        GError *err = nullptr;
        GstPlugin *plugin = gst_plugin_load_file(file.c_str(), &err);
        if (!plugin) {
            fprintf(stderr, "cannot load %s: %s\n", file.c_str(), err ? err->message : "?");
            return 1;
        }
        gst_object_unref(plugin);
    }
    gst_element_register(nullptr, "appsrc", GST_RANK_NONE, GST_TYPE_APP_SRC);
    gst_element_register(nullptr, "appsink", GST_RANK_NONE, GST_TYPE_APP_SINK);

    int rc = RUN_ALL_TESTS();
    gst_deinit();
    unlink(registry.c_str());
    rmdir(dir);
    return rc;
}
