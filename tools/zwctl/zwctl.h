// zwctl: the everyday control tool of the camera kit. Each verb lives in a
// file of its own; this header holds what they share.
#ifndef ZWCTL_H
#define ZWCTL_H

#include <functional>
#include <string>
#include <vector>

// Camera numbers the camera API opens: /dev/video0 to /dev/video15.
constexpr int ZWCTL_MAX_CAMERA = 15;

std::string device_path(int no);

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
    // next frame, or null (interrupted or refused: see last_error())
    unsigned char *next_frame();
    void release_frame();

private:
    int no_, handle_;
    bool capturing_ = false, holding_ = false;
};

// The camera API's last failure text without its newline.
std::string last_error();

// Throws a usage error unless `text` is a camera number 0-15.
int parse_camera(const std::string &text);

// the verbs: each takes its own arguments (argv[0] is the verb) and returns
// the exit status, or throws zwtool::Failure
int verb_list(int argc, char **argv);
int verb_info(int argc, char **argv);
int verb_set(int argc, char **argv);
int verb_trigger(int argc, char **argv);
int verb_grab(int argc, char **argv);

// An option of a verb besides -d and --help: a short letter (0 for none), a
// long name (null for none) and what to do with its value.
struct VerbOption {
    int letter;
    const char *long_name;
    bool takes_value;
    std::function<void(const std::string &)> take;
};

// Parses -d/--device N, -h/--help (prints `help` and exits 0) and `extra`;
// returns the camera number (default 0) and leaves the other words from
// optind on.
int parse_verb_options(int argc, char **argv, const char *verb, const std::string &help,
                       const std::vector<VerbOption> &extra = {});

#endif
