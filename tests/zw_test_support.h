// What the test programs share: the simulated camera's journal as lines, a
// fixture with camera 0 open on the simulated device, and standard error
// captured into a temporary file of our own.
#ifndef ZW_TESTS_ZW_TEST_SUPPORT_H
#define ZW_TESTS_ZW_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "grab-ng.h"
#include "kqux_def.h"
#include "zwcamsim.h"

// ---- the system's programs ----

// Whether programs of the system (/bin/sh) have this build's word size, so
// that the simulator's library can be preloaded into them: a 32-bit build on
// a 64-bit system cannot.
inline bool system_programs_share_word_size()
{
    unsigned char head[5] = {0};
    FILE *f = fopen("/bin/sh", "rb");
    if (f == nullptr)
        return false;
    size_t n = fread(head, 1, sizeof head, f);
    fclose(f);
    // ELF byte 4: 1 for 32-bit programs, 2 for 64-bit ones
    return n == sizeof head && head[4] == (sizeof(void *) == 8 ? 2 : 1);
}

#define ZW_SKIP_UNLESS_SYSTEM_WORD_SIZE()                                                     \
    do {                                                                                       \
        if (!system_programs_share_word_size())                                                \
            GTEST_SKIP() << "the system's programs have another word size than this build: " \
                            "the simulator's library cannot be preloaded into them";          \
    } while (0)

// ---- journal ----

// The text recorded since the last take, as one string.
inline std::string journal_text()
{
    char *t = zwsim_journal_take();
    std::string s = t ? t : "";
    free(t);
    return s;
}

// Lines recorded since the last take. With `strip`, a leading "<strip> " is
// taken off every line that has it (e.g. "cam0").
inline std::vector<std::string> journal_lines(const char *strip = nullptr)
{
    char *t = zwsim_journal_take();
    std::string prefix = strip ? std::string(strip) + " " : std::string();
    std::vector<std::string> out;
    for (const char *p = t ? t : ""; *p;) {
        const char *nl = strchr(p, '\n');
        std::string line(p, nl ? (size_t)(nl - p) : strlen(p));
        if (!prefix.empty() && line.compare(0, prefix.size(), prefix) == 0)
            line.erase(0, prefix.size());
        out.push_back(line);
        p = nl ? nl + 1 : p + strlen(p);
    }
    free(t);
    return out;
}

inline bool has_prefix(const std::string &s, const std::string &prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

// index of the first line from `from` on that starts with `prefix`, or -1
inline int find_line(const std::vector<std::string> &lines, const std::string &prefix,
                     size_t from = 0)
{
    for (size_t i = from; i < lines.size(); i++)
        if (has_prefix(lines[i], prefix))
            return (int)i;
    return -1;
}

inline int count_lines(const std::vector<std::string> &lines, const std::string &prefix)
{
    return (int)std::count_if(lines.begin(), lines.end(),
                              [&](const std::string &l) { return has_prefix(l, prefix); });
}

// ---- standard error ----

// Standard error goes to a temporary file from the constructor until text();
// the destructor puts it back if text() was never called.
class StderrCapture {
public:
    StderrCapture()
    {
        fflush(stderr);
        file_ = tmpfile();
        saved_ = dup(STDERR_FILENO);
        if (file_ == nullptr || saved_ < 0 || dup2(fileno(file_), STDERR_FILENO) < 0)
            ADD_FAILURE() << "standard error could not be captured";
    }
    ~StderrCapture()
    {
        restore();
        if (file_ != nullptr)
            fclose(file_);
    }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    // what was written since the capture began; standard error is back
    std::string text()
    {
        restore();
        std::string out;
        if (file_ == nullptr)
            return out;
        rewind(file_);
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, file_)) > 0;)
            out.append(buf, n);
        return out;
    }

private:
    void restore()
    {
        if (saved_ < 0)
            return;
        fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }

    FILE *file_ = nullptr;
    int saved_ = -1;
};

// One capture at a time, in the shape of a start and a take.
inline std::unique_ptr<StderrCapture> &stderr_capture_slot()
{
    static std::unique_ptr<StderrCapture> slot;
    return slot;
}
inline void capture_stderr() { stderr_capture_slot().reset(new StderrCapture); }
inline std::string captured_stderr()
{
    std::unique_ptr<StderrCapture> cap = std::move(stderr_capture_slot());
    if (!cap) {
        ADD_FAILURE() << "standard error was not being captured";
        return "";
    }
    return cap->text();
}

// ---- camera fixture ----

inline std::string err_text() { return KQGetErrInfo(); }

// The simulated camera configured anew for every test; cameras opened through
// open_cam are closed after it.
class SimCamTest : public ::testing::Test {
protected:
    void SetUp() override { configure(""); }

    void TearDown() override
    {
        for (int h : open_)
            KQCloseVideo(h);
    }

    void configure(const char *options)
    {
        ASSERT_EQ(zwsim_configure(options), 0) << options;
        zwsim_journal_clear();
    }

    int open_cam(int no = 0)
    {
        int h = KQOpenVideo(no);
        EXPECT_GT(h, 0) << err_text();
        if (h > 0)
            open_.push_back(h);
        zwsim_journal_clear();
        return h;
    }

    void close_cam(int h)
    {
        ASSERT_EQ(KQCloseVideo(h), 0);
        open_.erase(std::remove(open_.begin(), open_.end(), h), open_.end());
    }

    // camera `no` open, width x height grey set, stream running
    int streaming_cam(unsigned buffers = 4, int no = 0, int width = 1280, int height = 1024)
    {
        int h = open_cam(no);
        EXPECT_EQ(KQMSetCaptureFormat(h, 0, 0, width, height, NG_VFMT_GRAY8), 0) << err_text();
        EXPECT_GE(KQMStartCapture(h, buffers), 0) << err_text();
        zwsim_journal_clear();
        return h;
    }

    std::vector<int> open_;
};

#endif
