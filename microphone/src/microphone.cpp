/*
 * Assembles the chain of signals that the settings ask for and puts a source of PDM words on top.
 * make_microphone either replays a capture or hands make_signal's result to a ModulatedSource,
 * which picks its modulator design from that signal's peak. The signals hold tones_off and
 * wav_starts by reference, so both must outlive what is built here.
 */
#include "microphone/microphone.h"

#include <cmath>
#include <optional>
#include <stdexcept>

namespace micboard::mic {

std::unique_ptr<Signal> make_signal(const MicrophoneSettings& settings) {
    if (!(settings.pdm_rate > 0) || !std::isfinite(settings.pdm_rate)) {
        throw std::invalid_argument("the PDM rate must be positive");
    }
    std::optional<MicResponse> response;
    if (settings.response) {
        // Read even when no tone or sound file will use it, so a bad response file throws in any
        // case.
        response = read_mic_response(*settings.response);
    }
    std::vector<std::unique_ptr<Signal>> parts;
    if (!settings.tones_hz.empty()) {
        std::vector<Tone> tones;
        for (double f : settings.tones_hz) {
            // A tone's level through the response is exact: no filter needed.
            tones.push_back({f, settings.level_dbfs + (response ? response->db_at(f) : 0.0)});
        }
        std::unique_ptr<Signal> t = std::make_unique<Tones>(std::move(tones), settings.pdm_rate);
        if (settings.tones_off != nullptr) {
            t = std::make_unique<Switched>(std::move(t), *settings.tones_off);
        }
        parts.push_back(std::move(t));
    }
    if (settings.noise_dbfs) {
        // The noise isn't shaped by the response; its level reaches the sum as set.
        parts.push_back(std::make_unique<WhiteNoise>(*settings.noise_dbfs, settings.seed));
    }
    if (settings.wav) {
        // The response is local to this call: WavSignal takes the pointer for its constructor and
        // has no member to keep it.
        auto wav = std::make_unique<WavSignal>(*settings.wav, settings.pdm_rate,
                                               response ? &*response : nullptr);
        if (settings.wav_starts != nullptr) {
            parts.push_back(std::make_unique<Restarted>(std::move(wav), *settings.wav_starts));
        } else {
            parts.push_back(std::move(wav));
        }
    }
    std::unique_ptr<Signal> signal;
    if (parts.empty()) {
        signal = std::make_unique<Silence>();
    } else if (parts.size() == 1) {
        signal = std::move(parts.front());
    } else {
        signal = std::make_unique<Mix>(std::move(parts));
    }
    // Applied last, so that it negates the whole sum.
    if (settings.invert) {
        signal = std::make_unique<Negated>(std::move(signal));
    }
    return signal;
}

std::unique_ptr<PdmSource> make_microphone(const MicrophoneSettings& settings) {
    if (settings.pdm) {
        // Other settings, such as level_dbfs and seed, aren't checked and have no effect on a
        // replay.
        if (!settings.tones_hz.empty() || settings.noise_dbfs || settings.wav ||
            settings.response || settings.invert) {
            throw std::invalid_argument(
                "a replayed capture takes no tones, noise, WAV file, response or inversion");
        }
        return std::make_unique<ReplaySource>(*settings.pdm);
    }
    return std::make_unique<ModulatedSource>(make_signal(settings));
}

} // namespace micboard::mic
