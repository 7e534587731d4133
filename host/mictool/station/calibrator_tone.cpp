/*
 * Takes a tone from a source block by block and either returns its figures or throws with the
 * reason it is refused. Each accepted block is used twice: pooled for the analysis of the whole
 * phase, and analysed alone for its own level. The judgement then goes through the phase's faults,
 * the SNR, the frequency and the steadiness in that order, and the first failure ends it. It needs
 * only the pooled reading and the block levels, so it can run without a source.
 */
#include "calibrator_tone.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "analyzer.h"
#include "exit_status.h"
#include "tool_error.h"

namespace mictool::station {
namespace {

[[noreturn]] void refuse(const std::string& why) {
    throw host_tools::ToolError(host_tools::kExitNoData, "calibrator refused: " + why);
}

// The analysis' faults in the order an operator should see them: a faulty line or a clipped
// tone makes every other figure meaningless.
void refuse_faults(const PhaseReading& r) {
    // Faults are looked up by name, so the order of the checks below decides which one is
    // reported, not the order in the list.
    const auto find = [&](const char* name) {
        return std::find_if(r.faults.begin(), r.faults.end(),
                            [&](const Fault& f) { return f.name == name; });
    };
    if (const auto f = find("no-valid-block"); f != r.faults.end()) {
        refuse(fmt::format("nothing to measure: {}", f->detail));
    }
    if (const auto f = find("stuck-data-line"); f != r.faults.end()) {
        refuse(fmt::format("faulty: {}", f->detail));
    }
    if (const auto f = find("overload"); f != r.faults.end()) {
        refuse(fmt::format("clipped: {}: lower the level or use a less sensitive microphone",
                           f->detail));
    }
    if (const auto f = find("too-few-blocks"); f != r.faults.end()) {
        refuse(fmt::format("too short: {}", f->detail));
    }
    // A reading without a tone is refused here even when no fault says so; judge_calibrator_tone
    // relies on that when it dereferences reading.tone.
    if (const auto f = find("no-tone"); f != r.faults.end() || !r.tone) {
        refuse(fmt::format("no tone: is the calibrator on and seated? ({})",
                           f != r.faults.end() ? f->detail : "none found"));
    }
    // A fault with no message of its own above still refuses the tone; only the first one left is
    // quoted.
    if (!r.faults.empty()) {
        const std::string detail = r.faults.empty() ? std::string("no tone")
                                                    : fmt::format("{}: {}", r.faults.front().name,
                                                                  r.faults.front().detail);
        refuse(fmt::format("faulty: {}: is the calibrator on, alone and seated?", detail));
    }
}

} // namespace

CalibratorTone judge_calibrator_tone(const PhaseReading& reading,
                                     const std::vector<std::optional<double>>& block_levels,
                                     double stated_hz) {
    refuse_faults(reading);
    CalibratorTone t;
    t.level_dbfs = reading.tone->level_dbfs();
    t.frequency_hz = reading.tone->tone_hz;
    t.snr_db = reading.tone->snr_db();
    t.blocks = reading.accepted;
    if (t.snr_db < kMinCalibratorSnrDb) {
        refuse(fmt::format("too noisy: SNR {:.1f} dB, under {:.0f} dB", t.snr_db,
                           kMinCalibratorSnrDb));
    }
    const double off_hz = std::abs(t.frequency_hz - stated_hz);
    // The tolerance is a share of the stated frequency: at 1000 Hz it is 10 Hz either way, so 1009
    // Hz passes and 1011 Hz is refused.
    if (off_hz > kCalibratorFrequencyTolerance * stated_hz) {
        refuse(fmt::format("off its frequency: {:.1f} Hz, {:.1f} Hz from the stated {:.1f} Hz "
                           "(more than {:.0f} %)",
                           t.frequency_hz, off_hz, stated_hz, 100 * kCalibratorFrequencyTolerance));
    }
    // Has to come before the spread, whose comparison dereferences every level.
    if (std::any_of(block_levels.begin(), block_levels.end(),
                    [](const auto& level) { return !level; })) {
        refuse("unsteady: the tone comes and goes from block to block");
    }
    const auto [low, high] =
        std::minmax_element(block_levels.begin(), block_levels.end(),
                            [](const auto& a, const auto& b) { return *a < *b; });
    // Without blocks both iterators are the end and must not be dereferenced. Levels of -20.00 and
    // -19.85 dBFS give 0.15 dB, which is refused.
    t.spread_db = block_levels.empty() ? 0 : **high - **low;
    if (t.spread_db > kMaxCalibratorSpreadDb) {
        refuse(fmt::format("unsteady: its level moved {:.2f} dB from block to block, more than "
                           "{:.2f} dB",
                           t.spread_db, kMaxCalibratorSpreadDb));
    }
    return t;
}

CalibratorTone read_calibrator_tone(const SourceOptions& source, double stated_hz) {
    const AnalysisSettings settings = phase_settings(Phase::tone);
    PhaseBlocks blocks(Phase::tone);
    std::vector<std::optional<double>> levels;
    Handlers handlers;
    handlers.accepted = [&](const Block& block) {
        blocks.add(block);
        const AnalysisResult one = analyze_block(block, settings);
        // A block without a tone still adds an empty entry, so a dropout reaches the judgement
        // instead of vanishing from the spread.
        levels.push_back(one.tone ? std::optional(one.tone->level_dbfs()) : std::nullopt);
    };
    handlers.rejected = [&](const Rejection&) { blocks.reject(); };
    Tally tally;
    const StopReason stop = run_session(source, handlers, tally);
    // A session cut short throws before any judgement, so a partial reading never yields a level.
    if (stop == StopReason::interrupted || stop == StopReason::port_lost) {
        throw host_tools::ToolError(
            stop == StopReason::port_lost ? host_tools::kExitIoError : host_tools::kExitInterrupted,
            fmt::format("{}: the calibrator was not read to its end", stop_name(stop)));
    }
    return judge_calibrator_tone(analyze_phase(Phase::tone, blocks, source.max_blocks), levels,
                                 stated_hz);
}

} // namespace mictool::station
