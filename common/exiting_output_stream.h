// An output file written with operator<< where no exception may pass: the emulator's trace is
// written from hooks that run inside a C library. Like OutputFile it replaces its target only at
// commit(); a failed write removes the partial file, says so in one line on standard error and
// ends the program with 73 at once, so a full disk never leaves a trace cut off mid-line.
#pragma once

#include <array>
#include <ostream>
#include <streambuf>
#include <string>

#include "output_file.h"

namespace host_tools {

class ExitingOutputStream : public std::ostream {
  public:
    // Throws ToolError(kExitCannotWrite) when the file cannot be created.
    ExitingOutputStream(const std::string& path, std::string program);
    ExitingOutputStream(const ExitingOutputStream&) = delete;
    ExitingOutputStream& operator=(const ExitingOutputStream&) = delete;

    // Writes what is buffered and moves the file into place; throws ToolError(kExitCannotWrite).
    void commit();

  private:
    class Buffer : public std::streambuf {
      public:
        Buffer(OutputFile& file, std::string program);
        void drain();

      protected:
        int_type overflow(int_type ch) override;
        int sync() override;

      private:
        OutputFile& file_;
        std::string program_;
        std::array<char, 65536> bytes_{};
    };

    OutputFile file_;
    Buffer buffer_;
};

} // namespace host_tools
