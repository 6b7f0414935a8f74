// zwcamsim [options] -- PROGRAM [ARGS...]: run a program against the
// simulated camera, by preloading libzwcamsim.so with the options in ZWCAMSIM.
#include <errno.h>
#include <limits.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sim-model.h"

namespace {

const char k_usage[] =
    "usage: zwcamsim [key=value ...] -- PROGRAM [ARGS...]\n"
    "runs PROGRAM with the simulated camera preloaded; the options (cameras=0,1\n"
    "fps=30 api=v4l2 journal=FILE ...) are described in zwcamsim(1)\n"
    "\n"
    "Exit status: PROGRAM's, 2 bad options or no simulator library, 127 PROGRAM\n"
    "cannot be started.\n";

/* Asked for (-h, --help): on standard output, success. Bad usage: on
 * standard error, status 2. */
int usage(bool asked)
{
    fputs(k_usage, asked ? stdout : stderr);
    return asked ? 0 : 2;
}

/* The simulator library: $ZWCAMSIM_LIB; else where an install puts it
 * relative to this program (ZWCAMSIM_INSTALLED_LIB); else the build tree's
 * ../lib/libzwcamsim.so beside this program's folder. */
std::string library_path()
{
    if (const char *env = getenv("ZWCAMSIM_LIB"))
        return env;
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "";
    self[n] = '\0';
    std::string dir(self);
    dir.erase(dir.rfind('/'));
    std::string installed = dir + "/" ZWCAMSIM_INSTALLED_LIB;
    if (access(installed.c_str(), R_OK) == 0)
        return installed;
    return dir.substr(0, dir.rfind('/')) + "/lib/libzwcamsim.so";
}

/* A sanitized build links the sanitizer runtime into this program; a preload
 * must come after it in the preload list, so the runtime is named first. */
int find_asan(struct dl_phdr_info *info, size_t, void *data)
{
    if (info->dlpi_name && strstr(info->dlpi_name, "/libasan.so")) {
        *(std::string *)data = info->dlpi_name;
        return 1;
    }
    return 0;
}

/* PROGRAM as execvp finds it: a name with a slash as it is, else the first
 * executable file of that name in PATH; empty when there is none. */
std::string find_program(const char *name)
{
    if (strchr(name, '/'))
        return access(name, X_OK) == 0 ? name : "";
    const char *env = getenv("PATH");
    const std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
    for (size_t start = 0;;) {
        size_t end = path.find(':', start);
        std::string dir = path.substr(start, end == std::string::npos ? end : end - start);
        std::string file = (dir.empty() ? "." : dir) + "/" + name;
        if (access(file.c_str(), X_OK) == 0)
            return file;
        if (end == std::string::npos)
            return "";
        start = end + 1;
    }
}

/* Runs PROGRAM through a qemu-user command line (ZWCAMSIM_EMULATOR) when the
 * kit is built for another processor than this machine's: the emulator is a
 * program of this machine, so the preload goes to the emulated program
 * through qemu's -E and not into the emulator's own environment. */
int run_emulated(const char *emulator, const std::string &preload, char **program)
{
    std::string file = find_program(program[0]);
    if (file.empty()) {
        fprintf(stderr, "zwcamsim: cannot run %s: %s\n", program[0], strerror(ENOENT));
        return 127;
    }
    std::vector<std::string> words;
    const char *blanks = " \t";
    for (const char *p = emulator + strspn(emulator, blanks); *p; p += strspn(p, blanks)) {
        size_t n = strcspn(p, blanks);
        words.emplace_back(p, n);
        p += n;
    }
    words.push_back("-E");
    words.push_back("LD_PRELOAD=" + preload);
    words.push_back(file);
    std::vector<char *> args;
    for (std::string &w : words)
        args.push_back(&w[0]);
    for (char **a = program + 1; *a; a++)
        args.push_back(*a);
    args.push_back(nullptr);
    unsetenv("LD_PRELOAD");
    execvp(args[0], args.data());
    fprintf(stderr, "zwcamsim: cannot run the emulator %s: %s\n", args[0], strerror(errno));
    return 127;
}

}  // namespace

int main(int argc, char **argv)
{
    int sep = 1;
    while (sep < argc && strcmp(argv[sep], "--") != 0)
        sep++;
    // only the launcher's own words: after "--" they belong to PROGRAM
    for (int i = 1; i < sep; i++)
        if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0)
            return usage(true);
    if (sep >= argc - 1)
        return usage(false);

    std::string options;
    for (int i = 1; i < sep; i++)
        options += (i > 1 ? " " : "") + std::string(argv[i]);
    sim_config cfg;
    if (sim_config_parse(options.c_str(), &cfg) != 0)
        return 2;

    std::string lib = library_path();
    if (lib.empty() || access(lib.c_str(), R_OK) != 0) {
        fprintf(stderr, "zwcamsim: cannot find the simulator library %s\n", lib.c_str());
        return 2;
    }
    std::string preload;
    dl_iterate_phdr(find_asan, &preload);
    preload += (preload.empty() ? "" : ":") + lib;
    if (const char *old = getenv("LD_PRELOAD"))
        if (*old)
            preload += std::string(":") + old;
    if (sep > 1)
        setenv("ZWCAMSIM", options.c_str(), 1);
    const char *emulator = getenv("ZWCAMSIM_EMULATOR");
    if (emulator && *emulator)
        return run_emulated(emulator, preload, argv + sep + 1);
    setenv("LD_PRELOAD", preload.c_str(), 1);

    execvp(argv[sep + 1], argv + sep + 1);
    fprintf(stderr, "zwcamsim: cannot run %s: %s\n", argv[sep + 1], strerror(errno));
    return 127;
}
