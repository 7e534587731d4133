// The line's engine: device after device through one TestStation, whatever the operator works
// at. The terminal (`mictool station`) and the browser (`mictool station --serve`) are two front
// ends of it: each brings the scans and the answers to the prompts, and shows what it returns.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "device_id.h"
#include "device_test.h"
#include "golden_watch.h"

namespace mictool::station {

struct LineCounts {
    unsigned pass = 0, fail = 0, aborted = 0;
};

// Whether a device was tested before: its earlier runs, or why the store could not tell now
// (which does not stop the line).
struct Retest {
    std::vector<RunRecord> runs;
    std::optional<std::string> unknown;
};

class StationLine {
  public:
    // With a golden device in the limits, reads where its checks stand from the store (a store
    // that cannot be read now is said, and the golden device is asked for first).
    explicit StationLine(const TestOptions& options);

    // A scan as read: the device's ID, or why it is refused.
    std::variant<std::string, IdRefused> scan(const std::string& raw) const {
        return clean_device_id(raw, station_.limits());
    }
    Retest retest(const std::string& device) const;
    // Why the device cannot be tested now (a golden check is due, or the station is stopped
    // by a failed one), or nothing. The golden device itself is always welcome.
    std::optional<std::string> refusal(const std::string& device) const;
    // The golden device asked for before the next scan, and why; nothing when none is due.
    std::optional<std::string> golden_request() const;
    // A golden check failed and none has passed since.
    bool stopped() const { return golden_ && golden_->stopped(); }
    // Tests the device and counts its outcome; the golden device's ID makes a golden check
    // (its verdict is the check's: pass, fail or aborted).
    Verdict test(const std::string& device, const TestStation::Io& io);

    const LineCounts& counts() const { return counts_; }
    // "3 passed, 1 failed, 0 aborted (not counted against devices)"
    std::string summary() const;
    const TestStation& station() const { return station_; }

  private:
    TestStation station_;
    LineCounts counts_;
    unsigned golden_checks_ = 0;
    std::optional<GoldenWatch> golden_;
};

} // namespace mictool::station
