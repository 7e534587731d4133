// The token that lets a browser on another machine start or change anything: beyond loopback the
// page is reachable by every machine on the network, and seeing is all they get without it.
#pragma once

#include <string>
#include <string_view>

namespace mictool::serve {

// 32 random bytes from the kernel, as 64 hexadecimal digits.
std::string new_token();

// The first line of `path`, surrounding blanks taken off; throws ToolError (usage) when the file
// cannot be read or holds fewer than 16 characters (a guessable token is no lock).
std::string read_token_file(const std::string& path);

// Whether `given` is `expected`, in a time that depends only on `expected`'s length, so that the
// time of a refusal tells nothing of how much of a guess was right.
bool token_matches(std::string_view given, std::string_view expected);

// The token of an "Authorization: Bearer TOKEN" header; empty when the header is not one.
std::string_view bearer_token(std::string_view authorization);

} // namespace mictool::serve
