// The measurement behind a test: each phase's accepted blocks in, its readings and faults out.
// This is the one place where the test meets the analysis.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "analyzer.h"
#include "block.h"
#include "quantity.h"

namespace mictool::station {

struct Fault {
    Phase phase;
    std::string name;   // the analysis' fault names, "no-valid-block", "too-few-blocks"
    std::string detail; // for people
};

// A phase's blocks as they arrive, fed to the shared analysis with the phase's settings.
class PhaseBlocks {
  public:
    explicit PhaseBlocks(Phase phase);
    void add(const Block& block) { analyzer_.add(block); }
    void reject() { ++rejected_; }
    unsigned accepted() const { return analyzer_.blocks(); }
    unsigned rejected() const { return rejected_; }
    AnalysisResult result() const { return analyzer_.result(); }

  private:
    Analyzer analyzer_;
    unsigned rejected_ = 0;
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

// The analysis settings of each phase: the tone unweighted, the idle phase as a quiet microphone
// (no tone expected) with its noise A-weighted, both over the analysis' default band.
AnalysisSettings phase_settings(Phase phase);

// Measures a phase that asked for `wanted` blocks; every fault of the analysis is the phase's.
PhaseReading analyse_phase(Phase phase, const PhaseBlocks& blocks, unsigned wanted);

// The quantities the readings give: sensitivity, frequency, THD, THD+N and SNR from the tone
// phase, the noise from the idle phase, the datasheet SNR from both.
Values values_of(const std::vector<PhaseReading>& readings);

} // namespace mictool::station
