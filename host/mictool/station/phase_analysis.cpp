#include "phase_analysis.h"

#include <fmt/format.h>

namespace mictool::station {
namespace {

// Below this the strongest component is not told from the noise: there is no tone to measure.
constexpr double kMinToneSnrDb = 20.0;

void set(Values& values, Quantity q, double value) {
    values[static_cast<int>(q)] = value;
}

} // namespace

void PhaseBlocks::add(const Block& block) {
    average_.add(block_power(block, kDefaultSkip));
    for (std::uint16_t word : block.word) {
        if (!first_word_) {
            first_word_ = word;
        } else if (word != *first_word_) {
            words_vary_ = true;
        }
    }
}

std::optional<std::uint16_t> PhaseBlocks::constant_word() const {
    return words_vary_ ? std::nullopt : first_word_;
}

AnalysisSettings phase_settings(Phase phase) {
    AnalysisSettings settings;
    settings.weighting = phase == Phase::idle ? Weighting::A : Weighting::Z;
    return settings;
}

PhaseReading analyse_phase(Phase phase, const PhaseBlocks& blocks, unsigned wanted) {
    PhaseReading r;
    r.phase = phase;
    r.accepted = blocks.accepted();
    r.rejected = blocks.rejected();
    if (r.accepted == 0) {
        r.faults.push_back(
            {phase, "no-valid-block", fmt::format("no valid block ({} rejected)", r.rejected)});
        return r;
    }
    if (r.accepted < wanted) {
        r.faults.push_back(
            {phase, "too-few-blocks", fmt::format("{} of {} blocks", r.accepted, wanted)});
    }
    if (const auto word = blocks.constant_word()) {
        r.faults.push_back(
            {phase, "stuck-data-line", fmt::format("every captured word is 0x{:04x}", *word)});
        return r;
    }
    const Metrics m = measure(blocks.average().mean(), phase_settings(phase));
    if (phase == Phase::idle) {
        r.noise_a = m.band_level_dbfs();
        return r;
    }
    if (!(m.snr_db() >= kMinToneSnrDb)) {
        r.faults.push_back({phase, "no-tone",
                            fmt::format("the strongest component ({:.1f} Hz) is {:.1f} dB above "
                                        "the noise",
                                        m.tone_hz, m.snr_db())});
        return r;
    }
    r.tone = m;
    return r;
}

Values values_of(const std::vector<PhaseReading>& readings) {
    Values v;
    std::optional<double> level;
    std::optional<double> noise;
    for (const PhaseReading& r : readings) {
        if (r.tone) {
            const Metrics& m = *r.tone;
            level = m.level_dbfs();
            set(v, Quantity::sensitivity, m.level_dbfs());
            set(v, Quantity::frequency, m.tone_hz);
            set(v, Quantity::thd, m.thd_percent());
            set(v, Quantity::thd_n, m.thd_n_percent());
            set(v, Quantity::snr, m.snr_db());
        }
        if (r.noise_a) {
            noise = *r.noise_a;
            set(v, Quantity::noise, *r.noise_a);
        }
    }
    if (level && noise) {
        set(v, Quantity::datasheet_snr, *level - *noise);
    }
    return v;
}

} // namespace mictool::station
