// What analyze, monitor and capture print: text for people, JSON for programs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analyzer.h"
#include "session.h"

namespace mictool {

enum class Format { text, json };

struct Limits {
    std::optional<double> min_snr_db;
    std::optional<double> max_thd_percent;
};

// The analysis of one input (or of several merged) with what a reader needs to trust it.
struct AnalysisReport {
    std::vector<std::string> inputs; // one name, or every name when merged
    std::string time;                // of the analysis, UTC, ISO 8601
    Tally tally;
    AnalysisResult result; // no blocks: the input held no valid one
    Limits limits;
    bool word_check = true;
    std::optional<double> spl_offset_db; // calibrated: dB SPL = dBFS + offset
};

// What every report of an analysis says of its settings: band, weighting, idle, the start-up
// samples skipped and the PCM rate, as a JSON object.
nlohmann::json analysis_settings_json(const AnalysisSettings& settings);
// The blocks counted (accepted, rejected by reason, bytes), as a JSON object.
nlohmann::json tally_json(const Tally& tally);
// An analysis' faults, the tone's figures (null without a tone), noise and band level, as JSON;
// a quantity that does not exist (THD of a pure tone) is null.
nlohmann::json result_json(const AnalysisResult& result,
                           std::optional<double> spl_offset_db = std::nullopt);

bool snr_passes(const AnalysisReport& report);
bool thd_passes(const AnalysisReport& report);
// Every limit passes and there is no fault.
bool passes(const AnalysisReport& report);

// Now, or SOURCE_DATE_EPOCH when it is set (for reproducible reports), as 2024-05-01T12:00:00Z.
std::string report_time();

// Text: each report on its own, one after the other. JSON: an object, or an array of them when
// there are several; `one_line` puts it on one line (JSON lines).
std::string analysis_report(const std::vector<AnalysisReport>& reports, Format format,
                            bool one_line = false);
// One line per block for monitor, within 80 columns, its faults on lines of their own (a JSON
// object per line with --format json). With a calibration's offset (dB SPL = dBFS + offset) the
// level also in dB SPL.
std::string monitor_line(unsigned block, const AnalysisResult& result, const Tally& tally,
                         Format format, std::optional<double> spl_offset_db = std::nullopt);
// Why there is nothing to measure: what was read, skipped and rejected.
std::string no_block_message(const Tally& tally);
std::string capture_summary(const Tally& tally, StopReason stop, Format format);

} // namespace mictool
