// pdm2pcm: converts a raw PDM recording into 16-bit PCM (raw or WAV) with the board's conversion
// library, in constant memory.
#include <cstdio>
#include <exception>
#include <new>

#include <fmt/format.h>

#include "exit_codes.h"
#include "input.h"
#include "options.h"
#include "pdm_stream.h"
#include "progress.h"
#include "writers.h"

using namespace pdm2pcm;

int main(int argc, char** argv) {
    auto parsed = parse_command_line(argc, argv);
    if (const auto* early = std::get_if<EarlyExit>(&parsed)) {
        if (early->code == kExitOk) {
            fmt::print("{}", early->text);
            return std::fflush(stdout) == 0 ? kExitOk : kExitCannotCreate;
        }
        fmt::print(stderr, "pdm2pcm: {}\n", early->text);
        return early->code;
    }
    const Options& options = std::get<Options>(parsed);
    const unsigned channels = options.settings.channels;
    const int rate = pcm_rate(options.pdm_rate, options.settings.decimation);

    try {
        StreamConverter converter(options.settings);
        InputFile input(options.input);
        auto output = open_writer(options.output, channels, rate);
        Progress progress(input.size(), options.pdm_rate / options.settings.decimation);
        const StreamTotals totals =
            converter.run(input, *output, [&](const StreamTotals& t) { progress.update(t); });
        output->finish();
        progress.finish(totals);
        if (totals.bytes_ignored > 0) {
            fmt::print(stderr,
                       "pdm2pcm: ignored {} trailing input bytes that do not make a whole output "
                       "sample\n",
                       totals.bytes_ignored);
        }
        return kExitOk;
    } catch (const ToolError& e) {
        fmt::print(stderr, "pdm2pcm: {}\n", e.what());
        return e.code();
    } catch (const std::bad_alloc&) {
        fmt::print(stderr, "pdm2pcm: out of memory for a block of {} samples\n",
                   options.settings.block);
        return 71; // EX_OSERR
    } catch (const std::exception& e) {
        fmt::print(stderr, "pdm2pcm: internal error: {}\n", e.what());
        return 70; // EX_SOFTWARE
    }
}
