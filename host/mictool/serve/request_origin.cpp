/*
 * Decides from header text alone whether a request may be answered, keeping no state. host_allowed
 * splits the Host header, checks its port, then tries the name as a numeric address, as localhost
 * and as the machine's name, in that order. origin_allowed compares an Origin with the Host header
 * as given, so it relies on host_allowed having accepted that header.
 */
#include "request_origin.h"

#include <algorithm>
#include <cctype>

#include <arpa/inet.h>

namespace mictool::serve {
namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool numeric_address(const std::string& host) {
    in_addr v4{};
    in6_addr v6{};
    return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

// One IPv6 address has many spellings, so two of them are compared as bytes: "::1" equals
// "0:0:0:0:0:0:0:1". Everything else, IPv4 included, must match as text.
bool same_address(const std::string& a, const std::string& b) {
    in6_addr x{};
    in6_addr y{};
    if (::inet_pton(AF_INET6, a.c_str(), &x) == 1 && ::inet_pton(AF_INET6, b.c_str(), &y) == 1) {
        return std::equal(std::begin(x.s6_addr), std::end(x.s6_addr), std::begin(y.s6_addr));
    }
    return a == b;
}

bool loopback(const std::string& host) {
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    return same_address(host, "::1");
}

bool listens_everywhere(const std::string& host) {
    return host == "0.0.0.0" || same_address(host, "::");
}

// "name:port" or "[v6]:port" into its parts; false when it is neither.
bool split_host(const std::string& header, std::string& name, int& port) {
    std::string rest;
    if (!header.empty() && header.front() == '[') {
        const auto close = header.find(']');
        if (close == std::string::npos) {
            return false;
        }
        name = header.substr(1, close - 1);
        rest = header.substr(close + 1);
    } else {
        const auto colon = header.find(':');
        name = header.substr(0, colon);
        // The colon stays in rest: "localhost:8080" gives ":8080", and a bare "localhost:" fails
        // below for want of digits.
        rest = colon == std::string::npos ? "" : header.substr(colon);
    }
    if (rest.empty()) {
        port = 0; // not said: the name alone decides
        return !name.empty();
    }
    const std::string digits = rest.substr(1);
    // Five digits at most keep std::stoi within an int; 99999 still passes here and fails against
    // the listening port.
    if (rest.front() != ':' || digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    port = std::stoi(digits);
    return !name.empty();
}

} // namespace

bool host_allowed(const std::string& host_header, const ListenAddress& listen) {
    std::string name;
    int port = 0;
    if (!split_host(host_header, name, port) || (port != 0 && port != listen.port)) {
        return false;
    }
    name = lower(name);
    // A fully qualified name may end in a dot: "localhost." means "localhost".
    if (!name.empty() && name.back() == '.') {
        name.pop_back();
    }
    if (numeric_address(name)) {
        return same_address(name, listen.host) ||
               (listens_everywhere(listen.host) && name.find('%') == std::string::npos);
    }
    if (name == "localhost") {
        return loopback(listen.host) || listens_everywhere(listen.host);
    }
    return !loopback(listen.host) && !listen.machine_name.empty() &&
           name == lower(listen.machine_name);
}

bool origin_allowed(const std::string& origin, const std::string& fetch_site,
                    const std::string& host_header) {
    if (origin.empty()) {
        // Browsers send "none" when the user opened the address directly, not from another page.
        return fetch_site.empty() || fetch_site == "same-origin" || fetch_site == "none";
    }
    // The scheme is part of the comparison, so an https origin or the literal "null" is refused.
    return lower(origin) == "http://" + lower(host_header);
}

} // namespace mictool::serve
