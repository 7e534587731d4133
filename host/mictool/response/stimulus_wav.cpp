/*
 * Builds the test sound in memory and writes it out as a WAV file. stimulus_samples() appends one
 * faded part per step frequency, in order, then the optional two-tone polarity part;
 * write_stimulus() passes the result to libsndfile as floats.
 */
#include "stimulus_wav.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "file_writers.h"

namespace mictool::response {
namespace {

constexpr double kPi = std::numbers::pi;

// A block's capture and printing at the board's real rate, seconds.
constexpr double kBlockSeconds = 0.61;

// Appends `seconds` of `part(t)` (t in seconds from the part's start), faded in and out.
template <class Part>
void append_part(std::vector<float>& out, const StimulusSettings& s, double seconds, Part part) {
    const auto n = static_cast<std::size_t>(std::llround(seconds * s.rate));
    // The floor of one sample keeps the division below from being by zero when no fade is set.
    // With the defaults the fade is 0.005 * 48000 = 240 samples.
    const double fade = std::max(1.0, s.fade_seconds * s.rate);
    for (std::size_t i = 0; i < n; ++i) {
        // Distance to the nearer end, so one formula serves both fades: gain is 0 at the first and
        // last sample, 0.5 at edge 120 of a 240-sample fade.
        const double edge = std::min(static_cast<double>(i), static_cast<double>(n - 1 - i));
        const double gain = edge >= fade ? 1.0 : 0.5 - 0.5 * std::cos(kPi * edge / fade);
        out.push_back(static_cast<float>(gain * part(static_cast<double>(i) / s.rate)));
    }
}

} // namespace

std::vector<float> stimulus_samples(const StimulusSettings& s) {
    std::vector<float> out;
    const double a = std::pow(10.0, s.level_dbfs / 20);
    for (double hz : s.step_hz) {
        append_part(out, s, s.step_seconds,
                    [&](double t) { return a * std::sin(2 * kPi * hz * t); });
    }
    if (s.polarity) {
        const PolarityPlan& p = *s.polarity;
        // second_db is relative to the fundamental, so the two cosines together can peak at a + g,
        // above level_dbfs.
        const double g = a * std::pow(10.0, p.second_db / 20);
        const double phase = p.phase_deg * kPi / 180;
        const double w = 2 * kPi * p.fundamental_hz;
        append_part(out, s, s.polarity_seconds, [&](double t) {
            return a * std::cos(w * t) + g * std::cos(2 * w * t + phase);
        });
    }
    return out;
}

void write_stimulus(const std::string& path, const StimulusSettings& s) {
    const std::vector<float> samples = stimulus_samples(s);
    OutputFile out(path); // fails before the work when the path cannot be written
    write_wav(out, s.rate, SF_FORMAT_PCM_24, [&samples](SNDFILE* file) {
        const auto frames = static_cast<sf_count_t>(samples.size());
        return sf_write_float(file, samples.data(), frames) == frames;
    });
}

double step_seconds_for(unsigned settle, unsigned blocks) {
    // For example, settle 1 and blocks 2 give 5 * 0.61 = 3.05 s.
    return (settle + blocks + 2) * kBlockSeconds;
}

} // namespace mictool::response
