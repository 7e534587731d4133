// mictool plot: a spectrum, waveform or spectrogram of the accepted blocks as PNG or SVG, one
// curve per input.
#include <fmt/format.h>

#include "commands.h"
#include "exit_status.h"
#include "file_writers.h"
#include "plots.h"
#include "reports.h"
#include "tool_error.h"

namespace mictool {

int run_plot(const PlotOptions& o) {
    // Settled before any input is read, as the type depends on nothing but the output name.
    const ImageType type = image_type(o.out);
    for (const std::string& file : o.files) {
        check_readable(file);
    }
    const unsigned waveform_blocks = 8;
    // A waveform with max_blocks 0 gets 8 blocks; the other kinds pass their 0 on to read_file
    // unchanged.
    const unsigned max_blocks =
        o.kind == PlotKind::waveform && o.max_blocks == 0 ? waveform_blocks : o.max_blocks;
    // One group becomes one curve: files a, b and c give the single group {a, b, c} with merge,
    // and three groups of one file without it.
    std::vector<std::vector<std::string>> groups;
    for (const std::string& file : o.files) {
        if (o.merge && !groups.empty()) {
            groups[0].push_back(file);
        } else {
            groups.push_back({file});
        }
    }
    std::vector<PlotInput> inputs;
    // Filled across all groups, so the blocks of a spectrogram follow each other in the order of
    // the files.
    std::vector<std::vector<double>> powers;
    unsigned total = 0;
    for (const auto& group : groups) {
        PlotInput input{fmt::format("{}", fmt::join(group, " + ")), {}, {}};
        // Analyzer and tally are new for each group, so merged files share one average and
        // separate inputs do not mix.
        Analyzer analyzer(o.analysis);
        Tally tally;
        Handlers handlers;
        handlers.accepted = [&](const Block& block) {
            analyzer.add(block);
            if (o.kind == PlotKind::waveform) {
                input.blocks.push_back(block);
            } else if (o.kind == PlotKind::spectrogram) {
                powers.push_back(block_spectrum(block, o.analysis));
            }
        };
        for (const std::string& file : group) {
            read_file(file, max_blocks, o.word_check, handlers, tally);
        }
        // One group without an accepted block ends the whole command, before the output file is
        // opened.
        if (tally.accepted == 0) {
            fmt::print(stderr, "mictool: {}: {}\n", input.name, no_block_message(tally));
            return host_tools::kExitNoData;
        }
        total += tally.accepted;
        input.result = analyzer.result();
        inputs.push_back(std::move(input));
    }
    std::string script;
    const char* what = "";
    switch (o.kind) {
    case PlotKind::spectrum:
        script = spectrum_script(inputs, o.analysis);
        what = "spectrum";
        break;
    case PlotKind::waveform:
        script = waveform_script(inputs, o.analysis.skip);
        what = "waveform";
        break;
    case PlotKind::spectrogram:
        script = spectrogram_script(powers, o.analysis);
        what = "spectrogram";
        break;
    }
    // Opened after the script is built, so a failure up to here leaves an earlier picture
    // untouched.
    OutputFile out(o.out);
    draw(script, type, out);
    fmt::print("{}: {} of {} blocks from {} input{}\n", o.out, what, total, inputs.size(),
               inputs.size() == 1 ? "" : "s");
    return host_tools::kExitOk;
}

} // namespace mictool
