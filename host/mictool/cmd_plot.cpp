// mictool plot: a spectrum, waveform or spectrogram of the accepted blocks as PNG or SVG.
#include <fmt/format.h>

#include "commands.h"
#include "exit_codes.h"
#include "outputs.h"
#include "plots.h"
#include "reports.h"

namespace mictool {

int run_plot(const Options& o) {
    const ImageType type = image_type(o.out);
    for (const std::string& file : o.files) {
        check_readable(file);
    }
    const unsigned waveform_blocks = 8;
    const unsigned max_blocks = o.kind == PlotKind::waveform && o.source.max_blocks == 0
                                    ? waveform_blocks
                                    : o.source.max_blocks;
    std::vector<Block> blocks;
    std::vector<std::vector<double>> powers;
    PowerAverage average;
    Tally tally;
    Handlers handlers;
    handlers.accepted = [&](const Block& block) {
        if (o.kind == PlotKind::waveform) {
            blocks.push_back(block);
            return;
        }
        auto power = block_power(block, o.analysis.skip);
        average.add(power);
        if (o.kind == PlotKind::spectrogram) {
            powers.push_back(std::move(power));
        }
    };
    read_files(o.files, max_blocks, handlers, tally);
    if (tally.accepted == 0) {
        fmt::print(stderr, "mictool: {}\n", no_block_message(tally));
        return kExitNoBlock;
    }
    std::string script;
    const char* what = "";
    switch (o.kind) {
    case PlotKind::spectrum: {
        const auto mean = weighted(average.mean(), o.analysis.weighting);
        script =
            spectrum_script(mean, measure(average.mean(), o.analysis), o.analysis, tally.accepted);
        what = "spectrum";
        break;
    }
    case PlotKind::waveform:
        script = waveform_script(blocks, o.analysis.skip);
        what = "waveform";
        break;
    case PlotKind::spectrogram:
        script = spectrogram_script(powers, o.analysis);
        what = "spectrogram";
        break;
    }
    refuse_outputs_over_inputs({o.out}, o.files);
    OutputFile out(o.out);
    draw(script, type, out);
    fmt::print("{}: {} of {} blocks\n", o.out, what, tally.accepted);
    return kExitOk;
}

} // namespace mictool
