// The first open of the process blanks a failure text left before it: a
// program of its own, since only one open can be the first.
#include <gtest/gtest.h>

#include "kqux_def.h"
#include "zw_test_support.h"

namespace {

class CamApi : public SimCamTest {};

// The control calls consult no table, so they can fail before any open.
TEST_F(CamApi, FirstOpenOfTheProcessBlanksTheText)
{
    EXPECT_LT(KQSetResolution(-1, RES_MODE0), 0);
    ASSERT_EQ(err_text(), "Error: zw_ioctl_SetResolution.\n");
    open_cam();
    EXPECT_STREQ(KQGetErrInfo(), "");
}

}  // namespace
