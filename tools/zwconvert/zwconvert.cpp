// zwconvert IN OUT: a raw sensor frame (greymap or raw bytes) or a JPEG file
// into a colour PNG or pixmap.
#include <getopt.h>

#include <cstdio>
#include <cstring>

#include "zwconvert.h"
#include "zwtool-args.h"
#include "zwtool-out.h"

using zwtool::usage_error;

namespace {

// Turns the command line into a ConvertOptions, reads the input picture, colours it and writes the
// result, strictly in that order. run() settles the output type from the file name before it reads
// any input, so a wrong name is reported without work being done. The pixels pass from
// read_input() through to_rgb() into a buffer that write_image() takes by pointer. A Failure
// thrown on the way ends in main(), which prints its message and returns its status.
const char USAGE[] =
    "usage: zwconvert [options] IN OUT\n"
    "Turns a raw frame from the camera into a colour picture.\n"
    "\n"
    "IN   a raw greymap (.pgm/.ppm/.pnm, P5, as rawsnap and zwctl grab write it),\n"
    "     an 8-bit grey PNG (.png, as zwctl grab writes gray8 frames), raw bytes\n"
    "     (.raw or any name, with --size), or a JPEG file (.jpg/.jpeg)\n"
    "OUT  a colour PNG (.png) or binary pixmap (.ppm/.pnm)\n"
    "\n"
    "  --size WxH           size of raw bytes (checked against a greymap, PNG or JPEG)\n"
    "  --layout L           Bayer layout of the sensor: gb (default), gr, bg, rg;\n"
    "                       the colours of the first two pixels of row 0\n"
    "  --method M           demosaic: pattern (edge-aware, default), neighbour\n"
    "                       (faster, coarser) or quality (gradient-corrected,\n"
    "                       sharper, less false colour)\n"
    "  --gamma G            gamma exponent 0.1 to 10 (below 1 brightens)\n"
    "  --white-balance      grey-world white balance measured on the picture\n"
    "  --flip               write the rows bottom-up\n"
    "  -h, --help           this text\n"
    "\n"
    "Exit status: 0 written, 1 the input or output file was refused, 2 bad usage.\n";

struct Name {
    const char *name;
    int value;
};

const Name LAYOUTS[] = {{"gb", BAYER_GB}, {"gr", BAYER_GR}, {"bg", BAYER_BG}, {"rg", BAYER_RG}};
const Name METHODS[] = {
    {"pattern", BAYER2RGB_PATTERN}, {"neighbour", BAYER2RGB_NEIGHBOUR}, {"quality", BAYER2RGB_QUALITY}};

// Compares without regard to case, so GB and gb both give BAYER_GB. N comes from the array itself,
// so a table can grow without a count to update. No return follows the loop: the function relies
// on usage_error() not coming back.
template <size_t N>
int lookup(const Name (&table)[N], const char *option, const std::string &text)
{
    std::string names;
    for (const Name &n : table) {
        if (strcasecmp(n.name, text.c_str()) == 0)
            return n.value;
        // Collected during the search, so that a search that fails already holds the full list,
        // such as "gb, gr, bg, rg".
        names += std::string(names.empty() ? "" : ", ") + n.name;
    }
    usage_error(std::string(option) + " " + text + ": unknown; use one of " + names);
}

// Numbering starts above every character code, so a long option cannot collide with 'h' or ':' in
// the switch.
enum { OPT_SIZE = 256, OPT_LAYOUT, OPT_METHOD, OPT_GAMMA, OPT_WB, OPT_FLIP };

ConvertOptions parse_options(int argc, char **argv)
{
    static const option longopts[] = {
        {"size", required_argument, nullptr, OPT_SIZE},
        {"layout", required_argument, nullptr, OPT_LAYOUT},
        {"method", required_argument, nullptr, OPT_METHOD},
        {"gamma", required_argument, nullptr, OPT_GAMMA},
        {"white-balance", no_argument, nullptr, OPT_WB},
        {"flip", no_argument, nullptr, OPT_FLIP},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    ConvertOptions o;
    // With opterr at 0 getopt prints nothing itself, and the leading colon of ":h" makes it return
    // ':' for a missing value instead of '?', so both mistakes get their own message below.
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, ":h", longopts, nullptr)) != -1;) {
        // optarg is null for an option without a value, and a std::string must not be built from
        // null.
        std::string arg = optarg ? optarg : "";
        switch (c) {
        case 'h':
            fputs(USAGE, stdout);
            exit(zwtool::EXIT_OK);
        case OPT_SIZE:
            // The parse comes first, so the sides are only judged once they are filled in. The
            // product is taken in long long: 16384x1024 is exactly the limit of 16777216 pixels
            // and passes, 16384x1026 does not.
            if (!zwtool::parse_size(arg, &o.width, &o.height) || o.width % 2 || o.height % 2 ||
                o.width < 4 || o.height < 4 || o.width > ZWCONVERT_MAX_SIDE ||
                o.height > ZWCONVERT_MAX_SIDE ||
                (long long)o.width * o.height > ZWCONVERT_MAX_PIXELS)
                usage_error("--size " + arg + ": give WxH, both even, from 4x4 up to " +
                            std::to_string(ZWCONVERT_MAX_PIXELS) + " pixels");
            break;
        case OPT_LAYOUT:
            o.layout = (KQ_BAYER_LAYOUT)lookup(LAYOUTS, "--layout", arg);
            o.layout_given = true;
            break;
        case OPT_METHOD:
            o.method = (KQ_BAYER_CONVERT_TYPE)lookup(METHODS, "--method", arg);
            o.method_given = true;
            break;
        case OPT_GAMMA:
            // The 0 that stands for no gamma lies outside this range, so it can only come from
            // leaving the option out.
            if (!zwtool::parse_number(arg, &o.gamma) || o.gamma < 0.1 || o.gamma > 10)
                usage_error("--gamma " + arg + ": give a number from 0.1 to 10");
            break;
        case OPT_WB:
            o.white_balance = true;
            break;
        case OPT_FLIP:
            o.flip = true;
            break;
        case ':':
            usage_error(std::string(argv[optind - 1]) + " needs a value; see zwconvert --help");
        default:
            usage_error(std::string("unknown option ") + argv[optind - 1] +
                        "; see zwconvert --help");
        }
    }
    if (argc - optind != 2)
        usage_error("give an input and an output file: zwconvert [options] IN OUT");
    o.in = argv[optind];
    o.out = argv[optind + 1];
    return o;
}

int run(int argc, char **argv)
{
    ConvertOptions opts = parse_options(argc, argv);
    zwtool::FileType type = zwtool::file_type_of(opts.out);
    if (type != zwtool::FileType::png && type != zwtool::FileType::ppm)
        usage_error(opts.out + ": unknown output type; name it .png or .ppm");
    InputPicture in = read_input(opts);
    std::vector<uint8_t> rgb = to_rgb(in, opts);
    zwtool::Image img;
    img.width = in.width;
    img.height = in.height;
    img.channels = 3;
    // The image borrows the buffer of rgb, which has to stay alive and unresized until
    // write_image() returns.
    img.data = rgb.data();
    img.stride = (size_t)in.width * 3;
    std::string error = zwtool::write_image(opts.out, type, img);
    if (!error.empty())
        zwtool::refused(opts.out + ": cannot write: " + error);
    return zwtool::EXIT_OK;
}

}  // namespace

int main(int argc, char **argv)
{
    try {
        return run(argc, argv);
    } catch (const zwtool::Failure &f) {
        // The Failure brings its own status, so bad usage and a refused file need no telling apart
        // here.
        fprintf(stderr, "zwconvert: %s\n", f.message.c_str());
        return f.status;
    }
}
