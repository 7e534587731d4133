#include "web_server.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "exit_codes.h"
#include "page_files.h"

namespace mictool::serve {

// The library's server, with the queue of connections waiting to be accepted made longer: the
// library asks for 5, and a browser opening a page or a burst of connections would find it full
// and wait a second for each retry.
class HttpServer : public httplib::Server {
  public:
    void lengthen_accept_queue() { ::listen(svr_sock_, SOMAXCONN); }
};

namespace {

using namespace std::chrono_literals;

// How often a waiting live stream looks whether the server is stopping.
constexpr auto kStopPoll = 200ms;

std::string event(const char* name, const Message& message) {
    return fmt::format("event: {}\ndata: {}\n\n", name, *message.text);
}

// The newest state in one object; null for what has not come yet.
std::string state_json(const Snapshot& s) {
    return fmt::format("{{\"status\":{},\"result\":{}}}", s.status.text ? *s.status.text : "null",
                       s.result.text ? *s.result.text : "null");
}

const char* reason_phrase(int status) {
    switch (status) {
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 421:
        return "Misdirected Request";
    case 431:
        return "Request Header Fields Too Large";
    case 503:
        return "Service Unavailable";
    default:
        return "Error";
    }
}

// An error with no body gets its status line as text, so that every client sees what failed.
void explain_error(const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) {
        res.set_content(fmt::format("{} {}\n", res.status, reason_phrase(res.status)),
                        "text/plain; charset=utf-8");
    }
}

// The listening socket's options, which the connections it accepts inherit. SO_REUSEADDR lets
// the server start again at once on the port it just left; the library's own choice,
// SO_REUSEPORT, would let a second server share a port that is in use and take half of its
// browsers. The send time-out bounds a blocking send to a browser that stopped reading: the
// library only waits for the socket to take some bytes, then sends all of them.
void socket_options(int socket, std::chrono::milliseconds send_timeout) {
    const int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(send_timeout).count();
    const timeval timeout{static_cast<time_t>(us / 1000000),
                          static_cast<suseconds_t>(us % 1000000)};
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

// What one live stream has sent, and since when nothing.
struct StreamState {
    std::uint64_t result = 0;
    std::uint64_t status = 0;
    std::chrono::steady_clock::time_point last_write = std::chrono::steady_clock::now();
};

} // namespace

WebServer::WebServer(const Latest& latest, std::function<void()> on_reset,
                     const ServerLimits& limits)
    : latest_(latest), limits_(limits), server_(std::make_unique<HttpServer>()) {
    const unsigned workers = std::max(limits_.workers, limits_.max_viewers + 2);
    server_->new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
    const auto timeout =
        std::chrono::duration_cast<std::chrono::microseconds>(limits_.socket_timeout);
    server_->set_read_timeout(timeout);
    server_->set_write_timeout(timeout);
    server_->set_keep_alive_timeout(2);
    server_->set_socket_options(
        [timeout = limits_.socket_timeout](int socket) { socket_options(socket, timeout); });
    server_->set_payload_max_length(4096);
    server_->set_error_handler(explain_error);
    check_origins();
    add_routes(std::move(on_reset));
}

WebServer::~WebServer() {
    stop();
}

void WebServer::check_origins() {
    using Handled = httplib::Server::HandlerResponse;
    server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        const std::string host = req.get_header_value("Host");
        if (!host_allowed(host, listen_)) {
            res.status = 421;
            res.set_content("421 Misdirected Request: the Host header does not name this "
                            "server\n",
                            "text/plain; charset=utf-8");
            return Handled::Handled;
        }
        const bool changes = req.method != "GET" && req.method != "HEAD";
        if (changes && !origin_allowed(req.get_header_value("Origin"),
                                       req.get_header_value("Sec-Fetch-Site"), host)) {
            res.status = 403;
            res.set_content("403 Forbidden: only this server's own page may do that\n",
                            "text/plain; charset=utf-8");
            return Handled::Handled;
        }
        return Handled::Unhandled;
    });
}

void WebServer::add_routes(std::function<void()> on_reset) {
    for (const PageFile& file : page_files()) {
        server_->Get(
            std::string(file.path), [&file](const httplib::Request&, httplib::Response& res) {
                res.set_content(file.body.data(), file.body.size(), std::string(file.type).c_str());
                res.set_header("Cache-Control", "no-cache");
            });
    }
    server_->Get("/api/state", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(state_json(latest_.now()), "application/json");
    });
    server_->Get("/api/stats", [this](const httplib::Request&, httplib::Response& res) {
        const ServerStats s = stats();
        const nlohmann::json j{{"viewers", s.viewers},
                               {"served", s.served},
                               {"refused", s.refused},
                               {"dropped", s.dropped},
                               {"skipped", s.skipped}};
        res.set_content(j.dump(), "application/json");
    });
    server_->Post("/api/reset-holds", [on_reset = std::move(on_reset)](const httplib::Request&,
                                                                       httplib::Response& res) {
        on_reset();
        res.status = 204;
    });
    add_events_route();
}

void WebServer::add_events_route() {
    server_->Get("/events", [this](const httplib::Request&, httplib::Response& res) {
        if (counters_.viewers.fetch_add(1) >= limits_.max_viewers) {
            counters_.viewers.fetch_sub(1);
            ++counters_.refused;
            res.status = 503;
            res.set_header("Retry-After", "10");
            res.set_content(fmt::format("503 Service Unavailable: {} live views are open\n",
                                        limits_.max_viewers),
                            "text/plain; charset=utf-8");
            return;
        }
        ++counters_.served;
        res.set_header("Cache-Control", "no-cache");
        auto state = std::make_shared<StreamState>();
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, state](std::size_t, httplib::DataSink& sink) {
                const Snapshot s = latest_.wait_newer(state->result, state->status, kStopPoll);
                if (s.closed || stopping_) {
                    sink.done();
                    return true;
                }
                std::string out;
                if (s.status.number > state->status) {
                    out += event("status", s.status);
                }
                if (s.result.number > state->result) {
                    if (state->result > 0) {
                        counters_.skipped += s.result.number - state->result - 1;
                    }
                    out += event("result", s.result);
                }
                const auto now = std::chrono::steady_clock::now();
                if (out.empty() && now - state->last_write >= limits_.keep_alive) {
                    out = ": waiting for the board\n\n";
                }
                if (!out.empty()) {
                    if (!sink.write(out.data(), out.size())) {
                        ++counters_.dropped;
                        return false;
                    }
                    state->last_write = now;
                }
                state->result = s.result.number;
                state->status = s.status.number;
                return true;
            },
            [this](bool) { counters_.viewers.fetch_sub(1); });
    });
}

int WebServer::bind(const std::string& host, int port) {
    const int bound = port == 0 ? server_->bind_to_any_port(host)
                                : (server_->bind_to_port(host, port) ? port : -1);
    if (bound <= 0) {
        throw ToolError(kExitCannotWrite,
                        fmt::format("cannot listen on {}:{} (in use, or not an address of this "
                                    "machine)",
                                    host, port));
    }
    server_->lengthen_accept_queue();
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    listen_ = ListenAddress{host, bound, name};
    return bound;
}

void WebServer::serve() {
    serving_ = true;
    if (!stopping_) {
        server_->listen_after_bind();
    }
    serving_ = false;
}

void WebServer::stop() {
    stopping_ = true;
    // The library's stop() does nothing before it listens: wait until serve() has started to or
    // has given up.
    while (serving_ && !server_->is_running()) {
        std::this_thread::sleep_for(1ms);
    }
    server_->stop();
}

ServerStats WebServer::stats() const {
    return ServerStats{counters_.viewers.load(), counters_.served.load(), counters_.refused.load(),
                       counters_.dropped.load(), counters_.skipped.load()};
}

bool parse_listen(const std::string& text, std::string& host, int& port) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        return false;
    }
    host = text.substr(0, colon);
    if (host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    const std::string digits = text.substr(colon + 1);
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
