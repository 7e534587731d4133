// What analyze, monitor and capture print: text for people, JSON for programs.
#pragma once

#include <optional>
#include <string>

#include "analysis.h"
#include "session.h"

namespace mictool {

enum class Format { text, json };

struct Limits {
    std::optional<double> min_snr_db;
    std::optional<double> max_thd_percent;
};

struct AnalysisReport {
    Tally tally;
    AnalysisSettings settings;
    Metrics metrics;
    Limits limits;
};

bool snr_passes(const AnalysisReport& report);
bool thd_passes(const AnalysisReport& report);

std::string analysis_report(const AnalysisReport& report, Format format);
// One line per block for monitor (a JSON object per line with --format json).
std::string monitor_line(unsigned block, const Metrics& metrics, const Tally& tally, Format format);
// Why there is nothing to measure: what was read, skipped and rejected.
std::string no_block_message(const Tally& tally);
std::string capture_summary(const Tally& tally, StopReason stop, Format format);

} // namespace mictool
