// Journal of device calls: one line per call, kept in memory and, when a
// journal file is configured, appended to it. Callers hold the model lock.
#include "sim-model.h"
#include "sim-sys.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

/* A program that never takes the journal must not grow without bound: past
 * this size the older half is dropped. */
const size_t k_journal_limit = 8u << 20;

char *g_text;
size_t g_len, g_cap;

void line_reserve(sim_line *ln, size_t more)
{
    if (!ln->text || ln->len + more + 1 <= ln->cap)
        return;
    size_t cap = ln->cap * 2 > ln->len + more + 1 ? ln->cap * 2 : ln->len + more + 1;
    char *p = (char *)realloc(ln->text, cap);
    if (!p) {
        free(ln->text);
        ln->text = NULL;
        return;
    }
    ln->text = p;
    ln->cap = cap;
}

void memory_append(const char *s, size_t n)
{
    if (g_len + n > k_journal_limit && g_len > 0) {
        const char *cut = (const char *)memchr(g_text + g_len / 2, '\n', g_len - g_len / 2);
        size_t drop = cut ? (size_t)(cut + 1 - g_text) : g_len;
        memmove(g_text, g_text + drop, g_len - drop);
        g_len -= drop;
    }
    if (g_len + n + 1 > g_cap) {
        size_t cap = g_cap ? g_cap : 4096;
        while (cap < g_len + n + 1)
            cap *= 2;
        char *p = (char *)realloc(g_text, cap);
        if (!p)
            return;  /* the line is lost, the journal stays consistent */
        g_text = p;
        g_cap = cap;
    }
    memcpy(g_text + g_len, s, n);
    g_len += n;
    g_text[g_len] = '\0';
}

/* Raw system calls: the journal file is our own business and must not show up
 * in the interposed calls of the program. */
void file_append(const char *path, const char *s, size_t n)
{
    int fd = (int)sim_syscall(SYS_openat, AT_FDCWD, path,
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644UL);
    if (fd < 0)
        return;
    while (n > 0) {
        long w = sim_syscall(SYS_write, fd, s, n);
        if (w <= 0)
            break;
        s += w;
        n -= (size_t)w;
    }
    sim_syscall(SYS_close, fd);
}

}  // namespace

void sim_line_init(sim_line *ln, int cam, const char *request)
{
    ln->cap = 128;
    ln->len = 0;
    ln->text = (char *)malloc(ln->cap);
    if (ln->text)
        ln->len = (size_t)snprintf(ln->text, ln->cap, "cam%d %s", cam, request);
}

void sim_line_add(sim_line *ln, const char *fmt, ...)
{
    if (!ln->text)
        return;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(NULL, 0, fmt, ap);
    va_end(ap);
    if (n <= 0)
        return;
    line_reserve(ln, (size_t)n + 1);
    if (!ln->text)
        return;
    ln->text[ln->len++] = ' ';
    va_start(ap, fmt);
    vsnprintf(ln->text + ln->len, ln->cap - ln->len, fmt, ap);
    va_end(ap);
    ln->len += (size_t)n;
}

void sim_line_end(sim_line *ln, long result, int err, const char *path)
{
    if (!ln->text)
        return;
    char tail[64];
    if (result < 0) {
        const char *name = sim_errno_name(err);
        if (name)
            snprintf(tail, sizeof tail, " -> %ld %s\n", result, name);
        else
            snprintf(tail, sizeof tail, " -> %ld %d\n", result, err);
    } else {
        snprintf(tail, sizeof tail, " -> %ld\n", result);
    }
    size_t n = strlen(tail);
    line_reserve(ln, n);
    if (ln->text) {
        memcpy(ln->text + ln->len, tail, n + 1);
        ln->len += n;
        memory_append(ln->text, ln->len);
        if (path && *path)
            file_append(path, ln->text, ln->len);
    }
    free(ln->text);
    ln->text = NULL;
}

char *sim_journal_take_locked(void)
{
    char *out = (char *)malloc(g_len + 1);
    if (!out)
        return NULL;
    if (g_len)
        memcpy(out, g_text, g_len);
    out[g_len] = '\0';
    g_len = 0;
    return out;
}

void sim_journal_clear_locked(void)
{
    g_len = 0;
}
