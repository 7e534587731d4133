#include "options.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "command_line.h"
#include "exit_codes.h"

#include <utility>

namespace pdm2pcm {
namespace {

EarlyExit usage_error(std::string message) {
    return host_tools::usage_error(std::move(message), "pdm2pcm");
}

template <typename T>
bool fits(std::int64_t value) {
    if (value < 0) {
        return value >= std::int64_t{std::numeric_limits<T>::min()};
    }
    return static_cast<std::uint64_t>(value) <= std::uint64_t{std::numeric_limits<T>::max()};
}

} // namespace

int pcm_rate(double pdm_rate, unsigned decimation) {
    return static_cast<int>(std::lround(pdm_rate / decimation));
}

std::variant<Options, EarlyExit> parse_command_line(int argc, const char* const* argv) {
    Options options;
    Settings& s = options.settings;
    std::int64_t decimation = s.decimation;
    std::int64_t channels = s.channels;
    std::int64_t high_pass = s.high_pass_tap;
    std::int64_t gain = s.gain_db;
    std::int64_t block = s.block;
    std::string bit_order = "lsb";
    std::string endianness = "be";

    CLI::App app{"Converts a PDM recording into 16-bit PCM.", "pdm2pcm"};
    app.set_version_flag("--version", "pdm2pcm " PDM2PCM_VERSION);
    app.add_option("--decimation", decimation, "Decimation factor M: 16, 24, 32, 48, 64, 80 or 128")
        ->type_name("M")
        ->capture_default_str();
    app.add_option("--bit-order", bit_order, "Earliest sample of a byte: lsb = bit 7, msb = bit 0")
        ->check(CLI::IsMember({"lsb", "msb"}))
        ->capture_default_str();
    app.add_option("--endianness", endianness,
                   "One channel: be = 16-bit words, low byte stored first, high byte earliest; "
                   "le = bytes in time order. Several channels: always byte order")
        ->check(CLI::IsMember({"be", "le"}))
        ->capture_default_str();
    app.add_option("--channels", channels,
                   "Channels interleaved byte by byte in the input, 1 to 255")
        ->type_name("C")
        ->capture_default_str();
    app.add_option("--high-pass", high_pass,
                   "DC blocker coefficient a = TAP / 2^31, below 2^31; 0 turns it off")
        ->type_name("TAP")
        ->capture_default_str();
    app.add_option("--gain", gain, "Gain in dB, -12 to 51")->type_name("DB")->capture_default_str();
    app.add_option("--block", block, "Output samples per channel and library call, 1 to 65535")
        ->type_name("K")
        ->capture_default_str();
    app.add_option("--pdm-rate", options.pdm_rate,
                   "PDM clock in Hz; the PCM rate in WAV headers is round(HZ / M)")
        ->type_name("HZ")
        ->default_str(fmt::format("{}", options.pdm_rate));
    app.add_option("INPUT", options.input, "Raw PDM file, - for standard input")
        ->type_name("")
        ->required();
    app.add_option("OUTPUT", options.output,
                   "*.wav: 16-bit WAV; else raw signed 16-bit little-endian samples, channels "
                   "interleaved; - for standard output")
        ->type_name("")
        ->required();

    if (auto early = host_tools::parse_command_line(app, argc, argv, "pdm2pcm")) {
        return *early;
    }

    const auto out_of_range = [](const char* option, std::int64_t value) {
        return usage_error(fmt::format("{} {} is out of range", option, value));
    };
    if (!fits<unsigned>(decimation)) {
        return out_of_range("--decimation", decimation);
    }
    if (!fits<unsigned>(channels)) {
        return out_of_range("--channels", channels);
    }
    if (!fits<std::uint32_t>(high_pass)) {
        return out_of_range("--high-pass", high_pass);
    }
    if (!fits<int>(gain)) {
        return out_of_range("--gain", gain);
    }
    if (!fits<unsigned>(block)) {
        return out_of_range("--block", block);
    }
    s.decimation = static_cast<unsigned>(decimation);
    s.channels = static_cast<unsigned>(channels);
    s.high_pass_tap = static_cast<std::uint32_t>(high_pass);
    s.gain_db = static_cast<int>(gain);
    s.block = static_cast<unsigned>(block);
    s.bit_order = bit_order == "msb" ? BitOrder::msb : BitOrder::lsb;
    s.endianness = endianness == "le" ? Endianness::le : Endianness::be;
    if (auto problem = settings_problem(s)) {
        return usage_error(*problem);
    }
    if (!std::isfinite(options.pdm_rate) || options.pdm_rate <= 0 ||
        options.pdm_rate / s.decimation >= INT_MAX ||
        pcm_rate(options.pdm_rate, s.decimation) < 1) {
        return usage_error(fmt::format("--pdm-rate {} gives no usable PCM rate at decimation {}",
                                       options.pdm_rate, s.decimation));
    }
    return options;
}

} // namespace pdm2pcm
