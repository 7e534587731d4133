// The operator's screen: each quantity, its limits, its value with its expanded uncertainty, its
// margin to the nearest limit and PASS, FAIL or COND (a guarded decision's conditional), the
// faults, the station's floor, and the verdict in large type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calibration.h"
#include "limits_file.h"
#include "verdict.h"

namespace mictool::station {

struct ScreenFacts {
    std::string device;
    const LimitsFile* limits = nullptr;
    const Calibration* calibration = nullptr; // none: levels in dBFS only
    Scale scale; // the calibration's offset to dB SPL and its uncertainty
    const Verdict* verdict = nullptr;
    std::vector<std::string> warnings; // limits tighter than the station measures
    std::int64_t record = 0;
    std::string database;    // where it was recorded (the spool when record is 0)
    std::size_t waiting = 0; // runs in the spool waiting for the store
    std::string raw_capture; // the folder the run's raw stream was kept in, or ""
    bool colour = false;
};

inline constexpr std::size_t kScreenColumns = 80;

std::string operator_screen(const ScreenFacts& facts);

// "PASS", "FAIL", "ABORTED" or "CONDITIONAL" in letters five lines high.
std::string large_type(const std::string& word);

} // namespace mictool::station
