// The command line of pdm2pcm.
#pragma once

#include "board.h"
#include "tool_error.h"

#include <string>
#include <variant>

#include "pdm_stream.h"

namespace pdm2pcm {

struct Options {
    Settings settings;
    double pdm_rate = board::pdm_bit_rate_hz; // Hz, the microphone clock: the board's
    std::string input;                        // "-" is standard input
    std::string output;                       // "-" is standard output
};

// The PCM sample rate in whole hertz, as written into WAV headers.
int pcm_rate(double pdm_rate, unsigned decimation);

using host_tools::EarlyExit;

std::variant<Options, EarlyExit> parse_command_line(int argc, const char* const* argv);

} // namespace pdm2pcm
