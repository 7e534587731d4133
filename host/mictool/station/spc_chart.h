// The control chart of one quantity over the recorded runs: its values in run order read from
// the store, the I-MR chart and the Western Electric rules it breaks, as text, CSV or JSON,
// and as a picture. A whole store's chart is streamed: its lines come from a first pass over
// the values, then each point goes out with the rules it completes as a second pass reads it,
// so that memory does not grow with the runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control_chart.h"
#include "results_db.h"

namespace mictool::station {

struct ChartPoint {
    std::int64_t run = 0;
    std::string time_utc;
    std::string device;
};

// What a chart's text and frame need before its first point.
struct ChartHead {
    std::string quantity;
    std::string unit; // the unit of its latest run: one chart, one unit
    std::size_t n = 0;
    ChartLines lines;
    double lowest = 0.0; // of the values
    double highest = 0.0;
    double highest_range = 0.0; // of the moving ranges
    std::int64_t first_run = 0;
    std::int64_t last_run = 0;
};

// One point as it is read, with the rules it completes.
struct ChartEntry {
    ChartPoint point;
    double value = 0.0;
    std::optional<double> moving_range; // none for the first point
    std::vector<RuleViolation> rules;
};

// A chart held whole: the dashboard's latest points.
struct QuantityChart {
    std::string quantity;
    std::string unit;
    std::vector<ChartPoint> points; // one per value, in run order
    IndividualsChart chart;
};

// The quantity's values over the runs the filter selects (aborted runs and missing values
// left out), only the latest `last` of them when given. ToolError (66) when no run measured it.
QuantityChart quantity_chart(const ResultsDb& db, const RunFilter& filter,
                             const std::string& quantity,
                             std::optional<std::size_t> last = std::nullopt);

// The same chart over all the selected runs, streamed from one snapshot of the store (a run
// added or marked suspect meanwhile changes neither the lines nor the points drawn against
// them): its head from one pass over the values (ToolError 66 when no run measured it), then
// its points handed over, with the rules they complete, in another pass each time they are
// asked for.
class ChartReading {
  public:
    ChartReading(const ResultsDb& db, const RunFilter& filter, const std::string& quantity);
    const ChartHead& head() const { return head_; }
    void each_entry(const std::function<void(const ChartEntry&)>& each) const;

  private:
    const ResultsDb& db_;
    RunFilter filter_;
    SqlSnapshot snapshot_;
    ChartHead head_;
};

// A chart written piece by piece as its points come, to a sink of text.
enum class ChartForm {
    text,    // lines and the rules broken
    csv,     // one row per point, the rules it completes
    json,    // lines, points and the rules broken
    gnuplot, // commands (without terminal and output): the individuals above, the moving ranges
             // below, each with its centre and limits; points that complete a rule ringed
};
using TextSink = std::function<void(const std::string&)>;
class ChartWriter {
  public:
    virtual ~ChartWriter() = default;
    virtual void begin(const ChartHead& head) = 0;
    virtual void point(const ChartEntry& entry) = 0;
    virtual void end() = 0;
};
std::unique_ptr<ChartWriter> chart_writer(ChartForm form, TextSink sink);

// A chart held whole, written at once.
std::string chart_text(const QuantityChart& c);
std::string chart_csv(const QuantityChart& c);
std::string chart_json(const QuantityChart& c);
std::string chart_script(const QuantityChart& c); // two values at least

} // namespace mictool::station
