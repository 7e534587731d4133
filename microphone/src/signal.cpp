/*
 * Generates audio as blocks of doubles: silence, sums of sines, Gaussian noise and sound files,
 * plus wrappers that mix, mute, negate or restart other sources. A caller passes a span to fill(),
 * which overwrites all of it and leaves the source at the next sample, so successive calls
 * continue one signal. Wrappers pull from their inner sources through the same call. Switched and
 * Restarted read an atomic once per fill(), so a change takes effect at a block boundary.
 */
#include "microphone/signal.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

namespace micboard::mic {

double amplitude_of(double dbfs) {
    return std::pow(10.0, dbfs / 20.0);
}

// Advances by generating samples and discarding them, so the state ends where fill() would leave
// it; n = 600 runs as 256, 256 and 88.
void Signal::skip(std::uint64_t n) {
    double scratch[256];
    while (n > 0) {
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(n, std::size(scratch)));
        fill(std::span(scratch, chunk));
        n -= chunk;
    }
}

void Silence::fill(std::span<double> out) {
    std::fill(out.begin(), out.end(), 0.0);
}

Tones::Tones(std::vector<Tone> tones, double sample_rate) {
    if (!(sample_rate > 0)) {
        throw std::invalid_argument("sample rate must be positive");
    }
    for (const Tone& t : tones) {
        // The negated comparison rejects NaN too. At exactly half the sample rate the sine would
        // be sampled only at its zero crossings, and above that it would alias.
        if (!(t.frequency_hz > 0 && t.frequency_hz < sample_rate / 2)) {
            throw std::invalid_argument(
                "tone frequency must be above 0 and below half the sample rate");
        }
        if (!std::isfinite(t.level_dbfs)) {
            throw std::invalid_argument("tone level must be finite");
        }
        parts_.push_back({t.frequency_hz / sample_rate, amplitude_of(t.level_dbfs)});
    }
}

void Tones::fill(std::span<double> out) {
    for (double& x : out) {
        double sum = 0.0;
        const auto n = static_cast<double>(index_);
        for (const Part& p : parts_) {
            // The phase from the sample index, not accumulated: no drift, and skip() is exact.
            const double cycles = p.cycles_per_sample * n;
            // Only the fraction of a cycle reaches the sine, so its argument stays within one turn
            // however large the index grows.
            sum += p.amplitude * std::sin(2.0 * std::numbers::pi * (cycles - std::floor(cycles)));
        }
        x = sum;
        ++index_;
    }
}

double Tones::peak() const {
    double sum = 0.0;
    for (const Part& p : parts_) {
        sum += p.amplitude;
    }
    return sum;
}

// The level is that of a sine with the same RMS, hence the division by sqrt 2: -20 dBFS gives a
// sigma of about 0.0707.
WhiteNoise::WhiteNoise(double level_dbfs, std::uint64_t seed)
    : sigma_(amplitude_of(level_dbfs) / std::numbers::sqrt2), engine_(seed) {
    if (!std::isfinite(level_dbfs)) {
        throw std::invalid_argument("noise level must be finite");
    }
}

// Box-Muller on the engine's raw output: std::normal_distribution differs between standard
// libraries, the engine's sequence does not.
double WhiteNoise::gaussian() {
    // Each pair of draws yields two values; the second waits here for the next call, across blocks
    // too.
    if (has_spare_) {
        has_spare_ = false;
        return spare_;
    }
    constexpr double kUnit = 1.0 / 9007199254740992.0;                      // 2^-53
    // The added 1 keeps u1 above zero, where the logarithm would be infinite. The smallest u1,
    // 2^-53, limits r to about 8.57.
    const double u1 = (static_cast<double>(engine_() >> 11) + 1.0) * kUnit; // (0, 1]
    const double u2 = static_cast<double>(engine_() >> 11) * kUnit;         // [0, 1)
    const double r = std::sqrt(-2.0 * std::log(u1));
    spare_ = r * std::sin(2.0 * std::numbers::pi * u2);
    has_spare_ = true;
    return r * std::cos(2.0 * std::numbers::pi * u2);
}

void WhiteNoise::fill(std::span<double> out) {
    for (double& x : out) {
        x = sigma_ * gaussian();
    }
}

Mix::Mix(std::vector<std::unique_ptr<Signal>> parts) : parts_(std::move(parts)) {}

void Mix::fill(std::span<double> out) {
    std::fill(out.begin(), out.end(), 0.0);
    scratch_.resize(out.size());
    for (auto& part : parts_) {
        part->fill(scratch_);
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] += scratch_[i];
        }
    }
}

void Switched::fill(std::span<double> out) {
    // The inner source runs even while off, so it keeps time and comes back where it would have
    // been.
    inner_->fill(out);
    if (off_.load(std::memory_order_relaxed)) {
        std::fill(out.begin(), out.end(), 0.0);
    }
}

void Mix::skip(std::uint64_t n) {
    for (auto& part : parts_) {
        part->skip(n);
    }
}

double Mix::peak() const {
    double sum = 0.0;
    for (const auto& part : parts_) {
        sum += part->peak();
    }
    return sum;
}

void Negated::fill(std::span<double> out) {
    inner_->fill(out);
    for (double& x : out) {
        x = -x;
    }
}

WavSignal::WavSignal(const std::filesystem::path& file, double sample_rate,
                     const MicResponse* response) {
    if (!(sample_rate > 0)) {
        throw std::invalid_argument("sample rate must be positive");
    }
    SF_INFO info{};
    SNDFILE* sf = sf_open(file.c_str(), SFM_READ, &info);
    if (sf == nullptr) {
        throw std::runtime_error(file.string() + ": " + sf_strerror(nullptr));
    }
    const auto channels = static_cast<std::size_t>(info.channels);
    std::vector<double> frame_block(channels * 4096);
    for (;;) {
        const sf_count_t got = sf_readf_double(sf, frame_block.data(), 4096);
        // Zero can mean the end of the file or a read error; sf_error() below tells them apart.
        if (got <= 0) {
            break;
        }
        for (sf_count_t f = 0; f < got; ++f) {
            double sum = 0.0;
            for (std::size_t c = 0; c < channels; ++c) {
                sum += frame_block[static_cast<std::size_t>(f) * channels + c];
            }
            samples_.push_back(sum / static_cast<double>(channels));
        }
    }
    const int error = sf_error(sf);
    // Copied while the handle is still open, since sf_close() frees it.
    const std::string message = sf_strerror(sf);
    sf_close(sf);
    if (error != SF_ERR_NO_ERROR) {
        throw std::runtime_error(file.string() + ": " + message);
    }
    file_rate_ = info.samplerate;
    // File samples per output sample: a 44100 Hz file played at 48000 Hz steps by 0.91875.
    step_ = file_rate_ / sample_rate;
    if (response != nullptr) {
        // Runs at the file's own rate, and before the peak scan so that peak_ describes the
        // filtered samples.
        apply_response(samples_, file_rate_, *response);
    }
    // The cubic can overshoot between samples: look halfway between them too.
    for (std::size_t i = 0; i < samples_.size(); ++i) {
        // Samples 0, 1, 1, 0 reach 1.125 halfway between the ones.
        peak_ = std::max(
            {peak_, std::abs(samples_[i]), std::abs(sample_at(static_cast<double>(i) + 0.5))});
    }
}

double sound_file_seconds(const std::filesystem::path& file) {
    SF_INFO info{};
    SNDFILE* sf = sf_open(file.c_str(), SFM_READ, &info);
    if (sf == nullptr) {
        throw std::runtime_error(file.string() + ": " + sf_strerror(nullptr));
    }
    sf_close(sf);
    return static_cast<double>(info.frames) / info.samplerate;
}

void Restarted::fill(std::span<double> out) {
    const unsigned now = starts_.load(std::memory_order_relaxed);
    // Several starts between two blocks collapse into one restart, at the first sample of the next
    // block.
    if (now != seen_) {
        seen_ = now;
        playing_ = true;
        wav_->restart();
    }
    if (playing_) {
        wav_->fill(out);
    } else {
        std::fill(out.begin(), out.end(), 0.0);
    }
}

// Catmull-Rom cubic through the two samples on either side of the position; at t = 0 it returns
// the sample itself. Indices outside the file count as 0, so fill() runs on into silence after the
// end.
double WavSignal::sample_at(double position) const {
    const double base = std::floor(position);
    const double t = position - base;
    const auto at = [&](double k) {
        const double i = base + k;
        return (i >= 0 && i < static_cast<double>(samples_.size()))
                   ? samples_[static_cast<std::size_t>(i)]
                   : 0.0;
    };
    const double p0 = at(-1);
    const double p1 = at(0);
    const double p2 = at(1);
    const double p3 = at(2);
    return p1 + 0.5 * t *
                    (p2 - p0 +
                     t * (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3 + t * (3.0 * (p1 - p2) + p3 - p0)));
}

void WavSignal::fill(std::span<double> out) {
    for (double& x : out) {
        x = sample_at(static_cast<double>(index_) * step_);
        ++index_;
    }
}

} // namespace micboard::mic
