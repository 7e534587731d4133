// Polarity from the asymmetric stimulus (response_plan.h): whether positive pressure gives
// positive samples. In each block the phases of the fundamental and of its second harmonic are
// fitted, the board's own phase at each frequency taken off; phi2 - 2 phi1 less the stimulus'
// stated phase is 0 for a microphone of the right polarity and 180 degrees for an inverted one,
// whatever the delay between the loudspeaker and the board. Blocks are averaged as unit vectors.
#pragma once

#include <complex>
#include <optional>

#include "block.h"
#include "response_plan.h"

namespace mictool::response {

// Whether a block holds the polarity stimulus: its strongest tone within step_window_hz() of the
// fundamental and the second harmonic within 10 dB of the stated level against it.
bool hears_polarity_stimulus(const Block& block, const PolarityPlan& plan);

// phi2 - 2 phi1 - phase of one block, radians in (-pi, pi].
double block_polarity_angle(const Block& block, const PolarityPlan& plan);

struct PolarityReading {
    double angle_deg = 0;  // the blocks' mean angle, -180 to 180; within +-90: right polarity
    double spread_deg = 0; // circular standard deviation of the blocks' angles
    unsigned blocks = 0;
    bool normal() const { return angle_deg < 90; }
};

class PolarityMeter {
  public:
    explicit PolarityMeter(PolarityPlan plan) : plan_(plan) {}
    void add(const Block& block);
    unsigned blocks() const { return blocks_; }
    // Nothing before the first block.
    std::optional<PolarityReading> reading() const;

  private:
    PolarityPlan plan_;
    std::complex<double> sum_;
    unsigned blocks_ = 0;
};

} // namespace mictool::response
