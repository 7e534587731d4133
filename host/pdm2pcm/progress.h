// A progress line on standard error, shown only when standard error is a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "pdm_stream.h"

namespace pdm2pcm {

class Progress {
  public:
    // total_bytes: the input's length when known; pcm_rate: output samples per second.
    Progress(std::optional<std::uint64_t> total_bytes, double pcm_rate);
    // Erases a progress line that finish() did not replace, so that an error message that
    // follows starts on a clean line.
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Redraws the line, at most a few times a second.
    void update(const StreamTotals& totals);

    // Replaces the line with the summary of a finished conversion.
    void finish(const StreamTotals& totals);

  private:
    bool terminal_;
    std::optional<std::uint64_t> total_bytes_;
    bool drawn_ = false;
    double pcm_rate_;
    std::chrono::steady_clock::time_point next_draw_;
};

} // namespace pdm2pcm
