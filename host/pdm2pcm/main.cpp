// pdm2pcm: converts a raw PDM recording into 16-bit PCM (raw, WAV, FLAC or AIFF) with the board's
// conversion library, in constant memory.
#include <cstdio>
#include <exception>
#include <new>

#include <fmt/format.h>

#include "checked_output.h"
#include "command_line.h"
#include "distinct_files.h"
#include "input.h"
#include "options.h"
#include "output_file.h"
#include "pdm_stream.h"
#include "progress.h"
#include "tool_error.h"
#include "writers.h"

using namespace pdm2pcm;

int main(int argc, char** argv) {
    host_tools::treat_closed_pipe_as_write_error();
    auto parsed = parse_command_line(argc, argv);
    // The variant holds either an EarlyExit or Options, so once this branch has returned, std::get
    // below cannot throw.
    if (const auto* early = std::get_if<EarlyExit>(&parsed)) {
        return host_tools::end_early(*early, "pdm2pcm");
    }
    const Options& options = std::get<Options>(parsed);
    const unsigned channels = options.settings.channels;
    const int rate = pcm_rate(options.pdm_rate, options.settings.decimation);

    try {
        // The names are compared before either file is opened for conversion, so a refused pair
        // ends the run early.
        host_tools::require_distinct_files({{"OUTPUT", options.output}},
                                           {{"INPUT", options.input}});
        // The converter and the input come before the writer, so bad settings, lack of memory or a
        // missing input end the run before the output is opened.
        StreamConverter converter(options.settings);
        InputFile input(options.input);
        auto output = open_writer(options.output, channels, rate);
        Progress progress(input.size(), options.pdm_rate / options.settings.decimation);
        const StreamTotals totals =
            converter.run(input, *output, [&](const StreamTotals& t) { progress.update(t); });
        // This is reached only when run() has returned normally; after an exception the writer is
        // destroyed without finish().
        output->finish();
        progress.finish(totals);
        // Leftover bytes do not fail the run. The notice goes to stderr because standard output
        // may be carrying the samples.
        if (totals.bytes_ignored > 0) {
            fmt::print(stderr,
                       "pdm2pcm: ignored {} trailing input bytes that do not make a whole output "
                       "sample\n",
                       totals.bytes_ignored);
        }
        return host_tools::finish_standard_output("pdm2pcm", host_tools::kExitOk);
    } catch (const host_tools::ToolError& e) {
        fmt::print(stderr, "pdm2pcm: {}\n", e.what());
        return e.code();
    } catch (const std::bad_alloc&) {
        // std::bad_alloc derives from std::exception, so its handler must stand before the general
        // one. The block size is named because the converter's buffers hold at least one whole
        // block.
        fmt::print(stderr, "pdm2pcm: out of memory for a block of {} samples\n",
                   options.settings.block);
        return host_tools::kExitOsError;
    } catch (const std::exception& e) {
        fmt::print(stderr, "pdm2pcm: internal error: {}\n", e.what());
        return host_tools::kExitSoftware;
    }
}
