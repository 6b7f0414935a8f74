/* The owned-frame capture loop in C: N frames of a small window through
 * KQMGetFrame/KQMReleaseFrame, printing the median of five runs in ns per
 * frame. The baseline of the Python package's grab() overhead. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "kqux_def.h"

static long long now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static int cmp(const void *a, const void *b)
{
    double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

int main(int argc, char **argv)
{
    int n = argc > 1 ? atoi(argv[1]) : 2000;
    int h = KQOpenVideo(0);
    if (h < 0 || KQMSetCaptureFormat(h, 0, 0, 64, 32, 2) < 0 || KQMStartCapture(h, 4) < 0) {
        fprintf(stderr, "grab_loop: %s", KQGetErrInfo());
        return 1;
    }
    double runs[5];
    for (int r = 0; r < 5; r++) {
        long long t0 = now_ns();
        for (int i = 0; i < n; i++) {
            kq_frame f;
            if (KQMGetFrame(h, 1000, &f) < 0 || KQMReleaseFrame(h, &f) < 0) {
                fprintf(stderr, "grab_loop: %s", KQGetErrInfo());
                return 1;
            }
        }
        runs[r] = (double)(now_ns() - t0) / n;
    }
    qsort(runs, 5, sizeof(runs[0]), cmp);
    printf("%.0f %.0f %.0f\n", runs[2], runs[0], runs[4]);
    KQMStopCapture(h);
    KQCloseVideo(h);
    return 0;
}
