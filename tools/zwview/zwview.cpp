// zwview [-d N]... [--listen ADDR:PORT] [--token TEXT] [--layout L]: serves a
// page that shows cameras live, with their controls, until interrupted.
#include <glib-unix.h>
#include <signal.h>
#include <sys/random.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "zwtool-args.h"
#include "zwview.h"

using zwtool::usage_error;

namespace {

// Parses the options, binds the HTTP server and only then starts the camera feeds, so a refused
// address ends the run before any capture. Each feed's callback keeps at most one on_published
// call pending, which passes the newest frame to that feed's stream viewers. A signal quits the
// GLib main loop, and run then tears down in order: feeds, queued work, viewers, server. The App
// is a local of run, so nothing may call back into it once run returns.
const char HELP[] =
    "usage: zwview [-d N]... [--listen ADDR:PORT] [--token TEXT] [--layout L]\n"
    "Serves a web page showing cameras live: the picture (colour through the\n"
    "kit's demosaic and white balance, or grey), every control with its range,\n"
    "the frame rate, histograms and snapshots. Runs until interrupted.\n"
    "  -d, --device N      a camera to serve, 0 to 15 (repeat for more; default 0)\n"
    "  --listen ADDR:PORT  where to listen, default 127.0.0.1:8080 (port 0: any\n"
    "                      free one); [::1]:PORT for IPv6\n"
    "  --token TEXT        asked of every request that changes something (8 to 128\n"
    "                      letters, digits, '-', '_', '.' or '~'); listening beyond\n"
    "                      the loopback interface without one makes one up\n"
    "  --layout L          the sensor's colour filter layout GB, GR, BG or RG\n"
    "                      (default: the one the camera reports, else GB)\n"
    "The first line on standard output is the page's address.\n"
    "Exit status: 0 stopped by a signal, 1 a camera or the address refused, 2 bad usage.\n";

struct Options {
    std::vector<int> cameras;
    std::string host = "127.0.0.1";
    int port = 8080;
    std::string token;
    KQ_BAYER_LAYOUT layout = BAYER_GB;
    bool layout_given = false;
};

void parse_listen(const std::string &text, Options *o)
{
    // The last colon splits off the port, so the colons of an IPv6 address stay in the host:
    // [::1]:8080 gives port 8080 and, without its brackets, host ::1.
    size_t colon = text.rfind(':');
    long long port = -1;
    if (colon == std::string::npos || !zwtool::parse_integer(text.substr(colon + 1), &port) ||
        port < 0 || port > 65535)
        usage_error("--listen " + text + ": give ADDR:PORT, e.g. 127.0.0.1:8080");
    std::string host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    // run takes numeric addresses only, so this one name is translated here; other names are
    // refused there.
    o->host = host == "localhost" ? "127.0.0.1" : host;
    o->port = (int)port;
}

bool token_ok(const std::string &t)
{
    // These characters need no escaping in a URL, and run prints the token into the page's address
    // as it stands.
    return t.size() >= 8 && t.size() <= 128 &&
           std::all_of(t.begin(), t.end(), [](char c) {
               return isalnum((unsigned char)c) || strchr("-_.~", c) != nullptr;
           });
}

Options parse_options(int argc, char **argv)
{
    Options o;
    zwtool::parse_options(
        argc, argv, "zwview", HELP,
        {{'d', "device", true, [&o](const std::string &v) { zwtool::add_camera(&o.cameras, v); }},
         {0, "listen", true, [&o](const std::string &v) { parse_listen(v, &o); }},
         {0, "token", true,
          [&o](const std::string &v) {
              if (!token_ok(v))
                  usage_error("--token: give 8 to 128 letters, digits, '-', '_', '.' or '~'");
              o.token = v;
          }},
         {0, "layout", true, [&o](const std::string &v) {
              o.layout = (KQ_BAYER_LAYOUT)zwtool::parse_layout("--layout", v).layout;
              o.layout_given = true;
          }}});
    if (optind < argc)
        usage_error(std::string("zwview takes no arguments besides its options: ") +
                    argv[optind]);
    if (o.cameras.empty())
        o.cameras.push_back(0);
    return o;
}

std::string random_token()
{
    unsigned char bytes[16];
    // A short count is refused like an error, so no token is built from unfilled bytes. 16 bytes
    // become 32 hex digits, inside the 8 to 128 that token_ok asks for.
    if (getrandom(bytes, sizeof(bytes), 0) != (ssize_t)sizeof(bytes))
        zwtool::refused("no random numbers for a token; give one with --token");
    std::string hex;
    for (unsigned char b : bytes) {
        char two[3];
        snprintf(two, sizeof(two), "%02x", b);
        hex += two;
    }
    return hex;
}

gboolean on_signal(gpointer loop)
{
    g_main_loop_quit(static_cast<GMainLoop *>(loop));
    // Keeps the source installed, because run removes it by id after the loop ends.
    return G_SOURCE_CONTINUE;
}

gboolean on_published(gpointer data)
{
    auto *w = static_cast<zwview::App::Wakeup *>(data);
    // Cleared before the latest frame is fetched, so a frame published during the send posts
    // another call. Cleared afterwards, that frame could go unsent until the next one arrived.
    w->pending = false;
    zwview::streams_new_frame(*w->app, w->feed);
    return G_SOURCE_REMOVE;
}

// runs what the main loop still has queued (frames, finished snapshots)
void drain(zwview::App &app)
{
    // The iteration does not block. With no snapshot running the loop ends once nothing is queued;
    // with one it sleeps 1 ms a round, so 10000 rounds limit the sleeping to about 10 seconds.
    for (int i = 0; i < 10000 && (g_main_context_iteration(nullptr, FALSE) ||
                                  app.snapshots_running > 0);
         i++)
        if (app.snapshots_running > 0)
            g_usleep(1000);
}

int run(int argc, char **argv)
{
    Options o = parse_options(argc, argv);
    GInetAddress *address = g_inet_address_new_from_string(o.host.c_str());
    if (address == nullptr)
        usage_error("--listen " + o.host + ": give a numeric address, e.g. 127.0.0.1 or [::1]");
    zwview::App app;
    app.loopback = g_inet_address_get_is_loopback(address);
    app.token = o.token;
    if (!app.loopback && app.token.empty())
        app.token = random_token();

    for (int no : o.cameras)
        app.feeds.push_back(std::make_unique<zwview::Feed>(no, o.layout, o.layout_given));
    std::string why;
    int port = 0;
    bool listening = zwview::serve(app, address, o.port, &port, &why);
    g_object_unref(address);
    if (!listening) {
        if (app.server)
            g_object_unref(app.server);
        zwtool::refused("cannot listen on " + o.host + ":" + std::to_string(o.port) + ": " + why +
                        "; pick another with --listen");
    }
    for (size_t i = 0; i < app.feeds.size(); i++) {
        app.wakeups.push_back(std::make_unique<zwview::App::Wakeup>());
        // The callback keeps this pointer; it stays valid while wakeups grows because the vector
        // moves only the owning pointers.
        zwview::App::Wakeup *w = app.wakeups.back().get();
        w->app = &app;
        w->feed = i;
        app.feeds[i]->start([w] {
            // exchange returns the old value, so three frames published before on_published runs
            // post one call, which sends the latest.
            if (!w->pending.exchange(true))
                g_main_context_invoke(nullptr, on_published, w);
        });
    }

    std::string host = o.host.find(':') != std::string::npos ? "[" + o.host + "]" : o.host;
    printf("zwview: http://%s:%d/%s\n", host.c_str(), port,
           app.token.empty() ? "" : ("?token=" + app.token).c_str());
    // Standard output into a pipe is fully buffered; without the flush a program waiting for the
    // address would not see it while the loop runs.
    fflush(stdout);

    GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
    guint sigint = g_unix_signal_add(SIGINT, on_signal, loop);
    guint sigterm = g_unix_signal_add(SIGTERM, on_signal, loop);
    g_main_loop_run(loop);
    g_source_remove(sigint);
    g_source_remove(sigterm);
    g_main_loop_unref(loop);

    for (auto &f : app.feeds)
        f->stop();
    drain(app);
    // Removes the viewers' signal handlers first, so the disconnect below cannot call back into a
    // freed Viewer.
    zwview::streams_close_all(app);
    soup_server_disconnect(app.server);
    drain(app);
    g_object_unref(app.server);
    return zwtool::EXIT_OK;
}

}  // namespace

int main(int argc, char **argv)
{
    // a viewer that goes away mid-frame must not end the server
    signal(SIGPIPE, SIG_IGN);
    try {
        return run(argc, argv);
    } catch (const zwtool::Failure &f) {
        fprintf(stderr, "zwview: %s\n", f.message.c_str());
        return f.status;
    }
}
