#include "microphone/microphone.h"

#include <cmath>
#include <stdexcept>

namespace micboard::mic {

std::unique_ptr<Signal> make_signal(const MicrophoneSettings& settings) {
    if (!(settings.pdm_rate > 0) || !std::isfinite(settings.pdm_rate)) {
        throw std::invalid_argument("the PDM rate must be positive");
    }
    std::vector<std::unique_ptr<Signal>> parts;
    if (!settings.tones_hz.empty()) {
        std::vector<Tone> tones;
        for (double f : settings.tones_hz) {
            tones.push_back({f, settings.level_dbfs});
        }
        std::unique_ptr<Signal> t = std::make_unique<Tones>(std::move(tones), settings.pdm_rate);
        if (settings.tones_off != nullptr) {
            t = std::make_unique<Switched>(std::move(t), *settings.tones_off);
        }
        parts.push_back(std::move(t));
    }
    if (settings.noise_dbfs) {
        parts.push_back(std::make_unique<WhiteNoise>(*settings.noise_dbfs, settings.seed));
    }
    if (settings.wav) {
        parts.push_back(std::make_unique<WavSignal>(*settings.wav, settings.pdm_rate));
    }
    if (parts.empty()) {
        return std::make_unique<Silence>();
    }
    if (parts.size() == 1) {
        return std::move(parts.front());
    }
    return std::make_unique<Mix>(std::move(parts));
}

std::unique_ptr<PdmSource> make_microphone(const MicrophoneSettings& settings) {
    if (settings.pdm) {
        if (!settings.tones_hz.empty() || settings.noise_dbfs || settings.wav) {
            throw std::invalid_argument("a replayed capture takes no tones, noise or WAV file");
        }
        return std::make_unique<ReplaySource>(*settings.pdm);
    }
    return std::make_unique<ModulatedSource>(make_signal(settings));
}

} // namespace micboard::mic
