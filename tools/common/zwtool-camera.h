// A camera opened through the camera API, and what the capture driver tells
// about a device without capturing for the caller. Shared by the tools that
// talk to cameras (zwctl, zwview).
#ifndef ZWTOOL_CAMERA_H
#define ZWTOOL_CAMERA_H

#include <string>
#include <vector>

namespace zwtool {

// Camera numbers the camera API opens: /dev/video0 to /dev/video15.
constexpr int MAX_CAMERA = 15;

std::string device_path(int no);

// Throws a usage error unless `text` is a camera number 0-15.
int parse_camera(const std::string &text);

// Adds the camera of "-d TEXT" to a tool's list; a usage error for a number
// that is no camera number or is in the list already.
void add_camera(std::vector<int> *cameras, const std::string &text);

// A sensor's colour filter layout as the tools take it (the colours of the
// first two pixels of sensor row 0: GB, GR, BG or RG; the camera cannot
// report it), with the image library's value (a KQ_BAYER_LAYOUT) and
// GStreamer's name of it.
struct LayoutName {
    const char *name;
    int layout;
    const char *caps;
};
// the layout of that name; a usage error naming `option` otherwise
const LayoutName &parse_layout(const std::string &option, const std::string &text);
// the layout GStreamer (and a V4L2 device) calls "gbrg", ...; null for another name
const LayoutName *layout_of_filter(const std::string &caps);

// The camera API's last failure text without its newline.
std::string last_error();

// What the capture driver tells about a device without capturing for the
// caller: its name, capability bits (NG_CAP_*) and the sensor size (0 x 0
// when the device does not say).
struct DeviceFacts {
    std::string name;
    int caps = 0;
    int sensor_width = 0, sensor_height = 0;
};

// Throws a refusal naming the device when it cannot be opened.
DeviceFacts probe_device(int no);

// One camera opened through the camera API, closed (capture stopped, a held
// frame given back) when it goes.
class Camera {
public:
    explicit Camera(int no);  // throws a refusal saying what to do
    ~Camera();
    Camera(const Camera &) = delete;
    Camera &operator=(const Camera &) = delete;

    int no() const { return no_; }
    int handle() const { return handle_; }

    void start(int x, int y, int width, int height, int fmtid, const std::string &fmt_name);
    // next frame within timeout_ms (negative: wait for ever), or null (timed
    // out, interrupted or refused: see errno and last_error())
    unsigned char *next_frame(int timeout_ms);
    void release_frame();

private:
    int no_, handle_;
    bool capturing_ = false, holding_ = false;
};

}  // namespace zwtool

#endif
