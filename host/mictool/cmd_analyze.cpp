// mictool analyze: the averaged measurement of all accepted blocks, with pass/fail limits.
#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "commands.h"
#include "exit_codes.h"
#include "outputs.h"

namespace mictool {

int run_analyze(const Options& o) {
    for (const std::string& file : o.files) {
        check_readable(file);
    }
    refuse_outputs_over_inputs({o.csv, o.wav}, o.files);
    std::optional<CsvWriter> csv;
    std::optional<WavWriter> wav;
    if (!o.csv.empty()) {
        csv.emplace(o.csv);
    }
    if (!o.wav.empty()) {
        wav.emplace(o.wav);
    }
    PowerAverage average;
    Tally tally;
    Handlers handlers;
    handlers.accepted = [&](const Block& block) {
        average.add(block_power(block, o.analysis.skip));
        if (csv) {
            csv->add(block);
        }
        if (wav) {
            wav->add(block);
        }
    };
    read_files(o.files, o.source.max_blocks, handlers, tally);
    if (tally.accepted == 0) {
        fmt::print(stderr, "mictool: {}\n", no_block_message(tally));
        return kExitNoBlock; // yesterday's tables stay
    }
    if (csv) {
        csv->close();
    }
    if (wav) {
        wav->close();
    }
    AnalysisReport report{tally, o.analysis, measure(average.mean(), o.analysis), o.limits};
    const std::string text = analysis_report(report, o.format);
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
        throw ToolError(kExitCannotWrite, "cannot write the report");
    }
    return snr_passes(report) && thd_passes(report) ? kExitOk : kExitLimitFailed;
}

} // namespace mictool
