// What the simulated camera's tests share: the journal, a configuration that
// must be taken, and an open camera with its frame memory mapped.
#ifndef ZWCAMSIM_SUPPORT_H
#define ZWCAMSIM_SUPPORT_H

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "v4l1.h"
#include "zwcamsim.h"
#include "zw_test_support.h"

inline std::string take_journal() { return journal_text(); }

inline void configure(const char *options)
{
    ASSERT_EQ(zwsim_configure(options), 0) << options;
    zwsim_journal_clear();
}

/* the folder of the programs built, where the launcher sits beside the
 * test programs; empty if unknown */
inline std::string bin_dir()
{
    const char *env = getenv("ZW_BIN_DIR");
    if (env && *env)
        return env;
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return "";
    std::string bin = self;
    return bin.erase(bin.rfind('/'));
}

inline int stream(int fd, int on) { return ioctl(fd, VIDIOCCAPTURE, &on); }

/* An open camera with its frame memory mapped (writable when the descriptor
 * is). */
struct Cam {
    int fd = -1;
    video_mbuf mbuf{};
    unsigned char *mem = nullptr;

    explicit Cam(const char *path = "/dev/video0", int flags = O_RDWR)
    {
        fd = open(path, flags);
        int prot = (flags & O_ACCMODE) == O_RDWR ? PROT_READ | PROT_WRITE : PROT_READ;
        if (fd >= 0 && ioctl(fd, VIDIOCGMBUF, &mbuf) == 0) {
            void *p = mmap(nullptr, (size_t)mbuf.size, prot, MAP_SHARED, fd, 0);
            mem = p == MAP_FAILED ? nullptr : (unsigned char *)p;
        }
    }
    ~Cam()
    {
        if (mem)
            munmap(mem, (size_t)mbuf.size);
        if (fd >= 0)
            close(fd);
    }
    int queue(unsigned frame, int w = 48, int h = 32, unsigned palette = VIDEO_PALETTE_GREY)
    {
        video_mmap m{frame, h, w, palette};
        return ioctl(fd, VIDIOCMCAPTURE, &m);
    }
    int sync(int frame) { return ioctl(fd, VIDIOCSYNC, &frame); }
    /* queue, wait and copy out one frame */
    std::vector<unsigned char> grab(unsigned frame, int w, int h,
                                    unsigned palette = VIDEO_PALETTE_GREY, size_t bytes = 0)
    {
        if (queue(frame, w, h, palette) != 0 || sync((int)frame) != 0)
            return {};
        if (!bytes)
            bytes = (size_t)w * (size_t)h;
        const unsigned char *p = mem + mbuf.offsets[frame];
        return std::vector<unsigned char>(p, p + bytes);
    }
    /* the sequence stamp of a frame in the memory */
    unsigned seq(int frame) const
    {
        const unsigned char *p = mem + mbuf.offsets[frame];
        return p[0] | p[1] << 8 | p[2] << 16 | (unsigned)p[3] << 24;
    }
};

#endif
