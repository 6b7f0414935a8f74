// The control catalogue: every control set at its limits and default reaches
// the camera, a value outside its range or a name not in it reaches nothing,
// and values typed as text read the same for every control.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zw_test_support.h"

namespace {

class Catalogue : public SimCamTest {};

TEST_F(Catalogue, EveryControlAtItsLimitsAndDefaultReachesTheCamera)
{
    for (const char *face : {"", "api=v4l2 private=0"}) {
        configure(face);
        int h = open_cam();
        int count = 0;
        for (const kq_control *c; (c = KQGetControl(count)) != nullptr; count++) {
            SCOPED_TRACE(std::string(face) + " " + c->name);
            for (int v : {c->min, c->max, c->def}) {
                zwsim_journal_clear();
                EXPECT_EQ(KQSetControl(h, c->name, v), 0) << err_text();
                EXPECT_FALSE(journal_lines().empty()) << "nothing reached the camera";
            }
            if (c->kind == KQ_CTL_BUTTON)
                continue;
            for (int v : {c->min - 1, c->max + 1}) {
                zwsim_journal_clear();
                EXPECT_EQ(KQSetControl(h, c->name, v), -1);
                EXPECT_TRUE(has_prefix(err_text(), "Error: " + std::string(c->name) + " takes "))
                    << err_text();
                EXPECT_EQ(journal_lines(), std::vector<std::string>{});
            }
        }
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

}  // namespace
