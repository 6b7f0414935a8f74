// The error text before any call of the process: a program of its own, since
// any call before it may write the text.
#include <gtest/gtest.h>

#include "kqux_def.h"

TEST(CamErrText, EmptyBeforeAnyCall)
{
    EXPECT_EQ(KQGetErrInfo(), g_zw_ErrInfo);
    EXPECT_STREQ(KQGetErrInfo(), "");
}
