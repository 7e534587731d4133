/*
 * Makes, loads and checks the access token. A token comes from new_token() or from the first line
 * of a file; bearer_token() cuts the presented one out of a header value, and token_matches()
 * compares the two.
 */
#include "access_token.h"

#include <array>
#include <fstream>

#include <fmt/format.h>
#include <sys/random.h>

#include "exit_status.h"
#include "tool_error.h"

namespace mictool::serve {
namespace {

constexpr std::size_t kMinTokenSize = 16;

} // namespace

std::string new_token() {
    std::array<unsigned char, 32> bytes{};
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n <= 0) {
            throw host_tools::ToolError(host_tools::kExitCannotWrite,
                                        "cannot draw a random access token");
        }
        // getrandom() may return fewer bytes than asked for, so the loop goes on from where the
        // last call stopped.
        got += static_cast<std::size_t>(n);
    }
    std::string token;
    for (unsigned char b : bytes) {
        // Two digits with a leading zero: byte 10 becomes "0a", which keeps the length at 64.
        token += fmt::format("{:02x}", b);
    }
    return token;
}

std::string read_token_file(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) {
        throw host_tools::ToolError(host_tools::kExitUsage,
                                    fmt::format("--token-file {}: cannot read it", path));
    }
    const auto first = line.find_first_not_of(" \t\r");
    const auto last = line.find_last_not_of(" \t\r");
    // A line of blanks only becomes empty and fails the size check below.
    line = first == std::string::npos ? "" : line.substr(first, last - first + 1);
    if (line.size() < kMinTokenSize) {
        throw host_tools::ToolError(host_tools::kExitUsage,
                                    fmt::format("--token-file {}: its first line holds fewer than "
                                                "{} characters",
                                                path, kMinTokenSize));
    }
    return line;
}

bool token_matches(std::string_view given, std::string_view expected) {
    // The length counts as a difference of its own: "abcd" against "abc" agrees in every byte the
    // loop compares.
    unsigned difference = given.size() != expected.size() ? 1u : 0u;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        difference |= g ^ static_cast<unsigned char>(expected[i]);
    }
    // An empty expected token matches nothing, not even an empty given one.
    return !expected.empty() && difference == 0;
}

std::string_view bearer_token(std::string_view authorization) {
    constexpr std::string_view kScheme = "Bearer ";
    if (authorization.substr(0, kScheme.size()) != kScheme) {
        return {};
    }
    // The view points into the caller's text and must not outlive it.
    return authorization.substr(kScheme.size());
}

} // namespace mictool::serve
