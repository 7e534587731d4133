// The simulated microphone as the programs describe it: what it hears, or a capture to replay.
#pragma once

#include "microphone/pdm_source.h"
#include "microphone/signal.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace micboard::mic {

struct MicrophoneSettings {
    double pdm_rate = kBoardPdmRate; // Hz
    std::vector<double> tones_hz;    // each at level_dbfs
    double level_dbfs = -6.0;
    std::optional<double> noise_dbfs;         // white noise over the whole PDM band
    std::optional<std::filesystem::path> wav; // added to the tones and noise
    std::optional<std::filesystem::path> pdm; // a capture to replay instead of all the above
    std::uint64_t seed = 1;                   // for the noise
    // The microphone's own response (mic_response.h), shaping its tones and WAV file; its
    // self-noise is white whatever the response.
    std::optional<std::filesystem::path> response;
    bool invert = false; // positive pressure gives negative samples
    // When set, the tones are silent while it is true (a calibrator switched off).
    const std::atomic<bool>* tones_off = nullptr;
    // When set, the WAV file is silent until it changes and plays from its start each time it
    // does (a generator the operator starts).
    const std::atomic<unsigned>* wav_starts = nullptr;
};

// What the settings' microphone hears: the tones, the noise and the WAV file summed, or silence
// when there are none, through the microphone's response and negated when it is inverted. Ignores
// `pdm`. Throws std::invalid_argument for a rate that is not positive, a tone not between 0 and
// half the rate, a level that is not finite or a response file whose contents are wrong (its line
// named), std::runtime_error for a WAV or response file that can't be read.
std::unique_ptr<Signal> make_signal(const MicrophoneSettings& settings);

// The microphone: the replayed capture when `pdm` is set, otherwise make_signal's signal through
// the modulator. Throws as make_signal does, std::invalid_argument when `pdm` comes with tones,
// noise, a WAV file, a response or inversion, and std::runtime_error for a capture that can't be
// read.
std::unique_ptr<PdmSource> make_microphone(const MicrophoneSettings& settings);

} // namespace micboard::mic
