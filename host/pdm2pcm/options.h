// The command line of pdm2pcm.
#pragma once

#include "tool_error.h"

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

using host_tools::EarlyExit;

std::variant<Options, EarlyExit> parse_command_line(int argc, const char* const* argv);

} // namespace pdm2pcm
