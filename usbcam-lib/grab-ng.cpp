// Capture core: format tables, settings, frame buffers and time stamps.
#include "grab-ng.h"

#include <stdlib.h>
#include <string.h>

extern "C" {

/* ------------------------------------------------------------------ */
/* settings, initialised at load time                                  */

int ng_debug = 0;
int ng_chromakey = 0x00FF00FF;
int ng_jpeg_quality = 75;
int ng_ratio_x = 4;
int ng_ratio_y = 3;
char ng_v4l_conf[256] = "v4l-conf";
unsigned long ng_lut_red[256];
unsigned long ng_lut_green[256];
unsigned long ng_lut_blue[256];

/* ------------------------------------------------------------------ */
/* format tables                                                       */

const unsigned int ng_vfmt_to_depth[NG_VFMT_COUNT] = {
    0,  /* none */
    8,  /* PSEUDO8 */
    8,  /* GRAY8 */
    16, /* RGB15LE */
    16, /* RGB16LE */
    16, /* RGB15BE */
    16, /* RGB16BE */
    24, /* BGR24 */
    32, /* BGR32 */
    24, /* RGB24 */
    32, /* RGB32 */
    16, /* LUT16 */
    32, /* LUT32 */
    16, /* YUYV */
    16, /* YUV422P */
    12, /* YUV420P */
    0,  /* MJPEG */
    0,  /* JPEG */
    16, /* UYVY */
};

const char *const ng_vfmt_to_desc[NG_VFMT_COUNT] = {
    "none",
    "8 bit PseudoColor (dithering)",
    "8 bit StaticGray",
    "15 bit TrueColor (LE)",
    "16 bit TrueColor (LE)",
    "15 bit TrueColor (BE)",
    "16 bit TrueColor (BE)",
    "24 bit TrueColor (LE: bgr)",
    "32 bit TrueColor (LE: bgr-)",
    "24 bit TrueColor (BE: rgb)",
    "32 bit TrueColor (BE: -rgb)",
    "16 bit TrueColor (lut)",
    "32 bit TrueColor (lut)",
    "16 bit YUV 4:2:2 (packed, YUYV)",
    "16 bit YUV 4:2:2 (planar)",
    "12 bit YUV 4:2:0 (planar)",
    "MJPEG (AVI)",
    "JPEG (JFIF)",
    "16 bit YUV 4:2:2 (packed, UYVY)",
};

const unsigned int ng_afmt_to_channels[NG_AFMT_COUNT] = {0, 1, 2, 1, 2, 1, 2, 0};
const unsigned int ng_afmt_to_bits[NG_AFMT_COUNT] = {0, 8, 8, 16, 16, 16, 16, 0};
const char *const ng_afmt_to_desc[NG_AFMT_COUNT] = {
    "none",
    "8bit mono",
    "8bit stereo",
    "16bit mono (LE)",
    "16bit stereo (LE)",
    "16bit mono (BE)",
    "16bit stereo (BE)",
    "mp3 compressed audio",
};

const char *const ng_attr_to_desc[NG_ATTR_COUNT] = {
    "none", "norm", "input", "volume", "mute",
    "audio mode", "color", "bright", "hue", "contrast",
};

/* ------------------------------------------------------------------ */
/* video buffers                                                       */

void ng_init_video_buf(struct ng_video_buf *buf)
{
    memset(buf, 0, sizeof(*buf));
    pthread_mutex_init(&buf->lock, NULL);
    pthread_cond_init(&buf->cond, NULL);
}

/* release callback of heap buffers */
static void ng_free_video_buf(struct ng_video_buf *buf)
{
    pthread_cond_destroy(&buf->cond);
    pthread_mutex_destroy(&buf->lock);
    free(buf->data);
    free(buf);
}

struct ng_video_buf *ng_malloc_video_buf(struct ng_video_fmt *fmt, int size)
{
    if (size < 0)
        return NULL; /* a negative count would become a huge allocation */
    struct ng_video_buf *buf = static_cast<ng_video_buf *>(malloc(sizeof(*buf)));
    if (buf == NULL)
        return NULL;
    ng_init_video_buf(buf);
    buf->fmt = *fmt;
    buf->size = (size_t)size;
    /* one byte at least, so that a zero-sized frame still has a data pointer */
    buf->data = static_cast<unsigned char *>(malloc(size > 0 ? (size_t)size : 1));
    if (buf->data == NULL) {
        pthread_cond_destroy(&buf->cond);
        pthread_mutex_destroy(&buf->lock);
        free(buf);
        return NULL;
    }
    buf->refcount = 1;
    buf->release = ng_free_video_buf;
    return buf;
}

int ng_release_video_buf(struct ng_video_buf *buf)
{
    int released = 0;

    pthread_mutex_lock(&buf->lock);
    /* A buffer nobody holds stays at 0: a negative count would make every
     * later wait on it block for ever. */
    if (buf->refcount > 0) {
        buf->refcount--;
        released = (buf->refcount == 0);
    }
    pthread_mutex_unlock(&buf->lock);

    if (!released || buf->release == NULL)
        return -1;
    buf->release(buf); /* after the unlock: the callback may lock again */
    return 0;
}

void ng_waiton_video_buf(struct ng_video_buf *buf)
{
    pthread_mutex_lock(&buf->lock);
    while (buf->refcount != 0)
        pthread_cond_wait(&buf->cond, &buf->lock);
    pthread_mutex_unlock(&buf->lock);
}

void ng_wakeup_video_buf(struct ng_video_buf *buf)
{
    pthread_cond_signal(&buf->cond);
}

/* ------------------------------------------------------------------ */
/* audio buffers                                                       */

struct ng_audio_buf *ng_malloc_audio_buf(struct ng_audio_fmt *fmt, int size)
{
    if (size < 0)
        return NULL;
    struct ng_audio_buf *buf =
        static_cast<ng_audio_buf *>(malloc(sizeof(*buf) + (size_t)size));
    if (buf == NULL)
        return NULL;
    memset(buf, 0, sizeof(*buf));
    buf->fmt = *fmt;
    buf->size = size;
    buf->written = 0;
    buf->info.ts = 0;
    buf->data = reinterpret_cast<char *>(buf + 1); /* data lives behind the record */
    return buf;
}

/* ------------------------------------------------------------------ */
/* time stamps: nanoseconds, signed 64-bit throughout                  */

int64_t ng_tofday_to_timestamp(struct timeval *tv)
{
    int64_t ts = (int64_t)tv->tv_sec;
    ts *= 1000000;
    ts += (int64_t)tv->tv_usec;
    ts *= 1000;
    return ts;
}

int64_t ng_get_timestamp(void)
{
    struct timeval tv;
    gettimeofday(&tv, NULL);
    return ng_tofday_to_timestamp(&tv);
}

} // extern "C"
