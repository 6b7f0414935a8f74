// Numbers and sizes as users type them, checked strictly: "12x" or "1e3" are
// not quietly read as something else; and the refusal of a bad option.
#include "zwtool-args.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace zwtool {

void bad_option(int got, const char *word, const std::string &tool)
{
    if (got == ':')
        usage_error(std::string(word) + " needs a value; see " + tool + " --help");
    usage_error(std::string("unknown option ") + word + "; see " + tool + " --help");
}

bool parse_integer(const std::string &text, long long *value)
{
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
    return parse_int_range(text.substr(0, x), 1, width) &&
           parse_int_range(text.substr(x + 1), 1, height);
}

bool parse_window(const std::string &text, int *x, int *y, int *width, int *height)
{
    size_t c1 = text.find(',');
    size_t c2 = c1 == std::string::npos ? c1 : text.find(',', c1 + 1);
    if (c2 == std::string::npos)
        return false;
    return parse_int_range(text.substr(0, c1), 0, x) &&
           parse_int_range(text.substr(c1 + 1, c2 - c1 - 1), 0, y) &&
           parse_size(text.substr(c2 + 1), width, height);
}

}  // namespace zwtool
