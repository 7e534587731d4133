// The HTTP side of `mictool serve`: the page's files, the live results as Server-Sent Events and
// the newest state as JSON, on a fixed pool of workers. Nothing here reads the board: a browser
// that is slow, stops reading or floods the server costs workers, never a block.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "latest.h"
#include "request_origin.h"

namespace mictool::serve {

class HttpServer;

struct ServerLimits {
    unsigned max_viewers = 16; // live streams at once; one more is refused with 503
    unsigned workers = 24;     // connections served at once: the viewers and the page's files
    // A live stream with nothing new sends a comment this often, which finds a browser that has
    // gone away.
    std::chrono::milliseconds keep_alive{15000};
    // How long a browser may take to send its request or to take what is sent to it.
    std::chrono::milliseconds socket_timeout{5000};
};

struct ServerStats {
    unsigned viewers = 0;      // live streams open now
    std::uint64_t served = 0;  // live streams opened
    std::uint64_t refused = 0; // refused: max_viewers were open
    std::uint64_t dropped = 0; // ended because the browser stopped taking data
    std::uint64_t skipped = 0; // results a slow browser never got, as newer ones came first
};

class WebServer {
  public:
    // `on_reset` is called when a page asks for the holds to be cleared.
    WebServer(const Latest& latest, std::function<void()> on_reset,
              const ServerLimits& limits = {});
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;
    ~WebServer();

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

    void add_routes(std::function<void()> on_reset);
    void check_origins();
    void add_events_route();

    const Latest& latest_;
    ServerLimits limits_;
    std::unique_ptr<HttpServer> server_;
    ListenAddress listen_; // set by bind(), before any request
    std::atomic<bool> stopping_ = false;
    std::atomic<bool> serving_ = false;
    Counters counters_;
};

// "HOST:PORT" or "[IPv6]:PORT"; false when it is not one.
bool parse_listen(const std::string& text, std::string& host, int& port);

// Whether the address is the loopback one, that only this machine reaches.
bool is_loopback(const std::string& host);

} // namespace mictool::serve
