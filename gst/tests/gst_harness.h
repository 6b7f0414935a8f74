// Pipelines for the plugin's tests: the plugin is loaded from the build into
// a process of its own registry (see gst_main.cpp), so the tests see only
// our elements, the core elements, the scaler and appsrc/appsink.
#ifndef ZW_GST_HARNESS_H
#define ZW_GST_HARNESS_H

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <string>
#include <vector>

// A pipeline from gst-launch syntax, set to NULL and freed at the end.
struct Pipeline {
    GstElement *pipe = nullptr;
    explicit Pipeline(const std::string &desc);
    ~Pipeline();
    Pipeline(const Pipeline &) = delete;
    Pipeline &operator=(const Pipeline &) = delete;
    GstElement *get(const char *name) const; // borrowed
    GstStateChangeReturn play();
    // EOS or ERROR within timeout_s; the message (caller unrefs), or null
    GstMessage *wait_end(int timeout_s = 20);
};

// The bytes of a sample's buffer.
std::vector<unsigned char> sample_bytes(GstSample *s);

// All samples until EOS or an error (appsink "sink"), in order.
std::vector<GstSample *> pull_all(Pipeline &p, int timeout_s = 20);
void free_samples(std::vector<GstSample *> &v);

// The text of an ERROR message and, on a line after it, its debug detail;
// "" for anything else.
std::string error_text(GstMessage *m);

#endif
