/* Stream health of one camera: what the camera API counts while frames flow
 * (statistics), what it knows of each frame (metadata), and the settings a
 * program made, in order, so that they can be shown per frame and made again
 * on a camera that came back. Not a public header: the names are exported
 * only so that the camera API's own object (zw-ioctl.o) links against the
 * library. No call takes a lock: the camera API holds its own around them. */
#ifndef ZW_HEALTH_H
#define ZW_HEALTH_H

#include <stddef.h>
#include <stdint.h>

#include "kqux_def.h"

#ifdef __cplusplus
extern "C" {
#endif

/* what a setting is, for the per-frame values and the order of replay */
enum zw_setting_kind { ZW_SET_EXPOSURE, ZW_SET_GAIN, ZW_SET_TRIGGER, ZW_SET_KINDS };

#define ZW_HISTORY 8   /* changes of one kind remembered for frames still in flight */
#define ZW_REPLAY_MAX 32
#define ZW_REPLAY_ARG 16

/* one change of a setting: the value from `since` (ns, CLOCK_MONOTONIC) on */
typedef struct zw_change {
    int64_t since;
    int32_t value;
} zw_change;

/* a private request the program sent, to send again after a reconnect */
typedef struct zw_replay {
    unsigned long code;
    int32_t key; /* the channel or unit a request of several settings sets */
    unsigned char arg[ZW_REPLAY_ARG];
    unsigned int size;
} zw_replay;

typedef struct zw_health {
    /* statistics since start (or reset) */
    uint64_t delivered, dropped, skipped, timeouts, reconnects;
    unsigned int bad_at_start; /* the driver's count of bad frames at start */
    int64_t first_ns, last_ns; /* delivery times of the first and last frame */
    int have_device_seq;       /* a device sequence number was seen since start */
    uint32_t next_device_seq;  /* the number the next frame should carry */
    int64_t realtime_offset;   /* CLOCK_REALTIME - CLOCK_MONOTONIC, taken at start */
    int strategy;              /* KQ_GRAB_EVERY or KQ_GRAB_NEWEST */
    /* settings */
    zw_change history[ZW_SET_KINDS][ZW_HISTORY];
    unsigned int changes[ZW_SET_KINDS]; /* changes made of each kind */
    zw_replay replay[ZW_REPLAY_MAX];
    unsigned int nreplay;
} zw_health;

/* statistics start from nothing, and the realtime clock is mapped once */
ZW_API void zw_health_start(zw_health *hl, unsigned int bad_now);

/* a frame delivered at `when`, with the device's number where it gives one */
ZW_API void zw_health_delivered(zw_health *hl, int numbered, uint32_t device_seq, int64_t when);

/* a frame the device completed and the kit gave back unseen */
ZW_API void zw_health_skipped(zw_health *hl, int numbered, uint32_t device_seq);

/* a private request that reached the camera (code, its argument) */
ZW_API void zw_health_setting(zw_health *hl, unsigned long code, const void *arg, size_t size,
                              int64_t when);

/* the statistics, into as many bytes of *stats as its size says */
ZW_API void zw_health_stats(const zw_health *hl, unsigned int bad_now, int numbers_frames,
                            kq_stats *stats);

/* the metadata of a frame captured at mono_ns, device number device_seq;
 * flags: the KQ_META_ bits of what the device told */
ZW_API void zw_health_meta(const zw_health *hl, uint32_t flags, uint64_t device_seq,
                           int64_t mono_ns, kq_frame_meta *meta);

#ifdef __cplusplus
}
#endif

#endif
