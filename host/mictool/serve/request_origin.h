// Which requests `mictool serve` answers: a browser's Host header must name this server (a page
// of another site that resolved its own name to this address, DNS rebinding, must not read the
// live state), and a request that changes something must come from this server's own page (any
// web page can make a browser POST to any address).
#pragma once

#include <string>

namespace mictool::serve {

struct ListenAddress {
    std::string host; // the numeric address the server listens on ("0.0.0.0", "::1" ...)
    int port = 0;
    std::string machine_name; // this machine's name, as another machine may call it
};

// Whether a Host header ("127.0.0.1:8080", "[::1]:8080", "localhost:8080") names the server:
// its port (when the header gives one), and its address, "localhost" on loopback, or this machine's
// name; any numeric address of this machine when it listens on all of them.
bool host_allowed(const std::string& host_header, const ListenAddress& listen);

// Whether a request that changes state may: no Origin (not a browser) and no cross-site fetch
// metadata, or an Origin that is this server as the Host header names it.
bool origin_allowed(const std::string& origin, const std::string& fetch_site,
                    const std::string& host_header);

} // namespace mictool::serve
