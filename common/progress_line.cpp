/*
 * Paces and draws a status line that overwrites itself. The caller asks due() and, when it is
 * true, passes fresh text to draw(); drawn_ tells the destructor whether a line is left to erase.
 */
#include "progress_line.h"

#include <cstdio>

#include <unistd.h>

namespace host_tools {

ProgressLine::ProgressLine(std::chrono::milliseconds interval, bool wanted)
    : shown_(wanted && ::isatty(STDERR_FILENO) == 1), interval_(interval),
      next_(std::chrono::steady_clock::now() + interval) {}

ProgressLine::~ProgressLine() {
    if (drawn_) {
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
    }
}

bool ProgressLine::due() {
    if (!shown_) {
        return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) {
        return false;
    }
    // Counted from now rather than from the missed deadline, so a late call is not followed by a
    // burst of redraws.
    next_ = now + interval_;
    return true;
}

void ProgressLine::draw(const std::string& text) {
    if (!shown_) {
        return;
    }
    // The escape clears the whole old line, so a shorter text leaves no tail of a longer one.
    std::fprintf(stderr, "\r\x1b[K%s", text.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressLine::end(const std::string& text) {
    if (!shown_) {
        return;
    }
    std::fprintf(stderr, "\r\x1b[K%s\n", text.c_str());
    std::fflush(stderr);
    drawn_ = false;
}

} // namespace host_tools
