// zwctl list and zwctl info: what cameras there are and what each one is.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "grab-ng.h"
#include "kqux_def.h"
#include "zwctl.h"
#include "zwtool-args.h"

namespace {

const char LIST_HELP[] =
    "usage: zwctl list\n"
    "Lists the cameras present (/dev/video0 to /dev/video15): number, device\n"
    "node, sensor size and name. Exit status 1 when there is none.\n";

const char INFO_HELP[] =
    "usage: zwctl info [-d N]\n"
    "Shows camera N (default 0): the device's name, capabilities and sensor\n"
    "size, and the camera's information record (product and vendor id, name).\n"
    "  -d, --device N   camera number 0 to 15\n";

const struct {
    int bit;
    const char *name;
} CAPS[] = {
    {NG_CAP_CAPTURE, "capture"},
    {NG_CAP_OVERLAY, "overlay"},
    {NG_CAP_TUNE, "tuner"},
    {NG_CAP_CHROMAKEY, "chromakey"},
};

std::string caps_text(int caps)
{
    std::string text;
    for (const auto &c : CAPS)
        if (caps & c.bit)
            text += (text.empty() ? "" : " ") + std::string(c.name);
    return text.empty() ? "none" : text;
}

std::string size_text(const DeviceFacts &f)
{
    if (f.sensor_width == 0)
        return "unknown";
    return std::to_string(f.sensor_width) + "x" + std::to_string(f.sensor_height);
}

// the camera's own name: at most 16 bytes, printable ones only
std::string cam_name(const kq_cam_info &info)
{
    std::string name;
    for (unsigned char c : info.cam_name) {
        if (c == '\0')
            break;
        name += isprint(c) ? (char)c : '?';
    }
    return name;
}

}  // namespace

int verb_list(int argc, char **argv)
{
    parse_verb_options(argc, argv, "list", LIST_HELP);
    if (optind < argc)
        zwtool::usage_error(std::string("list takes no arguments: ") + argv[optind]);
    int found = 0;
    for (int no = 0; no <= ZWCTL_MAX_CAMERA; no++) {
        std::string path = device_path(no);
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT)
            continue;
        if (fd >= 0)
            close(fd);
        if (found++ == 0)
            printf("%-7s %-13s %-10s %s\n", "camera", "device", "sensor", "name");
        try {
            DeviceFacts f = probe_device(no);
            printf("%-7d %-13s %-10s %s\n", no, path.c_str(), size_text(f).c_str(), f.name.c_str());
        } catch (const zwtool::Failure &f) {
            printf("%-7d %-13s %-10s (%s)\n", no, path.c_str(), "-", f.message.c_str());
        }
    }
    if (found == 0)
        zwtool::refused("no camera found at /dev/video0 to /dev/video" +
                        std::to_string(ZWCTL_MAX_CAMERA) +
                        "; check that it is plugged in and its driver loaded");
    return zwtool::EXIT_OK;
}

int verb_info(int argc, char **argv)
{
    int no = parse_verb_options(argc, argv, "info", INFO_HELP);
    if (optind < argc)
        zwtool::usage_error(std::string("info takes no arguments besides -d N: ") + argv[optind]);
    DeviceFacts f = probe_device(no);
    kq_cam_info info;
    memset(&info, 0, sizeof(info));
    {
        Camera cam(no);
        if (KQGetCamInfo(cam.handle(), &info) < 0)
            zwtool::refused("camera " + std::to_string(no) +
                            " refused its information record (" + last_error() + ")");
    }
    printf("camera %d (%s)\n", no, device_path(no).c_str());
    printf("  device name:  %s\n", f.name.c_str());
    printf("  capabilities: %s\n", caps_text(f.caps).c_str());
    printf("  sensor size:  %s\n", size_text(f).c_str());
    printf("  camera name:  %s\n", cam_name(info).c_str());
    printf("  product id:   0x%04x\n", (unsigned)info.idproduct);
    printf("  vendor id:    0x%04x\n", (unsigned)info.idvendor);
    return zwtool::EXIT_OK;
}
