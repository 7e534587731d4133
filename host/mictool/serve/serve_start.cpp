/*
 * Chooses the access token and prints where the page is. access_token tries a token file first,
 * then needs none on loopback, and otherwise draws one, which requires a terminal on standard
 * error because announce prints it there. The drawn flag carries that choice from one to the
 * other.
 */
#include "serve_start.h"

#include <fmt/format.h>
#include <unistd.h>

#include "access_token.h"
#include "exit_status.h"
#include "tool_error.h"
#include "web_server.h"

namespace mictool::serve {

AccessToken access_token(const PageOptions& o, const std::string& host) {
    if (!o.token_file.empty()) {
        // Not marked as drawn, so announce does not print a token that came from a file.
        return {serve::read_token_file(o.token_file), false};
    }
    if (serve::is_loopback(host)) {
        return {};
    }
    if (::isatty(STDERR_FILENO) == 0) {
        throw host_tools::ToolError(host_tools::kExitUsage,
                                    fmt::format("--listen {}: beyond loopback, give --token-file "
                                                "FILE (a drawn token is shown only on a terminal)",
                                                o.listen));
    }
    return {serve::new_token(), true};
}

void announce(const std::string& host, int port, const AccessToken& token,
              const std::string& page) {
    // An IPv6 address needs brackets in a URL, or its colons would run into the port: ::1 becomes
    // [::1].
    const std::string shown_host = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    fmt::print(stderr, "mictool serve: http://{}:{}/{} (Ctrl-C to stop)\n", shown_host, port, page);
    if (!serve::is_loopback(host)) {
        fmt::print(stderr, "mictool serve: listening on {}: other machines can watch\n", host);
    }
    if (token.drawn) {
        // The fragment stays in the browser: it is never sent in a request, so never logged.
        fmt::print(stderr,
                   "mictool serve: to start or change anything open http://{}:{}/{}#token={}\n",
                   shown_host, port, page, token.text);
    }
}

} // namespace mictool::serve
