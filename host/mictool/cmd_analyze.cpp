// mictool analyze: the averaged measurement of each input (or of all merged), its faults and
// pass/fail limits.
#include <algorithm>
#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "calibration.h"
#include "commands.h"
#include "exit_status.h"
#include "exports.h"
#include "tool_error.h"

namespace mictool {
namespace {

// The inputs that make one report each: every file on its own, or all of them with --merge.
std::vector<std::vector<std::string>> report_groups(const AnalyzeOptions& o) {
    if (o.merge) {
        return {o.files};
    }
    std::vector<std::vector<std::string>> groups;
    for (const std::string& file : o.files) {
        groups.push_back({file});
    }
    return groups;
}

int exit_code(const std::vector<AnalysisReport>& reports) {
    bool all_pass = true;
    for (const AnalysisReport& r : reports) {
        if (r.result.blocks == 0) {
            return host_tools::kExitNoData;
        }
        all_pass = all_pass && passes(r);
    }
    return all_pass ? host_tools::kExitOk : host_tools::kExitLimitFailed;
}

} // namespace

int run_analyze(const AnalyzeOptions& o) {
    for (const std::string& file : o.files) {
        check_readable(file);
    }
    const auto spl_offset = station::spl_offset_of(o.calibration);
    Exports exports(o.tables, o.analysis.skip);
    std::vector<AnalysisReport> reports;
    const std::string time = report_time();
    for (const auto& group : report_groups(o)) {
        Analyzer analyzer(o.analysis);
        AnalysisReport report{group, time, {}, {}, o.limits, o.word_check, spl_offset};
        Handlers handlers;
        handlers.accepted = [&](const Block& block) {
            analyzer.add(block);
            exports.add(block);
        };
        for (const std::string& file : group) {
            read_file(file, o.max_blocks, o.word_check, handlers, report.tally);
        }
        report.result = analyzer.result();
        if (report.result.blocks == 0) {
            fmt::print(stderr, "mictool: {}: {}\n", fmt::join(group, ", "),
                       no_block_message(report.tally));
        }
        reports.push_back(std::move(report));
    }
    // Tables are replaced only by an analysis that had blocks: otherwise yesterday's stay.
    const bool any_block = std::any_of(reports.begin(), reports.end(),
                                       [](const AnalysisReport& r) { return r.result.blocks > 0; });
    if (any_block) {
        exports.close(reports);
    }
    const std::string text = analysis_report(reports, o.format);
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
        throw host_tools::ToolError(host_tools::kExitCannotWrite, "cannot write the report");
    }
    return exit_code(reports);
}

} // namespace mictool
