/*
 * Turns the command line into Options, or into an EarlyExit when the run should stop there. CLI11
 * writes the numbers straight into options, whose initial values serve as the defaults, while bit
 * order and endianness pass through strings that are converted after the parse. The checks that
 * combine several options or look at the output's name come last, when every value is final.
 */
#include "options.h"

#include <climits>
#include <cmath>
#include <cstdint>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "command_line.h"
#include "numbers.h"
#include "writers.h"

#include <utility>

namespace pdm2pcm {
namespace {

using host_tools::in_range;

EarlyExit usage_error(std::string message) {
    return host_tools::usage_error(std::move(message), "pdm2pcm");
}

} // namespace

// Rounds to the nearest hertz: 2048000 Hz at decimation 48 is 42666.67 and gives 42667. The
// quotient must fit an int, which parse_command_line() checks before it calls this.
int pcm_rate(double pdm_rate, unsigned decimation) {
    return static_cast<int>(std::lround(pdm_rate / decimation));
}

std::variant<Options, EarlyExit> parse_command_line(int argc, const char* const* argv) {
    Options options;
    // This is a reference, so the parse fills options.settings in place. The app keeps references
    // to these variables, which therefore must outlive it.
    Settings& s = options.settings;
    std::string bit_order = "lsb";
    std::string endianness = "be";

    CLI::App app{"Converts a PDM recording into 16-bit PCM.", "pdm2pcm"};
    host_tools::add_version_flag(app, "pdm2pcm");
    // The bounds are just the ends of the list; a factor between them that is not supported, such
    // as 20, is left to settings_problem() after the parse.
    app.add_option("--decimation", s.decimation,
                   "Decimation factor M: 16, 24, 32, 48, 64, 80 or 128")
        ->type_name("M")
        ->transform(in_range(16u, 128u))
        ->capture_default_str();
    app.add_option("--bit-order", bit_order, "Earliest sample of a byte: lsb = bit 7, msb = bit 0")
        ->check(CLI::IsMember({"lsb", "msb"}))
        ->capture_default_str();
    app.add_option("--endianness", endianness,
                   "One channel: be = 16-bit words, low byte stored first, high byte earliest; "
                   "le = bytes in time order. Several channels: always byte order")
        ->check(CLI::IsMember({"be", "le"}))
        ->capture_default_str();
    app.add_option("--channels", s.channels,
                   "Channels interleaved byte by byte in the input, 1 to 255")
        ->type_name("C")
        ->transform(in_range(1u, kMaxChannels))
        ->capture_default_str();
    app.add_option("--high-pass", s.high_pass_tap,
                   "DC blocker coefficient a = TAP / 2^31, below 2^31; 0 turns it off")
        ->type_name("TAP")
        ->transform(in_range(std::uint32_t{0}, kMaxHighPassTap))
        ->capture_default_str();
    app.add_option("--gain", s.gain_db, "Gain in dB, -12 to 51")
        ->type_name("DB")
        ->transform(in_range(kMinGainDb, kMaxGainDb))
        ->capture_default_str();
    app.add_option("--block", s.block, "Output samples per channel and library call, 1 to 65535")
        ->type_name("K")
        ->transform(in_range(1u, kMaxBlock))
        ->capture_default_str();
    // default_str() sets only the text shown in the help; the default value itself is the one
    // already in options.
    app.add_option("--pdm-rate", options.pdm_rate,
                   "PDM clock in Hz; the PCM rate in WAV headers is round(HZ / M)")
        ->type_name("HZ")
        ->transform(in_range(1.0, 1e12))
        ->default_str(fmt::format("{:.2f}", options.pdm_rate));
    app.add_option("INPUT", options.input, "Raw PDM file, - for standard input")
        ->type_name("")
        ->required();
    app.add_option("OUTPUT", options.output,
                   "By its extension: .wav, .flac or .aiff: 16-bit PCM in that format; .raw, "
                   ".pcm or none: raw signed 16-bit little-endian samples, channels interleaved; "
                   "- for standard output (raw)")
        ->type_name("")
        ->required();

    if (auto early = host_tools::parse_command_line(app, argc, argv, "pdm2pcm")) {
        return *early;
    }

    // An unknown extension is refused here, before any file is opened.
    if (!output_format(options.output)) {
        return usage_error(fmt::format("OUTPUT {}: give a name ending in .wav, .flac, .aiff, .raw "
                                       "or .pcm, or no extension",
                                       options.output));
    }
    // IsMember has admitted just two words for each option, so whatever is not the tested word is
    // the other one.
    s.bit_order = bit_order == "msb" ? BitOrder::msb : BitOrder::lsb;
    s.endianness = endianness == "le" ? Endianness::le : Endianness::be;
    if (auto problem = settings_problem(s)) {
        return usage_error(*problem);
    }
    // The order matters: the first three tests keep values that do not fit an int away from the
    // cast in pcm_rate(). The highest rate accepted above, 1e12 Hz, is still 6.25e10 at decimation
    // 16 and fails the INT_MAX test. The last test refuses rates that round to 0, such as 50 Hz at
    // decimation 128, which is 0.39.
    if (!std::isfinite(options.pdm_rate) || options.pdm_rate <= 0 ||
        options.pdm_rate / s.decimation >= INT_MAX ||
        pcm_rate(options.pdm_rate, s.decimation) < 1) {
        return usage_error(fmt::format("--pdm-rate {} gives no usable PCM rate at decimation {}",
                                       options.pdm_rate, s.decimation));
    }
    return options;
}

} // namespace pdm2pcm
