// The registries as the library's load leaves them: a program of its own,
// since every register call in the process changes them.
#include <gtest/gtest.h>

#include "grab-ng.h"

TEST(RegistryLoad, AllEmptyAtLoadTime)
{
    for (list_head *head : {&ng_conv, &ng_aconv, &ng_filters, &ng_writers, &ng_readers,
                            &ng_vid_drivers, &ng_dsp_drivers, &ng_mix_drivers}) {
        EXPECT_EQ(head->next, head);
        EXPECT_EQ(head->prev, head);
    }
}
