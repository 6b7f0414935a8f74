// Options by a table, and numbers and sizes as users type them, checked
// strictly: "12x" or "1e3" are not quietly read as something else.
#include "zwtool-args.h"

#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zwtool {

// Turns command-line words into checked values. parse_options puts a built-in help entry ahead of
// the caller's table, derives from the joined table both descriptions getopt_long wants, and hands
// each option's value to its take function as it is met. The parse functions report bad text by
// returning false, which leaves the wording of the refusal to the caller. They build on one
// another: parse_window uses parse_size, both use parse_int_range, and that rests on
// parse_integer.
void parse_options(int argc, char **argv, const std::string &tool, const std::string &help,
                   const std::vector<Option> &options)
{
    std::vector<Option> all = {{'h', "help", false, [&help](const std::string &) {
                                    fputs(help.c_str(), stdout);
                                    exit(EXIT_OK);
                                }}};
    all.insert(all.end(), options.begin(), options.end());
    // a long option returns 256 + its index in `all`
    std::string shorts = ":";
    std::vector<option> longopts;
    for (size_t i = 0; i < all.size(); i++) {
        if (all[i].letter != 0)
            shorts += std::string(1, (char)all[i].letter) + (all[i].takes_value ? ":" : "");
        if (all[i].long_name != nullptr)
            longopts.push_back({all[i].long_name, all[i].takes_value ? required_argument : no_argument,
                                nullptr, 256 + (int)i});
    }
    longopts.push_back({nullptr, 0, nullptr, 0});
    // getopt keeps its position in globals, so the scan is set back to the first word; opterr 0
    // silences its own messages, since the failures are thrown below.
    optind = 1;
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, shorts.c_str(), longopts.data(), nullptr)) != -1;) {
        const Option *found = c >= 256 ? &all[(size_t)c - 256] : nullptr;
        // Short options come back as their letter. Letter 0 marks an option with a long name
        // alone, which is found by its index instead.
        for (const Option &o : all)
            if (c == o.letter && c != 0)
                found = &o;
        if (c == ':')
            usage_error(std::string(argv[optind - 1]) + " needs a value; see " + tool + " --help");
        if (found == nullptr)
            usage_error(std::string("unknown option ") + argv[optind - 1] + "; see " + tool +
                        " --help");
        found->take(optarg ? optarg : "");
    }
}

bool parse_integer(const std::string &text, long long *value)
{
    // strtoll would skip leading blanks, so the character check comes first. It still lets "5-3"
    // or "+-5" through; the end pointer test below refuses those.
    if (text.empty() || text.find_first_not_of("+-0123456789") != std::string::npos)
        return false;
    errno = 0;
    char *end = nullptr;
    long long v = strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0')
        return false;
    *value = v;
    return true;
}

bool parse_number(const std::string &text, double *value)
{
    // Keeps out what strtod would also take: exponents, hexadecimal, "inf" and "nan".
    if (text.empty() || text.find_first_not_of("+-.0123456789") != std::string::npos)
        return false;
    errno = 0;
    char *end = nullptr;
    double v = strtod(text.c_str(), &end);
    if (errno != 0 || end == text.c_str() || *end != '\0' || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

namespace {

bool parse_int_range(const std::string &text, int low, int *out)
{
    long long v = 0;
    if (!parse_integer(text, &v) || v < low || v > INT_MAX)
        return false;
    *out = (int)v;
    return true;
}

}  // namespace

bool parse_size(const std::string &text, int *width, int *height)
{
    size_t x = text.find('x');
    if (x == std::string::npos)
        return false;
    // "640x480" splits at 3 into "640" and "480"; in "640x480x2" the height text is "480x2" and is
    // refused. Width may already be stored when the height fails.
    return parse_int_range(text.substr(0, x), 1, width) &&
           parse_int_range(text.substr(x + 1), 1, height);
}

bool parse_window(const std::string &text, int *x, int *y, int *width, int *height)
{
    size_t c1 = text.find(',');
    size_t c2 = c1 == std::string::npos ? c1 : text.find(',', c1 + 1);
    if (c2 == std::string::npos)
        return false;
    // "10,20,640x480" has its commas at 2 and 5, so y is the 2 characters from 3 and the size
    // starts at 6.
    return parse_int_range(text.substr(0, c1), 0, x) &&
           parse_int_range(text.substr(c1 + 1, c2 - c1 - 1), 0, y) &&
           parse_size(text.substr(c2 + 1), width, height);
}

}  // namespace zwtool
