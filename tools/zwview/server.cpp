// Listening, and the checks every request passes before a handler sees it:
// the host it was sent to, the route, the method, the token of a change, and
// every parameter by name and size. Nothing of a request names a file.
#include <cstring>

#include "zwtool-args.h"
#include "zwview.h"

namespace zwview {

namespace {

constexpr size_t MAX_VALUE = 256;  // bytes of one parameter's value
constexpr size_t MAX_PARAMS = 8;

// A request is matched against these rows. Unused slots of params are null, and loops over them
// must skip those.
struct Route {
    const char *action;  // path after /api/cam/N/, or the whole path for ""-camera routes
    bool per_camera;
    bool changes;        // POST with the token; else GET (or HEAD)
    const char *params[4];
    void (*handle)(App &, Request &);
};

// The page route lists token so that opening it with ?token=... is not refused as an unknown
// parameter.
const Route ROUTES[] = {
    {"/", false, false, {"token"}, handle_page},
    {"/api/cameras", false, false, {}, handle_cameras},
    {"state", true, false, {}, handle_state},
    {"stream.mjpg", true, false, {}, handle_stream},
    {"snapshot.png", true, false, {}, handle_snapshot_png},
    {"snapshot.pgm", true, false, {}, handle_snapshot_pgm},
    {"control", true, true, {"name", "value"}, handle_control},
    {"trigger", true, true, {}, handle_trigger},
    {"view", true, true, {"colour", "method", "white-balance"}, handle_view},
};

const char TOKEN_HEADER[] = "X-Zwview-Token";

// Splits "/api/cam/<N>/<action>"; false for any other shape.
bool camera_path(const std::string &path, std::string *number, std::string *action)
{
    // /api/cam/2/state gives 2 and state; /api/cam/2, /api/cam//state and /api/cam/2/a/b are
    // refused. /api/cameras differs from the prefix at its ninth character and is left to the
    // whole-path routes. number and action may have been written even when the answer is false.
    const std::string prefix = "/api/cam/";
    if (path.compare(0, prefix.size(), prefix) != 0)
        return false;
    size_t slash = path.find('/', prefix.size());
    if (slash == std::string::npos)
        return false;
    *number = path.substr(prefix.size(), slash - prefix.size());
    *action = path.substr(slash + 1);
    return !number->empty() && action->find('/') == std::string::npos;
}

// Names on the loopback interface, which a page elsewhere cannot make the
// browser send (a request whose Host names another host is one a foreign
// page made through a name pointing here).
bool loopback_host(const char *host_header)
{
    if (host_header == nullptr)
        return false;
    // Wrapped as a URI so that GLib splits off the port and the brackets of an IPv6 address:
    // localhost:8080 gives localhost.
    std::string uri = std::string("http://") + host_header + "/";
    GUri *parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (parsed == nullptr)
        return false;
    std::string host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
    g_uri_unref(parsed);
    if (host == "localhost")
        return true;
    // Only a literal address parses; any other name gives null and is refused without a lookup.
    GInetAddress *addr = g_inet_address_new_from_string(host.c_str());
    bool ok = addr != nullptr && g_inet_address_get_is_loopback(addr);
    if (addr)
        g_object_unref(addr);
    return ok;
}

// With no token in force the header's presence is enough (see below).
bool same_token(const std::string &want, const char *given)
{
    if (want.empty())
        return true;
    // given must not be null. Comparing the lengths first keeps the loop from reading past its
    // end.
    if (strlen(given) != want.size())
        return false;
    unsigned char diff = 0;  // every byte looked at, whatever the first difference
    for (size_t i = 0; i < want.size(); i++)
        diff |= (unsigned char)(want[i] ^ given[i]);
    return diff == 0;
}

// Reads the query into r.params; every name must be one the route takes,
// once, with a value of bounded size.
bool check_params(const Route &route, SoupServerMessage *msg, Request &r)
{
    // A request without a query passes with r.params empty. A parameter left out is not noticed
    // here, so that is for the handler to find.
    const char *query = g_uri_get_query(soup_server_message_get_uri(msg));
    if (query == nullptr)
        return true;
    GUriParamsIter iter;
    // The iterator undoes percent escapes, so names and lengths are checked on the decoded text:
    // %41 counts as one byte.
    g_uri_params_iter_init(&iter, query, -1, "&", G_URI_PARAMS_NONE);
    char *name = nullptr, *value = nullptr;
    GError *error = nullptr;
    std::string why;
    // why is tested first, so a refusal ends the loop before another pair is allocated.
    while (why.empty() && g_uri_params_iter_next(&iter, &name, &value, &error)) {
        std::string n = name, v = value ? value : "";
        g_free(name);
        g_free(value);
        bool known = false;
        for (const char *p : route.params)
            known = known || (p != nullptr && n == p);
        if (!known)
            why = "unknown parameter '" + n.substr(0, 32) + "'";
        else if (r.params.count(n))
            why = "parameter '" + n + "' given twice";
        else if (v.size() > MAX_VALUE)
            why = "parameter '" + n + "' is longer than " + std::to_string(MAX_VALUE) + " bytes";
        else if (r.params.size() >= MAX_PARAMS)
            why = "too many parameters";
        else
            r.params[n] = v;
    }
    // Bad encoding ends the loop just as the end of the query does; only error tells the two
    // apart.
    if (error != nullptr) {
        why = "the query is not well formed (" + std::string(error->message) + ")";
        g_error_free(error);
    }
    if (why.empty())
        return true;
    std::string takes;
    for (const char *p : route.params)
        if (p != nullptr)
            takes += std::string(takes.empty() ? "" : ", ") + p;
    reply_error(msg, 400, why + "; " + route.action + " takes " +
                              (takes.empty() ? std::string("no parameters") : takes));
    return false;
}

const Route *find_route(App &app, SoupServerMessage *msg, const std::string &path, Feed **feed)
{
    std::string number, action;
    if (!camera_path(path, &number, &action)) {
        for (const Route &r : ROUTES)
            if (!r.per_camera && path == r.action)
                return &r;
        reply_error(msg, 404, "no such page: the viewer is at /");
        return nullptr;
    }
    // The action is settled before the camera, so an unknown action is a 404 whatever number came
    // with it.
    const Route *route = nullptr;
    for (const Route &r : ROUTES)
        if (r.per_camera && action == r.action)
            route = &r;
    if (route == nullptr) {
        reply_error(msg, 404, "no such request for a camera");
        return nullptr;
    }
    // The tests run left to right: the range is checked before the cast to int, so a huge number
    // cannot be cut down to that of a served camera, and *feed is assigned only for a number in
    // range. On a whole-path route it stays as the caller set it.
    long long no = -1;
    if (!zwtool::parse_integer(number, &no) || no < 0 || no > zwtool::MAX_CAMERA ||
        (*feed = app.feed((int)no)) == nullptr) {
        std::string served;
        for (const auto &f : app.feeds)
            served += std::string(served.empty() ? "" : ", ") + std::to_string(f->no());
        reply_error(msg, 400, "no camera '" + number.substr(0, 16) + "' here; served: " + served);
        return nullptr;
    }
    return route;
}

bool check_method_and_token(App &app, const Route &route, SoupServerMessage *msg)
{
    std::string method = soup_server_message_get_method(msg);
    // HEAD is taken wherever GET is, while a change takes POST alone, so merely following a link
    // does not alter a camera.
    if (route.changes ? method != "POST" : (method != "GET" && method != "HEAD")) {
        soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Allow",
                                     route.changes ? "POST" : "GET, HEAD");
        reply_error(msg, 405, std::string(route.action) + " takes " +
                                  (route.changes ? "POST" : "GET"));
        return false;
    }
    if (!route.changes)
        return true;
    // A browser sends a header of its own only from a page of this origin,
    // so asking for it even without a token keeps other pages from
    // changing the camera.
    const char *given =
        soup_message_headers_get_one(soup_server_message_get_request_headers(msg), TOKEN_HEADER);
    // The null test must come first: same_token() reads the string, and with no token in force it
    // accepts any value, so a missing header has to be caught here.
    if (given == nullptr || !same_token(app.token, given)) {
        reply_error(msg, 403,
                    app.token.empty()
                        ? std::string("a change needs the header ") + TOKEN_HEADER
                        : std::string("a change needs the viewer's token in the header ") +
                              TOKEN_HEADER + " (open the page with ?token=...)");
        return false;
    }
    return true;
}

void on_request(SoupServer *, SoupServerMessage *msg, const char *path, GHashTable *,
                gpointer data)
{
    App &app = *static_cast<App *>(data);
    // Checked before routing, so a request under a foreign host name gets the same 403 whatever
    // its path.
    if (app.loopback &&
        !loopback_host(soup_message_headers_get_one(
            soup_server_message_get_request_headers(msg), "Host"))) {
        reply_error(msg, 403, "this viewer answers on the loopback interface only: open "
                              "http://127.0.0.1:<port>/");
        return;
    }
    Request r{msg, nullptr, {}};
    const Route *route = find_route(app, msg, path ? path : "", &r.feed);
    // Each check sends its own error reply when it fails, and || stops at the first failure, so a
    // request is not answered twice. The token comes before the parameters: a change without it
    // gets 403 even if its query is wrong too.
    if (route == nullptr || !check_method_and_token(app, *route, msg) ||
        !check_params(*route, msg, r))
        return;
    route->handle(app, r);
}

}  // namespace

Feed *App::feed(int no) const
{
    // Searched by camera number, not by position, as the served numbers may have gaps. The pointer
    // is borrowed: feeds still owns the object.
    for (const auto &f : feeds)
        if (f->no() == no)
            return f.get();
    return nullptr;
}

std::string json_string(const std::string &text)
{
    std::string out = "\"";
    // Taken as unsigned so that bytes from 0x80 up do not turn negative and fall below 0x20; UTF-8
    // text passes through unchanged.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20 || c == 0x7f) {
            char esc[8];
            snprintf(esc, sizeof(esc), "\\u%04x", c);
            out += esc;
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
}

void reply_json(SoupServerMessage *msg, unsigned status, const std::string &body)
{
    SoupMessageHeaders *h = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(h, "Cache-Control", "no-store");
    soup_message_headers_replace(h, "X-Content-Type-Options", "nosniff");
    soup_server_message_set_status(msg, status, nullptr);
    // The body is copied, so callers may pass a temporary, as reply_error() does.
    soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, body.data(),
                                     body.size());
}

void reply_error(SoupServerMessage *msg, unsigned status, const std::string &why)
{
    reply_json(msg, status, "{\"error\":" + json_string(why) + "}");
}

void reply_bytes(SoupServerMessage *msg, const char *type, const std::vector<uint8_t> &bytes,
                 const std::string &download_name)
{
    SoupMessageHeaders *h = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(h, "Cache-Control", "no-store");
    soup_message_headers_replace(h, "X-Content-Type-Options", "nosniff");
    // With a name the browser is told to save the bytes as a file; without one it is free to show
    // them.
    if (!download_name.empty())
        soup_message_headers_replace(
            h, "Content-Disposition", ("attachment; filename=\"" + download_name + "\"").c_str());
    soup_server_message_set_status(msg, 200, nullptr);
    soup_server_message_set_response(msg, type, SOUP_MEMORY_COPY, (const char *)bytes.data(),
                                     bytes.size());
}

bool serve(App &app, GInetAddress *address, int port, int *bound_port, std::string *why)
{
    app.server = soup_server_new("server-header", "zwview", nullptr);
    // A null path makes on_request the handler for all paths. app is kept as a plain pointer and
    // must outlive the server.
    soup_server_add_handler(app.server, nullptr, on_request, &app, nullptr);
    GSocketAddress *where = g_inet_socket_address_new(address, (guint16)port);
    GError *error = nullptr;
    bool ok = soup_server_listen(app.server, where, (SoupServerListenOptions)0, &error);
    g_object_unref(where);
    if (!ok) {
        *why = error->message;
        g_error_free(error);
        return false;
    }
    // With port 0 the system picks a free port, so the real one is read back from the listening
    // address.
    GSList *uris = soup_server_get_uris(app.server);
    *bound_port = uris ? g_uri_get_port((GUri *)uris->data) : port;
    g_slist_free_full(uris, (GDestroyNotify)g_uri_unref);
    return true;
}

}  // namespace zwview
