// Test signals for the simulated microphone: the sound pressure it hears, sampled at the PDM rate,
// in full-scale units (-1 to 1; a full-scale sine, amplitude 1, is 0 dBFS).
//
// Every signal goes on for ever (a WAV file is followed by silence) and is deterministic: noise
// comes from a seeded generator.
#pragma once

#include "microphone/mic_response.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <span>
#include <vector>

namespace micboard::mic {

// Amplitude of a sine at `dbfs`.
double amplitude_of(double dbfs);

class Signal {
  public:
    virtual ~Signal() = default;

    // The next out.size() samples.
    virtual void fill(std::span<double> out) = 0;

    // Lets n samples pass.
    virtual void skip(std::uint64_t n);

    // A bound on |sample| for all time (for noise, four standard deviations).
    virtual double peak() const = 0;
};

class Silence final : public Signal {
  public:
    void fill(std::span<double> out) override;
    void skip(std::uint64_t) override {}
    double peak() const override { return 0.0; }
};

struct Tone {
    double frequency_hz;
    double level_dbfs;
};

// A sum of sines, each starting at phase 0.
class Tones final : public Signal {
  public:
    Tones(std::vector<Tone> tones, double sample_rate);
    void fill(std::span<double> out) override;
    void skip(std::uint64_t n) override { index_ += n; }
    double peak() const override;

  private:
    struct Part {
        double cycles_per_sample;
        double amplitude;
    };
    std::vector<Part> parts_;
    std::uint64_t index_ = 0;
};

// Gaussian white noise over the whole band (0 to half the sample rate). Its level is its RMS
// against that of a full-scale sine, so `level_dbfs` = -60 gives an RMS of 0.001 / sqrt(2); a
// decimation by M keeps 1/M of its power (18 dB less at 64).
class WhiteNoise final : public Signal {
  public:
    WhiteNoise(double level_dbfs, std::uint64_t seed);
    void fill(std::span<double> out) override;
    double peak() const override { return 4.0 * sigma_; }

  private:
    double gaussian();

    double sigma_;
    std::mt19937_64 engine_;
    double spare_ = 0.0;
    bool has_spare_ = false;
};

// The sum of signals.
class Mix final : public Signal {
  public:
    explicit Mix(std::vector<std::unique_ptr<Signal>> parts);
    void fill(std::span<double> out) override;
    void skip(std::uint64_t n) override;
    double peak() const override;

  private:
    std::vector<std::unique_ptr<Signal>> parts_;
    std::vector<double> scratch_;
};

// Another signal that falls silent while `off` is true, as a calibrator switched off; its time
// runs on meanwhile, so that it comes back where it would have been.
class Switched final : public Signal {
  public:
    Switched(std::unique_ptr<Signal> inner, const std::atomic<bool>& off)
        : inner_(std::move(inner)), off_(off) {}
    void fill(std::span<double> out) override;
    void skip(std::uint64_t n) override { inner_->skip(n); }
    double peak() const override { return inner_->peak(); }

  private:
    std::unique_ptr<Signal> inner_;
    const std::atomic<bool>& off_;
};

// Another signal negated: a microphone wired the other way round, positive pressure giving
// negative samples.
class Negated final : public Signal {
  public:
    explicit Negated(std::unique_ptr<Signal> inner) : inner_(std::move(inner)) {}
    void fill(std::span<double> out) override;
    void skip(std::uint64_t n) override { inner_->skip(n); }
    double peak() const override { return inner_->peak(); }

  private:
    std::unique_ptr<Signal> inner_;
};

// A sound file (any format libsndfile reads), channels averaged, shaped by the microphone's
// response when one is given (apply_response, at the file's rate), resampled to `sample_rate` by
// 4-point cubic (Catmull-Rom) interpolation; silence before the first and after the last sample.
// Meant for audio rates, below the PDM rate: nothing filters a file sampled faster.
class WavSignal final : public Signal {
  public:
    // Throws std::runtime_error when the file can't be read.
    WavSignal(const std::filesystem::path& file, double sample_rate,
              const MicResponse* response = nullptr);
    void fill(std::span<double> out) override;
    void skip(std::uint64_t n) override { index_ += n; }
    double peak() const override { return peak_; }

    double file_rate() const { return file_rate_; }
    // Back to the file's start.
    void restart() { index_ = 0; }

  private:
    double sample_at(double position) const;

    std::vector<double> samples_;
    double file_rate_;
    double step_; // file samples per output sample
    double peak_ = 0.0;
    std::uint64_t index_ = 0;
};

// A sound file played from its start each time `starts` changes, as a generator an operator
// starts; silence before the first start.
class Restarted final : public Signal {
  public:
    Restarted(std::unique_ptr<WavSignal> wav, const std::atomic<unsigned>& starts)
        : wav_(std::move(wav)), starts_(starts), seen_(starts.load()) {}
    void fill(std::span<double> out) override;
    double peak() const override { return wav_->peak(); }

  private:
    std::unique_ptr<WavSignal> wav_;
    const std::atomic<unsigned>& starts_;
    unsigned seen_;
    bool playing_ = false;
};

// Length of a sound file, in seconds. Throws std::runtime_error when the file can't be read.
double sound_file_seconds(const std::filesystem::path& file);

} // namespace micboard::mic
