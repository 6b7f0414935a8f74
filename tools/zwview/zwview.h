// zwview: the web server of the viewer. libsoup 3 does every byte of HTTP
// (it runs on the GLib main loop the kit's GStreamer side already uses, and
// brings chunked responses that tell when each chunk went out, which is how
// a slow viewer is found and dropped from); this program only routes
// requests, checks their parameters and answers in JSON.
#ifndef ZWVIEW_H
#define ZWVIEW_H

#include <libsoup/soup.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "feed.h"

namespace zwview {

struct Viewer;

// Everything the server keeps; touched on the main loop's thread only,
// except the feeds (which lock for themselves).
struct App {
    std::vector<std::unique_ptr<Feed>> feeds;
    std::string token;   // asked of every request that changes something; "" when none
    bool loopback = true;
    SoupServer *server = nullptr;

    // a feed's new frame, handed to the main loop at most once at a time
    struct Wakeup {
        App *app;
        size_t feed;
        std::atomic<bool> pending{false};
    };
    std::vector<std::unique_ptr<Wakeup>> wakeups;

    std::vector<Viewer *> viewers;    // live pictures being sent
    std::map<int, uint64_t> sent, dropped;  // frames sent to and dropped for viewers, per camera
    int snapshots_running = 0;

    Feed *feed(int no) const;
};

// at most this many live pictures and snapshots being made at once: a
// request beyond gets 503
constexpr size_t MAX_VIEWERS = 32;
constexpr int MAX_SNAPSHOTS = 2;

// A request whose path and parameters were checked.
struct Request {
    SoupServerMessage *msg;
    Feed *feed;  // null for requests of no camera
    std::map<std::string, std::string> params;
};

// answers
void reply_json(SoupServerMessage *msg, unsigned status, const std::string &body);
void reply_error(SoupServerMessage *msg, unsigned status, const std::string &why);
void reply_bytes(SoupServerMessage *msg, const char *type, const std::vector<uint8_t> &bytes,
                 const std::string &download_name);

// JSON text of a string, quoted
std::string json_string(const std::string &text);

// server.cpp: listens and routes every request to its handler
bool serve(App &app, GInetAddress *address, int port, int *bound_port, std::string *why);

// api.cpp: the handlers
void handle_page(App &app, Request &r);
void handle_cameras(App &app, Request &r);
void handle_state(App &app, Request &r);
void handle_control(App &app, Request &r);
void handle_trigger(App &app, Request &r);
void handle_view(App &app, Request &r);
void handle_snapshot_png(App &app, Request &r);
void handle_snapshot_pgm(App &app, Request &r);

// streams.cpp: the live picture as Motion JPEG (multipart/x-mixed-replace)
void handle_stream(App &app, Request &r);
const Feed *viewer_feed(const Viewer *v);
void streams_new_frame(App &app, size_t feed);
void streams_close_all(App &app);

// page.cpp
extern const char PAGE_HTML[];

}  // namespace zwview

#endif
