// The runs a filter selects for the yield and the histograms, read once: one pass over the
// runs' summary index, in device order, marks the selected runs with a verdict (a bit per run)
// and counts them by verdict, by first failure and by device. Each quantity's selected values
// are then read in run order, the bitmap saying which to keep. Suspect runs are never selected;
// aborted runs are counted but carry no values into any figure.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "results_db.h"

namespace mictool::station {

struct RunSelection {
    std::vector<bool> judged;   // by run id: selected and with a verdict on the device
    std::int64_t first_run = 0; // the least and the greatest id marked (0 for none)
    std::int64_t last_run = 0;
    unsigned runs = 0; // with a verdict
    unsigned passed = 0;
    unsigned aborted = 0;                     // selected, without a verdict
    unsigned devices = 0;                     // with at least one verdict
    unsigned first_pass = 0;                  // devices whose first verdict was pass
    unsigned final_pass = 0;                  // devices whose latest verdict is pass
    std::map<std::string, unsigned> failures; // failed runs by what failed first

    bool holds(std::int64_t run) const {
        return run >= 0 && static_cast<std::size_t>(run) < judged.size() &&
               judged[static_cast<std::size_t>(run)];
    }
};

// The runs `filter` selects, suspect runs left out. Throws SqlError.
RunSelection select_runs(SqlLink& link, const RunFilter& filter);

// How a quantity's selected values are read: its index in run order from the first selected run
// to the last, the unselected skipped (cheap per value, every value between read), or the
// selected runs looked up in it a batch at a time (dear per value, only theirs read).
enum class ValueRead { whole_index, by_run };
// The cheaper read for a selection of this size.
ValueRead value_read(const RunSelection& s);

// Each selected value of the quantity, with its run, in run order. `each` must not use the link.
// Throws SqlError.
void each_selected_value(SqlLink& link, const RunSelection& s, const std::string& quantity,
                         const std::string& unit, ValueRead read,
                         const std::function<void(std::int64_t run, double value)>& each);

// The limits (min, max) the quantity had in that run: a summary judges by its latest run's.
// Throws SqlError.
std::pair<std::optional<double>, std::optional<double>> run_limits(SqlLink& link, std::int64_t run,
                                                                   const std::string& quantity);

} // namespace mictool::station
