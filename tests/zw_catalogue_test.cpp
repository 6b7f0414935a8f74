// The control catalogue: every control set at its limits and default reaches
// the camera, a value outside its range or a name not in it reaches nothing,
// and values typed as text read the same for every control.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "zw_test_support.h"

namespace {

// Checks one table of controls from three sides: setting values on a simulated camera, parsing
// values from text, and the wording of the manual page. The camera test walks the table by index
// and uses the journal to tell whether a set got through. The parsing test needs no open camera.
// The manual test turns the page into a map from control name to text, then compares that map with
// the table in both directions.
class Catalogue : public SimCamTest {};

TEST_F(Catalogue, EveryControlAtItsLimitsAndDefaultReachesTheCamera)
{
    for (const char *face : {"", "api=v4l2 private=0"}) {
        configure(face);
        int h = open_cam();
        int count = 0;
        // The index runs from 0 until KQGetControl gives nullptr, so count ends as the size of the
        // table.
        for (const kq_control *c; (c = KQGetControl(count)) != nullptr; count++) {
            SCOPED_TRACE(std::string(face) + " " + c->name);
            for (int v : {c->min, c->max, c->def}) {
                // Cleared before each set, so that an entry found afterwards can only come from
                // this one.
                zwsim_journal_clear();
                EXPECT_EQ(KQSetControl(h, c->name, v), 0) << err_text();
                EXPECT_FALSE(journal_lines().empty()) << "nothing reached the camera";
            }
            if (c->kind == KQ_CTL_BUTTON)
                continue;
            // One step past either end: for gain, which takes 0 to 63, these are -1 and 64. The
            // empty journal shows the refusal came before anything was sent.
            for (int v : {c->min - 1, c->max + 1}) {
                zwsim_journal_clear();
                EXPECT_EQ(KQSetControl(h, c->name, v), -1);
                EXPECT_TRUE(has_prefix(err_text(), "Error: " + std::string(c->name) + " takes "))
                    << err_text();
                EXPECT_EQ(journal_lines(), std::vector<std::string>{});
            }
        }
        // Adding or removing a control means changing this number too.
        EXPECT_EQ(count, 20);
        close_cam(h);
    }
}

TEST_F(Catalogue, ValuesReadFromText)
{
    struct Case {
        const char *name, *text;
        int rc, value;
        const char *error;
    } cases[] = {
        {"trigger", "soft", 0, 1, nullptr},
        {"trigger", "3", 0, 3, nullptr},
        {"trigger", "fast", -1, 0, "Error: trigger takes continuous, soft, edge or level, not fast.\n"},
        {"exposure", "10ms", 0, 10000, nullptr},
        {"exposure", "1.5ms", 0, 1500, nullptr},
        {"exposure", "2s", 0, 2000000, nullptr},
        {"exposure", "250", 0, 250, nullptr},
        {"exposure", "0.5us", -1, 0, "Error: exposure takes whole microseconds, not 0.5us.\n"},
        {"exposure", "11s", -1, 0, "Error: exposure takes 1 to 10000000us, not 11s.\n"},
        {"gain", "64", -1, 0, "Error: gain takes 0 to 63, not 64.\n"},
        {"gain", "7ms", -1, 0, "Error: gain takes 0 to 63, not 7ms.\n"},
        {"black-level-cal", "on", 0, 1, nullptr},
        {"focus", "1", -1, 0, "Error: no control named focus.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.text);
        // No row expects this value, so a parse that returns 0 without storing a result fails the
        // comparison.
        int value = -12345;
        EXPECT_EQ(KQParseControl(c.name, c.text, &value), c.rc);
        if (c.rc == 0)
            EXPECT_EQ(value, c.value);
        else
            EXPECT_EQ(err_text(), c.error);
    }
    const kq_control *t = KQFindControl("trigger");
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->menu[1], "soft");
    EXPECT_EQ(KQFindControl("nope"), nullptr);
}

// The manual's words for a control: the body of each ".TP" entry of zwctl(1)'s
// CONTROLS section under each name its ".B" line lists, roff's "\-" read as
// "-".
std::map<std::string, std::string> manual_controls(const std::string &path)
{
    auto plain = [](std::string s) {
        // Erases only the backslash, so "black\-level" becomes "black-level". Each pass removes
        // one, which ends the loop.
        for (size_t at; (at = s.find("\\-")) != std::string::npos;)
            s.erase(at, 1);
        return s;
    };
    std::ifstream in(path);
    std::map<std::string, std::string> out;
    std::vector<std::string> names;
    bool inside = false, heading = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(".SH", 0) == 0) {
            inside = line == ".SH CONTROLS";
            continue;
        }
        if (!inside)
            continue;
        if (line == ".TP" || line == ".PP") {
            names.clear();
            heading = line == ".TP";
        } else if (heading && line.rfind(".B ", 0) == 0) {
            std::string list = plain(line.substr(3));
            // For "gain, focus" the commas found are 4 and then the size, 11; from goes 0, 6, 13
            // and the loop ends.
            for (size_t from = 0, comma; from <= list.size(); from = comma + 2) {
                comma = list.find(", ", from);
                if (comma == std::string::npos)
                    comma = list.size();
                names.push_back(list.substr(from, comma - from));
                // Creates the entry even if no text follows, so a bare heading still counts as
                // described.
                out[names.back()];
            }
            // Only the first ".B" line after ".TP" names controls; later ones are body text.
            heading = false;
        } else {
            // The added space lets a phrase broken over two lines of the page still be found.
            for (const std::string &n : names)
                out[n] += plain(line) + " ";
        }
    }
    return out;
}

// zwctl(1) describes every control as the catalogue has it, and no other.
TEST(CatalogueDocs, ZwctlManualDescribesEveryControlAsTheCatalogueHasIt)
{
    const char *dir = getenv("ZW_SOURCE_DIR");
    std::map<std::string, std::string> manual =
        manual_controls(std::string(dir ? dir : ZW_TEST_SOURCE_DIR) + "/doc/man/zwctl.1");
    ASSERT_FALSE(manual.empty()) << "no CONTROLS section read";
    for (int i = 0; const kq_control *c = KQGetControl(i); i++) {
        SCOPED_TRACE(c->name);
        auto entry = manual.find(c->name);
        ASSERT_NE(entry, manual.end()) << "not in the manual";
        // An integer control wants "0 to 63", a menu its words in order, as in "continuous, soft".
        // A kind that leaves this empty matches any text, so only its presence is checked.
        std::string want = c->kind == KQ_CTL_BUTTON ? "an action"
                           : c->kind == KQ_CTL_INTEGER
                               ? std::to_string(c->min) + " to " + std::to_string(c->max)
                               : "";
        for (int m = 0; c->kind == KQ_CTL_MENU && c->menu[m] != nullptr; m++)
            want += (m ? ", " : "") + std::string(c->menu[m]);
        EXPECT_NE(entry->second.find(want), std::string::npos) << entry->second;
    }
    // The other direction: a name left in the manual after its control is gone fails here.
    for (const auto &entry : manual)
        EXPECT_NE(KQFindControl(entry.first.c_str()), nullptr)
            << entry.first << " is in the manual, not in the catalogue";
}

}  // namespace
