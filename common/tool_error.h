// The error that carries a host program's exit code up to its main.
#pragma once

#include "exit_status.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace host_tools {

// A failure that ends the program with `code` (sysexits style); what() is the one-line message.
class ToolError : public std::runtime_error {
  public:
    ToolError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

  private:
    int code_;
};

// A usage error as one line: the message with its line breaks folded, and where to look.
inline std::string usage_line(std::string message, const std::string& program) {
    for (char& c : message) {
        if (c == '\n') {
            c = ' ';
        }
    }
    return message + " (see " + program + " --help)";
}

// The program ends without working: --help or --version (code 0, text for standard output), or
// a usage error (kExitUsage, a one-line message for standard error).
struct EarlyExit {
    int code;
    std::string text;
};

inline EarlyExit usage_error(std::string message, const std::string& program) {
    return EarlyExit{kExitUsage, usage_line(std::move(message), program)};
}

} // namespace host_tools
