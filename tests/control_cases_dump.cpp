// The rows of control_cases.h for front ends that are not C++ (the Python
// package's tests): one row a line, its fields separated by tabs, in the
// order control, what, text, accepted (1 or 0), sent, refusal. The table has
// no text with a tab or a line break in it; should one appear, the program
// fails instead of printing a row that would be read wrongly.
#include <cstdio>

#include "control_cases.h"

int main()
{
    std::vector<ControlCase> rows = control_cases();
    for (const ControlCase &r : rows) {
        for (const std::string *field : {&r.control, &r.what, &r.text, &r.sent, &r.refusal})
            if (field->find_first_of("\t\n") != std::string::npos) {
                fprintf(stderr, "control_cases_dump: %s %s: a field holds a tab or line break\n",
                        r.control.c_str(), r.what.c_str());
                return 1;
            }
        printf("%s\t%s\t%s\t%d\t%s\t%s\n", r.control.c_str(), r.what.c_str(), r.text.c_str(),
               r.accepted ? 1 : 0, r.sent.c_str(), r.refusal.c_str());
    }
    return rows.empty() ? 1 : 0;
}
