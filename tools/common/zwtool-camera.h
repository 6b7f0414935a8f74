// A camera opened through the camera API and what it offers (KQGetCaps),
// on either interface. Shared by the tools that talk to cameras (zwctl,
// zwview, zwrtsp).
#ifndef ZWTOOL_CAMERA_H
#define ZWTOOL_CAMERA_H

#include <memory>
#include <string>
#include <vector>

#include "kqux_def.h"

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
// first two pixels of sensor row 0: GB, GR, BG or RG; a V4L2 camera names
// it in its Bayer formats, a V4L1 one cannot), with the image library's value (a KQ_BAYER_LAYOUT) and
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

// The name the tools give a video format id of grab-ng.h ("gray8", "yuyv",
// "mjpeg", ...), or "format N" for one they have no name for.
std::string format_name(int fmtid);

// One camera opened through the camera API, closed (capture stopped, a held
// frame given back) when it goes.
class Camera {
public:
    explicit Camera(int no);  // throws a refusal saying what to do
    // Camera `no` where its node offers video capture, null for a node
    // without it; other failures throw as the constructor does.
    static std::unique_ptr<Camera> open_capture(int no);
    ~Camera();
    Camera(const Camera &) = delete;
    Camera &operator=(const Camera &) = delete;

    int no() const { return no_; }
    int handle() const { return handle_; }

    // What the camera offers: interface, name, bus, windows, formats and
    // colour filter; throws a refusal with the library's reason.
    // with_controls: the controls part too (which may ask the camera once)
    kq_caps caps(bool with_controls = false) const;

    void start(int x, int y, int width, int height, int fmtid, const std::string &fmt_name);
    // next frame within timeout_ms (negative: wait for ever), or null (timed
    // out, interrupted or refused: see errno and last_error())
    unsigned char *next_frame(int timeout_ms);
    void release_frame();

private:
    Camera(int no, int handle) : no_(no), handle_(handle) {}
    int no_, handle_;
    bool capturing_ = false, holding_ = false;
};

}  // namespace zwtool

#endif
