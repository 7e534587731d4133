// The HTTP side of `mictool serve`: the page's files, the live results as Server-Sent Events and
// the newest state as JSON. One thread waits on every connection at once (the library's epoll
// loop), so a browser that is slow, stops reading or holds connections open costs a socket and a
// few kilobytes, never a thread; every connection has a deadline for its request and a limit on
// how long it may take nothing, and nothing here reads the board.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "latest.h"
#include "request_deadlines.h"
#include "request_origin.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace mictool::serve {

struct ServerLimits {
    unsigned max_viewers = 16; // live streams at once; one more is refused with 503
    // Open connections at once (within the usual 1024 files); one more waits to be accepted.
    unsigned max_connections = 512;
    unsigned max_per_address = 256; // from one address; one more is closed at once
    // A live stream with nothing new sends a comment this often, which finds a browser that has
    // gone away.
    std::chrono::milliseconds keep_alive{15000};
    // How long a browser may take to send a whole request, from connecting or from the end of the
    // previous response on a connection it keeps open.
    std::chrono::milliseconds request_timeout{5000};
    // How long a connection may go with nothing moving (it takes nothing sent to it, or sends
    // nothing of a request it has begun), in whole seconds as the library counts them.
    std::chrono::seconds idle_timeout{5};
    // The kernel's send buffer of each connection (it keeps twice this): with the library's own
    // buffer, what waits for a browser that stops reading besides the one message being sent. The
    // results come at some 17 kB/s, which it passes even to a browser 100 ms away.
    int send_buffer = 4096;
};

struct ServerStats {
    unsigned viewers = 0;      // live streams open now
    std::uint64_t served = 0;  // live streams opened
    std::uint64_t refused = 0; // refused: max_viewers were open
    std::uint64_t dropped = 0; // ended because the browser stopped taking data
    std::uint64_t skipped = 0; // results a slow browser never got, as newer ones came first
};

// What a POST to an action's path did: its status (200, or 4xx when it could not), and a JSON
// body.
struct ActionReply {
    unsigned status = 200;
    std::string json = "{}";
};
// An action takes the request's body (at most a few kilobytes) and runs on the server's thread:
// it hands work over and returns at once.
using Action = std::function<ActionReply(const std::string& body)>;
// A query answers a GET with the JSON it returns.
using Query = std::function<std::string()>;

class WebServer {
  public:
    // `on_reset` is called when a page asks for the holds to be cleared.
    WebServer(const Latest& latest, std::function<void()> on_reset,
              const ServerLimits& limits = {});
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;
    ~WebServer();

    // Before bind(): every request that starts or changes anything (any method but GET and HEAD)
    // must then carry "Authorization: Bearer TOKEN".
    void require_token(std::string token) { token_ = std::move(token); }
    // Before bind(): a POST to `path` runs `action`; a GET of `path` answers `query`'s JSON.
    void add_action(std::string path, Action action);
    void add_query(std::string path, Query query);

    // Binds to `host` and `port` (0: a free port chosen by the system) and returns the port.
    // Throws ToolError when it cannot.
    int bind(const std::string& host, int port);
    // Serves until stop().
    void serve();
    // Ends serve() and every live stream; safe from any thread.
    void stop();
    ServerStats stats() const;

  private:
    struct Counters {
        std::atomic<unsigned> viewers = 0;
        std::atomic<std::uint64_t> served = 0;
        std::atomic<std::uint64_t> refused = 0;
        std::atomic<std::uint64_t> dropped = 0;
        std::atomic<std::uint64_t> skipped = 0;
    };
    struct Stream;
    friend struct Callbacks;

    void start_daemon(int listen_socket, bool ipv6);
    // Resumes every live stream waiting for something new, which then sends it (or ends when the
    // server stops).
    void wake_streams();
    bool stopping();

    struct Request;
    int answer(MHD_Connection* connection, const std::string& url, const std::string& method,
               const char* upload, std::size_t* upload_size, Request*& request);
    int refuse(MHD_Connection* connection, const std::string& method);
    int route(MHD_Connection* connection, const std::string& url, const std::string& method,
              const std::string& body);
    int open_stream(MHD_Connection* connection);
    long read_stream(Stream& stream, char* buffer, std::size_t max);
    std::string news_for(Stream& stream);

    const Latest& latest_;
    std::function<void()> on_reset_;
    ServerLimits limits_;
    RequestDeadlines deadlines_;
    std::string token_; // empty: no token asked for (loopback)
    std::vector<std::pair<std::string, Action>> actions_;
    std::vector<std::pair<std::string, Query>> queries_;
    ListenAddress listen_;         // set by bind(), before any request
    MHD_Daemon* daemon_ = nullptr; // started by bind()

    std::mutex state_mutex_; // guards stopping_, suspended_
    std::condition_variable stop_requested_;
    bool stopping_ = false;
    std::vector<MHD_Connection*> suspended_; // live streams waiting for something new
    Counters counters_;
};

// "HOST:PORT" or "[IPv6]:PORT"; false when it is not one.
bool parse_listen(const std::string& text, std::string& host, int& port);

// Whether the address is the loopback one, that only this machine reaches.
bool is_loopback(const std::string& host);

} // namespace mictool::serve
