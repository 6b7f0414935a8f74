// zwctl list and zwctl info: what cameras there are and what each one offers,
// as the camera library tells it on either interface (KQGetCaps).
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "kqux_def.h"
#include "zwctl.h"
#include "zwtool-args.h"

namespace {

const char LIST_HELP[] =
    "usage: zwctl list\n"
    "Lists the video capture devices present (/dev/video0 to /dev/video15):\n"
    "number, device node, interface (V4L1 or V4L2), sensor size, the formats\n"
    "it captures, where it is attached and its name. Nodes without video\n"
    "capture are left out. Exit status 1 when there is no camera.\n";

const char INFO_HELP[] =
    "usage: zwctl info [-d N]\n"
    "Shows camera N (default 0): its interface, name and bus, its largest and\n"
    "smallest window with their steps, formats, colour filter and frame\n"
    "interval, the camera's information record (product and vendor id, name),\n"
    "the grab strategy and reconnection a camera opens with, and each control\n"
    "with the values it takes on this camera, how it is set (the family's\n"
    "private request, or a control of the camera's own) and whether the camera\n"
    "reports its value.\n"
    "  -d, --device N   camera number 0 to 15\n";

// Also used for window steps. One dimension of zero or less makes the whole size unknown: 1280 by
// 0 gives "not told", 1280 by 960 gives "1280x960".
std::string size_text(int width, int height)
{
    if (width <= 0 || height <= 0)
        return "not told";
    return std::to_string(width) + "x" + std::to_string(height);
}

std::string interface_text(const kq_caps &c)
{
    // A value that is neither interface shows as "?" instead of passing for one of the two.
    return c.interface == KQ_IFACE_V4L2 ? "V4L2" : c.interface == KQ_IFACE_V4L1 ? "V4L1" : "?";
}

std::string formats_text(const kq_caps &c, const char *sep)
{
    std::string text;
    // Stops after 16 entries even if nformats claims more. The separator goes before each name but
    // the first, so "," keeps the list column free of spaces and ", " suits the info page.
    for (uint32_t i = 0; i < c.nformats && i < 16; i++)
        text += (i ? sep : "") + zwtool::format_name(c.formats[i]);
    return text.empty() ? "none" : text;
}

std::string filter_text(const kq_caps &c)
{
    std::string f = c.colour_filter;
    // Three cases: "?" stands for a filter that is not known, an empty text for no filter, and
    // anything else is shown as it is.
    return f == "?" ? "not told" : f.empty() ? "none" : f;
}

// printable bytes of a fixed-size field, up to its end or a NUL
std::string printable(const char *field, size_t size)
{
    std::string text;
    // The size is tested before the byte is read, because a full field has no NUL to stop at. The
    // cast matters too: isprint is undefined for the negative values a plain char can hold.
    for (size_t i = 0; i < size && field[i] != '\0'; i++)
        text += isprint((unsigned char)field[i]) ? field[i] : '?';
    return text;
}

std::string cam_name(const kq_cam_info &info)
{
    // The limit is the size of the member itself, so a name that fills it without a NUL still ends
    // there.
    return printable(reinterpret_cast<const char *>(info.cam_name), sizeof(info.cam_name));
}

// "mode0, mode1, mode2 or mode3", "low or high", "1 to 10000000 us", "action"
std::string range_text(const kq_control &c, const kq_caps_control &on)
{
    // A button has no value to choose, so its limits are not looked at.
    if (c.kind == KQ_CTL_BUTTON)
        return "action";
    // The limits are this camera's, the unit is the catalogue's; a control with an empty unit
    // shows the two numbers alone.
    if (c.kind != KQ_CTL_MENU)
        return std::to_string(on.min) + " to " + std::to_string(on.max) +
               (c.unit[0] ? std::string(" ") + c.unit : "");
    std::string names;
    // Menu names are indexed from the catalogue's minimum, not the camera's, so on.min must not
    // lie below c.min. With c.min 0 and a camera range of 1 to 2 this gives menu[1], " or ",
    // menu[2]; a range of one value gives its name with no separator.
    for (int32_t v = on.min; v <= on.max; v++)
        names += std::string(v == on.min ? "" : v == on.max ? " or " : ", ") + c.menu[v - c.min];
    return names;
}

// One line a catalogue control: its range on this camera and how it is set.
void print_controls(const kq_caps &caps)
{
    printf("  controls:\n");
    // caps.controls[i] is described by catalogue entry i, so both must keep the same order. The
    // loop ends at the reported count, the array's size or the first missing catalogue entry,
    // whichever comes first.
    for (uint32_t i = 0; i < caps.ncontrols && i < KQ_CAPS_MAX_CONTROLS; i++) {
        const kq_control *c = KQGetControl((int)i);
        const kq_caps_control &on = caps.controls[i];
        if (c == nullptr)
            break;
        std::string text = "not on this camera";
        // Without this flag the line keeps "not on this camera", and the limits and the other
        // flags are not read.
        if (on.flags & KQ_CAPS_CTL_HAS) {
            text = range_text(*c, on) +
                   (on.flags & KQ_CAPS_CTL_PRIVATE ? "; private request" : "; camera control");
            if (on.flags & KQ_CAPS_CTL_READS)
                text += ", reads back";
        }
        printf("    %-20s %s\n", c->name, text.c_str());
    }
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
        // Only a node that does not exist is passed over in silence. Any other failure goes on to
        // the open below, whose error then becomes the row. errno is read only once access has
        // failed, as it means nothing after a success.
        if (access(path.c_str(), F_OK) != 0 && errno == ENOENT)
            continue;
        std::string row;
        // Failures are caught camera by camera, so one that cannot be opened still gets a row and
        // the rest are still listed.
        try {
            std::unique_ptr<Camera> cam = Camera::open_capture(no);
            if (!cam)
                continue;  // a node without video capture
            kq_caps c = cam->caps();
            char line[256];
            // The row is cut at 255 characters. The camera's name comes last, so an overlong name
            // loses its own end and not another column.
            snprintf(line, sizeof(line), "%-4s  %-10s %-20s %-18s %s", interface_text(c).c_str(),
                     size_text(c.max_width, c.max_height).c_str(), formats_text(c, ",").c_str(),
                     c.bus[0] ? printable(c.bus, sizeof(c.bus)).c_str() : "-",
                     printable(c.name, sizeof(c.name)).c_str());
            row = line;
        } catch (const zwtool::Failure &f) {
            // The brackets set an error apart from a camera's columns; the number and device node
            // are still printed before it.
            row = "(" + f.message + ")";
        }
        // The heading waits for the first row, so standard output stays empty when there is no
        // camera. The same step counts the row, also for a camera that failed to open.
        if (found++ == 0)
            printf("%-7s %-13s %-4s  %-10s %-20s %-18s %s\n", "camera", "device", "api", "sensor",
                   "formats", "bus", "name");
        printf("%-7d %-13s %s\n", no, path.c_str(), row.c_str());
    }
    // Rows with an error were counted as well, so this is reached only when no node gave a row at
    // all.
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
    Camera cam(no);
    // the record first: a camera that answers it needs no asking whether it
    // has the family's requests
    kq_cam_info info;
    // Cleared first, so that a field the call does not fill reads as empty or zero and not as
    // leftover stack bytes.
    memset(&info, 0, sizeof(info));
    if (KQGetCamInfo(cam.handle(), &info) < 0)
        zwtool::refused("camera " + std::to_string(no) + " refused its information record (" +
                        last_error() + ")");
    kq_caps c = cam.caps(true);
    unsigned num = 0, den = 0;
    // The two numbers are used only when the call returns 0; 1 and 30 then print as "1/30 s".
    std::string interval = KQMGetFrameInterval(cam.handle(), &num, &den) == 0
                               ? std::to_string(num) + "/" + std::to_string(den) + " s"
                               : "not told";
    int strategy = KQMGetGrabStrategy(cam.handle());
    printf("camera %d (%s)\n", no, device_path(no).c_str());
    printf("  interface:       %s\n", interface_text(c).c_str());
    printf("  device name:     %s\n", printable(c.name, sizeof(c.name)).c_str());
    printf("  bus:             %s\n", c.bus[0] ? printable(c.bus, sizeof(c.bus)).c_str() : "not told");
    printf("  sensor size:     %s\n", size_text(c.max_width, c.max_height).c_str());
    printf("  smallest window: %s\n", size_text(c.min_width, c.min_height).c_str());
    printf("  window steps:    %s\n", size_text(c.step_width, c.step_height).c_str());
    printf("  formats:         %s\n", formats_text(c, ", ").c_str());
    printf("  colour filter:   %s\n", filter_text(c).c_str());
    printf("  frame interval:  %s\n", interval.c_str());
    printf("  camera name:     %s\n", cam_name(info).c_str());
    printf("  product id:      0x%04x\n", (unsigned)info.idproduct);
    printf("  vendor id:       0x%04x\n", (unsigned)info.idvendor);
    // what a program gets at open; zwctl grab --newest and --reconnect change them
    printf("  grab strategy:   %s\n", strategy == KQ_GRAB_NEWEST ? "newest" : "every");
    printf("  reconnect:       %s (zwctl grab --reconnect rides out an unplug)\n",
           KQGetReconnect(cam.handle()) == 1 ? "on" : "off");
    print_controls(c);
    return zwtool::EXIT_OK;
}
