// Stream health of one camera: statistics, per-frame metadata, and the
// settings a program made (see zw-health.h).
#include "zw-health.h"

#include <string.h>
#include <time.h>

namespace {

int64_t clock_ns(clockid_t id)
{
    struct timespec ts;
    clock_gettime(id, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

// What a private request sets: its kind for per-frame values (ZW_SET_KINDS:
// none), its value there, and the key that tells apart the settings one
// request carries (a channel, a unit). A software trigger sets nothing.
struct setting_of {
    int kind;
    int32_t value;
    int32_t key;
    bool replayed;
};

setting_of classify(unsigned long code, const void *arg)
{
    const int32_t *v = static_cast<const int32_t *>(arg);
    if (code == zw_ioctl_AECControl) {
        const kq_aec_ctrl *aec = static_cast<const kq_aec_ctrl *>(arg);
        static constexpr int64_t us_per_unit[] = {1, 1000, 1000000};
        int64_t us = aec->unit >= SHUTTER_US && aec->unit <= SHUTTER_S
                         ? (int64_t)aec->value * us_per_unit[aec->unit]
                         : -1;
        if (us > INT32_MAX)
            us = INT32_MAX;
        return {ZW_SET_EXPOSURE, (int32_t)us, 0, true};
    }
    if (code == zw_ioctl_AGCControl) {
        const kq_agc_ctrl *agc = static_cast<const kq_agc_ctrl *>(arg);
        return {agc->ctrl == AGC_GAIN ? ZW_SET_GAIN : ZW_SET_KINDS, agc->value, agc->ctrl, true};
    }
    if (code == zw_ioctl_ADCControl)
        return {ZW_SET_KINDS, 0, static_cast<const kq_adc_ctrl *>(arg)->ctrl, true};
    if (code == zw_ioctl_SetSnapMode)
        return {ZW_SET_TRIGGER, v[0], 0, true};
    if (code == zw_ioctl_SoftTriggerSnap || code == zw_ioctl_GetCamInfo)
        return {ZW_SET_KINDS, 0, 0, false};
    return {ZW_SET_KINDS, 0, 0, true};
}

// The value of a kind in effect at `when`: the last change made before it,
// or -1 when none was, or when the changes kept all came later.
int32_t value_at(const zw_health *hl, int kind, int64_t when)
{
    unsigned int n = hl->changes[kind];
    unsigned int kept = n < ZW_HISTORY ? n : ZW_HISTORY;
    for (unsigned int i = 0; i < kept; i++) {
        const zw_change *c = &hl->history[kind][(n - 1 - i) % ZW_HISTORY];
        if (c->since <= when)
            return c->value;
    }
    return -1;
}

} // namespace

extern "C" {

void zw_health_start(zw_health *hl, unsigned int bad_now)
{
    hl->delivered = hl->dropped = hl->skipped = hl->timeouts = 0;
    hl->bad_at_start = bad_now;
    hl->first_ns = hl->last_ns = 0;
    hl->have_device_seq = 0;
    hl->next_device_seq = 0;
    hl->realtime_offset = clock_ns(CLOCK_REALTIME) - clock_ns(CLOCK_MONOTONIC);
}

// The device counts from its stream's start: numbers it gave no frame for
// (between the frames taken, or before the first) are frames it dropped.
static void numbered_frame(zw_health *hl, uint32_t device_seq)
{
    if (device_seq >= hl->next_device_seq)
        hl->dropped += device_seq - hl->next_device_seq;
    hl->next_device_seq = device_seq + 1;
    hl->have_device_seq = 1;
}

void zw_health_delivered(zw_health *hl, int numbered, uint32_t device_seq, int64_t when)
{
    if (hl->delivered++ == 0)
        hl->first_ns = when;
    hl->last_ns = when;
    if (numbered)
        numbered_frame(hl, device_seq);
}

void zw_health_skipped(zw_health *hl, int numbered, uint32_t device_seq)
{
    hl->skipped++;
    if (numbered)
        numbered_frame(hl, device_seq);
}

void zw_health_setting(zw_health *hl, unsigned long code, const void *arg, size_t size,
                       int64_t when)
{
    setting_of s = classify(code, arg);
    if (s.kind != ZW_SET_KINDS) {
        zw_change *c = &hl->history[s.kind][hl->changes[s.kind]++ % ZW_HISTORY];
        c->since = when;
        c->value = s.value;
    }
    if (!s.replayed || size > ZW_REPLAY_ARG)
        return;
    // the last value of each setting, in the order the settings were last made
    unsigned int out = 0;
    for (unsigned int i = 0; i < hl->nreplay; i++)
        if (!(hl->replay[i].code == code && hl->replay[i].key == s.key))
            hl->replay[out++] = hl->replay[i];
    hl->nreplay = out;
    if (hl->nreplay == ZW_REPLAY_MAX)
        return; // every kind of setting fits: a full list means nothing new
    zw_replay *r = &hl->replay[hl->nreplay++];
    r->code = code;
    r->key = s.key;
    r->size = (unsigned int)size;
    memcpy(r->arg, arg, size);
}

void zw_health_stats(const zw_health *hl, unsigned int bad_now, int numbers_frames,
                     kq_stats *stats)
{
    kq_stats all;
    memset(&all, 0, sizeof(all));
    all.size = stats->size;
    all.flags = numbers_frames ? KQ_STATS_DROPS_KNOWN : 0;
    all.delivered = hl->delivered;
    all.dropped = hl->dropped;
    all.skipped = hl->skipped;
    all.bad = bad_now - hl->bad_at_start;
    all.timeouts = hl->timeouts;
    all.reconnects = hl->reconnects;
    if (hl->delivered > 1 && hl->last_ns > hl->first_ns)
        all.fps = (double)(hl->delivered - 1) * 1e9 / (double)(hl->last_ns - hl->first_ns);
    size_t n = stats->size < sizeof(all) ? stats->size : sizeof(all);
    memcpy(stats, &all, n);
}

void zw_health_meta(const zw_health *hl, uint32_t flags, uint64_t device_seq, int64_t mono_ns,
                    kq_frame_meta *meta)
{
    kq_frame_meta all;
    memset(&all, 0, sizeof(all));
    all.size = meta->size;
    all.flags = flags;
    all.device_sequence = device_seq;
    all.mono_ns = mono_ns;
    all.realtime_ns = mono_ns + hl->realtime_offset;
    all.exposure_us = value_at(hl, ZW_SET_EXPOSURE, mono_ns);
    all.gain = value_at(hl, ZW_SET_GAIN, mono_ns);
    all.trigger = value_at(hl, ZW_SET_TRIGGER, mono_ns);
    size_t n = meta->size < sizeof(all) ? meta->size : sizeof(all);
    memcpy(meta, &all, n);
}

} // extern "C"
