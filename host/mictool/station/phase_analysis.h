// The measurement behind a test: each phase's accepted blocks in, its readings and faults out.
// This is the one place where the test meets the analysis.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis.h"
#include "block.h"
#include "quantity.h"

namespace mictool::station {

struct Fault {
    Phase phase;
    std::string name;   // "stuck-data-line", "no-tone", ...
    std::string detail; // for people
};

// A phase's blocks as they arrive: their averaged spectrum and what the word checks need.
class PhaseBlocks {
  public:
    void add(const Block& block);
    void reject() { ++rejected_; }
    unsigned accepted() const { return average_.count(); }
    unsigned rejected() const { return rejected_; }
    const PowerAverage& average() const { return average_; }
    // Every captured word of every block was this one value (a data line that never moves).
    std::optional<std::uint16_t> constant_word() const;

  private:
    PowerAverage average_;
    unsigned rejected_ = 0;
    std::optional<std::uint16_t> first_word_;
    bool words_vary_ = false;
};

// Measured values in each quantity's first unit; nothing for a quantity not measured.
using Values = std::array<std::optional<double>, kQuantities>;

struct PhaseReading {
    Phase phase = Phase::tone;
    unsigned accepted = 0;
    unsigned rejected = 0;
    std::optional<Metrics> tone;   // tone phase: the tone and what lies beside it
    std::optional<double> noise_a; // idle phase: A-weighted level of the band, dBFS
    std::vector<Fault> faults;
};

// The analysis settings of each phase: the tone unweighted, the idle noise A-weighted, both
// over the analysis' default band.
AnalysisSettings phase_settings(Phase phase);

// Measures a phase that asked for `wanted` blocks.
PhaseReading analyse_phase(Phase phase, const PhaseBlocks& blocks, unsigned wanted);

// The quantities the readings give: sensitivity, frequency, THD, THD+N and SNR from the tone
// phase, the noise from the idle phase, the datasheet SNR from both.
Values values_of(const std::vector<PhaseReading>& readings);

} // namespace mictool::station
