// libFuzzer target: the attribute helpers on arbitrary text, ranges (also
// with min above max) and choice tables.
//
// Every broken promise traps, so the fuzzer reports it as a crash:
//   - ng_attr_parse_int gives defval for text without a leading number, and
//     otherwise a value in [min,max] (max itself when min > max); a short
//     number is read as sscanf's "%d" reads it;
//   - ng_attr_getint gives -1 or the number of a choice, and -1 for an
//     attribute that is not a choice attribute;
//   - ng_attr_int2percent lies in 0..100;
//   - ng_attr_percent2int lies in [min,max] (max when min > max).
#include "grab-ng.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kMaxChoices = 8;

void Require(bool bOk)
{
    if (!bOk)
        __builtin_trap();
}

int Value(FuzzedDataProvider &fdp, bool bWide)
{
    return bWide ? fdp.ConsumeIntegral<int>() : fdp.ConsumeIntegralInRange<int>(-300, 300);
}

bool InRange(int64_t v, const ng_attribute &a)
{
    return a.min <= a.max ? (v >= a.min && v <= a.max) : v == a.max;
}

// "%d" semantics: blanks, an optional sign, then at least one digit.
bool LeadingNumber(const char *s)
{
    while (isspace(static_cast<unsigned char>(*s)))
        s++;
    if (*s == '+' || *s == '-')
        s++;
    return isdigit(static_cast<unsigned char>(*s)) != 0;
}

// A number sscanf reads without overflow: the digits after sign and blanks.
size_t DigitCount(const char *s)
{
    while (isspace(static_cast<unsigned char>(*s)))
        s++;
    if (*s == '+' || *s == '-')
        s++;
    size_t n = 0;
    while (*s == '0' && isdigit(static_cast<unsigned char>(s[1])))
        s++; // leading zeros add no magnitude
    while (isdigit(static_cast<unsigned char>(s[n])))
        n++;
    return n;
}

int Clamp(int v, const ng_attribute &a)
{
    if (v < a.min)
        v = a.min;
    if (v > a.max)
        v = a.max;
    return v;
}

void CheckParse(ng_attribute &attr, char *text)
{
    int r = ng_attr_parse_int(&attr, text);
    if (!LeadingNumber(text)) {
        Require(r == attr.defval);
        return;
    }
    Require(InRange(r, attr));
    if (DigitCount(text) > 9)
        return;
    int v = 0, used = 0;
    Require(sscanf(text, "%d%n", &v, &used) == 1);
    int expect = text[used] == '%' ? ng_attr_percent2int(&attr, v) : v;
    Require(r == Clamp(expect, attr));
}

void CheckGetint(ng_attribute &attr, char *text)
{
    int r = ng_attr_getint(&attr, text);
    if (attr.type != NG_ATTR_TYPE_CHOICE) {
        Require(r == -1);
        return;
    }
    bool bKnown = r == -1;
    for (const STRTAB *c = attr.choices; c->str != nullptr; c++)
        bKnown = bKnown || static_cast<int>(c->nr) == r;
    Require(bKnown);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider fdp(data, size);
    bool bWide = fdp.ConsumeBool();
    ng_attribute attr = {};
    attr.name = "fuzz";
    attr.type = fdp.ConsumeBool() ? NG_ATTR_TYPE_CHOICE : NG_ATTR_TYPE_INTEGER;
    attr.min = Value(fdp, bWide);
    attr.max = Value(fdp, bWide);
    attr.defval = Value(fdp, bWide);

    int nChoices = fdp.ConsumeIntegralInRange<int>(0, kMaxChoices);
    std::vector<std::string> names;
    STRTAB choices[kMaxChoices + 1] = {};
    for (int i = 0; i < nChoices; i++) {
        choices[i].nr = fdp.ConsumeBool() ? fdp.ConsumeIntegral<long>()
                                          : fdp.ConsumeIntegralInRange<long>(-2, 20);
        names.push_back(fdp.ConsumeRandomLengthString(16));
    }
    for (int i = 0; i < nChoices; i++)
        choices[i].str = names[i].c_str();
    attr.choices = choices;

    int value = Value(fdp, bWide);
    // the rest is the user's text, a mutable copy as the calls take char *
    std::string text = fdp.ConsumeRemainingBytesAsString();
    std::vector<char> buf(text.c_str(), text.c_str() + text.size() + 1);

    CheckParse(attr, buf.data());
    CheckGetint(attr, buf.data());
    int percent = ng_attr_int2percent(&attr, value);
    Require(percent >= 0 && percent <= 100);
    Require(InRange(ng_attr_percent2int(&attr, value), attr));
    Require(InRange(ng_attr_percent2int(&attr, percent), attr));
    return 0;
}
