// A camera keeps its settings between programs, as the device does while it
// stays powered (option state=DIR). Each camera's settings live in
// DIR/cam<N>.state, the name made from the camera number alone: written
// whenever a request changed them (under a temporary name, then renamed over
// the old file, so a reader finds the old file or the new one, never half of
// one), and read back when a session starts, in this process or another. A
// replug is a power cycle: the file goes back to the defaults and says so.
// The file is our own business: raw system calls, never the interposed ones.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "sim-device.h"
#include "sim-sys.h"

namespace {

/* the file is small: its header and one short line per setting */
const size_t k_max_file = 4096;
const int k_version = 1;

bool enabled(void) { return g_sim_cfg.state[0] != '\0'; }

void path_of(int cam, char *out, size_t cap)
{
    snprintf(out, cap, "%s/cam%d.state", g_sim_cfg.state, cam);
}

/* what differs from the defaults, as the journal's fields */
void add_changed(sim_line *ln, const sim_settings *s)
{
    char text[1024];
    sim_settings_write(s, true, text, sizeof text);
    if (text[0])
        sim_line_add(ln, "%s", text + 1);
}

/* a refused file is worth a word to whoever runs the program, not only a
 * journal line: it starts from the defaults instead of what it expected */
void complain(const char *path, int line, const char *what)
{
    char msg[SIM_PATH_LEN + 160];
    int n = line ? snprintf(msg, sizeof msg, "zwcamsim: %s: line %d: %s; camera settings at their defaults\n",
                            path, line, what)
                 : snprintf(msg, sizeof msg, "zwcamsim: %s: %s; camera settings at their defaults\n",
                            path, what);
    if (n > 0)
        sim_syscall(SYS_write, 2, msg, (size_t)n < sizeof msg ? (size_t)n : sizeof msg - 1);
}

int write_all(int fd, const char *s, size_t n)
{
    while (n > 0) {
        long w = sim_syscall(SYS_write, fd, s, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return w < 0 ? errno : EIO;
        s += w;
        n -= (size_t)w;
    }
    return 0;
}

/* write the file: 0 or an errno */
int save(int cam, const sim_settings *s, const char *origin)
{
    char text[k_max_file];
    int n = snprintf(text, sizeof text,
                     "# zwcamsim: settings of camera %d, read back when a session starts\n"
                     "version=%d\ncamera=%d\norigin=%s\n",
                     cam, k_version, cam, origin);
    n += sim_settings_write(s, false, text + n, sizeof text - (size_t)n);
    if (n < 0 || (size_t)n >= sizeof text)
        return EOVERFLOW;
    if (sim_syscall(SYS_mkdirat, AT_FDCWD, g_sim_cfg.state, 0777) != 0 && errno != EEXIST)
        return errno;
    char path[SIM_PATH_LEN + 32], tmp[SIM_PATH_LEN + 64];
    path_of(cam, path, sizeof path);
    /* a name of this process's own, so two programs saving at once do not
     * write into one temporary file */
    snprintf(tmp, sizeof tmp, "%s.%ld.tmp", path, sim_syscall(SYS_getpid));
    int fd = (int)sim_syscall(SYS_openat, AT_FDCWD, tmp,
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644UL);
    if (fd < 0)
        return errno;
    int err = write_all(fd, text, (size_t)n);
    if (sim_syscall(SYS_close, fd) != 0 && !err)
        err = errno;
    if (!err && sim_syscall(SYS_renameat, AT_FDCWD, tmp, AT_FDCWD, path) != 0)
        err = errno;
    if (err)
        sim_syscall(SYS_unlinkat, AT_FDCWD, tmp, 0);
    return err;
}

void journal_save(const cam_state *c, const sim_settings *s, const char *origin, int err)
{
    sim_line ln;
    sim_line_init(&ln, c->num, "state-save");
    sim_line_add(&ln, "origin=%s", origin);
    add_changed(&ln, s);
    sim_line_end(&ln, err ? -1 : 0, err, g_sim_cfg.journal);
}

/* the whole file into text (NUL-terminated): its length, or -errno */
long read_file(const char *path, char *text, size_t cap)
{
    int fd = (int)sim_syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    size_t got = 0;
    long r;
    while ((r = sim_syscall(SYS_read, fd, text + got, cap - got)) != 0) {
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || (got += (size_t)r) == cap) {
            r = r < 0 ? -errno : -EFBIG;
            sim_syscall(SYS_close, fd);
            return r;
        }
    }
    sim_syscall(SYS_close, fd);
    text[got] = '\0';
    return (long)got;
}

/* One line of the file into *s, or the reason it is refused. Blank lines and
 * # comments are skipped; the header's keys come before the settings. */
const char *parse_line(char *line, int cam, sim_settings *s, char *origin, size_t origin_cap)
{
    if (!*line || *line == '#')
        return NULL;
    if (strncmp(line, "version=", 8) == 0)
        return strtol(line + 8, NULL, 10) == k_version && strspn(line + 8, "0123456789") ==
                   strlen(line + 8) ? NULL : "a version not known";
    if (strncmp(line, "camera=", 7) == 0) {
        char want[16];
        snprintf(want, sizeof want, "%d", cam);
        return strcmp(line + 7, want) == 0 ? NULL : "another camera's settings";
    }
    if (strncmp(line, "origin=", 7) == 0) {
        if (strcmp(line + 7, "set") != 0 && strcmp(line + 7, "replug") != 0)
            return "origin neither set nor replug";
        snprintf(origin, origin_cap, "%s", line + 7);
        return NULL;
    }
    return sim_settings_read_line(line, s) ? NULL : "unknown key or value out of range";
}

}  // namespace

void sim_state_load(cam_state *c)
{
    sim_settings_of(c, &c->saved);  /* the defaults the session started with */
    if (!enabled())
        return;
    sim_line ln;
    sim_line_init(&ln, c->num, "state-load");
    char path[SIM_PATH_LEN + 32], text[k_max_file];
    path_of(c->num, path, sizeof path);
    long n = read_file(path, text, sizeof text);
    if (n == -ENOENT) {
        sim_line_add(&ln, "origin=none");  /* nothing saved yet: the defaults */
        sim_line_end(&ln, 0, 0, g_sim_cfg.journal);
        return;
    }
    if (n < 0) {
        complain(path, 0, n == -EFBIG ? "too large for a state file" : strerror((int)-n));
        sim_line_end(&ln, -1, (int)-n, g_sim_cfg.journal);
        return;
    }
    sim_settings s = c->saved;
    char origin[16] = "";
    int lineno = 0;
    const char *why = NULL;
    for (char *line = text, *next; line && !why; line = next) {
        next = strchr(line, '\n');
        if (next)
            *next++ = '\0';
        lineno++;
        why = parse_line(line, c->num, &s, origin, sizeof origin);
    }
    if (!why && !origin[0]) {
        why = "no origin line";
        lineno = 0;
    }
    const char *misfit = why ? NULL : sim_settings_misfit(&s);
    if (why || misfit) {
        if (why) {
            complain(path, lineno, why);
            sim_line_add(&ln, "line=%d", lineno);
        } else {
            complain(path, 0, "settings this camera's configuration does not take");
            sim_line_add(&ln, "refused=%s", misfit);
        }
        sim_line_end(&ln, -1, EINVAL, g_sim_cfg.journal);
        return;
    }
    sim_settings_apply(c, &s);
    sim_settings_of(c, &c->saved);  /* as applied: the origin may have moved */
    sim_line_add(&ln, "origin=%s", origin);
    add_changed(&ln, &c->saved);
    sim_line_end(&ln, 0, 0, g_sim_cfg.journal);
}

void sim_state_changed(cam_state *c)
{
    if (!enabled())
        return;
    sim_settings s;
    sim_settings_of(c, &s);
    if (memcmp(&s, &c->saved, sizeof s) == 0)
        return;
    /* taken as saved even when the write failed: the failure is journalled
     * once, not again on every later request */
    c->saved = s;
    journal_save(c, &s, "set", save(c->num, &s, "set"));
}

void sim_state_replugged(cam_state *c)
{
    if (!enabled())
        return;
    sim_settings_defaults(&c->saved);
    journal_save(c, &c->saved, "replug", save(c->num, &c->saved, "replug"));
}
