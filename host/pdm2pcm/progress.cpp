#include "progress.h"

#include <cstdio>

#include <unistd.h>

#include <fmt/format.h>

namespace pdm2pcm {

namespace {
constexpr auto kRedrawInterval = std::chrono::milliseconds(200);
constexpr double kMiB = 1024.0 * 1024.0;
} // namespace

Progress::Progress(std::optional<std::uint64_t> total_bytes, double pcm_rate)
    : terminal_(::isatty(STDERR_FILENO) == 1), total_bytes_(total_bytes), pcm_rate_(pcm_rate),
      next_draw_(std::chrono::steady_clock::now() + kRedrawInterval) {}

Progress::~Progress() {
    if (drawn_) {
        fmt::print(stderr, "\r\x1b[K");
        std::fflush(stderr);
    }
}

void Progress::update(const StreamTotals& totals) {
    if (!terminal_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now < next_draw_) {
        return;
    }
    next_draw_ = now + kRedrawInterval;
    drawn_ = true;
    const double seconds = static_cast<double>(totals.frames_written) / pcm_rate_;
    const double mib = static_cast<double>(totals.bytes_read) / kMiB;
    if (total_bytes_ && *total_bytes_ > 0) {
        const double percent =
            100.0 * static_cast<double>(totals.bytes_read) / static_cast<double>(*total_bytes_);
        fmt::print(stderr, "\r\x1b[Kpdm2pcm: {:.1f} MiB read ({:.0f}%), {:.1f} s of audio", mib,
                   percent, seconds);
    } else {
        fmt::print(stderr, "\r\x1b[Kpdm2pcm: {:.1f} MiB read, {:.1f} s of audio", mib, seconds);
    }
    std::fflush(stderr);
}

void Progress::finish(const StreamTotals& totals) {
    if (!terminal_) {
        return;
    }
    drawn_ = false;
    fmt::print(stderr, "\r\x1b[Kpdm2pcm: wrote {} samples per channel, {:.3f} s of audio\n",
               totals.frames_written, static_cast<double>(totals.frames_written) / pcm_rate_);
}

} // namespace pdm2pcm
