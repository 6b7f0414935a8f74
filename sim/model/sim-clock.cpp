// The model's clock: the system's monotonic clock, or one a test put in.
#include "sim-clock.h"

#include <time.h>

namespace {

long long system_now(void)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

sim_clock_fn g_now = system_now;

}  // namespace

long long sim_now_ns(void)
{
    return __atomic_load_n(&g_now, __ATOMIC_ACQUIRE)();
}

void sim_clock_use(sim_clock_fn now)
{
    __atomic_store_n(&g_now, now ? now : system_now, __ATOMIC_RELEASE);
}
