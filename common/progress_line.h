// A line on standard error that tells how far a long run has come. It is drawn only when standard
// error is a terminal (a log or a pipe gets none of it), redrawn at most once an interval, and
// erased when it goes unless it was ended with a last line.
#pragma once

#include <chrono>
#include <string>

namespace host_tools {

class ProgressLine {
  public:
    // `wanted`: false for a run too short to be worth a line.
    explicit ProgressLine(std::chrono::milliseconds interval, bool wanted = true);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // True once an interval has passed since the last drawing (or the start), when the line is
    // shown at all; the caller then builds its text and draws it.
    bool due();
    void draw(const std::string& text);
    // Replaces the line with `text` and a line break; nothing is erased afterwards.
    void end(const std::string& text);

  private:
    bool shown_;
    bool drawn_ = false;
    std::chrono::milliseconds interval_;
    std::chrono::steady_clock::time_point next_;
};

} // namespace host_tools
