// A progress line on standard error, shown only when standard error is a terminal.
#pragma once

#include <cstdint>
#include <optional>

#include "pdm_stream.h"
#include "progress_line.h"

namespace pdm2pcm {

class Progress {
  public:
    // total_bytes: the input's length when known; pcm_rate: output samples per second.
    Progress(std::optional<std::uint64_t> total_bytes, double pcm_rate);

    // Redraws the line, at most a few times a second.
    void update(const StreamTotals& totals);

    // Replaces the line with the summary of a finished conversion.
    void finish(const StreamTotals& totals);

  private:
    // A line that finish() did not replace is erased, so that an error message that follows
    // starts on a clean line.
    host_tools::ProgressLine line_;
    std::optional<std::uint64_t> total_bytes_;
    double pcm_rate_;
};

} // namespace pdm2pcm
