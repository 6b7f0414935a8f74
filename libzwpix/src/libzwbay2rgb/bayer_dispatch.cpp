// Picks the demosaic kernels once per process from what the processor runs;
// ZWPIX_SIMD forces one set (if the processor has it) so each can be tested.
#include "bayer_simd.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

namespace {

const BayerKernels kScalar = {"scalar", nullptr, nullptr, nullptr};

struct PathEntry {
    const BayerKernels *kernels;
    bool (*runs)();   // null: every processor of the architecture runs it
};

// Indexed by BayerPath, narrowest first.
#if defined(__x86_64__) || defined(__i386__)
bool has_sse41() { return __builtin_cpu_supports("sse4.1"); }
bool has_avx2() { return __builtin_cpu_supports("avx2"); }
bool has_avx512()
{
    return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
}

const PathEntry kPaths[] = {
    {&kScalar, nullptr},
    {&kBayerSse41, has_sse41},
    {&kBayerAvx2, has_avx2},
    {&kBayerAvx512, has_avx512},
};

void cpu_init() { __builtin_cpu_init(); }
#else
const PathEntry kPaths[] = {
    {&kScalar, nullptr},
#if defined(__aarch64__)
    // Advanced SIMD is part of every 64-bit ARM processor: nothing to ask
    {&kBayerNeon, nullptr},
#endif
};

void cpu_init() {}
#endif
static_assert(sizeof(kPaths) / sizeof(kPaths[0]) == BAYER_PATHS, "one entry per path");

const BayerKernels *g_chosen = &kScalar;
pthread_once_t g_once = PTHREAD_ONCE_INIT;

void choose()
{
    cpu_init();
    const char *want = getenv("ZWPIX_SIMD");
    for (int p = BAYER_PATHS - 1; p >= 0; p--) {
        const BayerKernels *k = bayer_kernels_of(p);
        if (!k)
            continue;
        if (!want || !*want) {
            g_chosen = k;
            return;
        }
        if (strcmp(want, k->name) == 0) {
            g_chosen = k;
            return;
        }
    }
    // a name the processor cannot run, or no such name: the widest set
    for (int p = BAYER_PATHS - 1; p >= 0; p--)
        if (const BayerKernels *k = bayer_kernels_of(p)) {
            g_chosen = k;
            return;
        }
}

} // namespace

const BayerKernels *bayer_kernels_of(int path)
{
    if (path < 0 || path >= BAYER_PATHS)
        return nullptr;
    cpu_init();
    const PathEntry &e = kPaths[path];
    return !e.runs || e.runs() ? e.kernels : nullptr;
}

const BayerKernels *bayer_kernels()
{
    pthread_once(&g_once, choose);
    return g_chosen;
}
