// The server under clients that are slow on purpose, while a normal client's requests keep being
// answered: connections that send their request a byte at a time (slowloris) are cut at their
// deadline, and live views that stop reading are dropped on schedule, so that the places they held
// serve other browsers again. The attackers come from 127.0.0.2, another client than the normal one
// on 127.0.0.1.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <poll.h>

#include "serve_http_fixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using mictool::serve::ServerLimits;
using serve_test::Connection;
using serve_test::get;
using serve_test::limits;
using serve_test::ServeHttp;
using serve_test::status_line;

constexpr const char* kAttacker = "127.0.0.2";

// Whether the server closes the connection, sending nothing, before `deadline`.
bool closed_by(const Connection& c, Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd readable{c.socket(), POLLIN, 0};
    char byte = 0;
    return ::poll(&readable, 1, static_cast<int>(std::max(left.count(), 0L))) == 1 &&
           ::recv(c.socket(), &byte, 1, MSG_DONTWAIT) <= 0;
}

class SlowClients : public ServeHttp {
  protected:
    void TearDown() override {
        publishing_ = false;
        if (publisher_.joinable()) {
            publisher_.join();
        }
        ServeHttp::TearDown();
    }
    // Results of the board's size (about 9 kB) ten times as often as it gives them, so that a
    // browser's buffers fill within a second.
    void publish_quickly() {
        publisher_ = std::thread([this] {
            for (unsigned n = 1; publishing_; ++n) {
                latest_.publish_result(result(n, 9000));
                std::this_thread::sleep_for(50ms);
            }
        });
    }
    // A normal client's request for the state, on a connection of its own.
    std::string state_status() {
        Connection c(port_);
        c.send(get("/api/state"));
        return status_line(c.response());
    }

    std::atomic<bool> publishing_ = true;
    std::thread publisher_;
};

TEST_F(SlowClients, SlowlorisConnectionsAreCutAtTheirDeadlineAndTheStateIsServedMeanwhile) {
    ServerLimits l = limits(16);
    l.request_timeout = 3s;
    start(l);
    latest_.publish_result(result(1));
    const auto opened = Clock::now();
    std::vector<std::unique_ptr<Connection>> slow;
    for (int i = 0; i < 200; ++i) {
        slow.push_back(std::make_unique<Connection>(port_, 0, kAttacker));
        ASSERT_TRUE(slow.back()->send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "));
    }
    // A byte on each, more often than any idle time-out: only the deadline can end them.
    std::jthread trickle([&](const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            for (auto& c : slow) {
                c->send("a");
            }
            std::this_thread::sleep_for(500ms);
        }
    });

    int answered = 0;
    for (int i = 0; i < 10; ++i) {
        answered += state_status() == "HTTP/1.1 200 OK";
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(answered, 10);

    // Each is closed by the server, none before its time was up.
    const auto deadline = opened + 20s;
    ASSERT_TRUE(closed_by(*slow.front(), deadline));
    EXPECT_GE(Clock::now() - opened, 3s);
    int closed = 0;
    for (auto& c : slow) {
        closed += closed_by(*c, deadline);
    }
    EXPECT_EQ(closed, 200);
    EXPECT_EQ(state_status(), "HTTP/1.1 200 OK");
}

TEST_F(SlowClients, NeverReadingLiveViewsAreDroppedAndTheirPlacesServeABrowserAgain) {
    start(limits(16)); // the shipped 5 s
    publish_quickly();
    const auto attack = Clock::now();
    // 500 live-view requests that never read a byte: 16 take every place, the others are
    // refused (or not let in: too many from one address).
    std::vector<std::unique_ptr<Connection>> attackers;
    for (int i = 0; i < 500; ++i) {
        attackers.push_back(std::make_unique<Connection>(port_, 0, kAttacker));
        attackers.back()->send(get("/events"));
    }
    ASSERT_TRUE(eventually([&] { return server_->stats().viewers == 16; }));

    // While they hold the places: the state is served, a new live view is refused.
    int answered = 0;
    int asked = 0;
    Connection refused(port_);
    refused.send(get("/events"));
    EXPECT_EQ(status_line(refused.response()), "HTTP/1.1 503 Service Unavailable");
    ASSERT_TRUE(eventually(
        [&] {
            ++asked;
            answered += state_status() == "HTTP/1.1 200 OK";
            return server_->stats().dropped == 16;
        },
        60s));
    const auto dropped_after = Clock::now() - attack;
    EXPECT_EQ(answered, asked);
    // Not before they had taken nothing for the idle time-out; and soon after it, as what waits
    // for them is bounded: their buffers are full within a second or two (the kernel's own,
    // left to grow, would take some 20 s more).
    EXPECT_GE(dropped_after, 5s);
    EXPECT_LT(dropped_after, 12s);
    EXPECT_EQ(server_->stats().viewers, 0u);

    Connection viewer(port_);
    viewer.send(get("/events"));
    EXPECT_TRUE(viewer.read_until("event: result"));
    EXPECT_EQ(status_line(viewer.received()), "HTTP/1.1 200 OK");
}

// A browser may keep its connection for its next request, which has its own time from the end of
// the previous response: a kept connection left idle is closed when that time is up.
TEST_F(SlowClients, AKeptConnectionServesTheNextRequestThenIsClosedWhenIdle) {
    ServerLimits l = limits(16, 60s); // only the request's deadline can end it
    l.request_timeout = 2s;
    start(l);
    latest_.publish_result(result(3));
    Connection kept(port_);
    const std::string request = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (int i = 0; i < 2; ++i) {
        std::this_thread::sleep_for(1500ms); // together longer than one request's time
        kept.forget();
        ASSERT_TRUE(kept.send(request));
        const std::string response = kept.response();
        EXPECT_EQ(status_line(response), "HTTP/1.1 200 OK");
        EXPECT_NE(response.find("\"n\":3,"), std::string::npos);
    }
    const auto answered = Clock::now();
    EXPECT_TRUE(closed_by(kept, answered + 20s));
    EXPECT_GE(Clock::now() - answered, 2s);
}

// One address cannot hold more than its share: one more connection from it is closed at once,
// while another address is served. Beyond the limit of all connections, a new one waits until
// one closes.
TEST_F(SlowClients, ConnectionsBeyondTheLimitsAreClosedOrWait) {
    ServerLimits l = limits(16, 60s);
    l.max_per_address = 8;
    l.max_connections = 12;
    l.request_timeout = 60s; // the held connections stay for the whole test
    start(l);
    std::vector<std::unique_ptr<Connection>> held;
    for (int i = 0; i < 8; ++i) {
        held.push_back(std::make_unique<Connection>(port_, 0, kAttacker));
    }
    Connection ninth(port_, 0, kAttacker);
    EXPECT_TRUE(closed_by(ninth, Clock::now() + 20s));
    EXPECT_EQ(state_status(), "HTTP/1.1 200 OK");

    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<Connection>(port_, 0, "127.0.0.3"));
    }
    Connection waiting(port_);
    waiting.send(get("/api/state"));
    pollfd readable{waiting.socket(), POLLIN, 0};
    EXPECT_EQ(::poll(&readable, 1, 1000), 0); // nothing, not even a refusal, while all are held
    held.pop_back();
    EXPECT_EQ(status_line(waiting.response()), "HTTP/1.1 200 OK");
    for (auto& c : held) {
        EXPECT_FALSE(closed_by(*c, Clock::now()));
    }
}

} // namespace
