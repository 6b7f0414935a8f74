// The watchdog of zwctl's --timeout for calls without a time-out of their
// own: a thread that ends the process when an armed call overstays.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "zwctl.h"
#include "zwtool-args.h"

struct Watchdog::State {
    std::chrono::milliseconds limit;
    std::mutex lock;
    std::condition_variable changed;
    bool armed = false, done = false;
    std::chrono::steady_clock::time_point deadline;
    std::string message;
    std::thread thread;

    void watch()
    {
        std::unique_lock<std::mutex> held(lock);
        while (!done) {
            if (!armed) {
                changed.wait(held);
            } else if (changed.wait_until(held, deadline) == std::cv_status::timeout && armed &&
                       std::chrono::steady_clock::now() >= deadline) {
                // the call still waits, in the camera driver: nothing to
                // clean up that the end of the process does not
                std::string line = "zwctl: " + message + "\n";
                fflush(stdout);
                ssize_t written = write(2, line.data(), line.size());
                (void)written;
                _exit(zwtool::EXIT_REFUSED);
            }
        }
    }
};

Watchdog::Watchdog(const Timeout &timeout)
{
    if (timeout.ms < 0)
        return;
    state_ = std::make_unique<State>();
    state_->limit = std::chrono::milliseconds(timeout.ms);
    state_->thread = std::thread([s = state_.get()] { s->watch(); });
}

Watchdog::~Watchdog()
{
    if (state_ == nullptr)
        return;
    {
        std::lock_guard<std::mutex> held(state_->lock);
        state_->done = true;
    }
    state_->changed.notify_one();
    state_->thread.join();
}

void Watchdog::arm(const std::string &message)
{
    if (state_ == nullptr)
        return;
    {
        std::lock_guard<std::mutex> held(state_->lock);
        state_->armed = true;
        state_->deadline = std::chrono::steady_clock::now() + state_->limit;
        state_->message = message;
    }
    state_->changed.notify_one();
}

void Watchdog::disarm()
{
    if (state_ == nullptr)
        return;
    std::lock_guard<std::mutex> held(state_->lock);
    state_->armed = false;
}
