// zwctl: the everyday control tool of the camera kit. Each verb lives in a
// file of its own; this header holds what they share.
#ifndef ZWCTL_H
#define ZWCTL_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zwtool-args.h"
#include "zwtool-camera.h"

// Camera numbers the camera API opens: /dev/video0 to /dev/video15.
constexpr int ZWCTL_MAX_CAMERA = zwtool::MAX_CAMERA;

using zwtool::Camera;
using zwtool::device_path;
using zwtool::last_error;
using zwtool::parse_camera;

// the verbs: each takes its own arguments (argv[0] is the verb) and returns
// the exit status, or throws zwtool::Failure
int verb_list(int argc, char **argv);
int verb_info(int argc, char **argv);
int verb_set(int argc, char **argv);
int verb_get(int argc, char **argv);
int verb_load(int argc, char **argv);
int verb_trigger(int argc, char **argv);
int verb_grab(int argc, char **argv);

// An option of a verb besides -d and --help.
using VerbOption = zwtool::Option;

// --timeout SECONDS of the verbs that wait on the camera: the longest one
// wait may last, as typed and in milliseconds (-1: no limit).
struct Timeout {
    int ms = -1;
    std::string text;
};
VerbOption timeout_option(Timeout *timeout);

// Ends zwctl with exit status 1 and "zwctl: MESSAGE" on standard error when
// a call it is armed around does not return within the time-out: for calls
// that have no time-out of their own. One thread watches for the whole run.
class Watchdog {
public:
    explicit Watchdog(const Timeout &timeout);  // no limit: never fires
    ~Watchdog();
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

    void arm(const std::string &message);  // the time-out starts now
    void disarm();

private:
    struct State;
    std::unique_ptr<State> state_;  // null without a limit
};

// Parses -d/--device N, -h/--help (prints `help` and exits 0) and `extra`;
// returns the camera number (default 0) and leaves the other words from
// optind on.
int parse_verb_options(int argc, char **argv, const char *verb, const std::string &help,
                       const std::vector<VerbOption> &extra = {});

#endif
