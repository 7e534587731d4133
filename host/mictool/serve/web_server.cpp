/*
 * Runs an HTTP server on libmicrohttpd that hands out page files, JSON and long-lived event
 * streams fed from one Latest object. bind() opens the socket and starts the library's polling
 * thread; serve() then loops on its caller's thread, watching for news, waking streams and cutting
 * late requests. A request enters through Callbacks::answer, has its head checked by refuse(),
 * gathers its body and goes to route(). A stream with nothing to send is suspended by
 * read_stream() until wake_streams() resumes it; state_mutex_ guards that list and the stop flag
 * between the threads. Token, actions and queries must be set before bind(), since the library's
 * thread reads them without a lock.
 */
#include "web_server.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include "access_token.h"
#include "exit_status.h"
#include "page_files.h"
#include "tool_error.h"

namespace mictool::serve {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How often the server looks for late requests and whether it is to stop, and how often waiting
// live streams are woken with nothing new (to send their keep-alive comment when it is due).
constexpr auto kTick = 100ms;
constexpr auto kIdleWake = 1s;
// A request's body (an action's few fields).
constexpr std::size_t kMaxBody = 4096;
// Each connection's memory for a request's head and the data on its way out: a longer request
// line or head is refused.
constexpr std::size_t kConnectionMemory = 16 * 1024;

// Frames one message for Server-Sent Events, where the blank line ends the event. The text must be
// set, as it is dereferenced unchecked, and must hold no line break, or the browser would read the
// rest as another field.
std::string event(const char* name, const Message& message) {
    return fmt::format("event: {}\ndata: {}\n\n", name, *message.text);
}

// The newest state in one object; null for what has not come yet.
std::string state_json(const Snapshot& s) {
    // Both texts are pasted in as they are, so each must already be a complete JSON value. Before
    // anything has come the answer is {"status":null,"result":null}.
    return fmt::format("{{\"status\":{},\"result\":{}}}", s.status.text ? *s.status.text : "null",
                       s.result.text ? *s.result.text : "null");
}

// Used for the text in a refusal's body only; the status line on the wire is written by the
// library from the number.
const char* reason_phrase(int status) {
    switch (status) {
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 409:
        return "Conflict";
    case 404:
        return "Not Found";
    case 413:
        return "Content Too Large";
    case 421:
        return "Misdirected Request";
    case 503:
        return "Service Unavailable";
    default:
        return "Error";
    }
}

// Filled by position in refusal() and route(), so the order of the fields matters; a reply that
// leaves out the last one keeps the connection open.
struct Reply {
    unsigned status = MHD_HTTP_OK;
    std::string body;
    const char* type = "text/plain; charset=utf-8";
    bool close = false; // a refusal: the connection is not kept for another request
};

// An error whose text starts with its status line, so that every client sees what failed.
Reply refusal(unsigned status, const std::string& why = "") {
    return Reply{status,
                 fmt::format("{} {}{}\n", status, reason_phrase(static_cast<int>(status)),
                             why.empty() ? "" : ": " + why),
                 "text/plain; charset=utf-8", true};
}

// Takes over the caller's reference to the response: the library holds its own while it sends, so
// ours is dropped whether or not queueing worked. The response must not be touched after this
// call.
MHD_Result queue(MHD_Connection* connection, MHD_Response* response, unsigned status) {
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}

MHD_Result send(MHD_Connection* connection, const Reply& reply) {
    // The library sends after this function has returned, when the caller's temporary Reply is
    // already gone, so it has to take a copy of the body.
    MHD_Response* response = MHD_create_response_from_buffer(
        reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) {
        return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.type);
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-cache");
    if (reply.close) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    }
    return queue(connection, response, reply.status);
}

MHD_Result send_page_file(MHD_Connection* connection, const PageFile& file) {
    // The files are built into the program and live as long as it.
    MHD_Response* response = MHD_create_response_from_buffer(
        file.body.size(), const_cast<char*>(file.body.data()), MHD_RESPMEM_PERSISTENT);
    if (response == nullptr) {
        return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, std::string(file.type).c_str());
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-cache");
    return queue(connection, response, MHD_HTTP_OK);
}

// A missing header and an empty one both come back as "", so callers cannot tell them apart.
std::string header(MHD_Connection* connection, const char* name) {
    const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
    return value != nullptr ? value : "";
}

// Gives back the pointer that Callbacks::connection stored when the connection opened, or null
// when there is none.
RequestDeadlines::Peer* peer_of(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info != nullptr ? static_cast<RequestDeadlines::Peer*>(info->socket_context) : nullptr;
}

// A listening socket of our own, handed to the library: SO_REUSEADDR lets the server start again
// at once on the port it just left, but no SO_REUSEPORT, which would let a second server share a
// port that is in use and take half of its browsers.
int listening_socket(const std::string& host, int port, bool& ipv6) {
    sockaddr_storage address{};
    socklen_t length = 0;
    // Both pointers look at the same storage, which is large enough for either family; the family
    // is filled in only once the text has parsed as that kind of address.
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        length = sizeof *v4;
    } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        length = sizeof *v6;
    } else {
        return -1;
    }
    ipv6 = address.ss_family == AF_INET6;
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

// Asks the kernel for the port, because after binding to port 0 only the kernel knows which one
// was chosen.
int bound_port(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return address.ss_family == AF_INET6
               ? ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port)
               : ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

// Whether the browser has closed the connection (or it broke). The library does not watch a
// waiting stream, and a stream with nothing new would learn it only at its next keep-alive
// comment, holding a viewer's place until then.
bool browser_left(int socket) {
    char byte = 0;
    // MSG_PEEK leaves any byte in place for the library to read, and MSG_DONTWAIT keeps the
    // polling thread from blocking. A result of 0 means the other end has closed; EAGAIN means it
    // is still there but silent.
    const ssize_t n = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

} // namespace

// One request's state, from its head to the end of its response.
struct WebServer::Request {
    // Set at the library's first call for a request, which brings the head alone; later calls
    // bring the body and then its end.
    bool head_checked = false;
    // Lets completed() tell a live stream that timed out from an ordinary request that did.
    bool stream = false;
    std::string body;
};

// What one live stream has sent, and what is on its way.
struct WebServer::Stream {
    WebServer* server = nullptr;
    MHD_Connection* connection = nullptr;
    int socket = -1;
    // The numbers of the newest result and status already taken into `pending`; 0 means none yet,
    // so a new stream gets the current state at once.
    std::uint64_t result = 0;
    std::uint64_t status = 0;
    std::string pending; // the events being sent, from `sent` on
    std::size_t sent = 0;
    // Starts at the opening of the stream, so the first keep-alive comment is counted from there.
    Clock::time_point last_write = Clock::now();
};

// The library's C callbacks, each handing over to the server.
struct Callbacks {
    static MHD_Result answer(void* cls, MHD_Connection* connection, const char* url,
                             const char* method, const char*, const char* upload,
                             std::size_t* upload_size, void** request) {
        // The library keeps one pointer for each request, null at the first call. The server
        // allocates the Request behind it, the pointer is stored back here, and completed() frees
        // it.
        auto* state = static_cast<WebServer::Request*>(*request);
        const int answered = static_cast<WebServer*>(cls)->answer(connection, url, method, upload,
                                                                  upload_size, state);
        *request = state;
        return static_cast<MHD_Result>(answered);
    }

    static void completed(void* cls, MHD_Connection* connection, void** request,
                          MHD_RequestTerminationCode how) {
        auto* server = static_cast<WebServer*>(cls);
        auto* state = static_cast<WebServer::Request*>(*request);
        // Only a stream ended by the library's idle timeout counts as dropped; one that the
        // browser closed or the server ended does not. The state is null if the request ended
        // before answer() was ever called.
        if (state != nullptr && state->stream && how == MHD_REQUEST_TERMINATED_TIMEOUT_REACHED) {
            ++server->counters_.dropped;
        }
        delete state;
        *request = nullptr;
        // From here the time for the next request on a kept connection starts to run.
        if (RequestDeadlines::Peer* peer = peer_of(connection)) {
            server->deadlines_.response_complete(peer);
        }
    }

    static void connection(void* cls, MHD_Connection* connection, void** context,
                           MHD_ConnectionNotificationCode what) {
        auto* server = static_cast<WebServer*>(cls);
        // The same callback reports both the opening and the closing of a connection. The Peer
        // made at the opening is kept as the socket's context, where peer_of() finds it, and is
        // given back at the closing.
        if (what == MHD_CONNECTION_NOTIFY_STARTED) {
            const int fd =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)->connect_fd;
            const int buffer = server->limits_.send_buffer;
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
            *context = server->deadlines_.opened(fd);
        } else if (*context != nullptr) {
            server->deadlines_.closed(static_cast<RequestDeadlines::Peer*>(*context));
            *context = nullptr;
        }
    }

    static ssize_t read_stream(void* cls, std::uint64_t, char* buffer, std::size_t max) {
        auto* stream = static_cast<WebServer::Stream*>(cls);
        return stream->server->read_stream(*stream, buffer, max);
    }

    // Runs when the response is destroyed, however the stream ended, so the viewer's place is
    // given back and the Stream freed in this one function.
    static void stream_ended(void* cls) {
        auto* stream = static_cast<WebServer::Stream*>(cls);
        --stream->server->counters_.viewers;
        delete stream;
    }
};

WebServer::WebServer(const Latest& latest, std::function<void()> on_reset,
                     const ServerLimits& limits)
    : latest_(latest), on_reset_(std::move(on_reset)), limits_(limits),
      deadlines_(limits.request_timeout) {}

// The library requires suspended connections to be resumed before its daemon is stopped. Since
// stop() has set stopping_ first, read_stream() can suspend no more of them.
WebServer::~WebServer() {
    stop();
    if (daemon_ != nullptr) {
        wake_streams();
        MHD_stop_daemon(daemon_);
    }
}

void WebServer::start_daemon(int listen_socket, bool ipv6) {
    // One internal thread with epoll serves all connections, so callbacks do not run in parallel
    // with each other. Suspending must be allowed here, or read_stream() could not park a stream.
    const unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL |
                           MHD_ALLOW_SUSPEND_RESUME | (ipv6 ? MHD_USE_IPv6 : 0);
    // The options are read as variable arguments, so each value must have exactly the type the
    // library expects: unsigned for the limits and the timeout, size_t for the memory. The port is
    // 0 because the listening socket is passed in already bound.
    daemon_ = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &Callbacks::answer, this, MHD_OPTION_LISTEN_SOCKET,
        listen_socket, MHD_OPTION_CONNECTION_LIMIT, limits_.max_connections,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, limits_.max_per_address, MHD_OPTION_CONNECTION_TIMEOUT,
        static_cast<unsigned>(limits_.idle_timeout.count()), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        kConnectionMemory, MHD_OPTION_NOTIFY_COMPLETED, &Callbacks::completed, this,
        MHD_OPTION_NOTIFY_CONNECTION, &Callbacks::connection, this, MHD_OPTION_END);
}

// Called several times for one request: once for the head, once for each piece of the body, and
// once more with an upload size of 0 when all has come. Only that last call reaches route().
int WebServer::answer(MHD_Connection* connection, const std::string& url, const std::string& method,
                      const char* upload, std::size_t* upload_size, Request*& request) {
    if (request == nullptr) {
        request = new Request;
    }
    if (!request->head_checked) {
        request->head_checked = true;
        // MHD_NO is 0 and MHD_YES is 1, so -1 is free to mean that nothing was refused and no
        // response has been queued.
        if (const int refused = refuse(connection, method); refused >= 0) {
            return refused;
        }
        // Answered at the next call, when the request (a body too) has come whole: an answer
        // queued now would make the library close the connection after it.
        return MHD_YES;
    }
    if (*upload_size > 0) {
        // The sum is checked as well as Content-Length, because a chunked body announces no length
        // that refuse() could judge.
        if (request->body.size() + *upload_size > kMaxBody) {
            return send(connection, refusal(MHD_HTTP_CONTENT_TOO_LARGE));
        }
        // Setting the size to 0 below tells the library that the whole piece was consumed;
        // otherwise it would offer the remaining bytes again.
        request->body.append(upload, *upload_size);
        *upload_size = 0;
        return MHD_YES;
    }
    // The sending deadline ends only here, after the body, so a browser that trickles its body is
    // still held to it.
    deadlines_.request_complete(peer_of(connection));
    request->stream = url == "/events";
    return route(connection, url, method, request->body);
}

// Refuses a request that does not name this server, a change that does not come from its own
// page and a body too large, before anything is done; -1 when the request may go on.
int WebServer::refuse(MHD_Connection* connection, const std::string& method) {
    // The Host check comes first and holds for every method, since the origin check below compares
    // against this same host.
    const std::string host = header(connection, MHD_HTTP_HEADER_HOST);
    if (!host_allowed(host, listen_)) {
        return send(connection, refusal(421, "the Host header does not name this server"));
    }
    // GET and HEAD skip the origin and token checks, so whatever answers them must change nothing.
    const bool changes = method != MHD_HTTP_METHOD_GET && method != MHD_HTTP_METHOD_HEAD;
    if (changes &&
        !origin_allowed(header(connection, "Origin"), header(connection, "Sec-Fetch-Site"), host)) {
        return send(connection,
                    refusal(MHD_HTTP_FORBIDDEN, "only this server's own page may do that"));
    }
    if (changes && !token_.empty() &&
        !token_matches(bearer_token(header(connection, MHD_HTTP_HEADER_AUTHORIZATION)), token_)) {
        return send(connection, refusal(MHD_HTTP_FORBIDDEN, "that needs this server's token"));
    }
    const std::string length = header(connection, MHD_HTTP_HEADER_CONTENT_LENGTH);
    // More than nine characters is refused before parsing, so the number cannot overflow: "4096"
    // passes, "4097" is too large by value and "10000000000" by its length.
    if (!length.empty() &&
        (length.size() > 9 || std::strtoul(length.c_str(), nullptr, 10) > kMaxBody)) {
        return send(connection, refusal(MHD_HTTP_CONTENT_TOO_LARGE));
    }
    return -1;
}

int WebServer::route(MHD_Connection* connection, const std::string& url, const std::string& method,
                     const std::string& body) {
    if (method == MHD_HTTP_METHOD_POST && url == "/api/reset-holds") {
        on_reset_();
        return send(connection, Reply{MHD_HTTP_NO_CONTENT, "", "text/plain; charset=utf-8"});
    }
    // Added paths are tried in the order they were added and the first match wins, ahead of the
    // page files and the built-in /api/state, /api/stats and /events.
    for (const auto& [path, action] : actions_) {
        if (method == MHD_HTTP_METHOD_POST && url == path) {
            // Runs on the library's polling thread: while an action, a query or on_reset_ is busy,
            // no other connection moves.
            const ActionReply done = action(body);
            return send(connection, Reply{done.status, done.json, "application/json"});
        }
    }
    for (const auto& [path, query] : queries_) {
        if (method != MHD_HTTP_METHOD_POST && url == path) {
            return send(connection, Reply{MHD_HTTP_OK, query(), "application/json"});
        }
    }
    if (method != MHD_HTTP_METHOD_GET && method != MHD_HTTP_METHOD_HEAD) {
        return send(connection, refusal(MHD_HTTP_NOT_FOUND));
    }
    for (const PageFile& file : page_files()) {
        if (url == file.path) {
            return send_page_file(connection, file);
        }
    }
    if (url == "/api/state") {
        return send(connection, Reply{MHD_HTTP_OK, state_json(latest_.now()), "application/json"});
    }
    if (url == "/api/stats") {
        const ServerStats s = stats();
        const nlohmann::json j{{"viewers", s.viewers},
                               {"served", s.served},
                               {"refused", s.refused},
                               {"dropped", s.dropped},
                               {"skipped", s.skipped}};
        return send(connection, Reply{MHD_HTTP_OK, j.dump(), "application/json"});
    }
    if (url == "/events") {
        return open_stream(connection);
    }
    return send(connection, refusal(MHD_HTTP_NOT_FOUND));
}

int WebServer::open_stream(MHD_Connection* connection) {
    // Takes the place first and gives it back if there was none, so checking and counting are one
    // atomic step. With a limit of 16, the seventeenth stream reads 16 here and is refused; a
    // reader of the stats may briefly see 17.
    if (counters_.viewers.fetch_add(1) >= limits_.max_viewers) {
        counters_.viewers.fetch_sub(1);
        ++counters_.refused;
        Reply reply = refusal(MHD_HTTP_SERVICE_UNAVAILABLE,
                              fmt::format("{} live views are open", limits_.max_viewers));
        MHD_Response* response = MHD_create_response_from_buffer(
            reply.body.size(), reply.body.data(), MHD_RESPMEM_MUST_COPY);
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.type);
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
        MHD_add_response_header(response, MHD_HTTP_HEADER_RETRY_AFTER, "10");
        return queue(connection, response, reply.status);
    }
    ++counters_.served;
    auto* stream = new Stream;
    stream->server = this;
    stream->connection = connection;
    stream->socket =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)->connect_fd;
    // From here the response owns the Stream: it is freed through stream_ended() even if queueing
    // fails, because queue() then drops the last reference. The size is unknown, as the stream
    // goes on until read_stream() ends it.
    MHD_Response* response = MHD_create_response_from_callback(
        MHD_SIZE_UNKNOWN, 8 * 1024, &Callbacks::read_stream, stream, &Callbacks::stream_ended);
    if (response == nullptr) {
        // No response took the Stream over, so the same clean-up is called by hand to free it and
        // give back the viewer's place.
        Callbacks::stream_ended(stream);
        return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/event-stream");
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-cache");
    return queue(connection, response, MHD_HTTP_OK);
}

// The events a stream has not had yet: the newest status and result (a slow browser skips what
// came between), or a comment when nothing came for a while; empty when there is nothing to send.
std::string WebServer::news_for(Stream& stream) {
    const Snapshot s = latest_.now();
    std::string out;
    if (s.status.number > stream.status) {
        out += event("status", s.status);
    }
    if (s.result.number > stream.result) {
        // A stream that last had result 5 and now gets 9 missed 6, 7 and 8, so 9 - 5 - 1 = 3 are
        // counted. The first result a stream gets counts nothing as skipped, since the earlier
        // ones came before it opened.
        if (stream.result > 0) {
            counters_.skipped += s.result.number - stream.result - 1;
        }
        out += event("result", s.result);
    }
    const auto now = Clock::now();
    // A line that starts with a colon is a comment in Server-Sent Events: the page ignores it, but
    // it puts bytes on the connection.
    if (out.empty() && now - stream.last_write >= limits_.keep_alive) {
        out = ": waiting for the board\n\n";
    }
    // Taken from the same snapshot as the events above, so a result that arrives meanwhile keeps a
    // higher number and is sent next time.
    stream.result = s.result.number;
    stream.status = s.status.number;
    return out;
}

long WebServer::read_stream(Stream& stream, char* buffer, std::size_t max) {
    const auto now = Clock::now();
    // New events are fetched only once the last ones have gone out completely, which is why a slow
    // browser gets the newest result instead of a growing queue. It also means that a message
    // already begun is finished before the stream ends.
    if (stream.sent == stream.pending.size()) {
        if (stopping() || latest_.now().closed) {
            return MHD_CONTENT_READER_END_OF_STREAM;
        }
        stream.pending = news_for(stream);
        stream.sent = 0;
        if (stream.pending.empty()) {
            // Each wake with nothing to send passes here, so a closed browser gives up its place
            // at about the next idle wake instead of at the next keep-alive comment.
            if (browser_left(stream.socket)) {
                return MHD_CONTENT_READER_END_WITH_ERROR;
            }
            const std::lock_guard lock(state_mutex_);
            // Checked again under the lock that stop() takes to set the flag: either the flag is
            // seen here, or the connection is in the list before stop() wakes it. Without this a
            // stream could be parked after the last wake and never end.
            if (stopping_) {
                return MHD_CONTENT_READER_END_OF_STREAM;
            }
            // Nothing new: the stream waits, costing nothing, until wake_streams().
            suspended_.push_back(stream.connection);
            // Suspended while the lock is held, so wake_streams() cannot resume the connection
            // before it is suspended. Returning 0 without suspending would make the library ask
            // again at once, over and over.
            MHD_suspend_connection(stream.connection);
            return 0;
        }
        stream.last_write = now;
    }
    // An event longer than the buffer goes out over several calls: 20000 bytes with a `max` of
    // 8192 leave as 8192, 8192 and 3616.
    const std::size_t n = std::min(max, stream.pending.size() - stream.sent);
    std::memcpy(buffer, stream.pending.data() + stream.sent, n);
    stream.sent += n;
    return static_cast<long>(n);
}

// Each resumed stream has read_stream() called again, which sends, ends or parks it anew. The list
// is emptied under the same lock, so no connection is resumed twice for one suspension.
void WebServer::wake_streams() {
    const std::lock_guard lock(state_mutex_);
    for (MHD_Connection* connection : suspended_) {
        MHD_resume_connection(connection);
    }
    suspended_.clear();
}

bool WebServer::stopping() {
    const std::lock_guard lock(state_mutex_);
    return stopping_;
}

void WebServer::add_action(std::string path, Action action) {
    actions_.emplace_back(std::move(path), std::move(action));
}

void WebServer::add_query(std::string path, Query query) {
    queries_.emplace_back(std::move(path), std::move(query));
}

int WebServer::bind(const std::string& host, int port) {
    bool ipv6 = false;
    const int fd = listening_socket(host, port, ipv6);
    if (fd >= 0) {
        start_daemon(fd, ipv6);
        if (daemon_ == nullptr) {
            ::close(fd);
        }
    }
    if (daemon_ == nullptr) {
        throw host_tools::ToolError(
            host_tools::kExitCannotWrite,
            fmt::format("cannot listen on {}:{} (in use, or not an address of this "
                        "machine)",
                        host, port));
    }
    // Zeroed, with the last byte held back from gethostname(), so the name ends properly even if
    // it had to be cut.
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    listen_ = ListenAddress{host, bound_port(fd), name};
    return listen_.port;
}

void WebServer::serve() {
    std::uint64_t result = 0;
    std::uint64_t status = 0;
    auto last_wake = Clock::now();
    while (!stopping()) {
        // Returns on news or after a tick, so the stop flag and the late requests are looked at
        // about every 100 ms even when nothing arrives.
        const Snapshot s = latest_.wait_newer(result, status, kTick);
        const auto now = Clock::now();
        // Streams are woken for news, for the end of the source, or once a second so that
        // keep-alives and closed browsers are noticed.
        if (s.closed || s.result.number != result || s.status.number != status ||
            now - last_wake >= kIdleWake) {
            wake_streams();
            last_wake = now;
        }
        result = s.result.number;
        status = s.status.number;
        deadlines_.cut_late();
        if (s.closed) {
            // Once the source is closed the pause is taken here, so the loop makes about one pass
            // a tick even if wait_newer() returns at once. The server still answers other requests
            // until stop(), which cuts this wait short.
            std::unique_lock lock(state_mutex_);
            stop_requested_.wait_for(lock, kTick, [this] { return stopping_; });
        }
    }
    wake_streams();
}

// The flag is set before anyone is woken, so a resumed stream finds it and ends instead of parking
// again.
void WebServer::stop() {
    {
        const std::lock_guard lock(state_mutex_);
        stopping_ = true;
    }
    stop_requested_.notify_all();
    wake_streams();
}

// Each counter is read by itself, so the figures may come from slightly different moments.
ServerStats WebServer::stats() const {
    return ServerStats{counters_.viewers.load(), counters_.served.load(), counters_.refused.load(),
                       counters_.dropped.load(), counters_.skipped.load()};
}

bool parse_listen(const std::string& text, std::string& host, int& port) {
    // The last colon separates the port, since an IPv6 address has colons of its own: "[::1]:8080"
    // gives "[::1]" and "8080", and the brackets then come off. `host` and `port` may already be
    // overwritten when the answer is false.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        return false;
    }
    host = text.substr(0, colon);
    if (host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    const std::string digits = text.substr(colon + 1);
    // At most five digits keeps atoi() within an int; 70000 gets through here and is refused by
    // the range check below. Port 0 is accepted.
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    port = std::atoi(digits.c_str());
    if (port > 65535) {
        return false;
    }
    in6_addr v6{};
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        // A server listens on an address of this machine, never a group or a broadcast.
        const std::uint32_t a = ntohl(v4.s_addr);
        return (a >> 28) != 0xE && a != 0xFFFFFFFFu;
    }
    return ::inet_pton(AF_INET6, host.c_str(), &v6) == 1 && v6.s6_addr[0] != 0xFF;
}

bool is_loopback(const std::string& host) {
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    return host == "::1";
}

} // namespace mictool::serve
