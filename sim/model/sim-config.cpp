// Options of the simulated camera: "key=value" words separated by blanks or ';'.
#include "sim-model.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

// Reads an unsigned number with base 0, so "16", "0x10" and "020" all give 16. The sign is refused
// up front because strtoul would accept "-1" and wrap it to a huge value. An empty string is
// refused too, since strtoul would read it as 0. On failure *out keeps its old value.
bool parse_ulong(const char *s, unsigned long lo, unsigned long hi, unsigned long *out)
{
    if (*s == '\0' || *s == '-' || *s == '+')
        return false;
    char *end;
    unsigned long v = strtoul(s, &end, 0);
    if (*end != '\0' || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

// The bounds are cast to unsigned long, so lo must not be negative, and hi has to fit an int. A
// field whose unset value is -1 can therefore never be given that value by an option.
bool parse_int(const char *s, long lo, long hi, int *out)
{
    unsigned long v;
    if (!parse_ulong(s, (unsigned long)lo, (unsigned long)hi, &v))
        return false;
    *out = (int)v;
    return true;
}

/* "WxH", each side lo..hi */
bool parse_dims(const char *s, int lo, int hi, int *w, int *h)
{
    // The text is cut at the 'x', so it is done on a copy. The first 'x' counts, which means a
    // hexadecimal side does not work: "0x500x1024" splits into "0" and "500x1024", and the second
    // part fails. "1280x1024" gives 1280 and 1024. *w may already be set when the height turns out
    // bad.
    char buf[32];
    if (strlen(s) >= sizeof buf)
        return false;
    strcpy(buf, s);
    char *x = strchr(buf, 'x');
    if (!x)
        return false;
    *x = '\0';
    return parse_int(buf, lo, hi, w) && parse_int(x + 1, lo, hi, h);
}

/* a sensor size: each side 1..SIM_MAX_SIDE */
bool parse_size(const char *s, int *w, int *h) { return parse_dims(s, 1, SIM_MAX_SIDE, w, h); }

/* Split `s` in place at `sep`; returns the next piece or NULL at the end. */
char *next_piece(char **s, char sep)
{
    // Empty pieces are handed out, not skipped: "a,,b" gives "a", "" and "b", and "a," gives "a"
    // and "". Only after the last piece does *s become NULL, which callers use to tell that
    // nothing is left over.
    if (!*s)
        return NULL;
    char *piece = *s;
    char *p = strchr(piece, sep);
    if (p) {
        *p = '\0';
        *s = p + 1;
    } else {
        *s = NULL;
    }
    return piece;
}

// Parses one option's value into cfg and returns false when it is bad. The value is a scratch copy
// that the parser may cut up. A failing parser may leave cfg half changed, because
// sim_config_parse then drops the whole configuration.
typedef bool (*key_parser)(char *value, sim_config *cfg);

// Builds a bit mask with one bit per camera number: "0,2" gives 1 | 4 = 5. The mask starts from 0,
// so the option replaces the default camera, and a number given twice changes nothing.
bool p_cameras(char *v, sim_config *cfg)
{
    cfg->cameras = 0;
    if (*v == '\0' || strcmp(v, "none") == 0)
        return true;
    for (char *n; (n = next_piece(&v, ',')) != NULL;) {
        int cam;
        if (!parse_int(n, 0, SIM_MAX_CAMS - 1, &cam))
            return false;
        // The cast comes before the shift so that camera numbers above 31 do not overflow an int.
        cfg->cameras |= (uint64_t)1 << cam;
    }
    return true;
}

// Blanks separate the options, so a name cannot contain one; an underscore stands for it, and
// "My_Camera" is stored as "My Camera".
bool p_name(char *v, sim_config *cfg)
{
    if (strlen(v) >= sizeof cfg->name)
        return false;
    for (char *p = v; *p; p++)
        if (*p == '_')
            *p = ' ';
    strcpy(cfg->name, v);
    return true;
}

bool p_type(char *v, sim_config *cfg) { return parse_int(v, 0, 0x7fffffff, &cfg->type); }
bool p_max(char *v, sim_config *cfg) { return parse_size(v, &cfg->maxw, &cfg->maxh); }
bool p_min(char *v, sim_config *cfg) { return parse_size(v, &cfg->minw, &cfg->minh); }
bool p_frames(char *v, sim_config *cfg) { return parse_int(v, 1, SIM_MAX_FRAMES, &cfg->frames); }
bool p_report(char *v, sim_config *cfg)
{
    return parse_int(v, 1, SIM_MAX_REPORT, &cfg->report_frames);
}

// The position in names is the stored value, so the order of this list has to stay in step with
// the model's mode values.
bool p_mode(char *v, sim_config *cfg)
{
    static const char *const names[] = {"mmap", "read", "nomap", "nocap"};
    for (int i = 0; i < 4; i++)
        if (strcmp(v, names[i]) == 0) {
            cfg->mode = i;
            return true;
        }
    return false;
}

// One bit per palette number: "1,4" gives 0x12. Unlike cameras=, an empty value is refused,
// because its single empty piece is not a number.
bool p_palettes(char *v, sim_config *cfg)
{
    cfg->palettes = 0;
    for (char *n; (n = next_piece(&v, ',')) != NULL;) {
        int pal;
        if (!parse_int(n, 0, 16, &pal))
            return false;
        cfg->palettes |= 1u << pal;
    }
    return true;
}

// Adds the position in names to SIM_LAYOUT_GB, which relies on the four layout values being
// consecutive and in this order.
bool p_layout(char *v, sim_config *cfg)
{
    static const char *const names[] = {"GB", "GR", "BG", "RG"};
    for (int i = 0; i < 4; i++)
        if (strcmp(v, names[i]) == 0) {
            cfg->layout = SIM_LAYOUT_GB + i;
            return true;
        }
    return false;
}

bool p_scene(char *v, sim_config *cfg)
{
    if (strcmp(v, "chart") == 0) {
        cfg->scene = SIM_SCENE_CHART;
        return true;
    }
    if (strcmp(v, "gradient") == 0) {
        cfg->scene = SIM_SCENE_GRADIENT;
        return true;
    }
    if (strncmp(v, "flat:", 5) != 0)
        return false;
    char *rest = v + 5;
    for (int i = 0; i < 3; i++) {
        char *n = next_piece(&rest, ',');
        int c;
        if (!n || !parse_int(n, 0, 255, &c))
            return false;
        cfg->flat[i] = (unsigned char)c;
    }
    cfg->scene = SIM_SCENE_FLAT;
    // Anything after the third number makes the value bad: "flat:10,20,30" leaves rest NULL, while
    // "flat:10,20,30,40" and even a trailing comma do not.
    return rest == NULL;
}

bool p_seed(char *v, sim_config *cfg)
{
    unsigned long s;
    if (!parse_ulong(v, 0, 0xffffffffUL, &s))
        return false;
    cfg->seed = (unsigned)s;
    return true;
}

// A rate of 0 is accepted here even though clock=sensor cannot work with it. The two options may
// come in either order, so sim_config_parse checks the pair at the end.
bool p_fps(char *v, sim_config *cfg)
{
    int f;
    if (!parse_int(v, 0, 1000, &f))
        return false;
    cfg->fps = (unsigned)f;
    return true;
}

bool p_clock(char *v, sim_config *cfg)
{
    static const char *const names[] = {"demand", "sensor"};
    for (int i = 0; i < 2; i++)
        if (strcmp(v, names[i]) == 0) {
            cfg->clock = i;
            return true;
        }
    return false;
}

/* REQ:ERRNO:N, several separated by ',' */
bool p_fault(char *v, sim_config *cfg)
{
    // Rules are appended without resetting nfaults, so several fault= options add up, where the
    // other list options start afresh. After three fields, a rule that is still not NULL has a
    // field too many.
    for (char *rule; (rule = next_piece(&v, ',')) != NULL;) {
        char *req = next_piece(&rule, ':');
        char *err = next_piece(&rule, ':');
        char *count = next_piece(&rule, ':');
        if (!req || !err || !count || rule || cfg->nfaults >= SIM_MAX_FAULTS)
            return false;
        sim_fault f;
        unsigned long ok;
        f.req = sim_req_by_name(req);
        f.err = sim_errno_by_name(err);
        if (f.req < 0 || f.err < 0 || !parse_ulong(count, 0, 0xffffffffUL, &ok))
            return false;
        f.ok = ok;
        cfg->faults[cfg->nfaults++] = f;
    }
    return true;
}

bool p_render(char *v, sim_config *cfg)
{
    int on;
    if (!parse_int(v, 0, 1, &on))
        return false;
    // Stored inverted, so that the zeroed default configuration renders.
    cfg->norender = !on;
    return true;
}

bool p_shortread(char *v, sim_config *cfg)
{
    int n;
    if (!parse_int(v, 0, 0x7fffffff, &n))
        return false;
    cfg->shortread = (unsigned)n;
    return true;
}

/* N, or N:K for at most K unplugs */
bool p_unplug(char *v, sim_config *cfg)
{
    // The count is cut off before N is parsed, since parse_ulong refuses trailing text. "30:2"
    // gives unplug 30 and unplug_times 2; a plain "30" leaves unplug_times at 0, which K itself
    // can never be.
    char *times = strchr(v, ':');
    if (times)
        *times++ = '\0';
    int n, k = 0;
    if (!parse_int(v, 0, 0x7fffffff, &n) || (times && !parse_int(times, 1, 0x7fffffff, &k)))
        return false;
    cfg->unplug = n;
    cfg->unplug_times = k;
    return true;
}

bool p_replug(char *v, sim_config *cfg)
{
    int ms;
    if (!parse_int(v, 0, 86400000, &ms))
        return false;
    cfg->replug_ms = ms;
    return true;
}

bool p_journal(char *v, sim_config *cfg)
{
    if (strlen(v) >= sizeof cfg->journal)
        return false;
    strcpy(cfg->journal, v);
    return true;
}

/* The folder of the saved settings: a relative one is taken from the
 * working directory now, so a program that changes its own later still
 * finds it. Room is left for the file names in it. */
bool p_state(char *v, sim_config *cfg)
{
    char cwd[SIM_PATH_LEN];
    if (!*v)
        return false;
    if (*v != '/' && !getcwd(cwd, sizeof cwd))
        return false;
    // snprintf returns the length it wanted to write, so a path that was cut short is caught by
    // the test below. With /srv as working directory, "data" becomes "/srv/data".
    int n = snprintf(cfg->state, sizeof cfg->state - 32, "%s%s%s", *v == '/' ? "" : cwd,
                     *v == '/' ? "" : "/", v);
    return n > 0 && (size_t)n < sizeof cfg->state - 32;
}

bool p_snap(char *v, sim_config *cfg) { return parse_int(v, 0, 3, &cfg->snap); }
bool p_product(char *v, sim_config *cfg) { return parse_int(v, 0, 0xffff, &cfg->product); }
bool p_vendor(char *v, sim_config *cfg) { return parse_int(v, 0, 0xffff, &cfg->vendor); }

/* WxH:DEPTH:BPL:BASEHEX */
bool p_fbuf(char *v, sim_config *cfg)
{
    char *size = next_piece(&v, ':');
    char *depth = next_piece(&v, ':');
    char *bpl = next_piece(&v, ':');
    char *base = next_piece(&v, ':');
    // All four fields must be there and nothing may follow them. An empty base needs its own test
    // below, because strtoull would read it as 0 and still stop at the end of the text.
    if (!size || !depth || !bpl || !base || v)
        return false;
    char *end;
    /* a screen, not the sensor: any size a frame buffer may have, 0 included */
    if (!parse_dims(size, 0, 0xffff, &cfg->fbuf_width, &cfg->fbuf_height) ||
        !parse_int(depth, 0, 64, &cfg->fbuf_depth) ||
        !parse_int(bpl, 0, 0x7fffffff, &cfg->fbuf_bpl) || *base == '\0')
        return false;
    cfg->fbuf_base = strtoull(base, &end, 16);
    return *end == '\0';
}

bool p_signal(char *v, sim_config *cfg)
{
    int s;
    if (!parse_int(v, 0, 0xffff, &s))
        return false;
    cfg->signal = (unsigned)s;
    return true;
}

bool p_freq(char *v, sim_config *cfg)
{
    return parse_ulong(v, 0, 0xffffffffUL, &cfg->freq);
}

bool p_api(char *v, sim_config *cfg)
{
    static const char *const names[] = {"v4l1", "v4l2"};
    for (int i = 0; i < 2; i++)
        if (strcmp(v, names[i]) == 0) {
            cfg->api = i;
            return true;
        }
    return false;
}

/* Formats as written: a four-character code, or BAYER (kept as 1) for the
 * layout's Bayer format, which is known only once every option was read:
 * see resolve_formats. */
bool p_formats(char *v, sim_config *cfg)
{
    cfg->nformats = 0;
    for (char *n; (n = next_piece(&v, ',')) != NULL;) {
        if (cfg->nformats >= SIM_MAX_FORMATS)
            return false;
        // The marker 1 cannot clash with a real code, whose four characters are all nonzero and so
        // fill the upper bytes as well.
        uint32_t code = 1;
        if (strcmp(n, "BAYER") != 0) {
            if (strlen(n) != 4)
                return false;
            // The first character goes into the lowest byte: "GREY" becomes 0x59455247. The casts
            // through unsigned char keep a character above 127 from being sign-extended over the
            // other bytes.
            code = (uint32_t)(unsigned char)n[0] | (uint32_t)(unsigned char)n[1] << 8 |
                   (uint32_t)(unsigned char)n[2] << 16 | (uint32_t)(unsigned char)n[3] << 24;
        }
        cfg->formats[cfg->nformats++] = code;
    }
    return cfg->nformats > 0;
}

bool p_private(char *v, sim_config *cfg) { return parse_int(v, 0, 1, &cfg->priv); }
bool p_channel_ctrls(char *v, sim_config *cfg) { return parse_int(v, 0, 1, &cfg->channel_ctrls); }
bool p_analogue_gain(char *v, sim_config *cfg) { return parse_int(v, 0, 1, &cfg->analogue_gain); }

/* The formats of formats= for the layout (default: its Bayer format, then
 * GREY); false with a message for one the model cannot render, or twice. */
bool resolve_formats(sim_config *cfg)
{
    if (cfg->nformats == 0) {
        cfg->formats[0] = sim_format_by_name("BAYER", cfg->layout);
        cfg->formats[1] = sim_format_by_name("GREY", cfg->layout);
        cfg->nformats = 2;
        return true;
    }
    for (int i = 0; i < cfg->nformats; i++) {
        if (cfg->formats[i] == 1)
            cfg->formats[i] = sim_format_by_name("BAYER", cfg->layout);
        // Compared after BAYER was replaced by its code, so BAYER together with the same layout's
        // code written out counts as a duplicate. The entries before i are already resolved.
        bool twice = false;
        for (int j = 0; j < i; j++)
            twice |= cfg->formats[j] == cfg->formats[i];
        if (twice || !sim_format_palette(cfg->formats[i], cfg->layout)) {
            fprintf(stderr, "zwcamsim: bad value for formats: each of GREY, YUYV, MJPG and BAYER "
                            "(or the layout's Bayer code) at most once\n");
            return false;
        }
    }
    return true;
}

struct key_entry {
    const char *key;
    key_parser parse;
};

// Searched from the top by parse_word. A key found here is never offered to sim_lie_parse, so a
// name in this table hides the same name there.
const key_entry k_keys[] = {
    {"cameras", p_cameras},   {"name", p_name},       {"type", p_type},
    {"max", p_max},           {"min", p_min},         {"frames", p_frames},
    {"report_frames", p_report}, {"mode", p_mode},    {"palettes", p_palettes},
    {"layout", p_layout},     {"scene", p_scene},     {"seed", p_seed},
    {"fps", p_fps},           {"fault", p_fault},     {"shortread", p_shortread},
    {"unplug", p_unplug},     {"replug", p_replug},   {"journal", p_journal},
    {"state", p_state},
    {"snap", p_snap},         {"product", p_product}, {"vendor", p_vendor},
    {"fbuf", p_fbuf},         {"signal", p_signal},   {"freq", p_freq},
    {"clock", p_clock},       {"render", p_render},   {"api", p_api},
    {"formats", p_formats},   {"private", p_private}, {"channel_ctrls", p_channel_ctrls},
    {"analogue_gain", p_analogue_gain},
};

// Handles one "key=value" word, cutting it in place at the first '='; a value may thus contain
// further '=' signs. A failure prints its own message, so callers only pass the false on.
bool parse_word(char *word, sim_config *cfg)
{
    char *eq = strchr(word, '=');
    if (!eq) {
        fprintf(stderr, "zwcamsim: option without '=': %s\n", word);
        return false;
    }
    *eq = '\0';
    for (const key_entry &k : k_keys) {
        if (strcmp(k.key, word) != 0)
            continue;
        char value[SIM_PATH_LEN + 64];
        // The parser gets a copy because it may cut its value into pieces; the message below can
        // then still show the value as it was written.
        if (strlen(eq + 1) >= sizeof value || !k.parse(strcpy(value, eq + 1), cfg)) {
            fprintf(stderr, "zwcamsim: bad value for %s: %s\n", word, eq + 1);
            return false;
        }
        return true;
    }
    char value[SIM_PATH_LEN + 64];
    // Keys outside the table go to sim_lie_parse: a negative result means an unknown key, 0 a bad
    // value and 1 success. A value too long for the buffer counts as 0, so it is reported as bad
    // without looking at the key.
    int lie = strlen(eq + 1) < sizeof value ? sim_lie_parse(word, strcpy(value, eq + 1), cfg) : 0;
    if (lie >= 0) {
        if (lie == 0)
            fprintf(stderr, "zwcamsim: bad value for %s: %s\n", word, eq + 1);
        return lie == 1;
    }
    fprintf(stderr, "zwcamsim: unknown option: %s\n", word);
    return false;
}

}  // namespace

void sim_config_defaults(sim_config *cfg)
{
    // Zero is the default for whatever is not set below, and some code depends on it: nfaults must
    // start at 0, nformats 0 makes resolve_formats choose, and report_frames 0 leaves frames in
    // charge.
    memset(cfg, 0, sizeof *cfg);
    cfg->cameras = 1;
    strcpy(cfg->name, "ZW Simulated Camera");
    cfg->type = 1;
    cfg->maxw = 1280;
    cfg->maxh = 1024;
    cfg->minw = 32;
    cfg->minh = 32;
    cfg->frames = 4;
    cfg->mode = SIM_MODE_MMAP;
    cfg->palettes = 0x1fffe;  /* 1..16 */
    cfg->layout = SIM_LAYOUT_GB;
    cfg->scene = SIM_SCENE_CHART;
    cfg->seed = 1;
    // 0 is a valid value for both unplug= and replug=, so -1 marks them as not given.
    cfg->unplug = -1;
    cfg->replug_ms = -1;
    cfg->product = 0x0001;
    cfg->vendor = 0x5a57;
    cfg->api = SIM_API_V4L1;
    cfg->priv = 1;
    cfg->channel_ctrls = 1;
}

// The number of frames that memory is reckoned for: report_frames if it was given, but no more
// than SIM_MAX_FRAMES, otherwise frames.
int sim_mem_frames(const sim_config *cfg)
{
    if (cfg->report_frames)
        return cfg->report_frames < SIM_MAX_FRAMES ? cfg->report_frames : SIM_MAX_FRAMES;
    return cfg->frames;
}

// Starts from the defaults, applies the words from left to right, then checks what depends on
// several options together. Returns 0, or -1 after a message on standard error; *out is written
// only on success. NULL or empty options give the defaults.
int sim_config_parse(const char *options, sim_config *out)
{
    sim_config cfg;
    sim_config_defaults(&cfg);
    if (options && *options) {
        // strtok_r and parse_word both write into the text, and the caller's string is const.
        char *text = strdup(options);
        if (!text) {
            fprintf(stderr, "zwcamsim: out of memory\n");
            return -1;
        }
        bool ok = true;
        for (char *save = NULL, *w = strtok_r(text, " \t\n;", &save); w && ok;
             w = strtok_r(NULL, " \t\n;", &save))
            ok = parse_word(w, &cfg);
        free(text);
        if (!ok)
            return -1;
    }
    if (!resolve_formats(&cfg))
        return -1;
    // The defaults take part in this check: max=16x16 alone is refused, because min is still
    // 32x32.
    if (cfg.minw > cfg.maxw || cfg.minh > cfg.maxh) {
        fprintf(stderr, "zwcamsim: min %dx%d is above max %dx%d\n", cfg.minw, cfg.minh,
                cfg.maxw, cfg.maxh);
        return -1;
    }
    if (cfg.clock == SIM_CLOCK_SENSOR && cfg.fps == 0) {
        fprintf(stderr, "zwcamsim: clock=sensor needs a frame rate (fps=1..1000)\n");
        return -1;
    }
    if (cfg.replug_ms >= 0 && cfg.unplug < 0) {
        fprintf(stderr, "zwcamsim: replug= brings back a camera unplug= took away: give both\n");
        return -1;
    }
    /* VIDIOCGMBUF reports the size of the frame memory as an int */
    unsigned long long page = (unsigned long long)sysconf(_SC_PAGESIZE);
    // Four bytes per pixel, rounded up to whole pages: with 4096-byte pages, 33x33 needs 4356
    // bytes and takes 8192. The casts keep the product from overflowing an int before it is
    // compared with INT_MAX.
    unsigned long long frame = (unsigned long long)cfg.maxw * (unsigned long long)cfg.maxh * 4;
    frame = (frame + page - 1) / page * page;
    int nframes = sim_mem_frames(&cfg);
    if (frame * (unsigned long long)nframes > INT_MAX) {
        fprintf(stderr, "zwcamsim: %d frames of %dx%d do not fit in 2 GiB of frame memory\n",
                nframes, cfg.maxw, cfg.maxh);
        return -1;
    }
    *out = cfg;
    return 0;
}
