// Open files of cameras offered through V4L2: the access mode each was
// opened with, its priority, its event subscriptions and pending events, and
// the descriptor programs hold. That descriptor is a timerfd the model arms
// for the moment a buffer can be dequeued, so the kernel's own poll, ppoll,
// select and epoll see a camera's readiness without being interposed.
#include <string.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>

#include "sim-device.h"
#include "sim-sys.h"

namespace {

/* every open file of every camera: programs may hold a hundred and more */
const int k_max_files = 256;
sim_file g_files[k_max_files];
unsigned g_next_id = 1;
/* Every slot from g_top on is free: the walks over a camera's files, on
 * every request, take the few slots in use rather than the whole table. */
int g_top;

struct in_use {
    sim_file *begin() const { return g_files; }
    sim_file *end() const { return g_files + g_top; }
};

}  // namespace

sim_file *sim_file_new(int cam, unsigned epoch, int accmode, int ready_fd)
{
    for (sim_file &f : g_files)
        if (!f.id) {
            memset(&f, 0, sizeof f);
            f.id = g_next_id++;
            if (!g_next_id)
                g_next_id = 1;
            f.cam = cam;
            f.epoch = epoch;
            f.accmode = accmode;
            f.prio = 2;  /* V4L2_PRIORITY_DEFAULT */
            f.ready_fd = ready_fd;
            f.armed = -1;  /* a new timerfd is disarmed */
            if (&f - g_files >= g_top)
                g_top = (int)(&f - g_files) + 1;
            return &f;
        }
    return NULL;
}

sim_file *sim_file_get(unsigned id)
{
    if (!id)
        return NULL;
    for (sim_file &f : in_use())
        if (f.id == id)
            return &f;
    return NULL;
}

void sim_file_free(sim_file *f)
{
    if (!f)
        return;
    if (f->ready_fd >= 0)
        sim_syscall(SYS_close, f->ready_fd);
    f->id = 0;
    while (g_top > 0 && !g_files[g_top - 1].id)
        g_top--;
}

int sim_file_max_prio(int cam)
{
    int prio = 0;
    for (const sim_file &f : in_use())
        if (f.id && f.cam == cam && f.prio > prio)
            prio = f.prio;
    return prio;
}

bool sim_file_any_subs(int cam)
{
    for (const sim_file &f : in_use())
        if (f.id && f.cam == cam && f.nsubs)
            return true;
    return false;
}

void sim_file_event_to(sim_file *f, const sim_event &e)
{
    if (f->nev == k_max_events) {
        /* the oldest is dropped, as a full event queue does */
        memmove(&f->ev[0], &f->ev[1], sizeof f->ev[0] * (k_max_events - 1));
        f->nev--;
    }
    f->ev[f->nev] = e;
    f->ev[f->nev].sequence = f->ev_sequence++;
    f->nev++;
}

void sim_file_event(int cam, const sim_event &e, unsigned from)
{
    const uint32_t allow_feedback = 2;  /* V4L2_EVENT_SUB_FL_ALLOW_FEEDBACK */
    for (sim_file &f : in_use()) {
        if (!f.id || f.cam != cam)
            continue;
        for (int i = 0; i < f.nsubs; i++) {
            if (f.subs[i].type != e.type || f.subs[i].id != e.id)
                continue;
            if (f.id != from || (f.subs[i].flags & allow_feedback))
                sim_file_event_to(&f, e);
            break;
        }
    }
}

void sim_file_ready(int cam, long long at_ns)
{
    itimerspec when = {{0, 0}, {0, 0}};  /* disarmed: never readable */
    long long state = -1;
    if (at_ns >= 0) {
        long long left = at_ns - sim_now_ns();
        if (left < 1)
            left = 1;  /* now; zero would disarm it */
        when.it_value.tv_sec = (time_t)(left / 1000000000LL);
        when.it_value.tv_nsec = (long)(left % 1000000000LL);
        state = left == 1 ? 0 : at_ns;
    }
    for (sim_file &f : in_use()) {
        if (!f.id || f.cam != cam || f.ready_fd < 0)
            continue;
        /* Setting a timer reprograms the kernel's timer hardware, which in a
         * virtual machine costs an exit to the hypervisor, tens of
         * microseconds: a descriptor readable already, or never readable
         * already, is left as it is. A time to come is set each time, since
         * the model's clock may have been moved meanwhile. */
        if (state <= 0 && f.armed == state)
            continue;
        /* setting the timer also clears an expiry nobody read */
        sim_syscall(SYS_timerfd_settime, f.ready_fd, 0, &when, (void *)NULL);
        f.armed = state;
    }
}

void sim_files_reset(void)
{
    for (sim_file &f : in_use())
        if (f.id)
            sim_file_free(&f);
}

void sim_files_drop(int cam)
{
    for (sim_file &f : in_use())
        if (f.id && f.cam == cam)
            sim_file_free(&f);
}
