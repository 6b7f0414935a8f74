/* The Video4Linux version 1 records and request codes this kit speaks.
 * The build platform no longer declares them, so they are written out here
 * from their field lists; every request code is computed from its record with
 * the kernel's _IOR/_IOW/_IOWR macros, so it carries the record's size on the
 * platform at hand (the records with a pointer or unsigned long differ in size
 * between 32-bit x86 and x86-64). */
#ifndef ZW_V4L1_H
#define ZW_V4L1_H

#include <stdint.h>
#include <sys/ioctl.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VID_TYPE_CAPTURE     1
#define VID_TYPE_TUNER       2
#define VID_TYPE_TELETEXT    4
#define VID_TYPE_OVERLAY     8
#define VID_TYPE_CHROMAKEY  16
#define VID_TYPE_CLIPPING   32
#define VID_TYPE_FRAMERAM   64
#define VID_TYPE_SCALES    128
#define VID_TYPE_MONOCHROME 256

#define VIDEO_PALETTE_GREY     1
#define VIDEO_PALETTE_HI240    2
#define VIDEO_PALETTE_RGB565   3
#define VIDEO_PALETTE_RGB24    4
#define VIDEO_PALETTE_RGB32    5
#define VIDEO_PALETTE_RGB555   6
#define VIDEO_PALETTE_YUV422   7
#define VIDEO_PALETTE_YUYV     8
#define VIDEO_PALETTE_UYVY     9
#define VIDEO_PALETTE_YUV420  10
#define VIDEO_PALETTE_YUV411  11
#define VIDEO_PALETTE_RAW     12
#define VIDEO_PALETTE_YUV422P 13
#define VIDEO_PALETTE_YUV411P 14
#define VIDEO_PALETTE_YUV420P 15
#define VIDEO_PALETTE_YUV410P 16

#define VIDEO_MAX_FRAME 32

struct video_capability {
    char name[32];
    int type;
    int channels;
    int audios;
    int maxwidth;
    int maxheight;
    int minwidth;
    int minheight;
};

struct video_channel {
    int channel;
    char name[32];
    int tuners;
    uint32_t flags;
    uint16_t type;
    uint16_t norm;
};

struct video_tuner {
    int tuner;
    char name[32];
    unsigned long rangelow, rangehigh;
    uint32_t flags;
    uint16_t mode;
    uint16_t signal;
};

struct video_picture {
    uint16_t brightness;
    uint16_t hue;
    uint16_t colour;
    uint16_t contrast;
    uint16_t whiteness;
    uint16_t depth;
    uint16_t palette;
};

struct video_audio {
    int audio;
    uint16_t volume;
    uint16_t bass, treble;
    uint32_t flags;
    char name[16];
    uint16_t mode;
    uint16_t balance;
    uint16_t step;
};

struct video_clip {
    int32_t x, y;
    int32_t width, height;
    struct video_clip *next;
};

struct video_window {
    uint32_t x, y;
    uint32_t width, height;
    uint32_t chromakey;
    uint32_t flags;
    struct video_clip *clips;
    int clipcount;
};

struct video_buffer {
    void *base;
    int height, width;
    int depth;
    int bytesperline;
};

struct video_mmap {
    unsigned int frame;
    int height, width;
    unsigned int format;
};

struct video_mbuf {
    int size;
    int frames;
    int offsets[VIDEO_MAX_FRAME];
};

#define VIDIOCGCAP      _IOR('v', 1, struct video_capability)
#define VIDIOCGCHAN     _IOWR('v', 2, struct video_channel)
#define VIDIOCSCHAN     _IOW('v', 3, struct video_channel)
#define VIDIOCGTUNER    _IOWR('v', 4, struct video_tuner)
#define VIDIOCSTUNER    _IOW('v', 5, struct video_tuner)
#define VIDIOCGPICT     _IOR('v', 6, struct video_picture)
#define VIDIOCSPICT     _IOW('v', 7, struct video_picture)
#define VIDIOCCAPTURE   _IOW('v', 8, int)
#define VIDIOCGWIN      _IOR('v', 9, struct video_window)
#define VIDIOCSWIN      _IOW('v', 10, struct video_window)
#define VIDIOCGFBUF     _IOR('v', 11, struct video_buffer)
#define VIDIOCSFBUF     _IOW('v', 12, struct video_buffer)
#define VIDIOCGFREQ     _IOR('v', 14, unsigned long)
#define VIDIOCSFREQ     _IOW('v', 15, unsigned long)
#define VIDIOCGAUDIO    _IOR('v', 16, struct video_audio)
#define VIDIOCSAUDIO    _IOW('v', 17, struct video_audio)
#define VIDIOCSYNC      _IOW('v', 18, int)
#define VIDIOCMCAPTURE  _IOW('v', 19, struct video_mmap)
#define VIDIOCGMBUF     _IOR('v', 20, struct video_mbuf)

#ifdef __cplusplus
}
#endif

/* The codes every platform shares, and those of the records with a pointer or
 * an unsigned long: the published 32-bit x86 values, and on 64-bit x86 and ARM
 * (the same request encoding and LP64 records) the published x86-64 ones. */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L)
#ifdef __cplusplus
#define ZW_V4L1_ASSERT(c, m) static_assert(c, m)
#else
#define ZW_V4L1_ASSERT(c, m) _Static_assert(c, m)
#endif
ZW_V4L1_ASSERT(VIDIOCGCAP == 0x803C7601u, "VIDIOCGCAP");
ZW_V4L1_ASSERT(VIDIOCSPICT == 0x400E7607u, "VIDIOCSPICT");
ZW_V4L1_ASSERT(VIDIOCCAPTURE == 0x40047608u, "VIDIOCCAPTURE");
ZW_V4L1_ASSERT(VIDIOCSYNC == 0x40047612u, "VIDIOCSYNC");
ZW_V4L1_ASSERT(VIDIOCMCAPTURE == 0x40107613u, "VIDIOCMCAPTURE");
ZW_V4L1_ASSERT(VIDIOCGMBUF == 0x80887614u, "VIDIOCGMBUF");
#if defined(__i386__)
ZW_V4L1_ASSERT(VIDIOCSWIN == 0x4020760Au, "VIDIOCSWIN");
ZW_V4L1_ASSERT(VIDIOCGTUNER == 0xC0347604u, "VIDIOCGTUNER");
ZW_V4L1_ASSERT(VIDIOCGFREQ == 0x8004760Eu, "VIDIOCGFREQ");
ZW_V4L1_ASSERT(VIDIOCSFREQ == 0x4004760Fu, "VIDIOCSFREQ");
#elif defined(__x86_64__) || defined(__aarch64__)
ZW_V4L1_ASSERT(VIDIOCGWIN == 0x80287609u && VIDIOCSWIN == 0x4028760Au, "VIDIOCGWIN, VIDIOCSWIN");
ZW_V4L1_ASSERT(VIDIOCGTUNER == 0xC0407604u && VIDIOCSTUNER == 0x40407605u, "VIDIOCGTUNER, VIDIOCSTUNER");
ZW_V4L1_ASSERT(VIDIOCGFBUF == 0x8018760Bu && VIDIOCSFBUF == 0x4018760Cu, "VIDIOCGFBUF, VIDIOCSFBUF");
ZW_V4L1_ASSERT(VIDIOCGFREQ == 0x8008760Eu && VIDIOCSFREQ == 0x4008760Fu, "VIDIOCGFREQ, VIDIOCSFREQ");
#endif
#undef ZW_V4L1_ASSERT
#endif

#endif
