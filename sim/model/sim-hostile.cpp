// Hostile-device mode of the simulated camera: answers that a broken or
// malicious driver could give, laid over the honest ones. The device itself
// keeps working from its real sizes and memory; only what it reports, and
// how some waits and reads end, is a lie. Options (README.md, "Hostile
// device"): lie_frames, lie_size, lie_offset, lie_max, lie_min, lie_name,
// lie_sync, lie_read on the V4L1 face; lie_bpl, lie_sizeimage, lie_length,
// lie_bytesused, lie_index on the V4L2 face.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "sim-device.h"
#include "v4l2.h"

namespace {

/* any int, decimal or 0x hexadecimal, with an optional sign */
bool parse_signed(const char *s, int *out)
{
    if (*s == '\0')
        return false;
    char *end;
    errno = 0;
    long v = strtol(s, &end, 0);
    if (*end != '\0' || errno != 0 || v < INT_MIN || v > INT_MAX)
        return false;
    *out = (int)v;
    return true;
}

bool parse_unsigned(const char *s, unsigned *out)
{
    int v;
    if (!parse_signed(s, &v) || v < 0)
        return false;
    *out = (unsigned)v;
    return true;
}

/* any 32-bit unsigned value, decimal or 0x hexadecimal: a V4L2 field */
bool parse_u32(const char *s, uint32_t *out)
{
    if (*s == '\0' || *s == '-' || *s == '+')
        return false;
    char *end;
    errno = 0;
    unsigned long long v = strtoull(s, &end, 0);
    if (*end != '\0' || errno != 0 || v > UINT32_MAX)
        return false;
    *out = (uint32_t)v;
    return true;
}

/* "WxH" with signed decimal sides */
bool parse_pair(char *s, int *w, int *h)
{
    char *end;
    errno = 0;
    long v = strtol(s, &end, 10);
    if (end == s || *end != 'x' || errno != 0 || v < INT_MIN || v > INT_MAX)
        return false;
    *w = (int)v;
    errno = 0;
    v = strtol(end + 1, &s, 10);
    if (s == end + 1 || *s != '\0' || errno != 0 || v < INT_MIN || v > INT_MAX)
        return false;
    *h = (int)v;
    return true;
}

bool lie_frames(char *v, sim_lies *l)
{
    l->set |= SIM_LIE_FRAMES;
    return parse_signed(v, &l->frames);
}

bool lie_size(char *v, sim_lies *l)
{
    l->set |= SIM_LIE_SIZE;
    return parse_signed(v, &l->size);
}

/* I:N, several separated by ',' */
bool lie_offset(char *v, sim_lies *l)
{
    for (char *save = NULL, *pair = strtok_r(v, ",", &save); pair;
         pair = strtok_r(NULL, ",", &save)) {
        char *colon = strchr(pair, ':');
        int i, off;
        if (!colon)
            return false;
        *colon = '\0';
        if (!parse_signed(pair, &i) || i < 0 || i >= SIM_MAX_FRAMES ||
            !parse_signed(colon + 1, &off))
            return false;
        l->offsets[i] = off;
        l->offset_set |= 1u << i;
    }
    return true;
}

bool lie_max(char *v, sim_lies *l)
{
    l->set |= SIM_LIE_MAX;
    return parse_pair(v, &l->maxw, &l->maxh);
}

bool lie_min(char *v, sim_lies *l)
{
    l->set |= SIM_LIE_MIN;
    return parse_pair(v, &l->minw, &l->minh);
}

bool lie_name(char *v, sim_lies *l)
{
    unsigned on;
    if (!parse_unsigned(v, &on) || on > 1)
        return false;
    l->set = on ? l->set | SIM_LIE_NAME : l->set & ~SIM_LIE_NAME;
    return true;
}

bool lie_sync(char *v, sim_lies *l) { return parse_unsigned(v, &l->sync_every); }
bool lie_read(char *v, sim_lies *l) { return parse_unsigned(v, &l->read_extra); }

/* a V4L2 field reported as the value given */
bool lie_field(char *v, sim_lies *l, int bit, uint32_t *field)
{
    l->set |= bit;
    return parse_u32(v, field);
}

bool lie_bpl(char *v, sim_lies *l) { return lie_field(v, l, SIM_LIE_BPL, &l->bpl); }
bool lie_sizeimage(char *v, sim_lies *l)
{
    return lie_field(v, l, SIM_LIE_SIZEIMAGE, &l->sizeimage);
}
bool lie_length(char *v, sim_lies *l) { return lie_field(v, l, SIM_LIE_LENGTH, &l->length); }
bool lie_bytesused(char *v, sim_lies *l)
{
    return lie_field(v, l, SIM_LIE_BYTESUSED, &l->bytesused);
}
bool lie_index(char *v, sim_lies *l) { return lie_field(v, l, SIM_LIE_INDEX, &l->index); }

const struct {
    const char *key;
    bool (*parse)(char *value, sim_lies *lies);
} k_lies[] = {
    {"lie_frames", lie_frames}, {"lie_size", lie_size}, {"lie_offset", lie_offset},
    {"lie_max", lie_max},       {"lie_min", lie_min},   {"lie_name", lie_name},
    {"lie_sync", lie_sync},     {"lie_read", lie_read},
    {"lie_bpl", lie_bpl},       {"lie_sizeimage", lie_sizeimage},
    {"lie_length", lie_length}, {"lie_bytesused", lie_bytesused},
    {"lie_index", lie_index},
};

}  // namespace

int sim_lie_parse(const char *key, char *value, sim_config *cfg)
{
    for (const auto &k : k_lies)
        if (strcmp(k.key, key) == 0)
            return k.parse(value, &cfg->lies) ? 1 : 0;
    return -1;
}

void sim_lie_gcap(video_capability *cap)
{
    const sim_lies &l = g_sim_cfg.lies;
    if (l.set & SIM_LIE_MAX) {
        cap->maxwidth = l.maxw;
        cap->maxheight = l.maxh;
    }
    if (l.set & SIM_LIE_MIN) {
        cap->minwidth = l.minw;
        cap->minheight = l.minh;
    }
    if (l.set & SIM_LIE_NAME) {
        /* the name runs to the last byte: no terminator */
        size_t n = strlen(cap->name);
        memset(cap->name + n, '#', sizeof cap->name - n);
    }
}

void sim_lie_gmbuf(video_mbuf *mb)
{
    const sim_lies &l = g_sim_cfg.lies;
    if (l.set & SIM_LIE_FRAMES)
        mb->frames = l.frames;
    if (l.set & SIM_LIE_SIZE)
        mb->size = l.size;
    for (int i = 0; i < SIM_MAX_FRAMES; i++)
        if (l.offset_set >> i & 1)
            mb->offsets[i] = l.offsets[i];
}

/* Waits are counted per camera (the request's call count, fault rules
 * included): with lie_sync=N the Nth, 2Nth, ... fail. */
bool sim_lie_sync_fails(const cam_state *c)
{
    unsigned n = g_sim_cfg.lies.sync_every;
    return n != 0 && c->calls[SIM_REQ_SYNC] % n == 0;
}

size_t sim_lie_read_extra(void) { return g_sim_cfg.lies.read_extra; }

void sim_lie_pix(v4l2_pix_format *p)
{
    const sim_lies &l = g_sim_cfg.lies;
    if (l.set & SIM_LIE_BPL)
        p->bytesperline = l.bpl;
    if (l.set & SIM_LIE_SIZEIMAGE)
        p->sizeimage = l.sizeimage;
}

/* The record only: the real buffer (the one dequeued, its memory and length)
 * is what the model goes on using. */
void sim_lie_buffer(v4l2_buffer *b, bool dequeued)
{
    const sim_lies &l = g_sim_cfg.lies;
    if (l.set & SIM_LIE_LENGTH)
        b->length = l.length;
    if (!dequeued)
        return;
    if (l.set & SIM_LIE_BYTESUSED)
        b->bytesused = l.bytesused;
    if (l.set & SIM_LIE_INDEX)
        b->index = l.index;
}
