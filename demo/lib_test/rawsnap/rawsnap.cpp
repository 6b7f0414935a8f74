// rawsnap routines: open camera 0, grab one frame, save it as a greymap, and
// stop cleanly on SIGINT.
#include "rawsnap.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "kqux_def.h"

int kqux_handle = -1;
const char image_file[] = "rawdata";

namespace {

constexpr int LAST_FILE_NO = 50;
constexpr unsigned int WATCHDOG_SECONDS = 1;

int file_index;
int files_saved;
volatile sig_atomic_t g_interrupted;

// Interrupts a wait that started between a flag check and the wait itself:
// keeps poking once a second until the flow notices the request.
void alarm_handler(int)
{
    if (g_interrupted)
        alarm(WATCHDOG_SECONDS);
}

int catch_signal(int sig, void (*handler)(int))
{
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: a blocked wait must come back with EINTR
    return sigaction(sig, &sa, NULL);
}

void print_error_text(void)
{
    rawsnap_say(NULL);
}

} // namespace

void signal_handler(int)
{
    g_interrupted = 1;
    alarm(WATCHDOG_SECONDS);
}

int rawsnap_catch_signals(void)
{
    if (catch_signal(SIGALRM, alarm_handler) < 0 || catch_signal(SIGTERM, signal_handler) < 0)
        return -1;
    return catch_signal(SIGINT, signal_handler);
}

int rawsnap_interrupted(void)
{
    return g_interrupted != 0;
}

// text NULL prints the camera API's last-error text, which ends in a newline.
// SIGINT and SIGTERM are held back around the check and the print, so nothing
// reaches standard output once one arrived.
int rawsnap_say(const char *text)
{
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigprocmask(SIG_BLOCK, &block, &old);
    int printed = 0;
    if (!g_interrupted) {
        if (text != NULL)
            printf("%s\n", text);
        else
            fputs(KQGetErrInfo(), stdout);
        fflush(stdout);
        printed = 1;
    }
    sigprocmask(SIG_SETMASK, &old, NULL);
    return printed ? 0 : -1;
}

int rawsnap_abort(void)
{
    alarm(0);
    KQMStopCapture(kqux_handle);
    KQCloseVideo(kqux_handle);
    return 1;
}

int open_dev(void)
{
    kqux_handle = KQOpenVideo(RAWSNAP_CAM_NO);
    if (kqux_handle < 0) {
        print_error_text();
        return -1;
    }
    return 0;
}

int rawsnap(void)
{
    unsigned char *card0_buf = KQMGetNextFrame(kqux_handle);
    if (g_interrupted) {
        if (card0_buf != NULL)
            KQMReleaseBuf(kqux_handle);
        return -1;
    }
    if (card0_buf == NULL) {
        rawsnap_say("card0_buf is NULL.");
        KQMStopCapture(kqux_handle);
        if (!g_interrupted)
            KQMStartCapture(kqux_handle, RAWSNAP_BUFFERS);
        return -1;
    }
    save_raw_data(card0_buf);
    if (KQMReleaseBuf(kqux_handle) < 0)
        print_error_text();
    return 0;
}

int rawsnap_saved(void)
{
    return files_saved;
}

int save_raw_data(const unsigned char *src)
{
    int no = file_index <= LAST_FILE_NO ? file_index : 0;
    file_index = no + 1;

    // The frame may be smaller than asked for (format lowered or refused):
    // never read past its end, and let the header tell its real size.
    int width = 0, height = 0, bytesperline = 0;
    if (src == NULL || KQMGetFrameFormat(kqux_handle, &width, &height, &bytesperline) < 0)
        return -1;
    if (width > bytesperline)
        width = bytesperline;
    if (width > RAWSNAP_WIDTH)
        width = RAWSNAP_WIDTH;
    if (height > RAWSNAP_HEIGHT)
        height = RAWSNAP_HEIGHT;
    if (width <= 0 || height <= 0)
        return -1;

    char name[64];
    memset(name, 0, sizeof(name));
    snprintf(name, sizeof(name), "%s%04d.ppm", image_file, no);
    FILE *f = fopen(name, "wb");
    if (f == NULL)
        return -1;
    // a full disk shows only here: the frame counts as written only when
    // every byte went out
    int ok = fprintf(f, "P5\n%u %u 255\n", (unsigned int)width, (unsigned int)height) > 0;
    for (int row = 0; ok && row < height; row++)
        ok = fwrite(src + (size_t)row * (size_t)bytesperline, 1, (size_t)width, f) ==
             (size_t)width;
    ok = fclose(f) == 0 && ok;
    if (!ok)
        return -1;
    files_saved++;
    return 0;
}
