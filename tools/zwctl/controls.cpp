// zwctl set, get and trigger: every control of the camera library's
// catalogue by name, with the values a user types. Each value is checked by
// the catalogue before anything is sent.
#include <getopt.h>

#include <cstdio>
#include <vector>

#include "kqux_def.h"
#include "zwctl.h"
#include "zwtool-args.h"
#include "zwtool-controls.h"

using zwtool::usage_error;

namespace {

// Carries out the zwctl verbs that read, change, restore or fire a camera's controls. Each verb
// settles its options and words first and opens the Camera only afterwards, so a typing mistake is
// reported without touching the device. For a set, every word becomes a Request: the catalogue's
// entry, the number to send, and the word as typed for use in messages. Requests are sent in the
// order given, and a negative result from the library ends the run with the text of last_error().
struct Request {
    const kq_control *control;
    int value;
    std::string word;
};

// The verb serves only to point the message at the right help. Callers use the result without a
// null check, which holds because usage_error() does not return.
const kq_control *control_named(const std::string &name, const char *verb)
{
    const kq_control *c = KQFindControl(name.c_str());
    if (c == nullptr)
        usage_error("unknown control '" + name + "'; 'zwctl " + verb + " --help' lists them");
    return c;
}

// NAME=VALUE, or the bare NAME of an action such as soft-trigger
Request parse_request(const std::string &word)
{
    // Splits at the first '=', so "gain=8" gives eq = 4, the name "gain" and the text "8"; a
    // further '=' would belong to the value.
    size_t eq = word.find('=');
    // Only a word without '=' is tried as an action. The bare name of any other kind of control
    // falls through to the usage error below, as does "=8" with its missing name.
    const kq_control *button = eq == std::string::npos ? KQFindControl(word.c_str()) : nullptr;
    if (button != nullptr && button->kind == KQ_CTL_BUTTON)
        return {button, 0, word};
    if (eq == std::string::npos || eq == 0)
        usage_error("'" + word + "': give controls as NAME=VALUE, e.g. gain=8 (zwctl set --help)");
    const kq_control *c = control_named(word.substr(0, eq), "set");
    Request r = {c, 0, word};
    std::string why;
    // Writes the number into r.value, or the reason for refusing the text into why.
    if (!zwtool::parse_value(*c, word.substr(eq + 1), &r.value, &why))
        usage_error(word + ": " + why);
    return r;
}

// Gives each control two lines, the second with its range set under the description. An action has
// no value, so it gets no default. snprintf cuts an entry that would not fit into line instead of
// running past its end.
std::string controls_help()
{
    std::string help;
    char line[320];
    for (const kq_control *c : zwtool::all_controls()) {
        std::string range = zwtool::range_text(*c);
        if (c->kind != KQ_CTL_BUTTON)
            range += ", default " + zwtool::value_text(*c, c->def);
        snprintf(line, sizeof(line), "  %-19s %s\n  %-19s   (%s)\n", c->name, c->description, "",
                 range.c_str());
        help += line;
    }
    return help;
}

// Built on each call rather than kept as a constant, because the list of controls is read from the
// catalogue while the program runs.
std::string set_help()
{
    return "usage: zwctl set [-d N] NAME=VALUE ... [--save FILE]\n"
           "Sets controls of camera N (default 0) in the order given. Every value is\n"
           "checked before anything is sent; the first control the camera refuses\n"
           "ends the run (the ones before it stay set). A menu takes its names or\n"
           "their numbers, exposure microseconds or a time with its unit (10ms,\n"
           "1.5ms, 200us, 2s); an action (soft-trigger) is given by its name alone.\n"
           "  -d, --device N   camera number 0 to 15\n"
           "  --save FILE      then write the settings in force into FILE, which\n"
           "                   zwctl load takes back\n\n"
           "controls:\n" +
           controls_help() +
           "\nexample: zwctl set -d 0 exposure=10ms gain=8 trigger=soft strobe-polarity=high\n";
}

std::string get_help()
{
    return "usage: zwctl get [-d N] [NAME ...]\n"
           "Prints the current value of each control named (default: every control\n"
           "with a value) of camera N (default 0) as NAME=VALUE, which zwctl set\n"
           "takes back. A V4L2 camera tells its values; a value the camera does not\n"
           "tell is printed as 'NAME: not known' (what a program set is known to\n"
           "that program alone).\n"
           "  -d, --device N   camera number 0 to 15\n\n"
           "controls:\n" +
           controls_help();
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
    std::string save;
    // The lambda fills save while the options are being parsed, so save has to be declared before
    // this call.
    int no = parse_verb_options(argc, argv, "set", set_help(),
                                {{0, "save", true, [&save](const std::string &v) { save = v; }}});
    if (optind >= argc)
        usage_error("give at least one control, e.g. zwctl set -d 0 gain=8 (zwctl set --help)");
    // All words are parsed before the camera is opened: in "gain=8 nonsense=1" the second word
    // ends the run and the gain is never sent.
    std::vector<Request> requests;
    for (int i = optind; i < argc; i++)
        requests.push_back(parse_request(argv[i]));
    Camera cam(no);
    // r has to be a reference into the vector, since comparing its address with that of the front
    // element is what tells whether earlier controls were already set.
    for (const Request &r : requests)
        if (KQSetControl(cam.handle(), r.control->name, r.value) < 0)
            zwtool::refused("camera " + std::to_string(no) + " refused " + r.word + " (" +
                            last_error() + ")" +
                            (&r == &requests.front() ? "" : "; the controls before it are set"));
    // Comes after the last control, so the file holds the new settings. A failure here does not
    // undo them, and the message says so.
    if (!save.empty() && KQSaveSettings(cam.handle(), save.c_str()) < 0)
        zwtool::refused("camera " + std::to_string(no) + ": the settings are set but not saved (" +
                        last_error() + ")");
    return zwtool::EXIT_OK;
}

int verb_load(int argc, char **argv)
{
    int no = parse_verb_options(argc, argv, "load",
                                "usage: zwctl load [-d N] FILE\n"
                                "Applies a settings file of zwctl set --save to camera N (default\n"
                                "0): every line is checked first and nothing is applied if one is\n"
                                "bad; then the controls in the file's order, the window and format\n"
                                "last.\n"
                                "  -d, --device N   camera number 0 to 15\n");
    // Refuses a missing file name as well as a second one; optind stands at the first word that is
    // not an option.
    if (optind + 1 != argc)
        usage_error("give one settings file, e.g. zwctl load -d 0 camera.txt");
    Camera cam(no);
    if (KQLoadSettings(cam.handle(), argv[optind]) < 0)
        zwtool::refused("camera " + std::to_string(no) + ": " + last_error());
    return zwtool::EXIT_OK;
}

int verb_get(int argc, char **argv)
{
    int no = parse_verb_options(argc, argv, "get", get_help());
    // Keeps the order typed, and a name given twice is printed twice. Names are resolved here,
    // before the camera is opened.
    std::vector<const kq_control *> wanted;
    for (int i = optind; i < argc; i++) {
        const kq_control *c = control_named(argv[i], "get");
        // An action named outright is an error, while the default list below just leaves actions
        // out.
        if (c->kind == KQ_CTL_BUTTON)
            usage_error(std::string(c->name) + " is an action and has no value");
        wanted.push_back(c);
    }
    // Empty only when no name was given, since each name either adds an entry or ends the run.
    if (wanted.empty())
        for (const kq_control *c : zwtool::all_controls())
            if (c->kind != KQ_CTL_BUTTON)
                wanted.push_back(c);
    Camera cam(no);
    for (const kq_control *c : wanted) {
        int value = 0;
        int from = KQGetControlValue(cam.handle(), c->name, &value);
        // A refusal stops at this control; the values printed before it have already gone to
        // standard output.
        if (from < 0)
            zwtool::refused("camera " + std::to_string(no) + " refused to tell " + c->name + " (" +
                            last_error() + ")");
        // the catalogue's default is what a camera starts with, not what
        // this one holds now
        if (from == KQ_VALUE_DEFAULT)
            printf("%s: not known\n", c->name);
        else
            printf("%s=%s\n", c->name, zwtool::value_text(*c, value).c_str());
    }
    return zwtool::EXIT_OK;
}

int verb_trigger(int argc, char **argv)
{
    long long count = 1;
    Timeout timeout;
    int no = parse_verb_options(argc, argv, "trigger", TRIGGER_HELP,
                                {{'n', nullptr, true,
                                  [&count](const std::string &v) {
                                      // The number goes straight into count, so a value out of
                                      // range has to end the run here, before the loop can use it.
                                      if (!zwtool::parse_integer(v, &count) || count < 1 ||
                                          count > 1000000)
                                          usage_error("-n " + v + ": give a count from 1 to 1000000");
                                  }},
                                 timeout_option(&timeout)});
    if (optind < argc)
        usage_error(std::string("trigger takes no arguments besides its options: ") + argv[optind]);
    std::string camera = "camera " + std::to_string(no);
    // Created before the Camera so that opening the device is watched too. It is armed anew for
    // each trigger, so the time limit applies to each step and not to the whole run.
    Watchdog watchdog(timeout);
    watchdog.arm(camera + " did not open within " + timeout.text);
    Camera cam(no);
    for (long long i = 0; i < count; i++) {
        // For the third trigger i is 2 and this reads "; 2 were sent before"; for the first it
        // stays empty.
        std::string before = i > 0 ? "; " + std::to_string(i) + " were sent before" : "";
        watchdog.arm(camera + " did not take the software trigger within " + timeout.text + before);
        if (KQSoftTriggerSnap(cam.handle()) < 0)
            zwtool::refused(camera + " refused the software trigger (" + last_error() + ")" + before);
    }
    // Disarmed before cam is closed at the end of the function, so a slow close is not reported as
    // a trigger that was not taken.
    watchdog.disarm();
    return zwtool::EXIT_OK;
}
