// The measurement behind a test: each phase's accepted blocks in, its readings and faults out.
// This is the one place where the test meets the analysis.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "analyzer.h"
#include "block.h"
#include "limits_file.h"
#include "quantity.h"
#include "response/polarity.h"
#include "response/stepped_response.h"

namespace mictool::station {

struct Fault {
    Phase phase;
    std::string name;   // the analysis' fault names, "no-valid-block", "too-few-blocks"
    std::string detail; // for people
};

// A phase's blocks as they arrive, fed to the shared analysis with the phase's settings, and in
// the polarity phase to the polarity's meter as well. The response phase's blocks go to its
// steps (steps()), each step's to the shared analysis.
class PhaseBlocks {
  public:
    // The limits give the response's steps and the polarity's stimulus: without them, neither.
    explicit PhaseBlocks(Phase phase, const LimitsFile* limits = nullptr);
    void add(const Block& block);
    void reject() { ++rejected_; }
    unsigned accepted() const { return accepted_; }
    unsigned rejected() const { return rejected_; }
    AnalysisResult result() const { return analyzer_.result(); }
    // The response phase's steps: add() does not feed them (they pick their own blocks).
    response::SteppedResponse* steps() { return steps_ ? &*steps_ : nullptr; }
    const response::SteppedResponse* steps() const { return steps_ ? &*steps_ : nullptr; }
    const std::optional<response::PolarityMeter>& polarity() const { return polarity_; }

  private:
    Analyzer analyzer_;
    std::optional<response::SteppedResponse> steps_;
    std::optional<response::PolarityMeter> polarity_;
    unsigned accepted_ = 0;
    unsigned rejected_ = 0;
};

// Measured values in each quantity's first unit; nothing for a quantity not measured.
using Values = std::array<std::optional<double>, kQuantities>;

struct PhaseReading {
    Phase phase = Phase::tone;
    unsigned accepted = 0;
    unsigned rejected = 0;
    std::optional<Metrics> tone;                   // tone phase: the tone and what lies beside it
    std::optional<double> noise_a;                 // idle phase: A-weighted level of the band, dBFS
    std::vector<response::ResponsePoint> response; // response phase: each step measured
    std::optional<response::PolarityReading> polarity; // polarity phase
    std::vector<Fault> faults;
    std::vector<Values> per_block; // each measured block's values alone, for their spread
};

// The analysis settings of each phase: the tone unweighted, the idle phase as a quiet microphone
// (no tone expected) with its noise A-weighted, both over the analysis' default band.
AnalysisSettings phase_settings(Phase phase);

// Measures a phase that asked for `wanted` blocks; every fault of the analysis is the phase's.
PhaseReading analyze_phase(Phase phase, const PhaseBlocks& blocks, unsigned wanted);

// The quantities the readings give: sensitivity, frequency, THD, THD+N and SNR from the tone
// phase, the noise from the idle phase, the datasheet SNR from both, the polarity from its phase
// (the response's points are the readings' own).
Values values_of(const std::vector<PhaseReading>& readings);

} // namespace mictool::station
