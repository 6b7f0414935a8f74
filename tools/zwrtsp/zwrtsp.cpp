// zwrtsp [-d N]... [--address ADDR] [--port N] [--codec C] [--layout L]:
// serves each camera at rtsp://ADDR:PORT/camN until interrupted. Clients of
// one mount share its pipeline, so a camera is captured once however many
// watch; the pipeline stops when the last client leaves.
#include <glib-unix.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <signal.h>

#include <cstdio>
#include <vector>

#include "zwrtsp.h"
#include "zwtool-args.h"
#include "zwtool-camera.h"

using zwtool::usage_error;

namespace {

// The defaults given here are repeated in Options and have to be changed in both places.
const char HELP[] =
    "usage: zwrtsp [-d N]... [--address ADDR] [--port N] [--codec h264|mjpeg] [--layout L]\n"
    "Serves cameras over RTSP, one mount a camera: rtsp://ADDR:PORT/camN. The\n"
    "clients of a mount share one capture. Runs until interrupted.\n"
    "  -d, --device N    a camera to serve, 0 to 15 (repeat for more; default 0)\n"
    "  --address ADDR    where to listen, default 127.0.0.1 (loopback only)\n"
    "  --port N          default 8554; 0: any free port\n"
    "  --codec C         h264 (needs x264enc, in gstreamer1.0-plugins-ugly) or mjpeg;\n"
    "                    default h264 when its encoder is installed, else mjpeg\n"
    "  --layout L        the sensor's colour filter layout GB, GR, BG or RG\n"
    "                    (default: zwcamsrc's, GB)\n"
    "One line on standard output a mount: its address.\n"
    "Exit status: 0 stopped by a signal, 1 a camera, element or the address\n"
    "refused, 2 bad usage.\n";

// An empty codec means none was asked for, and check_elements() then chooses; the camera list is
// empty only until parse_options() ends.
struct Options {
    std::vector<int> cameras;
    std::string address = "127.0.0.1";
    int port = 8554;
    std::string codec;
    std::string layout;  // zwcamsrc's name of the layout, "" for its default
};

Options parse_options(int argc, char **argv)
{
    Options o;
    zwtool::parse_options(
        argc, argv, "zwrtsp", HELP,
        {{'d', "device", true, [&o](const std::string &v) { zwtool::add_camera(&o.cameras, v); }},
         {0, "address", true,
          [&o](const std::string &v) {
              // Parsed only to check it: the object is dropped and the text as typed is kept. Host
              // names are refused, since this call does not look names up.
              GInetAddress *a = g_inet_address_new_from_string(v.c_str());
              if (a == nullptr)
                  usage_error("--address " + v + ": give a numeric address, e.g. 127.0.0.1");
              g_object_unref(a);
              o.address = v;
          }},
         {0, "port", true,
          [&o](const std::string &v) {
              // Held in a wide type until the range is checked, so that 65536 or more is refused
              // and not cut down to some other port.
              long long port = -1;
              if (!zwtool::parse_integer(v, &port) || port < 0 || port > 65535)
                  usage_error("--port " + v + ": give a port from 0 to 65535");
              o.port = (int)port;
          }},
         {0, "codec", true,
          [&o](const std::string &v) {
              if (zwrtsp::find_codec(v) == nullptr)
                  usage_error("--codec " + v + ": give " + zwrtsp::codec_names());
              o.codec = v;
          }},
         {0, "layout", true,
          [&o](const std::string &v) { o.layout = zwtool::parse_layout("--layout", v).caps; }}});
    if (optind < argc)
        usage_error(std::string("zwrtsp takes no arguments besides its options: ") +
                    argv[optind]);
    // The default is added after parsing and not as a starting value; otherwise "-d 2" would serve
    // cameras 0 and 2.
    if (o.cameras.empty())
        o.cameras.push_back(0);
    return o;
}

// The kit's elements and the codec's encoder, checked before anything listens.
const zwrtsp::Codec &check_elements(const Options &o)
{
    for (const char *name : {"zwcamsrc", "zwbayer2rgb"}) {
        GstElementFactory *f = gst_element_factory_find(name);
        if (f == nullptr)
            zwtool::refused(std::string(name) +
                            " not found: install the kit's GStreamer plugin "
                            "(gstreamer1.0-zwcam) or point GST_PLUGIN_PATH at it");
        // The lookup handed over a reference; only the element's presence matters here.
        gst_object_unref(f);
    }
    // find_codec() cannot return null here, because parse_options() refused unknown names. The
    // check below is needed for the default too: default_codec() falls back to its second entry
    // without testing that encoder.
    const zwrtsp::Codec *codec =
        o.codec.empty() ? zwrtsp::default_codec() : zwrtsp::find_codec(o.codec);
    if (!zwrtsp::codec_available(*codec))
        zwtool::refused(std::string("--codec ") + codec->name + " needs " + codec->encoder +
                        " (Debian package " + codec->package +
                        "); install it or use another codec");
    return *codec;
}

gboolean on_signal(gpointer loop)
{
    // GLib runs this from the main loop and not inside the signal handler itself, so ordinary GLib
    // calls are allowed.
    g_main_loop_quit(static_cast<GMainLoop *>(loop));
    // Keeps the source attached, so that the g_source_remove calls in run() still find it.
    return G_SOURCE_CONTINUE;
}

GstRTSPFilterResult drop_client(GstRTSPServer *, GstRTSPClient *, gpointer)
{
    return GST_RTSP_FILTER_REMOVE;
}

int run(int argc, char **argv)
{
    Options o = parse_options(argc, argv);
    const zwrtsp::Codec &codec = check_elements(o);
    // a missing camera is told now, in one line, not when a client comes
    for (int no : o.cameras)
        zwtool::Camera(no).caps();

    GstRTSPServer *server = gst_rtsp_server_new();
    // Address and port have to be set before the attach below, which is what binds them.
    gst_rtsp_server_set_address(server, o.address.c_str());
    gst_rtsp_server_set_service(server, std::to_string(o.port).c_str());
    GstRTSPMountPoints *mounts = gst_rtsp_server_get_mount_points(server);
    for (int no : o.cameras) {
        GstRTSPMediaFactory *factory = gst_rtsp_media_factory_new();
        gst_rtsp_media_factory_set_launch(factory,
                                          zwrtsp::launch_line(no, o.layout, codec).c_str());
        // Without sharing, each client would get a pipeline of its own, and the second one would
        // open the same camera again.
        gst_rtsp_media_factory_set_shared(factory, TRUE);
        // The mount points take over the reference to the factory, so it is not released here.
        gst_rtsp_mount_points_add_factory(mounts, ("/cam" + std::to_string(no)).c_str(),
                                          factory);
    }
    // Releases only the reference obtained above; the server keeps its own.
    g_object_unref(mounts);

    // A null context is the default one, the same that the main loop below runs; clients are
    // served only while that loop turns. An id of 0 means the address could not be bound.
    guint source = gst_rtsp_server_attach(server, nullptr);
    if (source == 0) {
        g_object_unref(server);
        zwtool::refused("cannot listen on " + o.address + " port " + std::to_string(o.port) +
                        "; pick another with --address or --port");
    }
    std::string host = o.address.find(':') != std::string::npos ? "[" + o.address + "]"
                                                                 : o.address;
    // Asked of the server because with --port 0 the system picks the port, and the printed address
    // must carry the real one.
    int port = gst_rtsp_server_get_bound_port(server);
    for (int no : o.cameras)
        printf("zwrtsp: rtsp://%s:%d/cam%d (%s)\n", host.c_str(), port, no, codec.name);
    // Output to a pipe or file is buffered; without the flush a program waiting for the addresses
    // would not see them while the server runs.
    fflush(stdout);

    GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
    guint sigint = g_unix_signal_add(SIGINT, on_signal, loop);
    guint sigterm = g_unix_signal_add(SIGTERM, on_signal, loop);
    g_main_loop_run(loop);
    // Both signal sources hold a bare pointer to the loop, so they are removed before it is
    // released.
    g_source_remove(sigint);
    g_source_remove(sigterm);

    // clients go first, so that their media (and cameras) are let go of
    gst_rtsp_server_client_filter(server, drop_client, nullptr);
    g_source_remove(source);
    // Lets the work queued by the dropped clients run. The calls do not block, and the loop ends
    // when nothing is ready or after 1000 rounds, so a context that stays busy cannot hold up the
    // exit.
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); i++) {
    }
    g_object_unref(server);
    g_main_loop_unref(loop);
    return zwtool::EXIT_OK;
}

}  // namespace

int main(int argc, char **argv)
{
    // A client that hangs up in the middle of a write would otherwise end the whole process;
    // ignored, the write just fails with EPIPE.
    signal(SIGPIPE, SIG_IGN);
    gst_init(nullptr, nullptr);
    int status;
    try {
        status = run(argc, argv);
    } catch (const zwtool::Failure &f) {
        fprintf(stderr, "zwrtsp: %s\n", f.message.c_str());
        status = f.status;
    }
    // Comes after run() has returned or thrown, since GStreamer must not be used once it is shut
    // down; the status is kept until then.
    gst_deinit();
    return status;
}
