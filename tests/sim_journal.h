// Journal of the simulated camera as a list of lines, for tests that compare
// what reached camera 0 request by request.
#ifndef ZW_TESTS_SIM_JOURNAL_H
#define ZW_TESTS_SIM_JOURNAL_H

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "zwcamsim.h"

// Lines recorded since the last take, each without its "cam0 " prefix.
inline std::vector<std::string> journal_lines()
{
    char *t = zwsim_journal_take();
    std::vector<std::string> out;
    for (const char *p = t ? t : ""; *p;) {
        const char *nl = strchr(p, '\n');
        std::string line(p, nl ? (size_t)(nl - p) : strlen(p));
        out.push_back(line.rfind("cam0 ", 0) == 0 ? line.substr(5) : line);
        p = nl ? nl + 1 : p + strlen(p);
    }
    free(t);
    return out;
}

#endif
