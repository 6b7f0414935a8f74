// Settings files: a camera's settings in force written as "name=value"
// lines, and such a file checked whole and then applied. Built on the
// public calls alone: the catalogue, control values, the capture format.
#include "kqux_def.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "grab-ng.h"

// Writes a camera's current control values, window and format to a text file, and reads such a
// file back. Saving builds a temporary file beside the target and renames it over the target only
// when nothing has failed. Loading parses each line into an array of checked settings first, then
// sets controls in file order and the capture format last. Both directions share one table of
// format names. Failures go through the error text function, whose result is passed on as the
// return code, so callers here rely on it being nonzero.
extern "C" int zw_catalogue_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

namespace {

struct format_name {
    int id;
    const char *name;
};

// as the tools spell them
constexpr format_name k_formats[] = {
    {NG_VFMT_GRAY8, "gray8"},     {NG_VFMT_BGR24, "bgr24"},     {NG_VFMT_BGR32, "bgr32"},
    {NG_VFMT_RGB24, "rgb24"},     {NG_VFMT_RGB32, "rgb32"},     {NG_VFMT_RGB16LE, "rgb565"},
    {NG_VFMT_RGB15LE, "rgb555"},  {NG_VFMT_YUYV, "yuyv"},       {NG_VFMT_UYVY, "uyvy"},
    {NG_VFMT_YUV422P, "yuv422p"}, {NG_VFMT_YUV420P, "yuv420p"}, {NG_VFMT_MJPEG, "mjpeg"},
    {NG_VFMT_JPEG, "jpeg"},
};

constexpr int k_line_max = 256;
constexpr int k_lines_max = 256;

// One line of a settings file, read and checked.
struct setting_line {
    // The kind decides which fields hold data: CONTROL uses control and value, WINDOW uses x, y, w
    // and h, FORMAT uses value alone. NOTHING marks a blank or comment line, and its slot is
    // reused.
    enum { NOTHING, CONTROL, WINDOW, FORMAT } kind;
    const char *control;
    int value;
    int x, y, w, h;
};

// Works in place: the tail is cut first, then the rest is moved down with memmove because the two
// ranges overlap. An all-blank string becomes empty.
void trim(char *s)
{
    char *end = s + strlen(s);
    while (end > s && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\n' || end[-1] == '\r'))
        *--end = '\0';
    char *start = s;
    while (*start == ' ' || *start == '\t')
        start++;
    memmove(s, start, strlen(start) + 1);
}

// Read one line into *out: 0, or -1 with the reason as the error text.
int check_line(char *text, setting_line *out)
{
    // The comment is cut before anything is parsed, so a value can't contain '#', and a line saved
    // with a trailing default note still loads as a plain setting.
    char *hash = strchr(text, '#');
    if (hash != NULL)
        *hash = '\0';
    trim(text);
    out->kind = setting_line::NOTHING;
    if (text[0] == '\0')
        return 0;
    char *eq = strchr(text, '=');
    if (eq == NULL)
        return zw_catalogue_error("Error: \"%.40s\" is not name=value.\n", text);
    *eq = '\0';
    // Both point into the same buffer, split where '=' stood, so trimming the name never touches
    // the value.
    char *name = text, *value = eq + 1;
    trim(name);
    trim(value);
    if (strcmp(name, "window") == 0) {
        char rest;
        // The extra %c catches trailing text: "0,0,640x480" converts 4 items and passes,
        // "0,0,640x480z" converts 5 and is refused.
        if (sscanf(value, "%d,%d,%dx%d%c", &out->x, &out->y, &out->w, &out->h, &rest) != 4)
            return zw_catalogue_error("Error: window takes X,Y,WxH, not %.40s.\n", value);
        out->kind = setting_line::WINDOW;
        return 0;
    }
    if (strcmp(name, "format") == 0) {
        out->value = KQFormatId(value);
        if (out->value < 0)
            return zw_catalogue_error("Error: no format named %.40s.\n", value);
        out->kind = setting_line::FORMAT;
        return 0;
    }
    const kq_control *c = KQFindControl(name);
    if (c == NULL)
        return zw_catalogue_error("Error: no control named %.40s.\n", name);
    if (KQParseControl(name, value, &out->value) != 0)
        return -1;
    out->kind = setting_line::CONTROL;
    // Keeps the catalogue's name, not the one in text, because the caller's line buffer is
    // overwritten by the next read.
    out->control = c->name;
    return 0;
}

// "Error: FILE:LINE: <reason of the error text>"
int refuse_at(const char *path, int line)
{
    char why[128];
    const char *text = KQGetErrInfo();
    // Drops the inner "Error: " so the prefix appears once, and copies the reason out before new
    // error text is formatted from it.
    snprintf(why, sizeof(why), "%s", strncmp(text, "Error: ", 7) == 0 ? text + 7 : text);
    return zw_catalogue_error("Error: %.48s:%d: %s", path, line, why);
}

// A control's value as a settings file writes it.
void value_text(const kq_control *c, int value, char *out, size_t size)
{
    // Menu entries are indexed from the minimum: with min 1, value 3 is menu[2]. A menu value out
    // of range is written as a number instead of indexing past the entries.
    if (c->kind == KQ_CTL_MENU && value >= c->min && value <= c->max)
        snprintf(out, size, "%s", c->menu[value - c->min]);
    else
        snprintf(out, size, "%d%s", value, c->unit);
}

} // namespace

extern "C" {

// Returns NULL for an id not in the table; saving then leaves the format line out.
ZW_API const char *KQFormatName(int pallete)
{
    for (const format_name &f : k_formats)
        if (f.id == pallete)
            return f.name;
    return NULL;
}

// The match is exact and case-sensitive, so "YUYV" gives -1, as does a null name.
ZW_API int KQFormatId(const char *name)
{
    for (const format_name &f : k_formats)
        if (name != NULL && strcmp(f.name, name) == 0)
            return f.id;
    return -1;
}

ZW_API int KQSaveSettings(int h_zwVid, const char *path)
{
    if (path == NULL || path[0] == '\0')
        return zw_catalogue_error("%s\n", "Error: KQSaveSettings, no file named.");
    char tmp[4096];
    // The suffix takes 7 characters, so a path of up to 4088 fits with its terminator. The
    // temporary file shares the target's directory, which keeps the later rename within one file
    // system.
    if (snprintf(tmp, sizeof(tmp), "%s.XXXXXX", path) >= (int)sizeof(tmp))
        return zw_catalogue_error("%s\n", "Error: KQSaveSettings, the file name is too long.");
    int fd = mkstemp(tmp);
    if (fd < 0)
        return zw_catalogue_error("Error: cannot write %.60s: %s.\n", path, strerror(errno));
    FILE *f = fdopen(fd, "w");
    if (f == NULL) {
        close(fd);
        unlink(tmp);
        return zw_catalogue_error("Error: cannot write %.60s: %s.\n", path, strerror(errno));
    }
    fprintf(f, "# camera settings: name=value, as zwctl set takes them\n");
    int rc = 0;
    const kq_control *c;
    for (int i = 0; rc == 0 && (c = KQGetControl(i)) != NULL; i++) {
        // Buttons are skipped, so loading a saved file presses none.
        if (c->kind == KQ_CTL_BUTTON)
            continue;
        int value;
        int from = KQGetControlValue(h_zwVid, c->name, &value);
        if (from < 0) {
            rc = -1;
            break;
        }
        char text[48];
        value_text(c, value, text, sizeof(text));
        fprintf(f, "%s=%s%s\n", c->name, text,
                from == KQ_VALUE_DEFAULT ? "  # default: neither read nor set" : "");
    }
    int x, y, w, h, id;
    // A failure here isn't an error: the file is saved with controls only.
    if (rc == 0 && KQMGetCaptureFormat(h_zwVid, &x, &y, &w, &h, &id) == 0) {
        fprintf(f, "window=%d,%d,%dx%d\n", x, y, w, h);
        if (KQFormatName(id) != NULL)
            fprintf(f, "format=%s\n", KQFormatName(id));
    }
    // The data must reach the disk before the rename, or a crash could leave the target name on an
    // incomplete file.
    if (fflush(f) != 0 || fsync(fileno(f)) != 0)
        rc = zw_catalogue_error("Error: cannot write %.60s: %s.\n", path, strerror(errno));
    // The stream is closed whatever happened before; testing rc second keeps the earlier error
    // text.
    if (fclose(f) != 0 && rc == 0)
        rc = zw_catalogue_error("Error: cannot write %.60s: %s.\n", path, strerror(errno));
    if (rc == 0 && rename(tmp, path) != 0)
        rc = zw_catalogue_error("Error: cannot write %.60s: %s.\n", path, strerror(errno));
    if (rc != 0)
        unlink(tmp);
    return rc;
}

ZW_API int KQLoadSettings(int h_zwVid, const char *path)
{
    FILE *f = path != NULL ? fopen(path, "r") : NULL;
    if (f == NULL)
        return zw_catalogue_error("Error: cannot read %.60s: %s.\n", path ? path : "(null)",
                                  strerror(path ? errno : EINVAL));
    // every line checked before anything reaches the camera
    static_assert(k_lines_max * sizeof(setting_line) < 16384, "the lines fit the stack");
    setting_line lines[k_lines_max];
    int n = 0, line = 0, rc = 0;
    char text[k_line_max];
    while (rc == 0 && fgets(text, sizeof(text), f) != NULL) {
        line++;
        // No newline means an overlong line unless the end of file was reached, so a last line
        // without one is accepted. The buffer holds 254 characters plus newline and terminator.
        if (strchr(text, '\n') == NULL && !feof(f))
            rc = zw_catalogue_error("Error: %.48s:%d: the line is longer than %d characters.\n",
                                    path, line, k_line_max - 2);
        else if (n == k_lines_max)
            rc = zw_catalogue_error("Error: %.48s:%d: more than %d settings.\n", path, line,
                                    k_lines_max);
        else if (check_line(text, &lines[n]) != 0)
            rc = refuse_at(path, line);
        else if (lines[n].kind != setting_line::NOTHING)
            n++;
    }
    if (rc == 0 && ferror(f))
        rc = zw_catalogue_error("Error: cannot read %.60s.\n", path);
    fclose(f);
    if (rc != 0)
        return rc;

    int have_window = 0, x = 0, y = 0, w = 0, h = 0;
    // -1 means no format line was seen; check_line lets no negative id through.
    int id = -1;
    for (int i = 0; i < n; i++) {
        const setting_line &s = lines[i];
        if (s.kind == setting_line::CONTROL && KQSetControl(h_zwVid, s.control, s.value) < 0)
            return -1;
        // Later lines replace earlier ones, so the last window and the last format win.
        if (s.kind == setting_line::WINDOW) {
            have_window = 1;
            x = s.x, y = s.y, w = s.w, h = s.h;
        }
        if (s.kind == setting_line::FORMAT)
            id = s.value;
    }
    // the window and format last, as a program sets them before it starts;
    // what the file leaves out is what was set before (raw grey otherwise)
    if (have_window || id >= 0) {
        int px, py, pw, ph, pid;
        // The p values are read only when this call succeeded.
        int before = KQMGetCaptureFormat(h_zwVid, &px, &py, &pw, &ph, &pid) == 0;
        if (!have_window && !before)
            return zw_catalogue_error("Error: %.48s: a format needs a window.\n", path);
        if (!have_window)
            x = px, y = py, w = pw, h = ph;
        // A file with just a window keeps the earlier format, or takes gray8 if none was set.
        if (id < 0)
            id = before ? pid : NG_VFMT_GRAY8;
        if (KQMSetCaptureFormat(h_zwVid, x, y, w, h, id) < 0)
            return -1;
    }
    return 0;
}

} // extern "C"
