// mictool capture: saves the stream as received and the blocks that pass every check.
#include <chrono>
#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "commands.h"
#include "exit_status.h"
#include "exports.h"
#include "progress_line.h"
#include "tool_error.h"

namespace mictool {

int session_exit_code(StopReason stop, const Tally& tally) {
    if (stop == StopReason::port_lost) {
        return host_tools::kExitIoError;
    }
    return tally.accepted == 0 ? host_tools::kExitNoData : host_tools::kExitOk;
}

namespace {

template <typename... Writers>
void close_all(Writers&... writers) {
    ((writers ? writers->close() : void()), ...);
}

} // namespace

int run_capture(const CaptureOptions& o) {
    if (!o.source.input.empty()) {
        check_readable(o.source.input);
    }
    std::optional<OutputFile> raw;
    std::optional<BlocksWriter> blocks;
    if (!o.raw.empty()) {
        raw.emplace(o.raw);
    }
    if (!o.out.empty()) {
        blocks.emplace(o.out);
    }
    // The WAV file drops the start-up samples the analysis leaves out by default.
    Exports exports(o.tables, AnalysisSettings{}.skip);
    if (o.raw.empty() && o.out.empty() && o.tables.csv.empty() && o.tables.wav.empty()) {
        fmt::print(stderr, "mictool: nothing is saved (give --out, --raw, --csv or --wav); "
                           "counting blocks only\n");
    }
    host_tools::ProgressLine progress(std::chrono::milliseconds(0)); // each block redraws it
    Tally tally;
    Handlers handlers;
    handlers.raw = [&](std::string_view bytes) {
        if (raw) {
            raw->write(bytes);
        }
    };
    handlers.accepted = [&](const Block& block) {
        if (blocks) {
            blocks->add(block);
        }
        exports.add(block);
    };
    const auto counts = [&] {
        return fmt::format("capture: {} blocks accepted, {} rejected, {} bytes", tally.accepted,
                           tally.rejected_total(), tally.bytes);
    };
    const auto show = [&] {
        if (progress.due()) {
            progress.draw(counts());
        }
    };
    const auto accepted = handlers.accepted;
    handlers.accepted = [&](const Block& block) {
        accepted(block);
        show();
    };
    handlers.rejected = [&](const Rejection&) { show(); };

    const StopReason stop = run_session(o.source, handlers, tally);
    progress.end(counts()); // the last counts stay on the terminal
    const int code = session_exit_code(stop, tally);
    // Outputs are replaced only by a run that captured something, if only until the port went
    // away; after a run with no valid block or a read error yesterday's files stay. The WAV file
    // goes first: it is written whole now, so a full disk shows before anything is replaced.
    if (tally.accepted > 0) {
        exports.close();
        close_all(blocks, raw);
    }
    // The summary goes where it does not mix with data written to standard output.
    const bool data_on_stdout =
        o.raw == "-" || o.out == "-" || o.tables.csv == "-" || o.tables.wav == "-";
    std::FILE* summary = data_on_stdout ? stderr : stdout;
    fmt::print(summary, "{}", capture_summary(tally, stop, o.format));
    if (std::fflush(summary) != 0) {
        throw host_tools::ToolError(host_tools::kExitCannotWrite, "cannot write the summary");
    }
    if (code == host_tools::kExitIoError) {
        fmt::print(stderr, "mictool: {} went away (--reconnect waits for it)\n", o.source.port);
    } else if (code == host_tools::kExitNoData) {
        fmt::print(stderr, "mictool: {} (stopped: {})\n", no_block_message(tally), stop_name(stop));
    }
    return code;
}

} // namespace mictool
