// The command line of pdm2pcm.
#pragma once

#include <string>
#include <variant>

#include "pdm_stream.h"

namespace pdm2pcm {

struct Options {
    Settings settings;
    double pdm_rate = 387096.77; // Hz, the microphone clock
    std::string input;           // "-" is standard input
    std::string output;          // "-" is standard output
};

// The PCM sample rate in whole hertz, as written into WAV headers.
int pcm_rate(double pdm_rate, unsigned decimation);

// The program ends without converting: --help or --version (code 0, text for standard output),
// or a usage error (code kExitUsage, a one-line message for standard error).
struct EarlyExit {
    int code;
    std::string text;
};

std::variant<Options, EarlyExit> parse_command_line(int argc, const char* const* argv);

} // namespace pdm2pcm
