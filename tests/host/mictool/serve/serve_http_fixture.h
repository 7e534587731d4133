// `mictool serve`'s server in the test's own process, and raw connections to it: requests sent
// byte for byte, responses read with a receive time-out.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "latest.h"
#include "web_server.h"

namespace serve_test {

// A connection to the server with a receive time-out, closed when it goes.
class Connection {
  public:
    // `from`: the loopback address it comes from (127.0.0.2 is another client than 127.0.0.1).
    explicit Connection(int port, int receive_buffer = 0, const char* from = nullptr) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receive_buffer > 0) {
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        }
        if (from != nullptr) {
            sockaddr_in source{};
            source.sin_family = AF_INET;
            ::inet_pton(AF_INET, from, &source.sin_addr);
            ::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source);
        }
        const timeval timeout{20, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { ::close(fd_); }

    bool send(const std::string& bytes) {
        return connected_ && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                                 static_cast<ssize_t>(bytes.size());
    }
    // Reads until `text` has arrived (true), the peer closes or the time-out passes.
    bool read_until(const std::string& text) {
        while (received_.find(text) == std::string::npos) {
            if (!read_more()) {
                return false;
            }
        }
        return true;
    }
    bool read_more() {
        char chunk[65536];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n > 0) {
            // A live stream goes on for ever: what is long read is let go.
            if (received_.size() > (1 << 20)) {
                received_.erase(0, received_.size() - sizeof chunk);
            }
            received_.append(chunk, static_cast<std::size_t>(n));
        }
        return n > 0;
    }
    const std::string& received() const { return received_; }
    int socket() const { return fd_; }
    // Forgets what was read: the next response() is the next one on the connection.
    void forget() { received_.clear(); }
    // A whole response: its head and a body of Content-Length bytes.
    std::string response() {
        if (!read_until("\r\n\r\n")) {
            return received_;
        }
        const auto head = received_.find("\r\n\r\n") + 4;
        const auto field = received_.find("Content-Length: ");
        const std::size_t length = field < head ? std::stoul(received_.substr(field + 16)) : 0;
        while (received_.size() < head + length && read_more()) {
        }
        return received_;
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
    std::string received_;
};

using namespace std::chrono_literals;
using mictool::serve::Latest;
using mictool::serve::ServerLimits;
using mictool::serve::WebServer;

inline std::string get(const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

inline std::string status_line(const std::string& response) {
    return response.substr(0, response.find("\r\n"));
}

inline ServerLimits limits(unsigned max_viewers, std::chrono::seconds idle_timeout = 5s) {
    ServerLimits l;
    l.max_viewers = max_viewers;
    l.idle_timeout = idle_timeout;
    return l;
}

class ServeHttp : public ::testing::Test {
  protected:
    // `host`: the address listened on; `token`: what changes need (none when empty).
    void start(const ServerLimits& limits, const std::string& host = "127.0.0.1",
               const std::string& token = "") {
        server_ = std::make_unique<WebServer>(
            latest_, [this] { ++resets_; }, limits);
        server_->require_token(token);
        port_ = server_->bind(host, 0);
        thread_ = std::thread([this] { server_->serve(); });
    }
    void TearDown() override {
        latest_.close();
        if (server_) {
            server_->stop();
            thread_.join();
        }
    }
    // The result message numbered n: its number, then padding to `size` bytes.
    static std::string result(unsigned n, std::size_t size = 64) {
        std::string text = "{\"n\":" + std::to_string(n) + ",\"pad\":\"";
        text.resize(size, 'x');
        return text + "\"}";
    }
    static std::string result_event(unsigned n) {
        return "data: {\"n\":" + std::to_string(n) + ",";
    }
    template <class Condition>
    static bool eventually(Condition condition, std::chrono::seconds within = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    Latest latest_;
    std::unique_ptr<WebServer> server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<int> resets_ = 0;
};

} // namespace serve_test
