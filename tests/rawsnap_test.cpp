// rawsnap: its routines driven in this process against the linked simulated
// camera, and the real program run under the simulator's launcher: standard
// output, exit status, the journal of device calls and the bytes of the file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "grab-ng.h"
#include "kqux_def.h"
#include "rawsnap.h"
#include "tool_run.h"
#include "v4l1.h"
#include "zwcamsim.h"
#include "zw_test_support.h"
#include "rawsnap_support.h"

namespace fs = std::filesystem;

namespace {

// --------------------------------------------------------------------------
// the routines, in this process


// The file numbers from the process start: rawsnap_numbers_test.cpp.

// Runs anywhere in the process: it first finds where the counter stands.
TEST(RawsnapRoutines, NameThatCannotBeCreatedStillUsesUpItsNumber)
{
    auto next = [](int no) { return no + 1 <= 50 ? no + 1 : 0; };
    auto name_of = [](int no) {
        char name[64];
        snprintf(name, sizeof(name), "rawdata%04d.ppm", no);
        return std::string(name);
    };
    ASSERT_EQ(zwsim_configure(""), 0);
    Scratch dir;
    InFolder in(dir.path());
    start_camera(1280, 1024);
    ASSERT_EQ(rawsnap(), 0);
    ASSERT_EQ(dir.files().size(), 1u);
    int now = atoi(dir.files()[0].c_str() + strlen("rawdata"));

    // a folder where the next file should go
    ASSERT_TRUE(fs::create_directory(dir / name_of(next(now))));
    testing::internal::CaptureStdout();
    EXPECT_EQ(rawsnap(), 0);
    std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(said, "") << "a file that cannot be created is not reported";
    EXPECT_EQ(KQMGetFrameFormat(kqux_handle, nullptr, nullptr, nullptr), -1)
        << "the frame was not given back";
    EXPECT_TRUE(fs::is_directory(dir / name_of(next(now))));

    ASSERT_EQ(rawsnap(), 0);
    stop_camera();
    EXPECT_TRUE(fs::is_regular_file(dir / name_of(next(next(now)))))
        << "the refused name did not use up its number";
    EXPECT_EQ(dir.files().size(), 3u);
}

TEST(RawsnapRoutines, FrameOfAnotherSizeIsSavedWithItsOwnSize)
{
    struct {
        const char *sim;
        int width, height;        // format asked for
        int saved_w, saved_h;     // greymap written
    } cases[] = {
        {"max=640x480", 640, 480, 640, 480},        // smaller: never read past its end
        {"max=2048x1536", 2048, 1536, 1280, 1024},  // larger: the top left 1280 x 1024
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sim);
        ASSERT_EQ(zwsim_configure(c.sim), 0);
        Scratch dir;
        InFolder in(dir.path());
        start_camera(c.width, c.height);
        unsigned char *frame = KQMGetNextFrame(kqux_handle);
        ASSERT_NE(frame, nullptr) << KQGetErrInfo();
        unsigned seq = last_seq_taken();
        save_raw_data(frame);
        EXPECT_EQ(KQMReleaseBuf(kqux_handle), 0);
        stop_camera();

        std::vector<std::string> files = dir.files();
        ASSERT_EQ(files.size(), 1u);
        std::string want = "P5\n" + std::to_string(c.saved_w) + " " + std::to_string(c.saved_h) +
                           " 255\n";
        std::string full = rendered(seq, c.width, c.height);
        for (int row = 0; row < c.saved_h; row++)
            want += full.substr((size_t)row * c.width, c.saved_w);
        EXPECT_TRUE(slurp(dir / files[0]) == want);
    }
}

// --------------------------------------------------------------------------
// the program, under the launcher

struct RunResult {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out;
};

// the programs are built beside this test
std::string bin_dir()
{
    if (const char *dir = getenv("ZW_BIN_DIR"))
        return dir;
    return fs::read_symlink("/proc/self/exe").parent_path().string();
}

std::string source_dir()
{
    const char *dir = getenv("ZW_SOURCE_DIR");
    return dir ? dir : ZW_TEST_SOURCE_DIR;
}

// Starts `argv` in `cwd` with standard output on a pipe whose read end is
// returned in *out.
pid_t spawn(const std::vector<std::string> &argv, const std::string &cwd, int *out)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0 || dup2(fds[1], 1) < 0)
            _exit(126);
        exec_argv(argv);
    }
    close(fds[1]);
    *out = fds[0];
    return pid;
}

// Reads until `until` appeared (or the end when empty); false on time-out.
bool read_output(int fd, std::string *out, const std::string &until = "", int seconds = 60)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (until.empty() || out->find(until) == std::string::npos) {
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                       deadline - std::chrono::steady_clock::now())
                       .count();
        struct pollfd p = {fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0)
            return false;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n <= 0)
            return until.empty();
        out->append(buf, (size_t)n);
    }
    return true;
}

int wait_exit(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::vector<std::string> launch_args(const std::vector<std::string> &sim)
{
    std::vector<std::string> argv = {bin_dir() + "/zwcamsim"};
    argv.insert(argv.end(), sim.begin(), sim.end());
    argv.push_back("--");
    argv.push_back(bin_dir() + "/rawsnap");
    return argv;
}

RunResult run_rawsnap(const Scratch &dir, const std::vector<std::string> &sim)
{
    RunResult run;
    int out = -1;
    pid_t pid = spawn(launch_args(sim), dir.path(), &out);
    if (pid < 0)
        return run;
    bool ended = read_output(out, &run.out);
    close(out);
    if (!ended)
        kill(pid, SIGKILL);
    run.status = wait_exit(pid);
    return run;
}

// the journal goes beside the scratch folder, so the folder holds only output
class RawsnapProgram : public ::testing::Test {
protected:
    std::string journal_option() const { return "journal=" + (logs / "journal.txt"); }
    std::vector<std::string> journal() const { return split_lines(slurp(logs / "journal.txt")); }

    Scratch dir, logs;
};

TEST_F(RawsnapProgram, NormalRunWritesTheFrameAsAGreymap)
{
    RunResult run = run_rawsnap(dir, {journal_option()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "usb camera  is Open.\ncapture image over!\n");
    ASSERT_EQ(dir.files(), std::vector<std::string>{"rawdata0000.ppm"});

    std::vector<std::string> lines = journal();
    int on = find_line(lines, "cam0 VIDIOCCAPTURE on=1 -> 0");
    ASSERT_GE(on, 0);
    int sync = find_line(lines, "cam0 VIDIOCSYNC", on);
    ASSERT_GE(sync, 0);
    int off = find_line(lines, "cam0 VIDIOCCAPTURE on=0 -> 0", sync);
    EXPECT_GE(find_line(lines, "cam0 close", off), 0) << "stopped, then closed";

    std::string file = slurp(dir / "rawdata0000.ppm");
    ASSERT_EQ(file.size(), k_header.size() + FRAME_BYTES);
    EXPECT_EQ(file.substr(0, k_header.size()), k_header);
    ASSERT_EQ(zwsim_configure(""), 0);
    EXPECT_TRUE(file.substr(k_header.size()) == rendered(seq_of(lines[sync])))
        << "the file holds other data than frame " << seq_of(lines[sync]);
}

TEST_F(RawsnapProgram, NetpbmReadsTheFile)
{
    if (!on_path("pamfile"))
        GTEST_SKIP() << "netpbm is not installed";
    ASSERT_EQ(run_rawsnap(dir, {}).status, 0);
    RunResult info;
    int out = -1;
    pid_t pid = spawn({"/bin/sh", "-c", "exec pamfile rawdata0000.ppm"}, dir.path(), &out);
    ASSERT_GT(pid, 0);
    read_output(out, &info.out);
    close(out);
    EXPECT_EQ(wait_exit(pid), 0);
    EXPECT_NE(info.out.find("PGM raw, 1280 by 1024  maxval 255"), std::string::npos) << info.out;
}

TEST_F(RawsnapProgram, WithoutACameraPrintsTheErrorAndWritesNothing)
{
    RunResult run = run_rawsnap(dir, {"cameras=none"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Error: zw_OpenVideo.\n");
    EXPECT_TRUE(dir.files().empty());
}

TEST_F(RawsnapProgram, NoFrameRestartsTheStreamAndWritesNothing)
{
    // the format probe gets its frame, every later wait fails
    RunResult run = run_rawsnap(dir, {"fault=VIDIOCSYNC:EIO:1", journal_option()});
    EXPECT_EQ(run.status, RAWSNAP_EXIT_NO_FRAME);
    EXPECT_EQ(run.out, "usb camera  is Open.\ncard0_buf is NULL.\n");
    EXPECT_TRUE(dir.files().empty());

    std::vector<std::string> lines = journal();
    int failed = find_line(lines, "cam0 VIDIOCSYNC frame=0 -> -1 EIO");
    ASSERT_GE(failed, 0);
    int off = find_line(lines, "cam0 VIDIOCCAPTURE on=0", failed);
    ASSERT_GE(off, 0);
    EXPECT_GE(find_line(lines, "cam0 VIDIOCCAPTURE on=1", off), 0) << "stream not restarted";
}

// A run that writes no file is a failure to whoever runs it, whatever kept
// the frame away; only a camera that cannot be opened keeps its status 0.
TEST_F(RawsnapProgram, WithoutAFrameWrittenExitsNonZero)
{
    const std::string none = "usb camera  is Open.\ncard0_buf is NULL.\n";
    const std::string done = "usb camera  is Open.\ncapture image over!\n";
    struct {
        std::vector<std::string> sim;
        int status;
        std::string out;
        size_t files;
    } cases[] = {
        {{"fault=VIDIOCSYNC:EINTR:1"}, RAWSNAP_EXIT_NO_FRAME, none, 0},
        {{"fault=VIDIOCMCAPTURE:EIO:1"}, RAWSNAP_EXIT_NO_FRAME, none, 0},
        {{"fault=VIDIOCSWIN:EINVAL:0"}, RAWSNAP_EXIT_NO_FRAME, none, 0},
        {{"unplug=1"}, RAWSNAP_EXIT_NO_FRAME, none, 0},
        {{"mode=read", "shortread=1"}, RAWSNAP_EXIT_NO_FRAME, none, 0},
        {{"lie_size=4096"}, RAWSNAP_EXIT_NO_FRAME, none, 0},
        {{"max=640x480"}, RAWSNAP_EXIT_NO_FRAME, none, 0},  // window refused
        // frames still come: by read(), or with the stream switch refused
        {{"mode=nomap"}, 0, done, 1},
        {{"fault=VIDIOCCAPTURE:EIO:0"}, 0, done, 1},
        // no camera: the documented status 0 stays
        {{"fault=open:EBUSY:0"}, 0, "Error: zw_OpenVideo.\n", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sim[0]);
        Scratch here;
        RunResult run = run_rawsnap(here, c.sim);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(here.files().size(), c.files);
    }

    // the frame came but its file cannot be made: a folder holds the name
    ASSERT_TRUE(fs::create_directory(dir / "rawdata0000.ppm"));
    RunResult run = run_rawsnap(dir, {});
    EXPECT_EQ(run.status, RAWSNAP_EXIT_NO_FRAME);
    EXPECT_EQ(run.out, "usb camera  is Open.\ncapture image over!\n");
}

// Sends `sig` while rawsnap waits for a frame in trigger mode (the wait
// blocks until a software trigger): the stream is switched off, the camera
// closed, nothing more printed and the status is 1.
void interrupt_while_waiting(const Scratch &dir, const Scratch &logs, int sig)
{
    const std::string journal_path = logs / "journal.txt";
    auto journal = [&] { return split_lines(slurp(journal_path)); };
    int out = -1;
    pid_t pid = spawn(launch_args({"snap=1", "journal=" + journal_path}), dir.path(), &out);
    ASSERT_GT(pid, 0);
    std::string text;
    bool opened = read_output(out, &text, "usb camera  is Open.\n", 30);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (opened && find_line(journal(), "cam0 VIDIOCCAPTURE on=1") < 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // into the wait
    kill(pid, sig);
    bool ended = read_output(out, &text, "", 30);
    close(out);
    if (!ended)
        kill(pid, SIGKILL);
    int status = wait_exit(pid);

    ASSERT_TRUE(opened) << text;
    EXPECT_TRUE(ended) << "still running after " << strsignal(sig);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(text, "usb camera  is Open.\n");
    EXPECT_TRUE(dir.files().empty());
    std::vector<std::string> lines = journal();
    int on = find_line(lines, "cam0 VIDIOCCAPTURE on=1 -> 0");
    ASSERT_GE(on, 0);
    int interrupted = find_line(lines, "cam0 VIDIOCSYNC", on);
    ASSERT_GE(interrupted, 0);
    EXPECT_NE(lines[interrupted].find("EINTR"), std::string::npos) << lines[interrupted];
    int off = find_line(lines, "cam0 VIDIOCCAPTURE on=0 -> 0", interrupted);
    ASSERT_GE(off, 0) << "stream not stopped";
    EXPECT_GE(find_line(lines, "cam0 close", off), 0) << "camera not closed";
}

TEST_F(RawsnapProgram, SigintWhileWaitingStopsClosesAndExitsWithOne)
{
    interrupt_while_waiting(dir, logs, SIGINT);
}

TEST_F(RawsnapProgram, SigtermIsHandledAsSigint)
{
    interrupt_while_waiting(dir, logs, SIGTERM);
}

// The path that follows `said` on a line of text, or "" when none does.
std::string said_path(const std::string &text, const std::string &said)
{
    size_t at = text.find(said);
    if (at == std::string::npos)
        return "";
    std::string path = text.substr(at + said.size());
    return path.substr(0, path.find('\n'));
}

TEST(DemoScript, WritesTheFrameAndAColourPreviewIntoTheBuildAndSaysWhere)
{
    std::string src = source_dir();
    std::string build = fs::path(bin_dir()).parent_path().string();
    int out = -1;
    pid_t pid = spawn({"/bin/sh", src + "/demo/run-demo.sh", build}, src, &out);
    ASSERT_GT(pid, 0);
    std::string text;
    read_output(out, &text);
    close(out);
    EXPECT_EQ(wait_exit(pid), 0) << text;

    fs::path demo = fs::canonical(fs::path(build) / "demo");
    std::string frame = said_path(text, "frame written to ");
    ASSERT_FALSE(frame.empty()) << text;
    EXPECT_EQ(fs::file_size(frame), k_header.size() + FRAME_BYTES);
    EXPECT_EQ(fs::path(frame).parent_path(), demo);

#ifndef ZW_HAVE_ZWCONVERT
    GTEST_SKIP() << "no zwconvert in this build, so no colour preview";
#endif
    // a colour PNG of the frame's size: signature, then IHDR with width,
    // height, depth 8 and colour type 2 (RGB)
    std::string preview = said_path(text, "colour preview written to ");
    ASSERT_FALSE(preview.empty()) << text;
    EXPECT_EQ(fs::path(preview).parent_path(), demo);
    std::string png = slurp(preview);
    ASSERT_GE(png.size(), 26u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 14), std::string("IHDR\0\0\x05\0\0\0\x04\0\x08\x02", 14));
}

}  // namespace
