// Which Host headers name the server and which requests may change its state: what stops DNS
// rebinding from reading the live state and another site's page from resetting the holds.
#include <string>

#include <gtest/gtest.h>

#include "request_origin.h"

namespace {

using mictool::serve::host_allowed;
using mictool::serve::ListenAddress;
using mictool::serve::origin_allowed;

TEST(RequestOrigin, TheHostHeaderMustNameThisServer) {
    const ListenAddress loopback{"127.0.0.1", 8080, "bench3"};
    const ListenAddress loopback6{"::1", 8080, "bench3"};
    const ListenAddress lan{"192.168.1.20", 8080, "bench3"};
    const ListenAddress everywhere{"0.0.0.0", 8080, "bench3"};
    const struct {
        const char* host;
        const ListenAddress& listen;
        bool allowed;
    } cases[] = {
        {"127.0.0.1:8080", loopback, true},
        {"localhost:8080", loopback, true},
        {"LOCALHOST.:8080", loopback, true},
        {"127.0.0.1", loopback, true},
        {"[::1]:8080", loopback6, true},
        {"[0:0::1]:8080", loopback6, true},
        {"127.0.0.1:8081", loopback, false},        // another port
        {"attacker.example:8080", loopback, false}, // DNS rebinding
        {"bench3:8080", loopback, false},           // loopback answers no network name
        {"192.168.1.20:8080", loopback, false},
        {"", loopback, false},
        {"127.0.0.1:80x", loopback, false},
        {"[::1:8080", loopback6, false},
        {"192.168.1.20:8080", lan, true},
        {"bench3:8080", lan, true},
        {"BENCH3:8080", lan, true},
        {"localhost:8080", lan, false},
        {"attacker.example:8080", lan, false},
        {"10.0.0.7:8080", everywhere, true},
        {"localhost:8080", everywhere, true},
        {"attacker.example:8080", everywhere, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host_allowed(c.host, c.listen), c.allowed) << c.host << " to " << c.listen.host;
    }
}

TEST(RequestOrigin, AChangeMustComeFromThisServersPage) {
    const struct {
        const char* origin;
        const char* fetch_site;
        bool allowed;
    } cases[] = {
        {"http://127.0.0.1:8080", "same-origin", true},
        {"HTTP://127.0.0.1:8080", "", true},
        {"", "", true}, // not a browser: curl, the tests
        {"", "same-origin", true},
        {"", "cross-site", false}, // a browser that left Origin out
        {"https://attacker.example", "cross-site", false},
        {"http://127.0.0.1:8081", "same-site", false},
        {"null", "", false}, // a sandboxed frame or a file
    };
    for (const auto& c : cases) {
        EXPECT_EQ(origin_allowed(c.origin, c.fetch_site, "127.0.0.1:8080"), c.allowed)
            << c.origin << " / " << c.fetch_site;
    }
}

} // namespace
