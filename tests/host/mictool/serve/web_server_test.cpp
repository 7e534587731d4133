// The server alone, in this process: many viewers at once get the newest result, a viewer that
// stops reading is dropped without holding up the publisher, viewers beyond the limit and bad
// requests get a clear HTTP error, and a flood of connections is answered.
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "access_token.h"
#include "exit_status.h"
#include "latest.h"
#include "serve_http_fixture.h"
#include "tool_error.h"
#include "web_server.h"

namespace {

using namespace std::chrono_literals;
using mictool::serve::Latest;
using mictool::serve::ServerLimits;
using mictool::serve::WebServer;
using serve_test::Connection;
using serve_test::get;
using serve_test::limits;
using serve_test::ServeHttp;
using serve_test::status_line;

TEST_F(ServeHttp, ViewersGetTheNewestResultWhileAStalledOneIsDropped) {
    start(limits(8, 1s));
    latest_.publish_status("{\"reading\":true}");
    // Stops reading after its request: its buffers fill and the server gives up on it.
    Connection stalled(port_, 4096);
    ASSERT_TRUE(stalled.send(get("/events")));
    std::vector<std::unique_ptr<Connection>> viewers;
    for (int i = 0; i < 4; ++i) {
        viewers.push_back(std::make_unique<Connection>(port_));
        ASSERT_TRUE(viewers.back()->send(get("/events")));
        ASSERT_TRUE(viewers.back()->read_until("event: status"));
    }
    ASSERT_TRUE(eventually([&] { return server_->stats().viewers == 5; }));

    // Large results, one after the other without waiting for anyone, until the stalled
    // viewer's socket is full and the server gives up on it; the others keep reading.
    const std::string final_result = "{\"n\":\"final\"}";
    std::vector<std::future<bool>> reading;
    for (auto& viewer : viewers) {
        reading.push_back(std::async(std::launch::async, [&viewer, &final_result] {
            return viewer->read_until("data: " + final_result);
        }));
    }
    auto publishing = std::async(std::launch::async, [&] {
        for (unsigned n = 1; server_->stats().dropped == 0 && n < 100000; ++n) {
            latest_.publish_result(result(n, 64 * 1024));
            std::this_thread::sleep_for(1ms);
        }
        latest_.publish_result(final_result);
    });
    ASSERT_EQ(publishing.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(server_->stats().dropped, 1u);
    for (auto& r : reading) {
        EXPECT_TRUE(r.get());
    }
    EXPECT_EQ(server_->stats().viewers, 4u);
    EXPECT_EQ(server_->stats().served, 5u);
}

TEST_F(ServeHttp, APortInUseIsAnErrorNotAShare) {
    start(ServerLimits{});
    Latest other_latest;
    WebServer other(other_latest, [] {});
    EXPECT_THROW(other.bind("127.0.0.1", port_), host_tools::ToolError);
}

TEST_F(ServeHttp, AViewerBeyondTheLimitIsRefusedUntilOneLeaves) {
    start(limits(2));
    latest_.publish_result(result(1));
    auto first = std::make_unique<Connection>(port_);
    Connection second(port_);
    for (Connection* c : {first.get(), &second}) {
        ASSERT_TRUE(c->send(get("/events")));
        ASSERT_TRUE(c->read_until(result_event(1)));
    }
    Connection third(port_);
    ASSERT_TRUE(third.send(get("/events")));
    const std::string refused = third.response();
    EXPECT_EQ(status_line(refused), "HTTP/1.1 503 Service Unavailable");
    EXPECT_NE(refused.find("2 live views are open"), std::string::npos) << refused;
    EXPECT_EQ(server_->stats().refused, 1u);

    first.reset();
    // The server notices the closed stream when it next writes to it.
    latest_.publish_result(result(2));
    ASSERT_TRUE(eventually([&] { return server_->stats().viewers == 1; }));
    Connection fourth(port_);
    ASSERT_TRUE(fourth.send(get("/events")));
    EXPECT_TRUE(fourth.read_until(result_event(2)));
}

TEST_F(ServeHttp, BadRequestsGetAClearErrorAndTheServerGoesOn) {
    start(ServerLimits{});
    latest_.publish_result(result(7));
    // The library answers what it cannot parse with its own page, which says what failed.
    const char* const malformed = "syntactically incorrect";
    const char* const too_big = "too big";
    struct Case {
        const char* what;
        std::string request;
        const char* status;
        const char* body; // what the body says
    };
    const Case cases[] = {
        {"unknown path", get("/etc/passwd"), "404 Not Found", "404 Not Found"},
        {"not HTTP", "HELLO THERE\r\n\r\n", "400 Bad Request", malformed},
        {"huge header",
         "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(64 * 1024, 'a') + "\r\n\r\n",
         "431 Request Header Fields Too Large", too_big},
        {"huge path", get("/" + std::string(16 * 1024, 'a')), "414 URI Too Long", too_big},
        {"huge body",
         "POST /api/reset-holds HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000\r\n\r\n" +
             std::string(100000, 'b'),
         "413 Content Too Large", "413 Content Too Large"},
        {"wrong method",
         "DELETE /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
         "404 Not Found", "404 Not Found"},
    };
    for (const Case& c : cases) {
        Connection connection(port_);
        connection.send(c.request);
        const std::string response = connection.response();
        EXPECT_EQ(status_line(response), std::string("HTTP/1.1 ") + c.status) << c.what;
        // The body says it too, for a person with a browser or curl.
        const auto body = response.find("\r\n\r\n");
        EXPECT_NE(response.find(c.body, body), std::string::npos) << c.what;
    }
    Connection after(port_);
    after.send(get("/api/state"));
    EXPECT_NE(after.response().find("{\"n\":7,"), std::string::npos);
    EXPECT_EQ(resets_, 0);
}

// DNS rebinding (a page of another site whose name now points here) cannot read the state, and
// another site's page cannot reset the holds; this server's own page and curl can.
TEST_F(ServeHttp, OnlyRequestsForThisServerAndChangesFromItsOwnPageAreServed) {
    start(ServerLimits{});
    latest_.publish_result(result(7));
    const std::string here = "127.0.0.1:" + std::to_string(port_);
    const auto request = [&](const std::string& head) {
        Connection connection(port_);
        connection.send(head + "Connection: close\r\nContent-Length: 0\r\n\r\n");
        return status_line(connection.response());
    };
    const struct {
        const char* what;
        std::string head;
        const char* status;
    } cases[] = {
        {"rebound name",
         "GET /api/state HTTP/1.1\r\nHost: attacker.example:" + std::to_string(port_) + "\r\n",
         "421 Misdirected Request"},
        {"another site's page",
         "POST /api/reset-holds HTTP/1.1\r\nHost: " + here +
             "\r\nOrigin: https://attacker.example\r\n",
         "403 Forbidden"},
        {"a cross-site form without Origin",
         "POST /api/reset-holds HTTP/1.1\r\nHost: " + here + "\r\nSec-Fetch-Site: cross-site\r\n",
         "403 Forbidden"},
        {"the state", "GET /api/state HTTP/1.1\r\nHost: " + here + "\r\n", "200 OK"},
        {"localhost",
         "GET /api/state HTTP/1.1\r\nHost: localhost:" + std::to_string(port_) + "\r\n", "200 OK"},
        {"the page's own reset",
         "POST /api/reset-holds HTTP/1.1\r\nHost: " + here + "\r\nOrigin: http://" + here + "\r\n",
         "204 No Content"},
        {"curl's reset", "POST /api/reset-holds HTTP/1.1\r\nHost: " + here + "\r\n",
         "204 No Content"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(request(c.head), std::string("HTTP/1.1 ") + c.status) << c.what;
    }
    EXPECT_EQ(resets_, 2);
}

// Beyond loopback every machine on the network reaches the server: watching stays open, but a
// change needs the token, and the Host and Origin checks still hold with it.
TEST_F(ServeHttp, BeyondLoopbackAChangeNeedsTheTokenAndThisServersPage) {
    const std::string token = "5f0c1e9a7b3d4c2e8f6a1b0c9d8e7f6a";
    start(ServerLimits{}, "0.0.0.0", token);
    latest_.publish_result(result(7));
    const std::string here = "127.0.0.1:" + std::to_string(port_);
    const std::string reset = "POST /api/reset-holds HTTP/1.1\r\nHost: " + here + "\r\n";
    const std::string own_page = "Origin: http://" + here + "\r\n";
    const std::string bearer = "Authorization: Bearer " + token + "\r\n";
    const auto request = [&](const std::string& head) {
        Connection connection(port_);
        connection.send(head + "Connection: close\r\nContent-Length: 0\r\n\r\n");
        return status_line(connection.response());
    };
    const struct {
        const char* what;
        std::string head;
        const char* status;
    } cases[] = {
        {"no token", reset + own_page, "403 Forbidden"},
        {"a wrong token", reset + own_page + "Authorization: Bearer " + token.substr(1) + "0\r\n",
         "403 Forbidden"},
        {"the token cut short",
         reset + own_page + "Authorization: Bearer " + token.substr(0, 31) + "\r\n",
         "403 Forbidden"},
        {"the token, not as a bearer", reset + own_page + "Authorization: " + token + "\r\n",
         "403 Forbidden"},
        {"the token from another site's page",
         reset + "Origin: http://attacker.example\r\n" + bearer, "403 Forbidden"},
        {"the token under a rebound name",
         "POST /api/reset-holds HTTP/1.1\r\nHost: attacker.example:" + std::to_string(port_) +
             "\r\n" + own_page + bearer,
         "421 Misdirected Request"},
        {"watching needs none", "GET /api/state HTTP/1.1\r\nHost: " + here + "\r\n", "200 OK"},
        {"the page with the token", reset + own_page + bearer, "204 No Content"},
        {"curl with the token", reset + bearer, "204 No Content"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(request(c.head), std::string("HTTP/1.1 ") + c.status) << c.what;
    }
    EXPECT_EQ(resets_, 2);
}

TEST(ServeAccessToken, MatchesOnlyTheWholeTokenAndDrawsLongOnes) {
    using mictool::serve::bearer_token;
    using mictool::serve::new_token;
    using mictool::serve::token_matches;
    EXPECT_TRUE(token_matches("abcdef0123456789", "abcdef0123456789"));
    EXPECT_FALSE(token_matches("abcdef012345678", "abcdef0123456789"));
    EXPECT_FALSE(token_matches("abcdef01234567890", "abcdef0123456789"));
    EXPECT_FALSE(token_matches("", ""));
    EXPECT_EQ(bearer_token("Bearer xyz"), "xyz");
    EXPECT_EQ(bearer_token("Basic xyz"), "");
    const std::string a = new_token();
    EXPECT_EQ(a.size(), 64u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, new_token());
}

TEST_F(ServeHttp, AFloodOfConnectionsIsAnsweredAndTheResultsGoOn) {
    start(limits(4));
    std::atomic<bool> publishing = true;
    std::thread publisher([&] {
        for (unsigned n = 1; publishing; ++n) {
            latest_.publish_result(result(n));
            std::this_thread::sleep_for(1ms);
        }
    });
    // Many at once, half of them asking for a live view, none read until all are sent.
    const int count = 200;
    std::vector<std::unique_ptr<Connection>> flood;
    for (int i = 0; i < count; ++i) {
        flood.push_back(std::make_unique<Connection>(port_));
        flood.back()->send(get(i % 2 == 0 ? "/events" : "/api/state"));
    }
    const auto published_during_flood = latest_.now().result.number;
    int live = 0;
    int refused = 0;
    int state = 0;
    for (int i = 0; i < count; ++i) {
        if (i % 2 == 0) {
            // A live view never ends: its headers tell whether it was taken.
            flood[i]->read_until("\r\n\r\n");
            live += status_line(flood[i]->received()) == "HTTP/1.1 200 OK";
            refused += status_line(flood[i]->received()) == "HTTP/1.1 503 Service Unavailable";
        } else {
            state += status_line(flood[i]->response()) == "HTTP/1.1 200 OK";
        }
    }
    EXPECT_EQ(live, 4);
    EXPECT_EQ(refused, count / 2 - 4);
    EXPECT_EQ(state, count / 2);
    EXPECT_TRUE(eventually([&] { return latest_.now().result.number > published_during_flood; }));
    publishing = false;
    publisher.join();
}

} // namespace
