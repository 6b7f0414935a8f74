// The camera's settings as one record: what a session starts with, taken
// from and put into the camera, checked against the configuration, and the
// text form of the state file (one "key=value" line each, described by one
// table). Both faces set the same fields: the V4L1 window and picture, the
// V4L2 format, the crop origin they share, and the camera's controls.
#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sim-device.h"

namespace {

enum kind { NUMBER, FOURCC };

/* one line of the file: `count` fields from `offset` on, comma-separated,
 * each within [lo, hi] */
struct key {
    const char *name;
    size_t offset;
    int count;
    kind k;
    int64_t lo, hi;
};

#define AT(field) offsetof(sim_settings, field)
const int64_t k_u32 = 0xffffffffLL;
const int64_t k_ulong = (int64_t)(ULONG_MAX > (unsigned long)INT64_MAX ? INT64_MAX : ULONG_MAX);

/* in the order the file lists them */
const key k_keys[] = {
    {"window", AT(win_x), 4, NUMBER, 0, k_u32},  /* x,y,width,height */
    {"chromakey", AT(chromakey), 1, NUMBER, 0, k_u32},
    {"window_flags", AT(win_flags), 1, NUMBER, 0, k_u32},
    {"readout", AT(x0), 2, NUMBER, 0, SIM_MAX_SIDE - 1},
    {"picture", AT(levels), 5, NUMBER, 0, 65535},
    {"depth", AT(depth), 1, NUMBER, 0, 65535},
    {"palette", AT(palette), 1, NUMBER, 0, 16},
    {"format", AT(pixelformat), 1, FOURCC, 0, k_u32},
    {"size", AT(fmt_w), 2, NUMBER, 1, SIM_MAX_SIDE},
    {"exposure_us", AT(exposure_us), 1, NUMBER, 1, 10000000},
    {"gain", AT(gain), 1, NUMBER, 0, 63},
    {"channel_gain", AT(chan_gain), 4, NUMBER, 0, 63},
    {"black_level", AT(black), 4, NUMBER, 0, 255},
    {"black_cal", AT(blackcal), 1, NUMBER, 0, 1},
    {"adc_bits", AT(adc_level), 1, NUMBER, 0, 3},
    {"trigger_mode", AT(snap), 1, NUMBER, 0, 3},
    {"trigger_polarity", AT(trig_pol), 1, NUMBER, 0, 1},
    {"strobe_polarity", AT(strobe_pol), 1, NUMBER, 0, 1},
    {"readout_speed", AT(speed), 1, NUMBER, 0, 1},
    {"resolution", AT(resolution), 1, NUMBER, 0, 3},
    {"hblank", AT(hblank), 1, NUMBER, 0, 4095},
    {"vblank", AT(vblank), 1, NUMBER, 0, 4095},
    {"frequency", AT(freq), 1, NUMBER, 0, k_ulong},
};
#undef AT

int64_t *field(sim_settings *s, const key &k) { return (int64_t *)((char *)s + k.offset); }
const int64_t *field(const sim_settings *s, const key &k)
{
    return (const int64_t *)((const char *)s + k.offset);
}

/* appends like snprintf, counting what would not fit */
void put(char *out, size_t cap, int *len, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
void put(char *out, size_t cap, int *len, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    size_t at = (size_t)*len < cap ? (size_t)*len : cap;
    int n = vsnprintf(out ? out + at : NULL, out ? cap - at : 0, fmt, ap);
    va_end(ap);
    if (n > 0)
        *len += n;
}

bool in_range(const key &k, int64_t v) { return v >= k.lo && v <= k.hi; }

bool fits_sensor(int64_t pos, int64_t len, int max) { return len >= 1 && pos + len <= max; }

bool format_offered(int64_t code)
{
    for (int i = 0; i < g_sim_cfg.nformats; i++)
        if (g_sim_cfg.formats[i] == (uint32_t)code)
            return true;
    return false;
}

}  // namespace

void sim_settings_defaults(sim_settings *s)
{
    memset(s, 0, sizeof *s);
    s->win_w = s->fmt_w = g_sim_cfg.maxw;
    s->win_h = s->fmt_h = g_sim_cfg.maxh;
    for (int64_t &l : s->levels)
        l = 32768;  /* picture levels nobody set: the middle */
    s->depth = 8;
    s->palette = 1;
    s->pixelformat = g_sim_cfg.formats[0];
    sim_effects fx;
    sim_effects_defaults(&fx);
    s->exposure_us = fx.exposure_us;
    s->gain = fx.gain;
    for (int i = 0; i < 4; i++) {
        s->chan_gain[i] = fx.chan_gain[i];
        s->black[i] = fx.black[i];
    }
    s->blackcal = fx.blackcal;
    s->adc_level = fx.adc_level;
    s->snap = g_sim_cfg.snap;
    s->freq = (int64_t)g_sim_cfg.freq;
}

void sim_settings_of(const cam_state *c, sim_settings *s)
{
    memset(s, 0, sizeof *s);
    s->win_x = c->win.x;
    s->win_y = c->win.y;
    s->win_w = c->win.width;
    s->win_h = c->win.height;
    s->chromakey = c->win.chromakey;
    s->win_flags = c->win.flags;
    s->x0 = c->x0;
    s->y0 = c->y0;
    const uint16_t levels[5] = {c->pict.brightness, c->pict.hue, c->pict.colour,
                                c->pict.contrast, c->pict.whiteness};
    for (int i = 0; i < 5; i++)
        s->levels[i] = levels[i];
    s->depth = c->depth;
    s->palette = c->palette;
    s->pixelformat = c->st.pixelformat;
    s->fmt_w = c->st.width;
    s->fmt_h = c->st.height;
    s->exposure_us = c->fx.exposure_us;
    s->gain = c->fx.gain;
    for (int i = 0; i < 4; i++) {
        s->chan_gain[i] = c->fx.chan_gain[i];
        s->black[i] = c->fx.black[i];
    }
    s->blackcal = c->fx.blackcal;
    s->adc_level = c->fx.adc_level;
    s->snap = c->snap;
    s->trig_pol = c->trig_pol;
    s->strobe_pol = c->strobe_pol;
    s->speed = c->speed;
    s->resolution = c->resolution;
    s->hblank = c->hblank;
    s->vblank = c->vblank;
    s->freq = (int64_t)c->freq;
}

void sim_settings_apply(cam_state *c, const sim_settings *s)
{
    memset(&c->win, 0, sizeof c->win);
    c->win.x = (uint32_t)s->win_x;
    c->win.y = (uint32_t)s->win_y;
    c->win.width = (uint32_t)s->win_w;
    c->win.height = (uint32_t)s->win_h;
    c->win.chromakey = (uint32_t)s->chromakey;
    c->win.flags = (uint32_t)s->win_flags;
    /* The origin both faces read from, the V4L1 window's or the V4L2
     * crop's: a program of the other face may have left it where this
     * face's frame no longer fits, and it moves back inside the sensor as
     * a new format moves it. */
    bool v4l2 = g_sim_cfg.api == SIM_API_V4L2;
    int64_t w = v4l2 ? s->fmt_w : s->win_w, h = v4l2 ? s->fmt_h : s->win_h;
    c->x0 = (unsigned)(s->x0 + w > g_sim_cfg.maxw ? g_sim_cfg.maxw - w : s->x0);
    c->y0 = (unsigned)(s->y0 + h > g_sim_cfg.maxh ? g_sim_cfg.maxh - h : s->y0);
    c->depth = (unsigned)s->depth;
    c->palette = (unsigned)s->palette;
    c->pict = {(uint16_t)s->levels[0], (uint16_t)s->levels[1], (uint16_t)s->levels[2],
               (uint16_t)s->levels[3], (uint16_t)s->levels[4], (uint16_t)s->depth,
               (uint16_t)s->palette};
    c->st.pixelformat = (uint32_t)s->pixelformat;
    c->st.palette = sim_format_palette(c->st.pixelformat, g_sim_cfg.layout);
    c->st.width = (unsigned)s->fmt_w;
    c->st.height = (unsigned)s->fmt_h;
    c->fx.exposure_us = (int)s->exposure_us;
    c->fx.gain = (int)s->gain;
    for (int i = 0; i < 4; i++) {
        c->fx.chan_gain[i] = (int)s->chan_gain[i];
        c->fx.black[i] = (int)s->black[i];
    }
    c->fx.blackcal = (int)s->blackcal;
    c->fx.adc_level = (int)s->adc_level;
    c->snap = (int)s->snap;
    c->trig_pol = (int)s->trig_pol;
    c->strobe_pol = (int)s->strobe_pol;
    c->speed = (int)s->speed;
    c->resolution = (int)s->resolution;
    c->hblank = (int)s->hblank;
    c->vblank = (int)s->vblank;
    c->freq = (unsigned long)s->freq;
}

/* The checks the requests that set them make, against this configuration:
 * a file written under another (a smaller sensor, other formats) may hold
 * what this camera would refuse. */
const char *sim_settings_misfit(const sim_settings *s)
{
    const sim_config &cfg = g_sim_cfg;
    /* with the overlay bit the window's x, y are a place on the screen */
    bool on_screen = sim_cam_type(&cfg) & VID_TYPE_OVERLAY;
    int64_t wx = on_screen ? 0 : s->win_x, wy = on_screen ? 0 : s->win_y;
    if (!fits_sensor(wx, s->win_w, cfg.maxw) || !fits_sensor(wy, s->win_h, cfg.maxh))
        return "window";
    if (!sim_palette_ok((unsigned)s->palette))
        return "palette";
    if (!format_offered(s->pixelformat))
        return "format";
    if (s->fmt_w < cfg.minw || s->fmt_w > cfg.maxw || s->fmt_h < cfg.minh || s->fmt_h > cfg.maxh)
        return "size";
    if (s->x0 >= cfg.maxw || s->y0 >= cfg.maxh)
        return "readout";
    return NULL;
}

int sim_settings_write(const sim_settings *s, bool changed, char *out, size_t cap)
{
    sim_settings def;
    if (changed)
        sim_settings_defaults(&def);
    int len = 0;
    if (out && cap)
        out[0] = '\0';
    for (const key &k : k_keys) {
        const int64_t *v = field(s, k);
        if (changed && memcmp(v, field(&def, k), sizeof *v * (size_t)k.count) == 0)
            continue;
        put(out, cap, &len, changed ? " %s=" : "%s=", k.name);
        for (int i = 0; i < k.count; i++) {
            if (k.k == FOURCC) {
                uint32_t c = (uint32_t)v[i];
                put(out, cap, &len, "%c%c%c%c", (char)(c & 0xff), (char)(c >> 8 & 0xff),
                    (char)(c >> 16 & 0xff), (char)(c >> 24 & 0xff));
            } else {
                put(out, cap, &len, i ? ",%lld" : "%lld", (long long)v[i]);
            }
        }
        if (!changed)
            put(out, cap, &len, "\n");
    }
    return len;
}

bool sim_settings_read_line(const char *line, sim_settings *s)
{
    const char *eq = strchr(line, '=');
    if (!eq)
        return false;
    for (const key &k : k_keys) {
        if (strlen(k.name) != (size_t)(eq - line) || strncmp(line, k.name, (size_t)(eq - line)) != 0)
            continue;
        const char *p = eq + 1;
        int64_t v[5];
        if (k.k == FOURCC) {
            if (strlen(p) != 4)
                return false;
            v[0] = (int64_t)((uint32_t)(unsigned char)p[0] | (uint32_t)(unsigned char)p[1] << 8 |
                             (uint32_t)(unsigned char)p[2] << 16 |
                             (uint32_t)(unsigned char)p[3] << 24);
        } else {
            for (int i = 0; i < k.count; i++) {
                char *end;
                errno = 0;
                if (*p < '0' || *p > '9')
                    return false;  /* no sign, no blank */
                unsigned long long n = strtoull(p, &end, 10);
                if (errno || n > (unsigned long long)INT64_MAX || !in_range(k, (int64_t)n))
                    return false;
                v[i] = (int64_t)n;
                p = end;
                if (*p != (i + 1 < k.count ? ',' : '\0'))
                    return false;
                p++;
            }
        }
        memcpy(field(s, k), v, sizeof v[0] * (size_t)k.count);
        return true;
    }
    return false;
}
