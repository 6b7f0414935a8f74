/* One run of a camera for zwcamsrc: the open handle, its capture and the
 * frames handed downstream. Buffers that share a frame hold a reference, so
 * the capture is stopped and the camera closed only once the last of them
 * is freed: a frame's data die with the capture. */
#ifndef ZW_GST_SESSION_H
#define ZW_GST_SESSION_H

#include <gst/gst.h>
#include "kqux_def.h"

G_BEGIN_DECLS

typedef struct ZwCamSession ZwCamSession;

/* NULL when the camera cannot be opened, with the library's text in *error */
ZwCamSession *zw_session_open(int device, gchar **error);
ZwCamSession *zw_session_ref(ZwCamSession *s);
void zw_session_unref(ZwCamSession *s);

/* Calls on the handle are serialised (the library wants one thread at a
 * time on a camera; only giving frames back may run beside a wait). On
 * failure *error gets the library's text (g_free it). */
gboolean zw_session_control(ZwCamSession *s, int (*call)(int handle, int value), int value,
                            gchar **error);

/* A control of the catalogue by name (KQSetControl), its value now
 * (KQGetControlValue), and a settings file (KQLoadSettings); FALSE with the
 * library's text in *error. */
gboolean zw_session_set_control(ZwCamSession *s, const char *name, int value, gchar **error);
gboolean zw_session_get_control(ZwCamSession *s, const char *name, int *value);
gboolean zw_session_load_settings(ZwCamSession *s, const char *path, gchar **error);

typedef enum { ZW_FRAME_OK, ZW_FRAME_NOT_YET, ZW_FRAME_FAILED } ZwFrameResult;
/* Wait up to timeout_ms for the next frame of the running capture. */
ZwFrameResult zw_session_next_frame(ZwCamSession *s, int timeout_ms, kq_frame *frame,
                                    gchar **error);

/* What the library knows of a frame still held (before zw_session_wrap):
 * FALSE when it cannot tell. */
gboolean zw_session_frame_meta(ZwCamSession *s, const kq_frame *frame, kq_frame_meta *meta);
/* The capture's statistics (KQMGetStats); FALSE when the library gives
 * none. */
gboolean zw_session_stats(ZwCamSession *s, kq_stats *stats);

/* The window sizes the camera accepts, as the library tells them: every
 * width from min_width to max_width in steps of step_width, and so for the
 * height; at the least the API's steps, 4 wide and 2 high. */
typedef struct {
    gint min_width, min_height, max_width, max_height, step_width, step_height;
} ZwSizes;
/* FALSE when the camera tells none, with why in *error. */
gboolean zw_session_sizes(ZwCamSession *s, ZwSizes *sizes, gchar **error);
/* The same from a record of KQGetCaps. */
gboolean zw_sizes_of(const kq_caps *caps, ZwSizes *sizes, gchar **error);
/* What the camera offers (KQGetCaps); FALSE with the library's text. */
gboolean zw_session_caps(ZwCamSession *s, kq_caps *caps, gchar **error);

/* The caps of the frames a camera gives as the library's raw format: Bayer
 * of `filter` (NULL: none) first, then GRAY8, with the window's size where
 * it gives one, else every size from the smallest to what the sensor has
 * room for beyond the window's corner, at the rate num / den. */
GstCaps *zw_raw_caps(const char *filter, const ZwSizes *z, const gint window[4], gint num,
                     gint den);

/* The time from one frame to the next in free run, *num / *den seconds, as
 * the camera reports it for the window set last; FALSE when it does not. */
gboolean zw_session_frame_interval(ZwCamSession *s, guint *num, guint *den);

/* The colour filter of the camera's raw frames as it names it ("bggr",
 * "gbrg", "grbg", "rggb"; "" for grey frames) into name[8]; FALSE when the
 * camera cannot tell (V4L1). */
gboolean zw_session_colour_filter(ZwCamSession *s, char name[8]);

/* Set the window and start a capture with a ring of `ring` frames, stopping
 * a running one first; the frames it shares downstream then get memory of
 * their own, as a copy (one that downstream keeps mapped for 2 s keeps the
 * capture running). FALSE with *request naming the refused call and *error
 * the library's text. */
gboolean zw_session_start(ZwCamSession *s, const gint window[4], guint ring,
                          const char **request, gchar **error);
gboolean zw_session_capturing(const ZwCamSession *s);
guint zw_session_held(const ZwCamSession *s);

/* Hand a frame downstream: shared (its memory wraps the frame, which goes
 * back to the ring when the buffer is freed or a restart copies it) while at
 * least two ring slots stay free, else copied and given back at once.
 * `stride` is the row length downstream expects. */
GstBuffer *zw_session_wrap(ZwCamSession *s, kq_frame *frame, gint stride, gboolean *copied);

G_END_DECLS

#endif
