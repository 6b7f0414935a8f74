// zwctl grab: frames from the camera into numbered files, with progress on a
// terminal and a summary line otherwise.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "grab-ng.h"
#include "kqux_def.h"
#include "raw2rgb.h"
#include "zwctl.h"
#include "zwtool-args.h"
#include "zwtool-out.h"

using zwtool::FileType;
using zwtool::usage_error;

namespace {

// Takes frames from one camera and writes each into a file, or one after another to standard
// output. The options, the name pattern and their combination are all checked before the camera is
// opened. verb_grab() then starts the capture and repeats four steps: wait for a frame, write it,
// release it, show progress. A SIGINT handler sets a flag which that loop reads. With --stats a
// second thread reads the same camera's statistics, and it has to end before the summary is
// printed and before the camera closes.
const char GRAB_HELP[] =
    "usage: zwctl grab [-d N] [-n COUNT] [-o NAME] [--window X,Y,WxH] [--format F]\n"
    "                  [--newest | --strategy every|newest] [--reconnect] [--stats]\n"
    "                  [--timeout SECONDS]\n"
    "                  [--demosaic M [--layout L]]\n"
    "Grabs COUNT frames (default 1) from camera N (default 0) into numbered files.\n"
    "  -d, --device N     camera number 0 to 15\n"
    "  -n COUNT           number of frames, 1 to 1000000000\n"
    "  -o NAME            file names with one number field, default frame-%04d.pgm,\n"
    "                     or - for the raw frames one after another on standard output;\n"
    "                     the extension chooses the file type: .pgm (grey frames),\n"
    "                     .ppm (colour frames), .png (either) or .raw (the bytes\n"
    "                     as captured, any format); %% stands for a percent sign\n"
    "  --window X,Y,WxH   sensor area read out, default the whole sensor;\n"
    "                     X and W multiples of 4, Y and H multiples of 2\n"
    "  --format F         gray8 (raw sensor samples, default), bgr24, bgr32,\n"
    "                     rgb565, rgb555 (colour), yuyv, uyvy, yuv422p, yuv420p\n"
    "                     (.raw only)\n"
    "  --strategy S       every: every frame in order (default); newest: only the\n"
    "                     newest frame the camera completed, older ones skipped\n"
    "  --newest           the same as --strategy newest\n"
    "  --reconnect        wait for an unplugged camera to come back and go on\n"
    "                     with the same settings, instead of ending the run\n"
    "  --stats            the stream's statistics every second on standard error\n"
    "  --timeout SECONDS  give up (exit status 1) when a frame takes longer;\n"
    "                     default: wait for ever, as a camera in a trigger mode\n"
    "                     does for each frame's trigger\n"
    "  --demosaic M       colour files (.ppm or .png) from the gray8 sensor mosaic:\n"
    "                     pattern (edge-aware), neighbour (faster) or quality\n"
    "                     (gradient-corrected, sharper, less false colour)\n"
    "  --layout L         Bayer layout with --demosaic: gb, gr, bg, rg, the colours\n"
    "                     of the first two pixels of the window's row 0; default:\n"
    "                     the one the camera names (V4L2), else gb\n"
    "Progress goes to standard error on a terminal, else one summary line; the\n"
    "stream's statistics (frames delivered, dropped, skipped, bad, time-outs,\n"
    "reconnects, rate) follow it.\n"
    "Ctrl-C stops after the frame being written (exit status 1).\n";

// one row of a colour format into red, green, blue bytes
void bgr24_row(const uint8_t *s, uint8_t *d, int w)
{
    // Source and target must not overlap: d[0] is written before s[0] is read, so working in place
    // would lose the blue byte.
    for (int x = 0; x < w; x++, s += 3, d += 3)
        d[0] = s[2], d[1] = s[1], d[2] = s[0];
}

void bgr32_row(const uint8_t *s, uint8_t *d, int w)
{
    // The fourth byte of each source pixel is dropped, hence steps of 4 on one side and 3 on the
    // other.
    for (int x = 0; x < w; x++, s += 4, d += 3)
        d[0] = s[2], d[1] = s[1], d[2] = s[0];
}

// 16-bit little-endian words: red in the top bits, blue in the bottom five
template <int GREEN_BITS>
void rgb16_row(const uint8_t *s, uint8_t *d, int w)
{
    for (int x = 0; x < w; x++, s += 2, d += 3) {
        // Putting the word together from bytes makes the result independent of the host's byte
        // order and of the alignment of s.
        unsigned v = (unsigned)s[0] | (unsigned)s[1] << 8;
        // With 6 green bits red is shifted down by 11, with 5 by 10; in the latter case the mask
        // of 31 also drops the unused top bit.
        unsigned r = v >> (5 + GREEN_BITS) & 31, g = v >> 5 & ((1u << GREEN_BITS) - 1),
                 b = v & 31;
        // Repeats the top bits at the bottom so that the full range is reached: 31 becomes 248 | 7
        // = 255, where a shift alone would stop at 248, and 0 stays 0.
        d[0] = (uint8_t)(r << 3 | r >> 2);
        // Six bits need a shift of 2 and a fill of 2 bits, so 63 becomes 252 | 3 = 255; five bits
        // are widened like red and blue.
        d[1] = (uint8_t)(GREEN_BITS == 6 ? (g << 2 | g >> 4) : (g << 3 | g >> 2));
        d[2] = (uint8_t)(b << 3 | b >> 2);
    }
}

// Ties a --format name to the library's format number and to the way a frame reaches a picture
// file. to_rgb converts one row and is set for the formats with 3 channels; gray8 is written as it
// comes, and formats with 0 channels never reach a picture file.
struct Format {
    const char *name;
    int fmtid;
    int channels;  // in a picture file: 1 grey, 3 colour, 0 raw bytes only
    void (*to_rgb)(const uint8_t *src, uint8_t *dst, int width);
};

// gray8 has to stay first, because GrabOptions takes FORMATS[0] as its default.
const Format FORMATS[] = {
    {"gray8", NG_VFMT_GRAY8, 1, nullptr},
    {"bgr24", NG_VFMT_BGR24, 3, bgr24_row},
    {"bgr32", NG_VFMT_BGR32, 3, bgr32_row},
    {"rgb565", NG_VFMT_RGB16LE, 3, rgb16_row<6>},
    {"rgb555", NG_VFMT_RGB15LE, 3, rgb16_row<5>},
    {"yuyv", NG_VFMT_YUYV, 0, nullptr},
    {"uyvy", NG_VFMT_UYVY, 0, nullptr},
    {"yuv422p", NG_VFMT_YUV422P, 0, nullptr},
    {"yuv420p", NG_VFMT_YUV420P, 0, nullptr},
};

// The pointer returned leads into the constant table and stays valid for the whole run. The match
// is exact, capitals included.
const Format *find_format(const std::string &name)
{
    for (const Format &f : FORMATS)
        if (name == f.name)
            return &f;
    std::string names;
    for (const Format &f : FORMATS)
        names += std::string(names.empty() ? "" : ", ") + f.name;
    usage_error("--format " + name + ": unknown; use one of " + names);
}

// The -o pattern: text with at most one number field %d, %Nd or %0Nd, and %%.
class NamePattern {
public:
    // Cuts the pattern at its number field: "frame-%04d.pgm" leaves "frame-" and ".pgm" in parts_,
    // with zero_ true and width_ 4. The pattern is taken apart by hand, so the user's text is
    // never handed to printf as a format.
    explicit NamePattern(const std::string &pattern)
    {
        for (size_t i = 0; i < pattern.size(); i++) {
            if (pattern[i] != '%') {
                // Goes to the last part, which is the text before the number until a field has
                // been read and the text after it from then on.
                parts_.back() += pattern[i];
                continue;
            }
            size_t j = i + 1;
            if (j < pattern.size() && pattern[j] == '%') {
                parts_.back() += '%';
                // Skips the second percent sign, which would otherwise begin a field of its own.
                i = j;
                continue;
            }
            bool zero = j < pattern.size() && pattern[j] == '0';
            // Adds 1 when the zero flag is there and 0 when it is not.
            j += zero;
            int width = 0;
            // Stopping at 100 keeps a long run of digits from overflowing the int. In "%12345d"
            // the loop ends with width 123 at the digit 4, which is not a 'd', so the pattern is
            // refused below.
            while (j < pattern.size() && isdigit((unsigned char)pattern[j]) && width < 100)
                width = width * 10 + (pattern[j++] - '0');
            // The end of the text is tested first, so pattern[j] is not read beyond it. A second
            // field is recognised by parts_ already having two entries.
            if (j >= pattern.size() || pattern[j] != 'd' || width > 9 || parts_.size() > 1)
                usage_error("-o " + pattern +
                            ": use one number field such as %04d (and %% for a percent sign)");
            zero_ = zero;
            width_ = width;
            // Opens the part after the number, which is also what makes numbered() true.
            parts_.push_back("");
            i = j;
        }
    }
    bool numbered() const { return parts_.size() > 1; }
    // With "%04d" the number 7 gives 0007, while 12345 is longer than the width and is kept whole.
    // Without a zero flag the padding is blanks. A pattern without a field gives the same name for
    // every number.
    std::string name(long long no) const
    {
        if (!numbered())
            return parts_[0];
        std::string digits = std::to_string(no);
        if ((int)digits.size() < width_)
            digits.insert(0, (size_t)width_ - digits.size(), zero_ ? '0' : ' ');
        return parts_[0] + digits + parts_[1];
    }

private:
    // Starts with one empty part, so that back() is valid from the first character on and name()
    // works for an empty pattern.
    std::vector<std::string> parts_{""};
    bool zero_ = false;
    int width_ = 0;
};

struct Name {
    const char *name;
    int value;
};

const Name METHODS[] = {
    {"pattern", BAYER2RGB_PATTERN}, {"neighbour", BAYER2RGB_NEIGHBOUR}, {"quality", BAYER2RGB_QUALITY}};
const Name LAYOUTS[] = {{"gb", BAYER_GB}, {"gr", BAYER_GR}, {"bg", BAYER_BG}, {"rg", BAYER_RG}};

// Unlike a search that ignores case, this takes only the exact spelling, so GB is refused. Nothing
// is returned after the loop, since usage_error() does not come back.
template <size_t N>
int lookup(const Name (&table)[N], const std::string &option, const std::string &text)
{
    std::string names;
    for (const Name &n : table) {
        if (text == n.name)
            return n.value;
        names += std::string(names.empty() ? "" : ", ") + n.name;
    }
    usage_error(option + " " + text + ": unknown; use one of " + names);
}

// Holds the defaults until an option replaces them. layout_given is kept apart from layout because
// a gb that was typed has to win over the camera's own answer, while the default gb is only a
// fallback. Width and height stay 0 until --window or the sensor's size fills them.
struct GrabOptions {
    int camera = 0;
    long long count = 1;
    std::string pattern = "frame-%04d.pgm";
    bool window_given = false;
    int x = 0, y = 0, width = 0, height = 0;
    const Format *format = &FORMATS[0];
    int strategy = KQ_GRAB_EVERY;
    bool reconnect = false, stats = false;
    Timeout timeout;
    bool demosaic = false, layout_given = false;
    KQ_BAYER_CONVERT_TYPE method = BAYER2RGB_PATTERN;
    KQ_BAYER_LAYOUT layout = BAYER_GB;
};

const struct {
    const char *name;
    int strategy;
} STRATEGIES[] = {{"every", KQ_GRAB_EVERY}, {"newest", KQ_GRAB_NEWEST}};

GrabOptions parse_grab(int argc, char **argv)
{
    GrabOptions o;
    // The handlers write into o by reference while parse_verb_options() runs. Each one judges its
    // own value only; rules that join two options wait for output_type(), because options may come
    // in any order.
    std::vector<VerbOption> extra = {
        {'n', nullptr, true,
         [&o](const std::string &v) {
             if (!zwtool::parse_integer(v, &o.count) || o.count < 1 || o.count > 1000000000)
                 usage_error("-n " + v + ": give a number of frames from 1 to 1000000000");
         }},
        {'o', "output", true, [&o](const std::string &v) { o.pattern = v; }},
        {0, "window", true,
         [&o](const std::string &v) {
             if (!zwtool::parse_window(v, &o.x, &o.y, &o.width, &o.height))
                 usage_error("--window " + v + ": give X,Y,WxH, e.g. 0,0,640x480");
             // 642 wide is refused since 642 % 4 is 2, while 640x480 passes.
             if (o.x % 4 || o.width % 4 || o.y % 2 || o.height % 2)
                 usage_error("--window " + v +
                             ": X and W must be multiples of 4, Y and H multiples of 2");
             o.window_given = true;
         }},
        {0, "format", true, [&o](const std::string &v) { o.format = find_format(v); }},
        {0, "strategy", true,
         [&o](const std::string &v) {
             for (const auto &s : STRATEGIES)
                 if (v == s.name) {
                     // Shared with --newest, so whichever of the two options comes last decides.
                     // The return leaves only this handler.
                     o.strategy = s.strategy;
                     return;
                 }
             usage_error("--strategy " + v + ": give every or newest");
         }},
        {0, "newest", false, [&o](const std::string &) { o.strategy = KQ_GRAB_NEWEST; }},
        {0, "reconnect", false, [&o](const std::string &) { o.reconnect = true; }},
        {0, "stats", false, [&o](const std::string &) { o.stats = true; }},
        timeout_option(&o.timeout),
        {0, "demosaic", true,
         [&o](const std::string &v) {
             o.method = (KQ_BAYER_CONVERT_TYPE)lookup(METHODS, "--demosaic", v);
             o.demosaic = true;
         }},
        {0, "layout", true,
         [&o](const std::string &v) {
             o.layout = (KQ_BAYER_LAYOUT)lookup(LAYOUTS, "--layout", v);
             o.layout_given = true;
         }},
    };
    o.camera = parse_verb_options(argc, argv, "grab", GRAB_HELP, extra);
    if (optind < argc)
        usage_error(std::string("grab takes no arguments besides its options: ") + argv[optind]);
    return o;
}

// Checks that the file type can hold the format; returns the type.
// "-o -": raw frames one after another on standard output, for pipes
bool to_stdout(const GrabOptions &o)
{
    return o.pattern == "-";
}

FileType output_type(const GrabOptions &o, const NamePattern &names)
{
    // Standard output leaves before the rules on names: "-" has no extension to judge, and many
    // frames need no number field there.
    if (to_stdout(o)) {
        if (o.demosaic)
            usage_error("-o -: standard output takes raw frames; --demosaic writes files");
        return FileType::raw;
    }
    FileType type = zwtool::file_type_of(o.pattern);
    std::string fmt = o.format->name;
    if (type == FileType::unknown)
        usage_error("-o " + o.pattern + ": name the files .pgm, .ppm, .png or .raw");
    if (o.layout_given && !o.demosaic)
        usage_error("--layout is the mosaic's layout for --demosaic; give --demosaic too");
    if (o.demosaic && o.format->fmtid != NG_VFMT_GRAY8)
        usage_error("--demosaic colours gray8 sensor mosaics, not " + fmt);
    if (o.demosaic && type != FileType::ppm && type != FileType::png)
        usage_error("-o " + o.pattern + ": --demosaic writes colour files; name them .ppm or .png");
    if (type != FileType::raw && o.format->channels == 0)
        usage_error("--format " + fmt + " is written only as raw bytes: name the files .raw");
    // gray8 is the one format with a single channel, so the colour formats are turned away from a
    // greymap here.
    if (type == FileType::pgm && o.format->channels != 1 && !o.demosaic)
        usage_error("-o " + o.pattern + ": a greymap holds gray8 frames; use .ppm or .png for " +
                    fmt);
    // Demosaicing is exempt because it makes three channels out of one: gray8 into .ppm is refused
    // without --demosaic and accepted with it.
    if (type == FileType::ppm && o.format->channels != 3 && !o.demosaic)
        usage_error("-o " + o.pattern + ": a pixmap holds colour frames; use .pgm or .png for " +
                    fmt);
    // Without a field every frame would get the same file name.
    if (o.count > 1 && !names.numbered())
        usage_error("-o " + o.pattern + ": give a number field such as %04d for more than one frame");
    return type;
}

// volatile sig_atomic_t is the type the language lets a signal handler write while the interrupted
// code reads it.
volatile sig_atomic_t g_interrupted;

void on_interrupt(int)
{
    // Does nothing but set the flag, since very few functions may be called inside a handler;
    // printing and closing are left to the main loop.
    g_interrupted = 1;
}

// Ctrl-C once ends a wait for a frame (no restart) and stops the run after
// the current file; the handler then gives way, so a second one ends zwctl.
void catch_interrupt()
{
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    // Leaving out SA_RESTART makes a blocked system call return with EINTR, and SA_RESETHAND
    // restores the default action as soon as the handler is entered.
    sa.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &sa, nullptr);
}

class Progress {
public:
    // Asks about standard error, where the progress goes, because standard output may be a pipe
    // carrying frames.
    Progress(long long total) : total_(total), tty_(isatty(2) != 0),
                                start_(std::chrono::steady_clock::now()) {}

    void frame_done(long long done)
    {
        auto now = std::chrono::steady_clock::now();
        // Shows at most one update in 100 ms, so at 100 frames a second about one frame in ten.
        // The last frame is exempt, so the line ends on the full count.
        if (!tty_ || (done < total_ && now - shown_ < std::chrono::milliseconds(100)))
            return;
        shown_ = now;
        // The carriage return writes over the line before, and the blanks at the end cover what a
        // longer line left behind.
        fprintf(stderr, "\rzwctl: frame %lld/%lld  %.1f fps  %.1f s  ", done, total_,
                fps(done), seconds());
        fflush(stderr);
    }

    // the line that ends the run, over the progress line on a terminal
    void summary(const std::string &text)
    {
        // On a terminal the escape sequence clears the rest of a longer progress line; into a file
        // or pipe neither control code is written.
        fprintf(stderr, "%szwctl: %s%s\n", tty_ ? "\r" : "", text.c_str(), tty_ ? "\033[K" : "");
    }

    double seconds() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }
    // An average since the start, waits included; the test avoids a division by zero when no time
    // has passed.
    double fps(long long done) const { return seconds() > 0 ? (double)done / seconds() : 0; }

private:
    long long total_;
    bool tty_;
    std::chrono::steady_clock::time_point start_, shown_;
};

// "100 delivered, 0 dropped, 0 skipped, 0 bad, 0 time-outs, 1 reconnect,
// 29.9 fps" of the camera's capture so far
std::string stats_text(const Camera &cam)
{
    kq_stats st;
    memset(&st, 0, sizeof(st));
    // Tells the library how large a structure this program was built with; it has to be set after
    // the memset, which would clear it.
    st.size = sizeof(st);
    // A failure becomes text instead of ending the run, so it can be reported from the ticker's
    // thread and from inside another error.
    if (KQMGetStats(cam.handle(), &st) != 0)
        return "no statistics (" + last_error() + ")";
    auto n = [](uint64_t v, const char *what) { return std::to_string(v) + " " + what; };
    // The count is printed only when the flag vouches for it, so that an unknown number is not
    // read as 0 frames lost.
    std::string dropped = st.flags & KQ_STATS_DROPS_KNOWN ? n(st.dropped, "dropped")
                                                         : "dropped not known";
    char fps[32];
    snprintf(fps, sizeof(fps), "%.1f fps", st.fps);
    return n(st.delivered, "delivered") + ", " + dropped + ", " + n(st.skipped, "skipped") +
           ", " + n(st.bad, "bad") + ", " + n(st.timeouts, st.timeouts == 1 ? "time-out" : "time-outs") +
           ", " + n(st.reconnects, st.reconnects == 1 ? "reconnect" : "reconnects") + ", " + fps;
}

// The statistics every second on a thread of its own, so that a wait for a
// frame that lasts (an unplugged camera, a trigger mode) does not hold them.
class StatsTicker {
public:
    // The thread begins to run inside this initialiser and uses the mutex, the condition and the
    // flag at once. thread_ is therefore declared last, after everything it touches.
    explicit StatsTicker(const Camera &cam) : cam_(cam), thread_([this] { run(); }) {}
    ~StatsTicker()
    {
        {
            // The flag is changed under the lock so that the thread cannot miss it between testing
            // it and going to sleep. The block ends before join(), because run() needs the same
            // mutex to wake up and leave.
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // wait_for() returns the flag's value: false after a second without a stop, which prints a
        // line, and true once the destructor has set it. The first line therefore comes after one
        // second, and a stop does not have to wait out the second.
        while (!wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; }))
            fprintf(stderr, "zwctl: camera %d: %s\n", cam_.no(), stats_text(cam_).c_str());
    }

    // Only a reference, so the camera has to outlive the ticker.
    const Camera &cam_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

// The layout the camera names for its mosaic (a V4L2 camera does, in its
// Bayer format), else `fallback`; a camera of grey frames has none to demosaic.
KQ_BAYER_LAYOUT camera_layout(const Camera &cam, int no, KQ_BAYER_LAYOUT fallback)
{
    char filter[8] = "";
    // A camera that cannot answer leaves the fallback in force, as does a filter name for which
    // layout_of_filter() finds no entry.
    if (KQMGetColourFilter(cam.handle(), filter, sizeof(filter)) != 0)
        return fallback;
    if (filter[0] == '\0')
        zwtool::refused("camera " + std::to_string(no) +
                        " gives grey frames without a colour mosaic: --demosaic needs one");
    const zwtool::LayoutName *l = zwtool::layout_of_filter(filter);
    return l != nullptr ? (KQ_BAYER_LAYOUT)l->layout : fallback;
}

// The frame's mosaic (rows bpl bytes apart) into RGB through the image library.
void demosaic(const GrabOptions &o, const unsigned char *data, int w, int h, int bpl,
              std::vector<uint8_t> &rgb)
{
    // Declared outside the if because data may point into it until the conversion is done.
    std::vector<uint8_t> packed;
    if (bpl != w) {
        packed.resize((size_t)w * (size_t)h);
        // Closes the gaps between rows: with w = 640 and bpl = 704, row 2 moves from byte 1408 to
        // byte 1280.
        for (int y = 0; y < h; y++)
            memcpy(packed.data() + (size_t)y * w, data + (size_t)y * (size_t)bpl, (size_t)w);
        data = packed.data();
    }
    rgb.resize((size_t)w * (size_t)h * 3);
    // The const_cast only fits the parameter's type. A result of zero is taken as a refusal of the
    // frame's size.
    if (!ConvertBayer2Pixels(rgb.data(), 0, const_cast<BYTE *>(data), w, h, o.method, nullptr,
                             nullptr, nullptr, 0, o.layout, PIXEL_RGB24))
        zwtool::refused("cannot demosaic a " + std::to_string(w) + " x " + std::to_string(h) +
                        " frame: the mosaic needs an even width and height of at least 4");
}

void write_frame(const GrabOptions &o, FileType type, const std::string &name,
                 const unsigned char *data, std::vector<uint8_t> &rgb, const Camera &cam)
{
    int w = 0, h = 0, bpl = 0;
    // The size written is the one the camera reports for its frames, not the one asked for on the
    // command line.
    if (KQMGetFrameFormat(cam.handle(), &w, &h, &bpl) < 0 || w <= 0 || h <= 0)
        zwtool::refused("camera " + std::to_string(cam.no()) + " gave a frame without a format (" +
                        last_error() + ")");
    std::string error;
    // Has to come before the test for raw, because standard output has that type too and would
    // otherwise become a file called "-".
    if (name == "-") {
        size_t size = (size_t)bpl * (size_t)h;
        // Flushing after each frame hands a reader on the pipe the whole frame at once, and a
        // write error shows up at the frame it belongs to.
        if (fwrite(data, 1, size, stdout) != size || fflush(stdout) != 0)
            error = std::string("cannot write to standard output: ") + strerror(errno);
    } else if (type == FileType::raw) {
        error = zwtool::write_bytes(name, data, (size_t)bpl * (size_t)h);
    } else {
        // Begins as the camera's own frame with its row length, which is what gray8 is written
        // from. The branches below point it at rgb instead, where rows are packed at three bytes
        // per pixel.
        zwtool::Image img;
        img.width = w;
        img.height = h;
        img.channels = o.format->channels;
        img.data = data;
        img.stride = (size_t)bpl;
        if (o.demosaic) {
            demosaic(o, data, w, h, bpl, rgb);
            img.channels = 3;
            img.data = rgb.data();
            img.stride = (size_t)w * 3;
        } else if (o.format->to_rgb != nullptr) {
            // The caller passes the same vector for every frame, so its memory is reused while the
            // size stays the same.
            rgb.resize((size_t)w * (size_t)h * 3);
            for (int y = 0; y < h; y++)
                o.format->to_rgb(data + (size_t)y * (size_t)bpl, rgb.data() + (size_t)y * w * 3, w);
            img.data = rgb.data();
            img.stride = (size_t)w * 3;
        }
        error = zwtool::write_image(name, type, img);
    }
    if (!error.empty())
        zwtool::refused("cannot write " + name + ": " + error);
}

}  // namespace

int verb_grab(int argc, char **argv)
{
    GrabOptions o = parse_grab(argc, argv);
    NamePattern names(o.pattern);
    FileType type = output_type(o, names);
    Camera cam(o.camera);
    if (!o.window_given) {
        kq_caps caps = cam.caps();
        if (caps.max_width <= 0 || caps.max_height <= 0)
            zwtool::refused("camera " + std::to_string(o.camera) +
                            " does not tell its sensor size; give --window X,Y,WxH");
        // the whole sensor, within the window's alignment
        o.width = caps.max_width & ~3;
        // Clearing the low bits rounds down: a height of 1023 becomes 1022, and a width of 1281
        // became 1280 above.
        o.height = caps.max_height & ~1;
    }
    if (KQMSetGrabStrategy(cam.handle(), o.strategy) < 0 ||
        KQSetReconnect(cam.handle(), o.reconnect) < 0)
        zwtool::refused("camera " + std::to_string(o.camera) +
                        " refused the grab strategy or reconnection (" + last_error() + ")");
    cam.start(o.x, o.y, o.width, o.height, o.format->fmtid, o.format->name);
    // An explicit --layout wins. The camera is asked once the capture has been started in its
    // format, with the default gb as the fallback.
    if (o.demosaic && !o.layout_given)
        o.layout = camera_layout(cam, o.camera, o.layout);
    // Declared after cam, so it is destroyed first on every way out, exceptions included, and its
    // thread never uses a closed camera. The pointer also allows an early stop through reset().
    std::unique_ptr<StatsTicker> ticker;
    if (o.stats)
        ticker = std::make_unique<StatsTicker>(cam);
    // Installed only now, so until the capture runs Ctrl-C keeps its default action and ends the
    // program at once.
    catch_interrupt();
    Progress progress(o.count);
    std::vector<uint8_t> rgb;
    long long done = 0;
    std::string what;
    for (; done < o.count && !g_interrupted; done++) {
        unsigned char *frame = cam.next_frame(o.timeout.ms);
        if (frame == nullptr) {
            // Kept right away, because the calls that print the summary may change errno.
            bool timed_out = errno == ETIMEDOUT;
            // A wait ended by Ctrl-C is no camera fault, so it goes on to the normal summary
            // below.
            if (g_interrupted)
                break;
            // Stops the thread first, so that none of its lines falls between the summary and the
            // error message. On an empty pointer this does nothing.
            ticker.reset();
            progress.summary("camera " + std::to_string(o.camera) + ": " + stats_text(cam));
            std::string camera = "camera " + std::to_string(o.camera);
            if (timed_out)
                zwtool::refused(camera + " delivered no frame within " + o.timeout.text +
                                " after " + std::to_string(done) + " (" + last_error() +
                                "); in a trigger mode each frame waits for its trigger: zwctl "
                                "trigger -d " + std::to_string(o.camera));
            zwtool::refused(camera + " delivered no frame after " + std::to_string(done) + " (" +
                            last_error() + ")");
        }
        // Numbers start at 0. The frame is given back only after it is written, since
        // write_frame() reads straight from the buffer that next_frame() returned.
        write_frame(o, type, names.name(done), frame, rgb, cam);
        cam.release_frame();
        progress.frame_done(done + 1);
    }
    char rate[64];
    snprintf(rate, sizeof(rate), " in %.2f s (%.1f fps)", progress.seconds(), progress.fps(done));
    // No frames is tested first, because the last name would otherwise be asked for number -1. Ten
    // frames with the default pattern give "frame-0000.pgm to frame-0009.pgm".
    std::string files = done == 0      ? ""
                        : to_stdout(o) ? " to standard output"
                        : done == 1    ? ": " + names.name(0)
                                       : ": " + names.name(0) + " to " + names.name(done - 1);
    std::string text = std::to_string(done) + (done == 1 ? " frame" : " frames") +
                       " from camera " + std::to_string(o.camera) + rate + files;
    ticker.reset();
    progress.summary((g_interrupted ? "interrupted: " : "") + text);
    progress.summary("camera " + std::to_string(o.camera) + ": " + stats_text(cam));
    // A Ctrl-C that arrives during the last frame counts as well, so the status can tell of an
    // interruption although all files were written.
    return g_interrupted ? zwtool::EXIT_REFUSED : zwtool::EXIT_OK;
}
