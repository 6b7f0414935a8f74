// zwctl VERB [options]: list cameras, show one, set its controls, trigger it,
// grab frames into files.

#include <cmath>
#include <cstdio>
#include <cstring>

#include "zwctl.h"
#include "zwtool-args.h"

using zwtool::usage_error;

namespace {

// run() picks the verb from this table and print_usage() lists it in this order. The two error
// texts in run() spell the verbs out by hand, so a new entry has to be added there as well.
const struct {
    const char *name;
    int (*run)(int, char **);
    const char *summary;
} VERBS[] = {
    {"list", verb_list, "cameras present: device node, name, sensor size"},
    {"info", verb_info, "one camera's information record, capabilities and sensor size"},
    {"set", verb_set, "set controls by name: exposure=10ms gain=8 trigger=soft ..."},
    {"get", verb_get, "current values of controls, where the camera tells them"},
    {"load", verb_load, "apply a settings file of zwctl set --save"},
    {"trigger", verb_trigger, "send software triggers"},
    {"grab", verb_grab, "grab frames into numbered files (greymap, pixmap, PNG or raw)"},
};

void print_usage(FILE *to)
{
    fputs("usage: zwctl VERB [options]   (zwctl VERB --help for the verb's options)\n\n", to);
    for (const auto &v : VERBS)
        fprintf(to, "  %-8s %s\n", v.name, v.summary);
    fputs("\nExit status: 0 done, 1 the camera or a file refused, 2 bad usage.\n", to);
}

int run(int argc, char **argv)
{
    // Must come before argv[1] is made into a string: without a verb it is a null pointer.
    if (argc < 2)
        usage_error("give a verb: list, info, set, get, load, trigger or grab (zwctl --help)");
    std::string verb = argv[1];
    if (verb == "--help" || verb == "-h" || verb == "help") {
        print_usage(stdout);
        return zwtool::EXIT_OK;
    }
    // Names must match in full. The verb gets the arguments shifted by one, so that its own name
    // is argv[0]: "zwctl info -d 2" arrives with argc 3 as "info", "-d", "2".
    for (const auto &v : VERBS)
        if (verb == v.name)
            return v.run(argc - 1, argv + 1);
    usage_error("unknown verb '" + verb +
                "'; the verbs are list, info, set, get, load, trigger and grab");
}

}  // namespace

VerbOption timeout_option(Timeout *timeout)
{
    // The handler keeps the pointer and writes through it during parsing, so the Timeout must
    // outlive the option. Both fields are set only after the check.
    return {0, "timeout", true, [timeout](const std::string &v) {
                double seconds = 0;
                // The lower bound is one millisecond, so an accepted value does not round to 0;
                // the upper one gives 86400000 ms, which fits an int. "1.5" becomes 1500.
                if (!zwtool::parse_number(v, &seconds) || seconds < 0.001 || seconds > 86400)
                    usage_error("--timeout " + v + ": give a number of seconds from 0.001 to 86400");
                timeout->ms = (int)std::lround(seconds * 1000);
                timeout->text = v + " s";
            }};
}

int parse_verb_options(int argc, char **argv, const char *verb, const std::string &help,
                       const std::vector<VerbOption> &extra)
{
    int no = 0;
    // The handler writes to the local by reference, which holds because parsing ends before this
    // function returns.
    std::vector<VerbOption> all = {
        {'d', "device", true, [&no](const std::string &v) { no = parse_camera(v); }},
    };
    all.insert(all.end(), extra.begin(), extra.end());
    zwtool::parse_options(argc, argv, std::string("zwctl ") + verb, help, all);
    return no;
}

int main(int argc, char **argv)
{
    try {
        return run(argc, argv);
    } catch (const zwtool::Failure &f) {
        fprintf(stderr, "zwctl: %s\n", f.message.c_str());
        return f.status;
    }
}
