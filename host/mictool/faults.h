// What makes a measurement of the microphone untrue: a data line that does not move, a signal at
// the rails, no tone at all, or more than one. A fault is reported beside the figures (and makes
// analyze fail); it never turns into a figure of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "block.h"

namespace mictool {

enum class FaultKind {
    stuck_data_line, // captured words all 0x0000 or all 0xFFFF, or the PCM pinned at a rail
    overload,        // samples at the rails, or a fundamental above -1 dBFS
    no_tone,         // no peak stands well above the noise floor
    several_tones,   // more than one tone stands above the noise
};
inline constexpr int kFaultKinds = 4;

// The name in reports: "stuck-data-line", "overload", "no-tone", "several-tones".
const char* fault_name(FaultKind kind);

// A tone found in the band: frequency and level (weighted as the analysis is).
struct Tone {
    double hz = 0;
    double level_dbfs = 0;
    bool operator==(const Tone&) const = default;
};

struct Fault {
    FaultKind kind;
    std::string detail;      // one line for people
    std::vector<Tone> tones; // several-tones: every tone, the strongest (the one measured) first
    bool operator==(const Fault&) const = default;
};

// A fundamental above this is an overload, even when no sample reaches a rail.
inline constexpr double kOverloadDbfs = -1.0;
// How far a component's power must stand above the noise in the same bandwidth (its main lobe)
// to be a tone: the largest lobe of the board's own noise stands about 10 dB above its
// neighbours, and a tone 20 dB up measures to a tenth of a decibel.
inline constexpr double kToneMarginDb = 20.0;

// What the captured words and the PCM column show, block by block, before any spectrum.
struct SignalCensus {
    unsigned blocks = 0;
    unsigned words_low = 0;     // blocks whose 256 words are all 0x0000
    unsigned words_high = 0;    // blocks whose 256 words are all 0xFFFF
    unsigned pinned = 0;        // blocks whose samples after the start-up sit at one rail
    std::uint64_t samples = 0;  // samples after the start-up
    std::uint64_t at_rails = 0; // of them at -32768 or 32767
    unsigned blocks_at_rails = 0;

    // `skip`: the start-up samples, which reach the rails on every block and are left out.
    void add(const Block& block, unsigned skip);
};

// stuck-data-line and overload from the census alone (the fundamental's level is the analysis').
std::vector<Fault> census_faults(const SignalCensus& census);

} // namespace mictool
