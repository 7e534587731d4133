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

    // Closes and removes the partial file now, leaving the target as it was; for a program
    // about to end without unwinding (std::_Exit).
    void discard() noexcept;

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

// The file a chain of symbolic links ends at (which may not exist yet), or the path itself.
std::string file_behind_links(const std::string& path);

} // namespace host_tools
