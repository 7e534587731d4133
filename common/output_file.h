// An output of a host program that replaces the file under its name only when it is complete.
//
// The data goes to "NAME.partial-PID" beside the target and is renamed over it by commit(); a
// failure, an exception or a terminating signal before that removes the partial file, and a
// program killed outright leaves it there under that name, the target untouched. A symbolic link
// is written through to the file it names; an existing file keeps its permission bits. Standard
// output ("-") and existing files that are not regular (devices, pipes) are written directly.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace host_tools {

class OutputFile {
  public:
    // Throws ToolError(kExitCannotWrite) when the output cannot be created.
    explicit OutputFile(const std::string& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    int fd() const { return fd_; }
    // The output as messages name it: the path, or "standard output".
    const std::string& name() const { return name_; }

    // Writes all of the bytes; throws ToolError(kExitCannotWrite) on failure.
    void write(const void* data, std::size_t size);
    void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }

    // Flushes, closes and moves the file into place; throws ToolError(kExitCannotWrite).
    void commit();

  private:
    [[noreturn]] void fail(const char* what, int error) const;
    void create_partial(const std::string& target);

    std::string target_; // the file that commit() replaces
    std::string name_;
    std::string partial_; // empty unless a partial file exists
    int partial_slot_ = -1;
    int fd_ = -1;
    bool owned_ = false;
};

// Throws ToolError(kExitUsage) when `output` is the same file as `input` (through links too):
// writing it would destroy the input before it has been read. "-" and absent files never are.
void refuse_output_over_input(const std::string& output, const std::string& input);

} // namespace host_tools
