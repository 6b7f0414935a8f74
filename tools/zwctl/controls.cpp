// zwctl set and zwctl trigger: every control of the camera API by name, with
// the values a user types (the table is the tools' shared one). Each value is
// checked against the camera's range before anything is sent.
#include <getopt.h>

#include <cstdio>
#include <vector>

#include "kqux_def.h"
#include "zwctl.h"
#include "zwtool-args.h"
#include "zwtool-controls.h"

using zwtool::usage_error;

namespace {

using zwtool::Control;
using zwtool::Setting;

struct Request {
    const Control *control;
    Setting setting;
    std::string word;
};

Request parse_request(const std::string &word)
{
    size_t eq = word.find('=');
    if (eq == std::string::npos || eq == 0)
        usage_error("'" + word + "': give controls as NAME=VALUE, e.g. gain=8 (zwctl set --help)");
    std::string name = word.substr(0, eq), value = word.substr(eq + 1);
    const Control *c = zwtool::find_control(name);
    if (c == nullptr)
        usage_error("unknown control '" + name + "'; 'zwctl set --help' lists them");
    Setting s;
    std::string why;
    if (!zwtool::parse_setting(*c, value, &s, &why))
        usage_error(word + ": " + why);
    return {c, s, word};
}

std::string set_help()
{
    std::string help =
        "usage: zwctl set [-d N] NAME=VALUE ...\n"
        "Sets controls of camera N (default 0) in the order given. Every value is\n"
        "checked before anything is sent; the first control the camera refuses\n"
        "ends the run (the ones before it stay set).\n"
        "  -d, --device N   camera number 0 to 15\n\n"
        "controls:\n";
    char line[256];
    for (const Control *c = zwtool::controls_begin(); c != zwtool::controls_end(); c++) {
        snprintf(line, sizeof(line), "  %-19s %s\n  %-19s   (%s)\n", c->name, c->what, "",
                 zwtool::range_text(*c).c_str());
        help += line;
    }
    help += "\nexample: zwctl set -d 0 exposure=10ms gain=8 trigger=soft strobe-polarity=high\n";
    return help;
}

const char TRIGGER_HELP[] =
    "usage: zwctl trigger [-d N] [-n COUNT] [--timeout SECONDS]\n"
    "Sends COUNT (default 1) software triggers to camera N (default 0); in the\n"
    "trigger modes (zwctl set trigger=soft) each one lets one frame through.\n"
    "  -d, --device N      camera number 0 to 15\n"
    "  -n COUNT            how many triggers, 1 to 1000000\n"
    "  --timeout SECONDS   give up (exit status 1) when the camera takes longer\n"
    "                      to open or to take a trigger; default: wait for ever\n";

}  // namespace

int verb_set(int argc, char **argv)
{
    int no = parse_verb_options(argc, argv, "set", set_help());
    if (optind >= argc)
        usage_error("give at least one control, e.g. zwctl set -d 0 gain=8 (zwctl set --help)");
    std::vector<Request> requests;
    for (int i = optind; i < argc; i++)
        requests.push_back(parse_request(argv[i]));
    Camera cam(no);
    for (const Request &r : requests)
        if (r.control->send(cam.handle(), r.setting) < 0)
            zwtool::refused("camera " + std::to_string(no) + " refused " + r.word + " (" +
                            last_error() + ")" +
                            (&r == &requests.front() ? "" : "; the controls before it are set"));
    return zwtool::EXIT_OK;
}

int verb_trigger(int argc, char **argv)
{
    long long count = 1;
    Timeout timeout;
    int no = parse_verb_options(argc, argv, "trigger", TRIGGER_HELP,
                                {{'n', nullptr, true,
                                  [&count](const std::string &v) {
                                      if (!zwtool::parse_integer(v, &count) || count < 1 ||
                                          count > 1000000)
                                          usage_error("-n " + v + ": give a count from 1 to 1000000");
                                  }},
                                 timeout_option(&timeout)});
    if (optind < argc)
        usage_error(std::string("trigger takes no arguments besides its options: ") + argv[optind]);
    std::string camera = "camera " + std::to_string(no);
    Watchdog watchdog(timeout);
    watchdog.arm(camera + " did not open within " + timeout.text);
    Camera cam(no);
    for (long long i = 0; i < count; i++) {
        std::string before = i > 0 ? "; " + std::to_string(i) + " were sent before" : "";
        watchdog.arm(camera + " did not take the software trigger within " + timeout.text + before);
        if (KQSoftTriggerSnap(cam.handle()) < 0)
            zwtool::refused(camera + " refused the software trigger (" + last_error() + ")" + before);
    }
    watchdog.disarm();
    return zwtool::EXIT_OK;
}
