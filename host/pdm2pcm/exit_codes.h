// Exit codes of pdm2pcm (sysexits style) and the error that carries one up to main.
#pragma once

#include <stdexcept>
#include <string>

namespace pdm2pcm {

enum ExitCode : int {
    kExitOk = 0,
    kExitUsage = 64,        // bad command line
    kExitNoInput = 66,      // the input cannot be opened
    kExitCannotCreate = 73, // the output cannot be created or written
    kExitIoError = 74,      // reading the input failed
};

// A failure that ends the program with `code`; what() is the one-line message.
class ToolError : public std::runtime_error {
  public:
    ToolError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

  private:
    int code_;
};

} // namespace pdm2pcm
