// The viewer's requests: the page, the cameras with their controls, each
// camera's state, changes of controls and view, triggers and snapshots.
// Parameters arrive checked by name and size (server.cpp); their values are
// checked here, by the library's control catalogue, before a camera sees them.
#include <cstdio>
#include <cstring>

#include "zwview.h"

namespace zwview {

namespace {

// what the page draws for a control: a menu, a slider, or the exposure's
// slider over a time scale
const char *kind_name(const kq_control &c)
{
    // The menu test comes first. Among the rest, the unit "us" alone marks the exposure, so
    // another control with that unit would get the same time scale.
    return c.kind == KQ_CTL_MENU ? "choice" : strcmp(c.unit, "us") == 0 ? "exposure" : "number";
}

// The controls the page offers: the catalogue's, less its actions, which
// the page has buttons of its own for (the software trigger).
std::vector<const kq_control *> page_controls()
{
    // Holds pointers to the catalogue's entries, not copies.
    std::vector<const kq_control *> list;
    for (const kq_control *c : zwtool::all_controls())
        if (c->kind != KQ_CTL_BUTTON)
            list.push_back(c);
    return list;
}

const char *method_name(KQ_BAYER_CONVERT_TYPE type)
{
    for (const Method *m = methods_begin(); m != methods_end(); m++)
        if (m->type == type)
            return m->name;
    // A type missing from the method table gives an empty name, so the JSON stays valid.
    return "";
}

std::string view_json(const ViewSettings &v)
{
    // The JSON is put together by hand: text has to go through json_string() for its quotes and
    // escapes, while true, false and numbers go in bare.
    return std::string("{\"colour\":") + (v.colour ? "true" : "false") +
           ",\"method\":" + json_string(method_name(v.method)) +
           ",\"white_balance\":" + (v.white_balance ? "true" : "false") + "}";
}

// the value last accepted as text ("8", "soft", "2500us"), or null
std::string value_json(const Feed &feed, const kq_control &c)
{
    int v = 0;
    return feed.setting(c, &v) ? json_string(zwtool::value_text(c, v)) : "null";
}

std::string control_json(const Feed &feed, const kq_control &c)
{
    std::string out = "{\"name\":" + json_string(c.name) + ",\"kind\":\"" + kind_name(c) +
                      "\",\"what\":" + json_string(c.description) +
                      ",\"range\":" + json_string(zwtool::range_text(c));
    // These are the catalogue's limits, and only integer controls carry them; a menu lists its
    // choices instead.
    if (c.kind == KQ_CTL_INTEGER)
        out += ",\"min\":" + std::to_string(c.min) + ",\"max\":" + std::to_string(c.max);
    if (*c.unit)
        out += ",\"unit\":" + json_string(c.unit);
    if (c.kind == KQ_CTL_MENU) {
        std::string list;
        // The menu ends at a null entry, not at a count.
        for (int i = 0; c.menu[i] != nullptr; i++)
            list += std::string(list.empty() ? "" : ",") + json_string(c.menu[i]);
        out += ",\"choices\":[" + list + "]";
    }
    return out + ",\"value\":" + value_json(feed, c) + "}";
}

std::string camera_json(const Feed &feed)
{
    std::string controls, methods;
    for (const kq_control *c : page_controls())
        controls += std::string(controls.empty() ? "" : ",") + control_json(feed, *c);
    // Lists only the methods that find_method() accepts. handle_view() uses the same lookup, so
    // the page does not offer a method that would then be refused.
    for (const Method *m = methods_begin(); m != methods_end(); m++)
        if (find_method(m->name))
            methods += std::string(methods.empty() ? "" : ",") + json_string(m->name);
    return "{\"number\":" + std::to_string(feed.no()) + ",\"name\":" + json_string(feed.name()) +
           ",\"width\":" + std::to_string(feed.width()) +
           ",\"height\":" + std::to_string(feed.height()) + ",\"methods\":[" + methods +
           "],\"controls\":[" + controls + "],\"view\":" + view_json(feed.view()) + "}";
}

std::string histogram_json(const Histogram &h)
{
    std::string names, bins, clipped;
    // bins and clipped run parallel to channels, so entry c of each output list belongs to channel
    // c: two channels give "bins":[[...],[...]].
    for (size_t c = 0; c < h.channels.size(); c++) {
        std::string row;
        for (uint32_t b : h.bins[c])
            row += std::string(row.empty() ? "" : ",") + std::to_string(b);
        char share[32];
        snprintf(share, sizeof(share), "%.6f", h.clipped[c]);
        names += std::string(c ? "," : "") + json_string(h.channels[c]);
        bins += std::string(c ? "," : "") + "[" + row + "]";
        clipped += std::string(c ? "," : "") + share;
    }
    char warn[32];
    snprintf(warn, sizeof(warn), "%.4f", CLIP_WARNING);
    return "{\"channels\":[" + names + "],\"bins\":[" + bins + "],\"clipped\":[" + clipped +
           "],\"warning\":" + warn + "}";
}

bool parse_on_off(const std::string &text, bool *out)
{
    // Other text leaves *out as it was.
    if (text != "on" && text != "off")
        return false;
    *out = text == "on";
    return true;
}

// A snapshot made on a worker thread: PNG encoding takes long enough to be
// felt by the live pictures if it ran on the main loop.
struct Snapshot {
    // The members are filled by position in handle_snapshot_png(), so their order must match the
    // list there. The app is touched only in snapshot_done(), not by the worker.
    App *app;
    // Carries a reference taken in handle_snapshot_png() and given back in free_snapshot().
    SoupServerMessage *msg;
    // Sharing ownership keeps this frame alive while the feed goes on to newer ones.
    std::shared_ptr<const Frame> frame;
    // A copy, so a change of view during the encoding does not reach this picture.
    ViewSettings view;
    KQ_BAYER_LAYOUT layout;
    std::string name;
    std::vector<uint8_t> png;
    // Empty means the picture was made; snapshot_done() decides by this and not by the task's
    // result.
    std::string why;
};

void make_snapshot(GTask *task, gpointer, gpointer data, GCancellable *)
{
    Snapshot &s = *static_cast<Snapshot *>(data);
    // A renderer of its own, so the worker shares no renderer with the main loop.
    Renderer renderer(s.layout);
    Picture pic;
    renderer.render(s.frame->raw, s.view, &pic);
    encode_png(pic, &s.png, &s.why);
    // Returned as TRUE even when the encoding failed, since the error travels in why. GTask then
    // calls snapshot_done() in the main context the task was created in.
    g_task_return_boolean(task, TRUE);
}

void snapshot_done(GObject *, GAsyncResult *result, gpointer)
{
    Snapshot &s = *static_cast<Snapshot *>(g_task_get_task_data(G_TASK(result)));
    // Runs on the main loop, as does the increment, so the count needs no lock. It goes down on
    // success and failure alike; a missed decrement would use up a place for good.
    s.app->snapshots_running--;
    if (s.why.empty())
        reply_bytes(s.msg, "image/png", s.png, s.name);
    else
        reply_error(s.msg, 500, "the snapshot could not be made: " + s.why);
    // Only after the reply is filled in: from here on libsoup may send it.
    soup_server_message_unpause(s.msg);
}

void free_snapshot(gpointer data)
{
    auto *s = static_cast<Snapshot *>(data);
    // The message must stay alive through snapshot_done(), so its reference is dropped only when
    // the task frees its data. Deleting the snapshot lets go of the frame too.
    g_object_unref(s->msg);
    delete s;
}

std::string snapshot_name(const Feed &feed, const Frame &frame, const char *ext)
{
    // Camera 3, frame 42 and "png" give cam3-000042.png; numbers beyond six digits just make the
    // name longer.
    char name[64];
    snprintf(name, sizeof(name), "cam%d-%06llu.%s", feed.no(), (unsigned long long)frame.number,
             ext);
    return name;
}

std::shared_ptr<const Frame> frame_or_503(Request &r)
{
    // When there is no frame the error reply is already made here, so a caller that gets null has
    // only to return.
    std::shared_ptr<const Frame> frame = r.feed->latest();
    if (!frame)
        reply_error(r.msg, 503, "camera " + std::to_string(r.feed->no()) +
                                    " has delivered no frame yet (in a trigger mode: trigger it)");
    return frame;
}

}  // namespace

void handle_page(App &, Request &r)
{
    SoupMessageHeaders *h = soup_server_message_get_response_headers(r.msg);
    soup_message_headers_replace(h, "Cache-Control", "no-store");
    soup_message_headers_replace(h, "X-Content-Type-Options", "nosniff");
    // Scripts and styles may stand in the page itself or come from this server, everything else
    // only from this server, and no other page may show this one in a frame.
    soup_message_headers_replace(h, "Content-Security-Policy",
                                 "default-src 'self'; script-src 'self' 'unsafe-inline'; "
                                 "style-src 'self' 'unsafe-inline'; frame-ancestors 'none'");
    soup_server_message_set_status(r.msg, 200, nullptr);
    // Static memory means libsoup keeps the pointer without copying, so PAGE_HTML must last as
    // long as the server.
    soup_server_message_set_response(r.msg, "text/html; charset=utf-8", SOUP_MEMORY_STATIC,
                                     PAGE_HTML, strlen(PAGE_HTML));
}

void handle_cameras(App &app, Request &r)
{
    std::string list;
    for (const auto &f : app.feeds)
        list += std::string(list.empty() ? "" : ",") + camera_json(*f);
    // Tells the page only whether a token is needed; the token itself is not sent.
    reply_json(r.msg, 200,
               std::string("{\"token_required\":") + (app.token.empty() ? "false" : "true") +
                   ",\"cameras\":[" + list + "]}");
}

void handle_state(App &app, Request &r)
{
    const Feed &feed = *r.feed;
    FeedStats st = feed.stats();
    size_t viewers = 0;
    // The comparison counts as 1 or 0, so this adds up the viewers watching this very feed.
    for (const Viewer *v : app.viewers)
        viewers += viewer_feed(v) == &feed;
    std::string controls;
    for (const kq_control *c : page_controls())
        controls += std::string(controls.empty() ? "" : ",") + json_string(c->name) + ":" +
                    value_json(feed, *c);
    char fps[32];
    snprintf(fps, sizeof(fps), "%.2f", st.fps);
    // sent and dropped are looked up by camera number, not by the feed's place in app.feeds.
    reply_json(r.msg, 200,
               "{\"number\":" + std::to_string(feed.no()) +
                   ",\"frames\":" + std::to_string(st.delivered) + ",\"fps\":" + fps +
                   ",\"error\":" + json_string(st.error) +
                   ",\"viewers\":" + std::to_string(viewers) +
                   ",\"viewer_frames\":" + std::to_string(app.sent[feed.no()]) +
                   ",\"viewer_dropped\":" + std::to_string(app.dropped[feed.no()]) +
                   ",\"histogram\":" + histogram_json(feed.histogram()) + ",\"controls\":{" +
                   controls + "},\"view\":" + view_json(feed.view()) + "}");
}

void handle_control(App &, Request &r)
{
    auto name = r.params.find("name"), value = r.params.find("value");
    if (name == r.params.end() || value == r.params.end()) {
        reply_error(r.msg, 400, "give name and value, e.g. control?name=gain&value=8");
        return;
    }
    const kq_control *c = KQFindControl(name->second.c_str());
    // Actions are refused like unknown names, because page_controls() leaves them out and the
    // trigger has a request of its own.
    if (c == nullptr || c->kind == KQ_CTL_BUTTON) {
        std::string names;
        for (const kq_control *k : page_controls())
            names += std::string(names.empty() ? "" : ", ") + k->name;
        reply_error(r.msg, 400, "unknown control '" + name->second + "'; the controls are " + names);
        return;
    }
    int v = 0;
    std::string why;
    // A value the catalogue does not allow is the client's mistake and gets 400 before the camera
    // is asked; a refusal from the feed below gets 502.
    if (!zwtool::parse_value(*c, value->second, &v, &why)) {
        reply_error(r.msg, 400, name->second + "=" + value->second + ": " + why);
        return;
    }
    if (!r.feed->apply(*c, v, &why)) {
        reply_error(r.msg, 502, why);
        return;
    }
    // "value" is read from the feed's record of the setting, "number" is the value parsed from
    // this request.
    reply_json(r.msg, 200, "{\"name\":" + json_string(c->name) +
                               ",\"value\":" + value_json(*r.feed, *c) +
                               ",\"number\":" + std::to_string(v) +
                               "}");
}

void handle_trigger(App &, Request &r)
{
    std::string why;
    if (!r.feed->trigger(&why))
        reply_error(r.msg, 502, why);
    else
        reply_json(r.msg, 200, "{\"triggered\":true}");
}

void handle_view(App &, Request &r)
{
    if (r.params.empty()) {
        reply_error(r.msg, 400, "give colour=on|off, method=NAME or white-balance=on|off");
        return;
    }
    // Changes are collected in a copy and stored only after the loop, so a request is taken whole
    // or not at all: colour=off with an unknown method leaves the colour as it was.
    ViewSettings v = r.feed->view();
    for (const auto &p : r.params) {
        bool ok = true;
        if (p.first == "colour") {
            ok = parse_on_off(p.second, &v.colour);
        } else if (p.first == "white-balance") {
            ok = parse_on_off(p.second, &v.white_balance);
        } else {
            // Any other name is taken for method, which relies on the names having been checked
            // before they get here. A new view parameter needs a branch of its own above.
            const Method *m = find_method(p.second);
            ok = m != nullptr;
            if (ok)
                v.method = m->type;
        }
        if (!ok) {
            // Fits the two switches; for method it is replaced by the names that find_method()
            // accepts.
            std::string takes = "on or off";
            if (p.first == "method") {
                takes.clear();
                for (const Method *m = methods_begin(); m != methods_end(); m++)
                    if (find_method(m->name))
                        takes += std::string(takes.empty() ? "" : ", ") + m->name;
            }
            reply_error(r.msg, 400, p.first + "=" + p.second + ": " + p.first + " takes " + takes);
            return;
        }
    }
    r.feed->set_view(v);
    reply_json(r.msg, 200, "{\"view\":" + view_json(v) + "}");
}

void handle_snapshot_pgm(App &, Request &r)
{
    std::shared_ptr<const Frame> frame = frame_or_503(r);
    // Written from the raw frame, so the view's colour, method and white balance play no part.
    // With no frame, the 503 has already been sent.
    if (frame)
        reply_bytes(r.msg, "image/x-portable-graymap", encode_pgm(frame->raw),
                    snapshot_name(*r.feed, *frame, "pgm"));
}

void handle_snapshot_png(App &app, Request &r)
{
    // Checked before any work is taken on, so that at most MAX_SNAPSHOTS encodings run at once.
    if (app.snapshots_running >= MAX_SNAPSHOTS) {
        reply_error(r.msg, 503, "snapshots are being made for others; try again");
        return;
    }
    std::shared_ptr<const Frame> frame = frame_or_503(r);
    if (!frame)
        return;
    // png and why start empty; the worker fills them.
    auto *s = new Snapshot{&app, r.msg, frame, r.feed->view(), r.feed->layout(),
                           snapshot_name(*r.feed, *frame, "png"), {}, {}};
    // The worker outlasts this handler, so the message needs a reference of its own until
    // free_snapshot().
    g_object_ref(r.msg);
    app.snapshots_running++;
    // Without the pause libsoup would send the reply as soon as the handler returns, before there
    // is a picture.
    soup_server_message_pause(r.msg);
    GTask *task = g_task_new(nullptr, nullptr, snapshot_done, nullptr);
    // From here the task owns the snapshot and frees it through free_snapshot(); this has to be
    // set before the thread starts, since make_snapshot() gets its input this way.
    g_task_set_task_data(task, s, free_snapshot);
    g_task_run_in_thread(task, make_snapshot);
    // The running task keeps a reference of its own, so giving up this one does not stop it.
    g_object_unref(task);
}

}  // namespace zwview
