// What the tests of rawsnap's routines share: a scratch folder, the files
// written, the frames the simulated camera rendered, and camera 0 started and
// stopped as rawsnap does.
#ifndef ZW_TESTS_RAWSNAP_SUPPORT_H
#define ZW_TESTS_RAWSNAP_SUPPORT_H

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "grab-ng.h"
#include "kqux_def.h"
#include "rawsnap.h"
#include "tool_run.h"
#include "v4l1.h"
#include "zw_test_support.h"
#include "zwcamsim.h"

namespace fs = std::filesystem;

inline constexpr size_t FRAME_BYTES = 1280 * 1024;
inline const std::string k_header = "P5\n1280 1024 255\n";

// a folder of its own for each test, removed afterwards
using Scratch = ToolScratch;

inline std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

inline unsigned seq_of(const std::string &sync_line)
{
    size_t at = sync_line.find(" seq=");
    return at == std::string::npos ? 0 : (unsigned)strtoul(sync_line.c_str() + at + 5, nullptr, 10);
}

// sequence number of the frame the last successful wait delivered
inline unsigned last_seq_taken()
{
    std::vector<std::string> lines = journal_lines();
    for (size_t i = lines.size(); i-- > 0;)
        if (has_prefix(lines[i], "cam0 VIDIOCSYNC") && seq_of(lines[i]) != 0)
            return seq_of(lines[i]);
    ADD_FAILURE() << "no delivered frame in the journal";
    return 0;
}

inline std::string rendered(unsigned seq, unsigned width = 1280, unsigned height = 1024)
{
    std::string frame(width * height, '\0');
    long n = zwsim_render_frame(0, seq, VIDEO_PALETTE_GREY, width, height,
                                (unsigned char *)frame.data(), frame.size());
    EXPECT_EQ(n, (long)frame.size());
    return frame;
}

// Runs in the scratch folder for the life of the object.
class InFolder {
public:
    explicit InFolder(const std::string &dir) : old_(fs::current_path()) { fs::current_path(dir); }
    ~InFolder() { fs::current_path(old_); }

private:
    fs::path old_;
};

inline void start_camera(int width, int height)
{
    ASSERT_EQ(open_dev(), 0) << KQGetErrInfo();
    ASSERT_EQ(KQMSetCaptureFormat(kqux_handle, 0, 0, width, height, NG_VFMT_GRAY8), 0)
        << KQGetErrInfo();
    ASSERT_EQ(KQMStartCapture(kqux_handle, RAWSNAP_BUFFERS), 0) << KQGetErrInfo();
    free(zwsim_journal_take());
}

inline void stop_camera()
{
    KQMStopCapture(kqux_handle);
    KQCloseVideo(kqux_handle);
    kqux_handle = -1;
}

#endif
