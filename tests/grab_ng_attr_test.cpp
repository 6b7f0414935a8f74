// Attribute lists: lookups, choices, parsing and percent conversions.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "grab-ng.h"
#include "zw_test_support.h"

namespace {

// The null string ends the table, not the number, since the terminator shares 0 with PAL. SECAM is
// numbered 7 at index 2, so a lookup that used the position instead of the number would show up.
STRTAB norms[] = {{0, "PAL"}, {1, "NTSC"}, {7, "SECAM"}, {-1, "auto"}, {0, nullptr}};

// Tests address entries by position, so a new entry must not shift the existing ones. Two entries
// share NG_ATTR_BRIGHT on purpose, and the null name ends the list.
ng_attribute attrs[] = {
    {NG_ATTR_NORM, "Norm", NG_ATTR_TYPE_CHOICE, 0, norms, 0, 0, 0, nullptr, nullptr, nullptr, nullptr},
    {NG_ATTR_BRIGHT, "Bright", NG_ATTR_TYPE_INTEGER, 128, nullptr, 0, 255, 0, nullptr, nullptr, nullptr, nullptr},
    {NG_ATTR_HUE, "Hue", NG_ATTR_TYPE_INTEGER, 0, nullptr, -100, 100, 0, nullptr, nullptr, nullptr, nullptr},
    {NG_ATTR_BRIGHT, "Bright2", NG_ATTR_TYPE_INTEGER, 0, nullptr, 0, 1, 0, nullptr, nullptr, nullptr, nullptr},
    // the terminator's id is never looked at
    {NG_ATTR_CONTRAST, nullptr, 0, 0, nullptr, 0, 0, 0, nullptr, nullptr, nullptr, nullptr},
};
// These are references into the shared list, not copies. A test that needs a changed attribute
// copies it first, or the change would reach the other tests.
ng_attribute &norm = attrs[0];
ng_attribute &bright = attrs[1];
ng_attribute &hue = attrs[2];

// Value initialisation leaves the fields not set here at zero or null, so the attribute has no
// choices and only its range and default matter.
ng_attribute numeric(int min, int max, int defval = 0)
{
    ng_attribute a{};
    a.name = "n";
    a.type = NG_ATTR_TYPE_INTEGER;
    a.defval = defval;
    a.min = min;
    a.max = max;
    return a;
}

TEST(AttrLookup, ByIdAndByName)
{
    EXPECT_EQ(ng_attr_byid(attrs, NG_ATTR_BRIGHT), &attrs[1]); // first of two wins
    EXPECT_EQ(ng_attr_byid(attrs, NG_ATTR_HUE), &attrs[2]);
    EXPECT_EQ(ng_attr_byid(attrs, NG_ATTR_CONTRAST), nullptr);
    EXPECT_EQ(ng_attr_byid(nullptr, NG_ATTR_HUE), nullptr);

    char upper[] = "HUE", mixed[] = "bRiGhT2", none[] = "volume";
    EXPECT_EQ(ng_attr_byname(attrs, upper), &attrs[2]);
    EXPECT_EQ(ng_attr_byname(attrs, mixed), &attrs[3]);
    EXPECT_EQ(ng_attr_byname(attrs, none), nullptr);
    EXPECT_EQ(ng_attr_byname(nullptr, upper), nullptr);
}

TEST(AttrChoices, GetStr)
{
    EXPECT_STREQ(ng_attr_getstr(&norm, 7), "SECAM");
    EXPECT_STREQ(ng_attr_getstr(&norm, 0), "PAL");
    // 2 is SECAM's index but no choice's number, so nothing is found.
    EXPECT_EQ(ng_attr_getstr(&norm, 2), nullptr);
    EXPECT_EQ(ng_attr_getstr(&bright, 0), nullptr); // not a choice attribute
    EXPECT_EQ(ng_attr_getstr(nullptr, 0), nullptr);
}

TEST(AttrChoices, GetInt)
{
    // The result -1 is ambiguous: it is the number of "auto" and also the answer when nothing
    // matches. Digits must start at the first character and name an existing choice, so "3" and "
    // 1" both give -1.
    struct Case {
        const char *text;
        int nr;
    } cases[] = {
        {"ntsc", 1},  {"Secam", 7}, {"AUTO", -1}, // by text, any case
        {"7", 7},     {"0", 0},     {"7x", 7},    // digits of a choice number
        {"3", -1},    {"-1", -1},   {" 1", -1},   {"+1", -1},
        {"foo", -1},  {"", -1},
        {"4294967303", -1}, // would be 7 if the number wrapped to 32 bits
    };
    for (const Case &c : cases) {
        std::string text = c.text;
        EXPECT_EQ(ng_attr_getint(&norm, text.data()), c.nr) << '"' << c.text << '"';
    }
    char seven[] = "7";
    EXPECT_EQ(ng_attr_getint(&bright, seven), -1);
    EXPECT_EQ(ng_attr_getint(nullptr, seven), -1);
}

TEST(AttrPercent, BothDirectionsTruncate)
{
    // Each input goes separately to both functions, so back is not the round trip of percent. With
    // 0..255, 50 as a value is 50*100/255 = 19, and 50 as a percentage is 50*255/100 = 127. Inputs
    // outside the range, or outside 0..100 percent, are clamped: 127 percent gives 255.
    struct Case {
        int min, max, in;
        int percent;     // int2percent(in)
        int back;        // percent2int(in)
    } cases[] = {
        {0, 255, 127, 49, 255},  {0, 255, 128, 50, 255},
        {0, 255, -10, 0, 0},     {0, 255, 300, 100, 255},
        {0, 255, 50, 19, 127},   {0, 255, 150, 58, 255},
        {-100, 100, 50, 75, 0},  {-100, 100, -50, 25, -100},
        {-100, 100, 0, 50, -100},
        // ranges whose products overflow 32 bits
        {INT_MIN, INT_MAX, 0, 50, INT_MIN},
        {0, INT_MAX, INT_MAX, 100, INT_MAX},
        {0, INT_MAX, 50, 0, INT_MAX / 2},
    };
    for (const Case &c : cases) {
        ng_attribute a = numeric(c.min, c.max);
        EXPECT_EQ(ng_attr_int2percent(&a, c.in), c.percent) << c.min << ".." << c.max << " " << c.in;
        EXPECT_EQ(ng_attr_percent2int(&a, c.in), c.back) << c.min << ".." << c.max << " " << c.in;
    }
    ng_attribute a = numeric(0, 255);
    // Truncating twice loses a little: 200 becomes 78 percent, and 78*255/100 is 198.
    EXPECT_EQ(ng_attr_percent2int(&a, ng_attr_int2percent(&a, 200)), 198);
}

TEST(AttrPercent, EmptyRangeHasNoScale)
{
    // With min equal to max the span is zero and cannot be divided by. Each value then counts as 0
    // percent, and each percentage gives the single value 5.
    ng_attribute a = numeric(5, 5);
    for (int v : {INT_MIN, 0, 5, 6, INT_MAX})
        EXPECT_EQ(ng_attr_int2percent(&a, v), 0) << v;
    for (int p : {-10, 0, 50, 100, 1000})
        EXPECT_EQ(ng_attr_percent2int(&a, p), 5) << p;
}

TEST(AttrParse, NumbersPercentsAndDefault)
{
    ng_attribute a = numeric(0, 255, 128);
    // The default 128 differs from both limits, so a fallback for text without a number can be
    // told from clamping. In "50 %" the blank detaches the sign, leaving the plain number 50.
    struct Case {
        const char *text;
        int value;
    } cases[] = {
        {"300", 255}, {"-5", 0},   {"50%", 127}, {"50 %", 50}, {"  +42", 42},
        {"abc", 128}, {"", 128},   {"   ", 128}, {"-", 128},   {"200%", 255},
        {"99999999999", 255}, {"-99999999999", 0},
        // what "%d%n" reads: blanks and a sign in front, the number's end,
        // and the percent sign only directly behind it
        {"+5", 5},    {" -5", 0},  {"5abc", 5},  {"\t\n50%", 127}, {"- 5", 128},
        {"+-5", 128}, {"0x10", 0}, {"50%%", 127}, {"%50", 128},
    };
    for (const Case &c : cases) {
        std::string text = c.text;
        EXPECT_EQ(ng_attr_parse_int(&a, text.data()), c.value) << '"' << c.text << '"';
    }
    // A range starting below zero shows that the minimum is added: -100 + 75*200/100 = 50. A plain
    // 75 would also be in range, so an ignored percent sign would be noticed.
    ng_attribute h = hue;
    char half[] = "75%";
    EXPECT_EQ(ng_attr_parse_int(&h, half), 50);
}

TEST(AttrListChoices, PrintsOneLine)
{
    struct Case {
        STRTAB *choices;
        const char *text;
    } cases[] = {
        {norms, "valid choices for \"Norm\": \"PAL\", \"NTSC\", \"SECAM\", \"auto\"\n"},
        {&norms[4], "valid choices for \"Norm\": \n"}, // empty list
        {nullptr, "valid choices for \"Norm\": \n"},   // no list at all
    };
    ng_debug = 0; // printed whatever the level
    for (const Case &c : cases) {
        // Works on a copy, so replacing the choices leaves the shared list intact.
        ng_attribute a = norm;
        a.choices = c.choices;
        // Capturing has to begin before the call, as the line is read back from stderr afterwards.
        capture_stderr();
        ng_attr_listchoices(&a);
        EXPECT_EQ(captured_stderr(), c.text);
    }
}

} // namespace
