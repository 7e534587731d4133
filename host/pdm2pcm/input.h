// The PDM input: a file, or standard input for "-".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pdm_stream.h"

namespace pdm2pcm {

class InputFile : public ByteSource {
  public:
    // Throws ToolError(kExitNoInput) when the file cannot be opened.
    explicit InputFile(const std::string& path);
    ~InputFile() override;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Throws ToolError(kExitIoError) when reading fails.
    std::size_t read(std::span<std::uint8_t> buffer) override;

    // The length of a regular file, for progress; nothing for pipes and terminals.
    std::optional<std::uint64_t> size() const { return size_; }

  private:
    int fd_;
    bool owned_;
    std::string name_;
    std::optional<std::uint64_t> size_;
};

} // namespace pdm2pcm
