// When a phase may stop: once no quantity's verdict could change with more blocks. Each value is
// the phase's average so far; its uncertainty comes from how the blocks' own values spread, never
// less than the limits' stated repeatability. A limit that states none keeps its phase to
// max_blocks (may_stop_early): a stop judged by the blocks' own spread alone would pick the runs
// whose blocks happened to agree, and their U would understate the spread.
#pragma once

#include <vector>

#include "limits_file.h"
#include "phase_analysis.h"

namespace mictool::station {

// Student's t for a two-sided 99 % interval with `n` - 1 degrees of freedom (n >= 2): a value
// this many standard errors from a bound is on its side of it with that confidence.
double t_99(unsigned n);

// True when the verdicts of the limited quantities that `phase` completes cannot change: one of
// them is surely outside its limits (the device fails whatever the rest read), or every one is
// surely inside or outside. Sure: the value in `average` has an interval, t_99(n) standard
// errors of the mean of `per_block` (n = per_block.size()), that lies wholly on one side of
// every bound. A value that is missing, or fewer than two blocks, or whose limit may not stop
// early, is never sure.
bool verdicts_sure(const LimitsFile& limits, const Scale& scale, Phase phase, const Values& average,
                   const std::vector<Values>& per_block);

// The same for a guarded decision: true when one limited quantity that `phase` completes is
// outside its limits by at least its U (the device fails), or every one is inside or outside by
// at least its U. `readings` end with the phase so far, its blocks' values in per_block.
bool guarded_decided(const LimitsFile& limits, const Scale& scale, Phase phase,
                     const std::vector<PhaseReading>& readings);

} // namespace mictool::station
