// What the command-line tools share besides output files: the failure that
// ends a run with its exit status, and the parsing of numbers and sizes as
// users type them.
#ifndef ZWTOOL_ARGS_H
#define ZWTOOL_ARGS_H

#include <functional>
#include <string>
#include <vector>

namespace zwtool {

// exit statuses of every tool
enum { EXIT_OK = 0, EXIT_REFUSED = 1, EXIT_USAGE = 2 };

// Thrown to end a run: main prints "<program>: <message>" on standard error
// and exits with `status`.
struct Failure {
    int status;
    std::string message;
};

[[noreturn]] inline void usage_error(const std::string &message)
{
    throw Failure{EXIT_USAGE, message};
}

[[noreturn]] inline void refused(const std::string &message)
{
    throw Failure{EXIT_REFUSED, message};
}

// A command-line option: a short letter (0 for none), a long name (null for
// none) and what to do with its value ("" for an option that takes none).
struct Option {
    int letter;
    const char *long_name;
    bool takes_value;
    std::function<void(const std::string &)> take;
};

// Parses the options of argv from argv[1] on, in the order typed, by the
// table and -h/--help, which prints `help` on standard output and ends the
// run with status 0. An unknown option, or one without its value, is a
// usage error that says where the options are told ("see TOOL --help"). The
// other words are left from optind on.
void parse_options(int argc, char **argv, const std::string &tool, const std::string &help,
                   const std::vector<Option> &options);

// A whole decimal integer (optional sign, no blanks or trailing text) that
// fits in a long long.
bool parse_integer(const std::string &text, long long *value);

// A finite decimal number such as 2.2, 0.45 or 10.
bool parse_number(const std::string &text, double *value);

// "WxH" with two positive integers.
bool parse_size(const std::string &text, int *width, int *height);

// "X,Y,WxH": a window, X and Y 0 or more.
bool parse_window(const std::string &text, int *x, int *y, int *width, int *height);

}  // namespace zwtool

#endif
