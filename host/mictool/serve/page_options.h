// Where a page is served (`serve` and `station --serve`) and the token a browser needs there.
#pragma once

#include <string>

namespace mictool::serve {

struct PageOptions {
    std::string listen = "127.0.0.1:8080"; // --listen HOST:PORT
    std::string token_file;                // --token-file: the token that changes need
};

} // namespace mictool::serve
