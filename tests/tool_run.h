// Running the kit's command-line tools from tests: a scratch folder per test,
// the program's exit status and both output streams, and file helpers.
#ifndef ZW_TESTS_TOOL_RUN_H
#define ZW_TESTS_TOOL_RUN_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// A folder of its own, removed afterwards.
class ToolScratch {
public:
    ToolScratch()
    {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "zwtool-test.XXXXXX").string();
        if (mkdtemp(tmpl.data()) != nullptr)
            path_ = tmpl;
    }
    ~ToolScratch()
    {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

    // every name in the folder, hidden ones too, sorted
    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(path_))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string path_;
};

inline std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void spit(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// the programs are built beside the test programs
inline std::string tool_bin_dir()
{
    if (const char *dir = getenv("ZW_BIN_DIR"))
        return dir;
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

// true when PATH holds an executable `program`
inline bool on_path(const std::string &program)
{
    const char *path = getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string d; std::getline(dirs, d, ':');)
        if (!d.empty() && access((d + "/" + program).c_str(), X_OK) == 0)
            return true;
    return false;
}

// The kit's programs (those in the bin folder) through ZWCAMSIM_EMULATOR,
// the qemu-user command line a build for another processor runs its programs
// with; every other program, and every program without it, as it is.
inline std::vector<std::string> through_emulator(const std::vector<std::string> &argv)
{
    const char *emulator = getenv("ZWCAMSIM_EMULATOR");
    if (!emulator || !*emulator || argv.empty() || argv[0].rfind(tool_bin_dir() + "/", 0) != 0)
        return argv;
    std::vector<std::string> words;
    std::istringstream in(emulator);
    for (std::string w; in >> w;)
        words.push_back(w);
    words.insert(words.end(), argv.begin(), argv.end());
    return words;
}

// In a child process: runs argv[0] with the arguments, or exits with 127.
[[noreturn]] inline void exec_argv(const std::vector<std::string> &program)
{
    const std::vector<std::string> argv = through_emulator(program);
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

struct ToolRun {
    int status = -1;  // exit status, -1 when it did not exit normally
    std::string out, err;
};

// A program started with its output streams on pipes.
struct ToolProcess {
    pid_t pid = -1;
    int out = -1, err = -1;
};

// Starts argv in cwd, standard input from /dev/null.
inline ToolProcess start_tool(const std::vector<std::string> &argv, const std::string &cwd)
{
    ToolProcess proc;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return proc;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return proc;
    }
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDONLY);
        if (chdir(cwd.c_str()) != 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0 ||
            null < 0 || dup2(null, 0) < 0)
            _exit(126);
        exec_argv(argv);
    }
    close(out[1]);
    close(err[1]);
    proc.pid = pid;
    proc.out = out[0];
    proc.err = err[0];
    return proc;
}

// Collects both output streams until the program ends (a minute at most,
// then it is killed) and its exit status.
inline ToolRun finish_tool(ToolProcess &proc)
{
    ToolRun run;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    struct pollfd p[2] = {{proc.out, POLLIN, 0}, {proc.err, POLLIN, 0}};
    std::string *text[2] = {&run.out, &run.err};
    int open_streams = 2;
    while (open_streams > 0 && proc.pid > 0) {
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                       deadline - std::chrono::steady_clock::now())
                       .count();
        if (left <= 0 || poll(p, 2, left) <= 0)
            break;
        for (int i = 0; i < 2; i++) {
            if (p[i].fd < 0 || p[i].revents == 0)
                continue;
            char buf[4096];
            ssize_t n = read(p[i].fd, buf, sizeof(buf));
            if (n > 0) {
                text[i]->append(buf, (size_t)n);
            } else {
                p[i].fd = -1;
                open_streams--;
            }
        }
    }
    if (proc.out >= 0)
        close(proc.out);
    if (proc.err >= 0)
        close(proc.err);
    proc.out = proc.err = -1;
    if (proc.pid <= 0)
        return run;
    if (open_streams > 0)
        kill(proc.pid, SIGKILL);
    int status = 0;
    if (waitpid(proc.pid, &status, 0) == proc.pid && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    proc.pid = -1;
    return run;
}

// Runs argv in cwd and collects what it wrote and its exit status.
inline ToolRun run_tool(const std::vector<std::string> &argv, const std::string &cwd)
{
    ToolProcess proc = start_tool(argv, cwd);
    return finish_tool(proc);
}

#endif
