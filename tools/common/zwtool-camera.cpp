// Opening a camera through the camera API, and what it offers.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "grab-ng.h"
#include "kqux_def.h"
#include "zwtool-args.h"
#include "zwtool-camera.h"

namespace zwtool {

// Checks camera numbers and layout names, and wraps one open camera in an object that gives back
// what it took. Opening goes through check_present first, then the camera library, and failures
// leave as a thrown refusal carrying last_error's text. After that the order is start, then
// next_frame and release_frame by turns. The flags capturing_ and holding_ record what the
// destructor still has to undo.
std::string device_path(int no)
{
    return "/dev/video" + std::to_string(no);
}

int parse_camera(const std::string &text)
{
    long long no = -1;
    if (!parse_integer(text, &no) || no < 0 || no > MAX_CAMERA)
        usage_error("-d " + text + ": give a camera number from 0 to " +
                    std::to_string(MAX_CAMERA));
    return (int)no;
}

void add_camera(std::vector<int> *cameras, const std::string &text)
{
    int no = parse_camera(text);
    // Numbers are compared, not texts, so "1" and "01" count as the same camera.
    for (int c : *cameras)
        if (c == no)
            usage_error("-d " + text + ": camera " + std::to_string(no) + " is given twice");
    cameras->push_back(no);
}

namespace {

// the image library's BAYER_GB .. BAYER_RG
const LayoutName LAYOUTS[] = {
    {"GB", 1, "gbrg"}, {"GR", 2, "grbg"}, {"BG", 3, "bggr"}, {"RG", 4, "rggb"}};

}  // namespace

// The reference points into the static table, so it stays valid for the whole run. No return
// follows the loop because usage_error throws.
const LayoutName &parse_layout(const std::string &option, const std::string &text)
{
    for (const LayoutName &l : LAYOUTS)
        if (text == l.name)
            return l;
    usage_error(option + " " + text + ": give GB, GR, BG or RG");
}

const LayoutName *layout_of_filter(const std::string &caps)
{
    for (const LayoutName &l : LAYOUTS)
        if (caps == l.caps)
            return &l;
    return nullptr;
}

std::string last_error()
{
    std::string text = KQGetErrInfo();
    // Callers put this text inside parentheses in the middle of a sentence, so trailing newlines
    // and blanks must go.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

namespace {

// what to do when the device node cannot be opened
const struct {
    // Matched against errno by check_present; an error without an entry gets the plain strerror
    // text and no hint.
    int err;
    const char *hint;
} OPEN_HINTS[] = {
    {ENOENT, "is it plugged in and its driver loaded? 'zwctl list' shows the cameras present"},
    {ENXIO, "is it plugged in and its driver loaded? 'zwctl list' shows the cameras present"},
    {ENODEV, "it went away; plug it in again"},
    {EACCES, "ask for access to the device (often: membership of the video group)"},
    {EPERM, "ask for access to the device (often: membership of the video group)"},
    {EBUSY, "another program uses it; stop that program first"},
};

// Opens the node read-only and closes it again, so that a missing camera is
// told in one clear line rather than by the driver's diagnostics.
void check_present(int no)
{
    std::string path = device_path(no);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return;
    }
    // Kept at once, because building the message below calls functions that may change errno.
    int err = errno;
    std::string msg = "camera " + std::to_string(no) + ": cannot open " + path + ": " +
                      strerror(err);
    for (const auto &h : OPEN_HINTS)
        if (h.err == err)
            msg += "; " + std::string(h.hint);
    refused(msg);
}

}  // namespace

std::string format_name(int fmtid)
{
    // A null name means the library does not know the id, and the number is shown instead.
    const char *name = KQFormatName(fmtid);
    return name ? name : "format " + std::to_string(fmtid);
}

std::unique_ptr<Camera> Camera::open_capture(int no)
{
    check_present(no);
    int handle = KQOpenVideo(no);
    // a V4L2 node without capture is refused at the open, a V4L1 one when
    // asked what it offers; either says ENODEV
    if (handle < 0 && errno == ENODEV)
        return nullptr;
    if (handle < 0)
        refused("camera " + std::to_string(no) + ": cannot open it (" + last_error() + ")");
    // From here the object owns the handle, so each later return or throw closes it.
    std::unique_ptr<Camera> cam(new Camera(no, handle));
    kq_caps caps;
    memset(&caps, 0, sizeof(caps));
    // The size tells the library how much of the struct to fill; stopping at ncontrols leaves the
    // controls part out.
    caps.size = offsetof(kq_caps, ncontrols);
    // ENODEV alone means "no capture here". Another failure is passed over at this point, and
    // caps() reports it if it happens again there.
    if (KQGetCaps(handle, &caps) != 0 && errno == ENODEV)
        return nullptr;
    return cam;
}

kq_caps Camera::caps(bool with_controls) const
{
    kq_caps caps;
    memset(&caps, 0, sizeof(caps));
    // The struct is cleared first, so with the shorter size the controls part reads as zero.
    caps.size = with_controls ? sizeof(caps) : offsetof(kq_caps, ncontrols);
    if (KQGetCaps(handle_, &caps) != 0)
        refused("camera " + std::to_string(no_) + " does not tell what it offers (" +
                last_error() + ")");
    return caps;
}

Camera::Camera(int no) : no_(no)
{
    check_present(no);
    handle_ = KQOpenVideo(no);
    // A throw from a constructor skips the destructor, which is right here: a negative handle
    // leaves nothing to close.
    if (handle_ < 0)
        refused("camera " + std::to_string(no) + ": cannot open it (" + last_error() + ")");
}

Camera::~Camera()
{
    // The order matters: the held frame goes back while capture still runs, then capture stops,
    // and the handle both calls need is closed last.
    if (holding_)
        KQMReleaseBuf(handle_);
    if (capturing_)
        KQMStopCapture(handle_);
    KQCloseVideo(handle_);
}

void Camera::start(int x, int y, int width, int height, int fmtid, const std::string &fmt_name)
{
    std::string window = std::to_string(x) + "," + std::to_string(y) + "," +
                         std::to_string(width) + "x" + std::to_string(height);
    if (KQMSetCaptureFormat(handle_, x, y, width, height, fmtid) < 0) {
        // the library names the smallest window; only the sensor size is left to say
        std::string why = last_error();
        // This depends on the library's wording. If that sentence changes, the hint about the
        // sensor size is added to this refusal too.
        bool too_small = why.find("below the camera's smallest") != std::string::npos;
        refused("camera " + std::to_string(no_) + " refused the window " + window + " in " +
                fmt_name + " (" + why + ")" +
                (too_small ? "" : "; 'zwctl info -d " + std::to_string(no_) +
                                      "' gives the sensor size"));
    }
    if (KQMStartCapture(handle_, 4) < 0)
        refused("camera " + std::to_string(no_) + " refused to start capture (" + last_error() +
                ")");
    // Set only after a successful start, so a refused format or start does not make the destructor
    // stop a capture that never ran.
    capturing_ = true;
}

unsigned char *Camera::next_frame(int timeout_ms)
{
    unsigned char *frame = KQMGetNextFrameTimeout(handle_, timeout_ms);
    // One flag stands for one frame, so give the frame back before asking for the next; a null
    // result here would clear the flag of a frame still held.
    holding_ = frame != nullptr;
    return frame;
}

void Camera::release_frame()
{
    // Without a held frame this does nothing, so calling it twice is harmless.
    if (holding_)
        KQMReleaseBuf(handle_);
    holding_ = false;
}

}  // namespace zwtool
