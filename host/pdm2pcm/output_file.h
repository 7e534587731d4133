// The destination of the converted samples. A regular file appears under its name only once it is
// complete: the data goes to a temporary file in the same directory, renamed into place by
// commit() and removed if the program fails or is interrupted before. Standard output ("-") and
// existing non-regular files (devices, pipes) are written directly.
#pragma once

#include <cstddef>
#include <string>

namespace pdm2pcm {

class OutputFile {
  public:
    // Throws ToolError(kExitCannotCreate) when the output cannot be created.
    explicit OutputFile(const std::string& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    int fd() const { return fd_; }
    const std::string& name() const { return name_; }

    // Writes all of `data`; throws ToolError(kExitCannotCreate) on failure.
    void write(const void* data, std::size_t size);

    // Flushes, closes and moves the file into place; throws ToolError(kExitCannotCreate).
    void commit();

  private:
    [[noreturn]] void fail(const char* what) const;

    std::string path_;
    std::string name_;
    std::string temporary_; // empty unless a temporary file exists
    int fd_ = -1;
    bool owned_ = false;
};

} // namespace pdm2pcm
