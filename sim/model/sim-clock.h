/* The model's one source of time. Every schedule of the camera (frame rate,
 * sensor captures, time stamps, time-outs) reads it here, so a test can put
 * a clock of its own in and drive the camera's time by hand. */
#ifndef ZWCAMSIM_SIM_CLOCK_H
#define ZWCAMSIM_SIM_CLOCK_H

/* Nanoseconds on the model's clock: CLOCK_MONOTONIC unless a test set one. */
long long sim_now_ns(void);

/* A clock of one's own (nanoseconds, never going back), or NULL for the
 * system's monotonic clock again. Sleeps of the model last as long as the
 * clock of their deadline says, measured when they start. */
typedef long long (*sim_clock_fn)(void);
void sim_clock_use(sim_clock_fn now);

#endif
