// The live picture: one endless multipart/x-mixed-replace response a viewer,
// each part a JPEG the feed encoded once for all viewers. A part goes to a
// viewer only when its previous one has been written out; a viewer that
// reads slowly (or not at all) misses frames instead of holding any up.
#include <cstdio>
#include <cstring>

#include "zwview.h"

namespace zwview {

namespace {

const char BOUNDARY[] = "zwviewframe";

}  // namespace

struct Viewer {
    App *app;
    SoupServerMessage *msg;
    Feed *feed;
    int unwritten = 0;  // chunks handed to libsoup and not written yet
    uint64_t last = 0;  // number of the last frame sent
};

const Feed *viewer_feed(const Viewer *v)
{
    return v->feed;
}

namespace {

// One part of the multipart response: boundary, headers, the JPEG. Made
// once a frame and handed to every viewer as the same bytes.
GBytes *make_part(const Frame &frame)
{
    char head[160];
    int n = snprintf(head, sizeof(head),
                     "--%s\r\nContent-Type: image/jpeg\r\nContent-Length: %zu\r\n"
                     "X-Frame-Number: %llu\r\n\r\n",
                     BOUNDARY, frame.jpeg->size(), (unsigned long long)frame.number);
    size_t size = (size_t)n + frame.jpeg->size() + 2;
    auto *part = static_cast<char *>(g_malloc(size));
    memcpy(part, head, (size_t)n);
    memcpy(part + n, frame.jpeg->data(), frame.jpeg->size());
    memcpy(part + size - 2, "\r\n", 2);
    return g_bytes_new_take(part, size);
}

// Sends the part unless the viewer has not taken the one before yet.
void offer(Viewer &v, const Frame &frame, GBytes *part)
{
    if (frame.number == v.last)
        return;
    if (v.unwritten > 0) {
        v.app->dropped[v.feed->no()]++;
        return;
    }
    soup_message_body_append_bytes(soup_server_message_get_response_body(v.msg), part);
    v.unwritten++;
    v.last = frame.number;
    v.app->sent[v.feed->no()]++;
    soup_server_message_unpause(v.msg);
}

void on_wrote_chunk(SoupServerMessage *, gpointer data)
{
    auto *v = static_cast<Viewer *>(data);
    if (v->unwritten > 0)
        v->unwritten--;
}

void forget(Viewer *v)
{
    App &app = *v->app;
    for (size_t i = 0; i < app.viewers.size(); i++)
        if (app.viewers[i] == v) {
            app.viewers.erase(app.viewers.begin() + (long)i);
            v->feed->add_viewer(-1);
            g_signal_handlers_disconnect_by_data(v->msg, v);
            g_object_unref(v->msg);
            delete v;
            return;
        }
}

void on_finished(SoupServerMessage *, gpointer data)
{
    forget(static_cast<Viewer *>(data));
}

}  // namespace

void handle_stream(App &app, Request &r)
{
    if (app.viewers.size() >= MAX_VIEWERS) {
        reply_error(r.msg, 503,
                    "this viewer sends " + std::to_string(MAX_VIEWERS) + " live pictures at most");
        return;
    }
    SoupMessageHeaders *h = soup_server_message_get_response_headers(r.msg);
    soup_message_headers_set_encoding(h, SOUP_ENCODING_CHUNKED);
    soup_message_headers_replace(h, "Content-Type",
                                 (std::string("multipart/x-mixed-replace;boundary=") + BOUNDARY)
                                     .c_str());
    soup_message_headers_replace(h, "Cache-Control", "no-store");
    soup_message_headers_replace(h, "X-Content-Type-Options", "nosniff");
    soup_server_message_set_status(r.msg, 200, nullptr);
    if (std::string(soup_server_message_get_method(r.msg)) == "HEAD")
        return;

    auto *v = new Viewer{&app, r.msg, r.feed};
    g_object_ref(r.msg);
    app.viewers.push_back(v);
    r.feed->add_viewer(1);
    g_signal_connect(r.msg, "wrote-chunk", G_CALLBACK(on_wrote_chunk), v);
    g_signal_connect(r.msg, "finished", G_CALLBACK(on_finished), v);
    std::shared_ptr<const Frame> frame = r.feed->latest();
    if (frame && frame->jpeg) {
        GBytes *part = make_part(*frame);
        offer(*v, *frame, part);
        g_bytes_unref(part);
    }
}

void streams_new_frame(App &app, size_t feed)
{
    std::shared_ptr<const Frame> frame = app.feeds[feed]->latest();
    if (!frame || !frame->jpeg)
        return;
    GBytes *part = make_part(*frame);
    for (Viewer *v : app.viewers)
        if (v->feed == app.feeds[feed].get())
            offer(*v, *frame, part);
    g_bytes_unref(part);
}

void streams_close_all(App &app)
{
    while (!app.viewers.empty())
        forget(app.viewers.back());
}

}  // namespace zwview
