// SHA-256 (OpenSSL's libcrypto), for fingerprints of files a record refers to: the same digest as
// `sha256sum` prints.
#pragma once

#include <string>
#include <string_view>

namespace host_tools {

// The digest of `bytes` as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

} // namespace host_tools
