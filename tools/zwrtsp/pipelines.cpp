// The pipelines of the mounts, by codec.
#include <gst/gst.h>

#include <iterator>

#include "zwrtsp.h"

namespace zwrtsp {

namespace {

// Low latency over quality: a key frame every second or so, so that a
// client joining a shared stream shows a picture soon; the parameter sets
// go with every key frame for the same reason.
const Codec CODECS[] = {
    {"h264", "x264enc", "gstreamer1.0-plugins-ugly",
     "videoconvert ! video/x-raw,format=I420 ! "
     "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=15 ! "
     "video/x-h264,profile=baseline ! rtph264pay name=pay0 pt=96 config-interval=-1"},
    {"mjpeg", "jpegenc", "gstreamer1.0-plugins-good",
     "videoconvert ! video/x-raw,format=I420 ! jpegenc quality=85 ! "
     "rtpjpegpay name=pay0 pt=26"},
};

}  // namespace

const Codec *find_codec(const std::string &name)
{
    for (const Codec &c : CODECS)
        if (name == c.name)
            return &c;
    return nullptr;
}

bool codec_available(const Codec &c)
{
    GstElementFactory *f = gst_element_factory_find(c.encoder);
    if (f)
        gst_object_unref(f);
    return f != nullptr;
}

const Codec *default_codec()
{
    return codec_available(CODECS[0]) ? &CODECS[0] : &CODECS[1];
}

std::string codec_names()
{
    std::string names;
    for (const Codec &c : CODECS)
        names += std::string(names.empty() ? "" : ", ") + c.name;
    return names;
}

std::string launch_line(int camera, const std::string &layout, const Codec &codec)
{
    return "( zwcamsrc device=" + std::to_string(camera) +
           (layout.empty() ? "" : " layout=" + layout) + " ! zwbayer2rgb ! " + codec.tail + " )";
}

}  // namespace zwrtsp
