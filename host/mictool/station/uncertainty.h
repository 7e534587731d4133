// How sure a value is: its expanded uncertainty U, from this run's own blocks and the terms the
// station states.
//
// Type A: the standard error of the mean of the per-block values (each block analysed alone, as
// the early verdict does), in the value's unit; a quantity made of two phases (the datasheet
// SNR: the tone's level less the idle noise) adds each phase's term. Where the limits state a
// quantity's repeatability (one block's standard deviation from a characterization), the spread
// is the larger of it and this run's own: a phase that stopped early stopped because its blocks
// happened to agree, so their spread is biased low and only the stated one speaks for the
// blocks not measured; a run spreading more than stated is a part the characterization does
// not describe, and its own spread (with its n - 1 degrees of freedom) stands. Type B: the
// calibration's stated expanded uncertainty (k = 2) halved, for levels in dB SPL; and the printed
// value's resolution, a rectangular distribution of half a last digit (step / sqrt(12)). Combined
// in quadrature, U = k u_c with k = 2, or Student's t for a 95 % interval at the effective degrees
// of freedom (Welch-Satterthwaite) where that is larger: with a few blocks the spread's own
// estimate is unsure, and k = 2 would claim more than it knows.
#pragma once

#include <limits>
#include <optional>
#include <vector>

#include "limits_file.h"
#include "phase_analysis.h"
#include "quantity.h"

namespace mictool::station {

// Student's t for a two-sided 95 % interval with `dof` degrees of freedom (the normal's 1.96 for
// infinitely many).
double t_95(double dof);

// The decimals a value in `unit` is printed and recorded with: 4 for %, else 2.
int printed_decimals(Unit unit);

// One block's spread of a quantity over a phase's blocks (their finite values in `unit`): the
// larger of their own sample variance and the stated repeatability squared, with its degrees of
// freedom (n - 1, or infinite where the stated figure sets it). Nothing with fewer than two values
// and no stated figure. The early stop and U both go by it, so that they never disagree on how
// the blocks spread.
struct BlockSpread {
    double variance = 0;
    double dof = 0;
    std::size_t n = 0; // the values it was found from
    double variance_of_mean() const { return variance / static_cast<double>(n); }
};
std::optional<BlockSpread> block_spread(const std::vector<Values>& per_block, Quantity q, Unit unit,
                                        const Scale& scale, std::optional<double> stated);

struct UncertaintyBudget {
    double type_a = 0; // standard uncertainty from the blocks' spread
    double dof = std::numeric_limits<double>::infinity(); // the type A's degrees of freedom
    double calibration = 0; // standard uncertainty of the calibration (levels in dB SPL)
    double resolution = 0;  // standard uncertainty of the printed value's last digit

    double combined() const;
    double coverage() const; // k: 2, or t_95 at the effective degrees of freedom when larger
    double expanded() const; // U = k * combined()
};

// The budget of quantity `q` in `unit` from the readings' per-block values and the repeatability
// `limits` state (none when null); nothing when a phase it is measured in has fewer than two
// blocks with a finite value and no stated repeatability (no spread to go by), or the unit needs
// a calibration the scale lacks.
std::optional<UncertaintyBudget> budget_of(Quantity q, Unit unit,
                                           const std::vector<PhaseReading>& readings,
                                           const Scale& scale, const LimitsFile* limits = nullptr);

// The budget of a response step's level relative to the reference: its standard error with its
// degrees of freedom, and the printed value's resolution (dB, 0.01). Nothing when the step or
// the reference had fewer than two blocks.
std::optional<UncertaintyBudget> budget_of_step(double standard_error, double dof);

} // namespace mictool::station
