// zwrtsp: one RTSP mount a camera, each a GStreamer pipeline from the kit's
// camera source and Bayer converter to an RTP payloader.
#ifndef ZWRTSP_H
#define ZWRTSP_H

#include <string>

namespace zwrtsp {

// A codec offered: its name on the command line and the encoder element
// (and package) it needs.
struct Codec {
    const char *name;
    const char *encoder;
    const char *package;
    const char *tail;  // the pipeline from the RGB frames on, ending in pay0
};

const Codec *find_codec(const std::string &name);
// the default: H.264 when its encoder is installed, else Motion JPEG
const Codec *default_codec();
// whether the codec's encoder is installed
bool codec_available(const Codec &c);
// "h264, mjpeg"
std::string codec_names();

// The launch line of a mount (in the parentheses the RTSP server wants);
// `layout` is zwcamsrc's name of the colour filter, "" for its default.
std::string launch_line(int camera, const std::string &layout, const Codec &codec);

}  // namespace zwrtsp

#endif
