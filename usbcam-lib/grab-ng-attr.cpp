// Capture core: helpers for attribute lists (lookup, choices, parsing, percent).
#include "grab-ng.h"

#include <ctype.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>

/* Range arithmetic runs in 64 bits: (value - min) * 100 and its inverse
 * overflow an int for wide ranges, and the results are the same wherever
 * the 32-bit form does not overflow. Divisions truncate toward zero. */
static int ng_attr_clamp(int64_t v, int lo, int hi)
{
    if (v < lo)
        v = lo;
    if (v > hi)
        v = hi;
    return (int)v;
}

static int ng_attr_is_choice(const struct ng_attribute *attr)
{
    return attr != NULL && attr->type == NG_ATTR_TYPE_CHOICE && attr->choices != NULL;
}

extern "C" {

struct ng_attribute *ng_attr_byid(struct ng_attribute *attrs, int id)
{
    if (attrs == NULL)
        return NULL;
    for (; attrs->name != NULL; attrs++)
        if (attrs->id == id)
            return attrs;
    return NULL;
}

struct ng_attribute *ng_attr_byname(struct ng_attribute *attrs, char *name)
{
    if (attrs == NULL)
        return NULL;
    for (; attrs->name != NULL; attrs++)
        if (strcasecmp(attrs->name, name) == 0)
            return attrs;
    return NULL;
}

const char *ng_attr_getstr(struct ng_attribute *attr, int value)
{
    if (!ng_attr_is_choice(attr))
        return NULL;
    for (const STRTAB *c = attr->choices; c->str != NULL; c++)
        if (c->nr == value)
            return c->str;
    return NULL;
}

int ng_attr_getint(struct ng_attribute *attr, char *value)
{
    if (!ng_attr_is_choice(attr) || value == NULL)
        return -1;
    const STRTAB *c;
    for (c = attr->choices; c->str != NULL; c++)
        if (strcasecmp(c->str, value) == 0)
            return (int)c->nr;

    /* a number counts only when it is the number of a choice; no sign, no
     * blanks in front */
    if (!isdigit((unsigned char)value[0]))
        return -1;
    long nr = strtol(value, NULL, 10); /* saturates where atoi would wrap */
    for (c = attr->choices; c->str != NULL; c++)
        if (c->nr == nr)
            return (int)nr;
    return -1;
}

int ng_attr_parse_int(struct ng_attribute *attr, char *str)
{
    /* decimal with optional blanks and sign in front, as "%d%n" reads it;
     * out-of-range numbers saturate and are clamped below */
    char *end = str;
    long value = str != NULL ? strtol(str, &end, 10) : 0;
    if (end == str)
        return attr->defval;
    if (value > INT_MAX)
        value = INT_MAX;
    if (value < INT_MIN)
        value = INT_MIN;
    if (*end == '%')
        value = ng_attr_percent2int(attr, (int)value);
    return ng_attr_clamp(value, attr->min, attr->max);
}

int ng_attr_int2percent(struct ng_attribute *attr, int value)
{
    int64_t range = (int64_t)attr->max - attr->min;
    if (range == 0)
        return 0; /* a fixed value has no scale */
    int64_t percent = ((int64_t)value - attr->min) * 100 / range;
    return ng_attr_clamp(percent, 0, 100);
}

int ng_attr_percent2int(struct ng_attribute *attr, int percent)
{
    int64_t range = (int64_t)attr->max - attr->min;
    int64_t value = attr->min + (int64_t)percent * range / 100;
    return ng_attr_clamp(value, attr->min, attr->max);
}

void ng_attr_listchoices(struct ng_attribute *attr)
{
    fprintf(stderr, "valid choices for \"%s\": ", attr->name);
    if (attr->choices != NULL) {
        const char *sep = "";
        for (const STRTAB *c = attr->choices; c->str != NULL; c++) {
            fprintf(stderr, "%s\"%s\"", sep, c->str);
            sep = ", ";
        }
    }
    fprintf(stderr, "\n");
}

} // extern "C"
