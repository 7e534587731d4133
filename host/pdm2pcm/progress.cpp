/*
 * Turns a conversion's running totals into a throttled status line and a closing summary. Each
 * update first asks the line whether a redraw is due, so most of the formatting is skipped.
 */
#include "progress.h"

#include <fmt/format.h>

namespace pdm2pcm {

namespace {
constexpr auto kRedrawInterval = std::chrono::milliseconds(200);
constexpr double kMiB = 1024.0 * 1024.0;
} // namespace

Progress::Progress(std::optional<std::uint64_t> total_bytes, double pcm_rate)
    : line_(kRedrawInterval), total_bytes_(total_bytes), pcm_rate_(pcm_rate) {}

void Progress::update(const StreamTotals& totals) {
    if (!line_.due()) {
        return;
    }
    // Frames are counted per channel, so the channel count does not matter: 96000 frames at 48000
    // Hz are 2.0 s.
    const double seconds = static_cast<double>(totals.frames_written) / pcm_rate_;
    const double mib = static_cast<double>(totals.bytes_read) / kMiB;
    // An unknown or zero length drops the percentage, which also keeps the division below from a
    // zero divisor.
    if (total_bytes_ && *total_bytes_ > 0) {
        const double percent =
            100.0 * static_cast<double>(totals.bytes_read) / static_cast<double>(*total_bytes_);
        line_.draw(fmt::format("pdm2pcm: {:.1f} MiB read ({:.0f}%), {:.1f} s of audio", mib,
                               percent, seconds));
    } else {
        line_.draw(fmt::format("pdm2pcm: {:.1f} MiB read, {:.1f} s of audio", mib, seconds));
    }
}

void Progress::finish(const StreamTotals& totals) {
    line_.end(fmt::format("pdm2pcm: wrote {} samples per channel, {:.3f} s of audio",
                          totals.frames_written,
                          static_cast<double>(totals.frames_written) / pcm_rate_));
}

} // namespace pdm2pcm
