// What the live page and the station's page do alike when they start: the access token, and
// the address said on the terminal.
#pragma once

#include <string>

#include "serve/page_options.h"

namespace mictool::serve {

struct AccessToken {
    std::string text; // empty: none needed
    bool drawn = false;
};

// The token that changes need: from --token-file, or beyond loopback drawn now and shown once on
// the terminal (never in a log: without a terminal to show it on, a file must give it).
AccessToken access_token(const PageOptions& o, const std::string& host);

// The page's address on standard error, and a drawn token with it, once.
void announce(const std::string& host, int port, const AccessToken& token,
              const std::string& page = "");

} // namespace mictool::serve
