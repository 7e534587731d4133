/*
 * Collects a phase's blocks and turns them into readings, faults and finally one value for each
 * quantity. PhaseBlocks passes each accepted block to the analyzer and, in the polarity phase, to
 * its meter; analyze_phase then takes the results once the blocks are in. values_of joins the
 * readings of all phases, which is where a quantity that needs two phases is formed.
 */
#include "phase_analysis.h"

#include <fmt/format.h>

namespace mictool::station {
namespace {

// The enum's number is the index into Values, so kQuantities must cover every quantity.
void set(Values& values, Quantity q, double value) {
    values[static_cast<int>(q)] = value;
}

} // namespace

// The steps and the meter exist only in their own phase and only when the limits carry a plan for
// it; the other methods test for them and not for the phase.
PhaseBlocks::PhaseBlocks(Phase phase, const LimitsFile* limits) : analyzer_(phase_settings(phase)) {
    if (phase == Phase::response && limits != nullptr && limits->response) {
        steps_.emplace(*limits->response, limits->settle_blocks);
    }
    if (phase == Phase::polarity && limits != nullptr && limits->polarity) {
        polarity_.emplace(*limits->polarity);
    }
}

void PhaseBlocks::add(const Block& block) {
    analyzer_.add(block);
    if (polarity_) {
        polarity_->add(block);
    }
    ++accepted_;
}

AnalysisSettings phase_settings(Phase phase) {
    AnalysisSettings settings;
    settings.idle = phase == Phase::idle;
    settings.weighting = phase == Phase::idle ? Weighting::A : Weighting::Z;
    return settings;
}

PhaseReading analyze_phase(Phase phase, const PhaseBlocks& blocks, unsigned wanted) {
    PhaseReading r;
    r.phase = phase;
    r.accepted = blocks.accepted();
    r.rejected = blocks.rejected();
    // Returns before the analysis is asked for a result, so a phase without blocks carries this
    // one fault and no reading.
    if (r.accepted == 0) {
        r.faults.push_back(
            {phase, "no-valid-block", fmt::format("no valid block ({} rejected)", r.rejected)});
        return r;
    }
    // Too few blocks is a fault but does not end the measurement: 2 accepted of 3 wanted gives "2
    // of 3 blocks" along with the readings of those two.
    if (r.accepted < wanted) {
        r.faults.push_back(
            {phase, "too-few-blocks", fmt::format("{} of {} blocks", r.accepted, wanted)});
    }
    const AnalysisResult result = blocks.result();
    for (const mictool::Fault& f : result.faults) {
        // The response's blocks hold one step's tone after another, never one tone: of the
        // analysis of them all only a stuck line and an overload tell something.
        if (phase != Phase::response || f.kind == FaultKind::stuck_data_line ||
            f.kind == FaultKind::overload) {
            r.faults.push_back({phase, fault_name(f.kind), f.detail});
        }
    }
    if (blocks.steps() != nullptr) {
        r.response = blocks.steps()->points();
    }
    if (blocks.polarity()) {
        r.polarity = blocks.polarity()->reading();
    }
    // Each phase fills only its own reading. values_of goes by which readings are present and does
    // not look at the phase.
    if (phase == Phase::tone) {
        r.tone = result.tone;
    } else if (phase == Phase::idle &&
               !result.has(FaultKind::stuck_data_line)) { // a line that never moves has no level
        r.noise_a = result.noise_dbfs();
    }
    return r;
}

// A quantity whose reading is missing stays empty and is not 0. If two readings give the same
// quantity, the later one stands.
Values values_of(const std::vector<PhaseReading>& readings) {
    Values v;
    // Kept outside the loop because level and noise come from different readings, in either order.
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
        if (r.polarity) {
            set(v, Quantity::polarity, r.polarity->angle_deg);
        }
        if (r.noise_a) {
            noise = *r.noise_a;
            set(v, Quantity::noise, *r.noise_a);
        }
    }
    // Both are in dBFS, so their difference is a ratio in dB: a level of -26 and a noise of -90
    // give 64.
    if (level && noise) {
        set(v, Quantity::datasheet_snr, *level - *noise);
    }
    return v;
}

} // namespace mictool::station
