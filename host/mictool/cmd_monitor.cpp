// mictool monitor: one line per block as the board sends them, and a text spectrum on request.
#include <cstdio>

#include <fmt/format.h>
#include <unistd.h>

#include "commands.h"
#include "exit_codes.h"
#include "outputs.h"
#include "plots.h"

namespace mictool {
namespace {

void emit(const std::string& text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
        throw ToolError(kExitCannotWrite, "cannot write to standard output");
    }
}

} // namespace

int run_monitor(const Options& o) {
    if (!o.source.input.empty()) {
        check_readable(o.source.input);
    }
    refuse_outputs_over_inputs({o.raw}, {o.source.input, o.source.port});
    std::optional<OutputFile> raw;
    if (!o.raw.empty()) {
        raw.emplace(o.raw);
    }
    const bool redraw = ::isatty(STDOUT_FILENO) != 0;
    Tally tally;
    Handlers handlers;
    handlers.raw = [&](std::string_view bytes) {
        if (raw) {
            raw->write(bytes);
        }
    };
    handlers.accepted = [&](const Block& block) {
        const auto power = block_power(block, o.analysis.skip);
        const Metrics metrics = measure(power, o.analysis);
        std::string text;
        if (o.text_plot) {
            if (redraw) {
                text += "\x1b[H\x1b[2J"; // home and clear: the picture stays in place
            }
            text += text_spectrum(weighted(power, o.analysis.weighting), o.analysis.skip, 64, 12);
        }
        text += monitor_line(tally.accepted - 1, metrics, tally, o.format);
        emit(text);
    };
    handlers.rejected = [&](const Rejection& r) {
        if (o.format == Format::json) {
            emit(fmt::format("{{\"rejected_reason\":\"{}\",\"accepted\":{},\"rejected\":{}}}\n",
                             reject_name(r.reason), tally.accepted, tally.rejected_total()));
        } else {
            emit(fmt::format("rejected: {} at line {}  accepted {}  rejected {}\n",
                             reject_name(r.reason), r.line, tally.accepted,
                             tally.rejected_total()));
        }
    };
    const StopReason stop = run_session(o.source, handlers, tally);
    if (raw) {
        raw->close();
    }
    fmt::print(stderr, "monitor: {}", capture_summary(tally, stop, Format::text));
    const int code = session_exit_code(stop, tally);
    if (code == kExitNoBlock) {
        fmt::print(stderr, "mictool: {}\n", no_block_message(tally));
    }
    return code;
}

} // namespace mictool
