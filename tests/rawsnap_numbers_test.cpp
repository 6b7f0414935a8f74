// rawsnap's file numbers from the start of the process: a program of its
// own, since the counter is process-wide and starts at 0.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <utility>
#include <vector>

#include "rawsnap_support.h"

namespace {

TEST(RawsnapRoutines, FileNumbersRunTo50ThenWrapToZero)
{
    ASSERT_EQ(zwsim_configure(""), 0);
    Scratch dir;
    InFolder in(dir.path());
    start_camera(1280, 1024);
    std::vector<unsigned> seqs;
    for (int i = 0; i < 52; i++) {
        ASSERT_EQ(rawsnap(), 0);
        seqs.push_back(last_seq_taken());
    }
    stop_camera();

    std::vector<std::string> files = dir.files();
    ASSERT_EQ(files.size(), 51u);
    for (int n = 0; n <= 50; n++) {
        char name[64];
        snprintf(name, sizeof(name), "rawdata%04d.ppm", n);
        EXPECT_EQ(files[n], name);
    }
    // the 52nd frame went over the 1st; the others keep their own frame
    for (auto [file, call] : {std::pair{0, 51}, {1, 1}, {50, 50}}) {
        char name[64];
        snprintf(name, sizeof(name), "rawdata%04d.ppm", file);
        EXPECT_TRUE(slurp(dir / name) == k_header + rendered(seqs[call]))
            << name << " should hold the frame of call " << call + 1;
    }
}

}  // namespace
