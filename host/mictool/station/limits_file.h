// The limits file: what a device must measure to pass, and how the test is run.
//
//   name = "..."                  shown on the screen and kept with every record
//   min_blocks = 3                each phase measures at least this many blocks,
//   max_blocks = 20               and at most this many: it stops once every verdict is sure
//   settle_blocks = 1             dropped once a phase's stimulus is heard (optional, 1)
//   stimulus_timeout = 10.0       seconds a phase waits for its stimulus (optional, 10)
//   device_id = "MIC-[0-9]{4}"    what a device ID must look like, a regular expression that
//                                 matches the whole ID (optional: any ID)
//   decision = "simple"           how a value is judged against its limits: "simple" (inside
//                                 passes), or "guarded": inside by at least the value's
//                                 expanded uncertainty U passes, outside by at least U fails,
//                                 and a value nearer than U to a bound after max_blocks is a
//                                 conditional fail (optional, "simple")
//   phases = ["tone", "idle"]     run in this order
//   [tone]                        the tone the tone phase expects
//   frequency = 1000.0            Hz; with `tolerance` (Hz) the frequency's limits
//   tolerance = 5.0
//   [response], [polarity]        the response and polarity phases' steps, mask and stimulus
//                                 (response_limits.h)
//   calibration_max_age = "30d"   what the limits ask of their calibration (calibration_rules.h)
//   calibration_max_drift = 0.5
//   [golden]                      a golden device and the interval it is measured at
//                                 (golden_rules.h; optional)
//   [limits.QUANTITY]             sensitivity, thd, thd_n, snr, noise, datasheet_snr
//   unit = "dBFS"                 one of the quantity's units
//   min = -27.0                   either bound may be left out, not both
//   max = -25.0
//   repeatability = 0.05          one block's standard deviation in `unit`, from a
//                                 characterization run to max_blocks (optional; without it a
//                                 phase that completes the quantity runs all max_blocks blocks)
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calibration_rules.h"
#include "golden_rules.h"
#include "quantity.h"
#include "response/response_plan.h"

namespace mictool::station {

struct Limit {
    Quantity quantity;
    Unit unit;
    std::optional<double> min;
    std::optional<double> max;
    // One block's standard deviation in `unit`, as a characterization of the station states it.
    std::optional<double> repeatability;
};

// Whether a phase may stop before max_blocks on this limit's verdict. A phase that stops because
// its blocks happened to agree has a spread that understates the blocks' true one: the stop
// must be judged, and U built, from a spread the stopping blocks did not choose, which is the
// stated repeatability. The tone's frequency and the polarity, whose bounds are the stimulus's
// own tolerance hundreds of standard errors away for any part that hears it, go by their blocks.
bool may_stop_early(const Limit& limit);

// How a value is judged against its limits (the guard band of a guarded decision is U).
enum class Decision { simple, guarded };

struct LimitsFile {
    std::string file_name;
    std::string text;
    std::string sha256;
    std::string name;
    unsigned min_blocks = 0;
    unsigned max_blocks = 0;
    unsigned settle_blocks = 1;
    double stimulus_timeout_s = 10;
    std::string device_id; // a pattern; empty: any ID
    Decision decision = Decision::simple;
    std::vector<Phase> phases;
    double tone_hz = 0;
    double tolerance_hz = 0;
    std::vector<Limit> limits; // in the screen's order; the frequency's from [tone]
    std::optional<response::ResponsePlan> response;
    std::optional<response::PolarityPlan> polarity;
    CalibrationRules calibration;
    std::optional<GoldenRules> golden;

    const Limit* find(Quantity q) const;
    bool has_phase(Phase p) const;
    bool needs_calibration() const; // a limit in dB SPL
    bool accepts_id(const std::string& id) const;
    // The limited quantities that keep their phase to max_blocks (none when min_blocks is
    // max_blocks: no phase stops early then).
    std::vector<Quantity> without_repeatability() const;
};

// Reads the text of a limits file; a ToolError (usage) naming the file, line and key for any
// problem: syntax, unknown key, wrong type or unit, a bound missing, min above max.
LimitsFile parse_limits(std::string_view text, const std::string& file_name);

// Reads the file's text: ToolError (66) when it cannot be read.
std::string read_text_file(const std::string& path);

bool within(const Limit& limit, double value);

// "-27.00 .. -25.00 dBFS", "<= 0.10 %", ...
std::string bounds_text(const Limit& limit);

} // namespace mictool::station
