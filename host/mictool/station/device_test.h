// One device through the test: its phases read, its verdict judged, recorded and shown. What
// `mictool test` does once and `mictool station` does for every scanned ID.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "calibration.h"
#include "golden_checks.h"
#include "limits_file.h"
#include "phase_plan.h"
#include "results_db.h"
#include "run_recorder.h"
#include "station_options.h"
#include "test_run.h"
#include "verdict.h"

namespace mictool::station {

// What stays the same from one device to the next.
class TestStation {
  public:
    // Reads the limits and calibration, plans the phases and opens the store (or its spool):
    // ToolError for any of them, before a device's time is spent.
    explicit TestStation(const TestOptions& options);

    struct Io {
        std::function<bool(const std::string&)> ask;              // the operator's prompt
        std::function<void(const std::string&)> progress;         // the phase's status line
        std::function<void(const PhaseProgress&)> phase_progress; // the same as figures, or none
        std::function<void(const Block&)> block;      // each valid block while reading, or none
        std::function<void(const std::string&)> show; // the verdict screen
        std::function<void(const std::string&)> json_line; // the result for programs, or none
        bool colour = false;
    };

    // Tests one device; returns its verdict.
    Verdict test(const std::string& device, const Io& io);
    // Measures the limits' golden device and records the check in the store (its id 0 when the
    // store could not take it: said on the screen).
    GoldenCheckRecord check_golden(const Io& io);
    // Where the station's golden checks of these limits stand in the store. ToolError when the
    // store cannot be read now.
    GoldenState golden_state() const;

    const LimitsFile& limits() const { return limits_; }
    // Where the last run went: its id in the store, or 0 when it waits in the spool.
    const Recording& last_recording() const { return last_; }
    // Where the last run is: the store, or the spool when it waits there.
    std::string last_place() const;
    // The device's earlier runs in the store, read as any reader of the store does. ToolError
    // when the store cannot be read now.
    std::vector<RunRecord> earlier_runs(const std::string& device) const;

  private:
    // ToolError (usage) when limits in dB SPL cannot be measured with the calibration now.
    void check_calibration() const;
    void note_without_repeatability() const;
    // The local file whose folder holds the runs' raw streams (DB.raw/RUN-UUID/...).
    std::string raw_beside() const;
    RunSettings settings_for(const Io& io) const;
    Verdict judged(const PhaseReadings& read) const;

    const TestOptions& o_;
    LimitsFile limits_;
    std::optional<Calibration> calibration_;
    Scale scale_;
    std::vector<std::string> warnings_;
    std::vector<Segment> segments_;
    std::vector<std::string> raw_names_; // a file per segment for its raw stream
    std::optional<RunRecorder> recorder_;
    Recording last_;
};

int exit_code_of(Outcome outcome);

} // namespace mictool::station
