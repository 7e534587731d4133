// mictool monitor: one line per block as the board sends them, a text spectrum on request, and
// the averaged report of every block seen when it ends (Ctrl-C included).
#include <cstdio>
#include <deque>

#include <fmt/format.h>
#include <unistd.h>

#include "calibration.h"
#include "commands.h"
#include "exit_status.h"
#include "file_writers.h"
#include "plots.h"
#include "tool_error.h"

namespace mictool {
namespace {

// Flushes after each write, so that a reader on a pipe sees a block's line when it arrives, and
// turns a short write or a failed flush into a ToolError.
void emit(const std::string& text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
        throw host_tools::ToolError(host_tools::kExitCannotWrite,
                                    "cannot write to standard output");
    }
}

// The picture's spectrum: the power average of the last N blocks, and each bin's highest level.
class PlotSpectrum {
  public:
    PlotSpectrum(unsigned average, bool peak_hold) : average_(average), peak_hold_(peak_hold) {}

    // The mean is rebuilt from the stored blocks at each call, so no rounding error builds up over
    // a long run.
    TextSpectrum next(const std::vector<double>& power) {
        recent_.push_back(power);
        // With an average of 4, the fifth block makes five entries and the oldest goes; the first
        // three pictures average fewer blocks.
        if (recent_.size() > average_) {
            recent_.pop_front();
        }
        PowerAverage mean;
        for (const auto& p : recent_) {
            mean.add(p);
        }
        TextSpectrum picture{mean.mean(), {}};
        if (peak_hold_) {
            // The first picture sets the number of bins and the starting levels. Peaks come from
            // the averaged picture, not from single blocks: with a full window of 2, a block of
            // power 4 beside one of 0 counts as 2.
            if (peak_.empty()) {
                peak_ = picture.power;
            }
            for (std::size_t k = 0; k < peak_.size(); ++k) {
                peak_[k] = std::max(peak_[k], picture.power[k]);
            }
            picture.peak = peak_;
        }
        return picture;
    }

  private:
    unsigned average_;
    bool peak_hold_;
    std::deque<std::vector<double>> recent_;
    std::vector<double> peak_;
};

} // namespace

int run_monitor(const MonitorOptions& o) {
    if (!o.source.input.empty()) {
        check_readable(o.source.input);
    }
    const auto spl_offset = station::spl_offset_of(o.calibration);
    std::optional<OutputFile> raw;
    if (!o.raw.empty()) {
        raw.emplace(o.raw);
    }
    const bool redraw = ::isatty(STDOUT_FILENO) != 0;
    Tally tally;
    // Collects the whole run for the closing report, while each block is also analysed alone for
    // its own line.
    Analyzer all(o.analysis);
    PlotSpectrum plot(o.average, o.peak_hold);
    Handlers handlers;
    handlers.raw = [&](std::string_view bytes) {
        if (raw) {
            raw->write(bytes);
        }
    };
    handlers.accepted = [&](const Block& block) {
        all.add(block);
        const AnalysisResult result = analyze_block(block, o.analysis);
        std::string text;
        if (o.text_plot) {
            // The escape codes go out only with a picture on a terminal, so redirected output
            // stays plain text.
            if (redraw) {
                text += "\x1b[H\x1b[2J"; // home and clear: the picture stays in place
            }
            TextSpectrum picture = plot.next(result.spectrum);
            text += text_spectrum(picture, o.analysis, 64, 12);
        }
        // The tally already counts this block here, so the first accepted block gets number 0.
        text += monitor_line(tally.accepted - 1, result, tally, o.format, spl_offset);
        emit(text);
    };
    handlers.rejected = [&](const Rejection& r) {
        // In JSON a rejection is an object on a line of its own, so that it stays apart from the
        // block lines.
        if (o.format == Format::json) {
            emit(fmt::format("{{\"rejected_reason\":\"{}\",\"accepted\":{},\"rejected\":{}}}\n",
                             reject_name(r.reason), tally.accepted, tally.rejected_total()));
        } else {
            emit(fmt::format("rejected: {} at line {}  accepted {}  rejected {}\n",
                             reject_name(r.reason), r.line, tally.accepted,
                             tally.rejected_total()));
        }
    };
    // The handlers hold references to the locals above, which must outlive this call.
    const StopReason stop = run_session(o.source, handlers, tally);
    if (raw) {
        // An exception from the session skips this commit, and the earlier raw file then stays as
        // it was.
        raw->close();
    }
    if (all.blocks() > 0) {
        const std::string name = o.source.port.empty() ? o.source.input : o.source.port;
        AnalysisReport report{{name}, report_time(),       tally,     all.result(),
                              {},     o.source.word_check, spl_offset};
        std::string text = analysis_report({report}, o.format, true);
        if (o.format == Format::text) {
            text = "\naveraged over " + std::to_string(all.blocks()) + " blocks:\n" + text;
        }
        emit(text);
    }
    // The summary goes to standard error, which keeps it out of the JSON on standard output.
    fmt::print(stderr, "monitor: {}", capture_summary(tally, stop, Format::text));
    const int code = session_exit_code(stop, tally);
    if (code == host_tools::kExitNoData) {
        fmt::print(stderr, "mictool: {}\n", no_block_message(tally));
    }
    return code;
}

} // namespace mictool
