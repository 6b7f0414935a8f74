// Timing shared by the benchmarks that report a ratio to a baseline run
// earlier in the same process.
#ifndef ZW_BENCH_TIMING_H
#define ZW_BENCH_TIMING_H

#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace bench {

// A benchmark of its own loop takes Google Benchmark's options, so that one
// command line runs every benchmark, and nothing else: false, after the
// usage line, for any other word.
inline bool only_benchmark_options(int argc, char **argv)
{
    for (int i = 1; i < argc; i++)
        if (std::strncmp(argv[i], "--benchmark_", 12) != 0) {
            std::fprintf(stderr, "usage: %s (Google Benchmark's options are taken and ignored)\n",
                         argv[0]);
            return false;
        }
    return true;
}

// Processor time of this thread: on a shared machine the wall clock also
// counts the time other programs held the core.
inline double thread_seconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Seconds per iteration of each run of a benchmark, by name. Google Benchmark
// first runs a case with growing iteration counts to size it; only the runs
// with the final (largest) count are the measured repetitions.
class Times {
public:
    void add(const std::string &name, int64_t iterations, double per)
    {
        runs_[name].push_back({iterations, per});
    }

    // the measured repetitions' seconds per iteration
    std::vector<double> measured(const std::string &name) const
    {
        std::vector<double> out;
        auto it = runs_.find(name);
        if (it == runs_.end())
            return out;
        int64_t most = 0;
        for (const Run &r : it->second)
            most = std::max(most, r.iterations);
        for (const Run &r : it->second)
            if (r.iterations == most)
                out.push_back(r.per);
        return out;
    }

    std::vector<std::string> names() const
    {
        std::vector<std::string> n;
        for (const auto &kv : runs_)
            n.push_back(kv.first);
        return n;
    }

private:
    struct Run {
        int64_t iterations;
        double per;
    };
    std::map<std::string, std::vector<Run>> runs_;
};

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    if (v.empty())
        return 0;
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// One line of the closing table: median time of the measured repetitions,
// their spread (max - min) relative to the median, and the ratio to the
// baseline's median when there is one.
inline void summary_header()
{
    std::printf("\n%-40s %12s %10s %8s\n", "case", "median us", "spread %", "ratio");
}

inline void summary_line(const Times &t, const std::string &name, const std::string &baseline)
{
    const std::vector<double> times = t.measured(name);
    if (times.empty())
        return;
    const double m = median(times);
    const auto [lo, hi] = std::minmax_element(times.begin(), times.end());
    std::printf("%-40s %12.1f %10.1f", name.c_str(), m * 1e6, (*hi - *lo) / m * 100);
    const std::vector<double> base = t.measured(baseline);
    if (!base.empty())
        std::printf(" %7.2fx  vs %s", median(base) / m, baseline.c_str());
    std::printf("\n");
}

// Instructions this thread runs in user space, where the processor and the
// kernel let a program count them (perf_event_open); on a machine that does
// not, ok() is false and nothing is reported. Counts repeat run to run, so
// they tell costs apart where times on a shared machine cannot.
class InstructionCounter {
public:
    InstructionCounter()
    {
        perf_event_attr a{};
        a.type = PERF_TYPE_HARDWARE;
        a.size = sizeof(a);
        a.config = PERF_COUNT_HW_INSTRUCTIONS;
        a.disabled = 1;
        a.exclude_kernel = 1;
        a.exclude_hv = 1;
        fd_ = int(syscall(SYS_perf_event_open, &a, 0, -1, -1, 0));
    }
    ~InstructionCounter()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    InstructionCounter(const InstructionCounter &) = delete;
    InstructionCounter &operator=(const InstructionCounter &) = delete;

    bool ok() const { return fd_ >= 0; }
    void start()
    {
        if (fd_ >= 0) {
            ioctl(fd_, PERF_EVENT_IOC_RESET, 0);
            ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
        }
    }
    // instructions since start()
    long long stop()
    {
        long long n = -1;
        if (fd_ >= 0) {
            ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
            if (read(fd_, &n, sizeof(n)) != sizeof(n))
                n = -1;
        }
        return n;
    }

private:
    int fd_;
};

} // namespace bench

#endif
