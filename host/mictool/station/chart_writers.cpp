// The control chart's forms, written as its points come: a whole store's chart is never held.
#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "file_writers.h"
#include "plots.h"
#include "spc_chart.h"
#include "terminal_text.h"

namespace mictool::station {
namespace {

// The largest chart still drawn with markers and joining lines; one point more and the script
// turns to dots.
constexpr std::size_t kMarkedPoints = 5000;

// The rules a point completes, as "1;4".
std::string rule_list(const std::vector<RuleViolation>& rules) {
    // A semicolon keeps several rules within one CSV field; a point that completes none gives an
    // empty text.
    std::string text;
    for (const RuleViolation& v : rules) {
        text += fmt::format("{}{}", text.empty() ? "" : ";", v.rule);
    }
    return text;
}

// Writes the chart's lines first and then only the points that complete a rule, one line for each
// rule, so a point completing two rules appears twice.
class TextWriter final : public ChartWriter {
  public:
    explicit TextWriter(TextSink sink) : sink_(std::move(sink)) {}
    void begin(const ChartHead& h) override {
        const ChartLines& c = h.lines;
        sink_(fmt::format("{} ({}), {} runs\nindividuals: centre {:.4g}, limits {:.4g} to {:.4g} "
                          "(sigma {:.4g} from the average moving range)\nmoving ranges: centre "
                          "{:.4g}, upper limit {:.4g}\n",
                          h.quantity, h.unit, h.n, c.center, c.lower, c.upper, c.sigma,
                          c.moving_range_center, c.moving_range_upper));
    }
    void point(const ChartEntry& e) override {
        for (const RuleViolation& v : e.rules) {
            // The heading waits for the first violation, because begin() cannot know whether one
            // will come; end() uses the same flag to say that none did.
            if (!broken_) {
                sink_("Western Electric rules broken:\n");
                broken_ = true;
            }
            sink_(fmt::format("  run {} ({}, {}) {:.4g}: rule {}, {}, {}\n", e.point.run,
                              e.point.time_utc, host_tools::terminal_text(e.point.device), e.value,
                              v.rule, rule_text(v.rule), v.above ? "above" : "below"));
        }
    }
    void end() override {
        if (!broken_) {
            sink_("Western Electric rules: none broken\n");
        }
    }

  private:
    TextSink sink_;
    bool broken_ = false;
};

// One row for each point; the centre and limits in the head are not written.
class CsvWriter final : public ChartWriter {
  public:
    explicit CsvWriter(TextSink sink) : sink_(std::move(sink)) {}
    void begin(const ChartHead&) override {
        sink_("run,time_utc,device,value,moving_range,rules\n");
    }
    void point(const ChartEntry& e) override {
        // The first point has no moving range and leaves that field empty. Numbers go out with
        // fmt's default format, the shortest that reads back as the same double, not rounded as in
        // the text form.
        sink_(fmt::format(
            "{},{},{},{},{},{}\n", e.point.run, e.point.time_utc, csv_field(e.point.device),
            e.value, e.moving_range ? fmt::format("{}", *e.moving_range) : "", rule_list(e.rules)));
    }
    void end() override {}

  private:
    TextSink sink_;
};

// The JSON of one object, its keys sorted, indented by two per level as a whole document's
// dump(2) would have it at that depth: the points go out one at a time.
class JsonWriter final : public ChartWriter {
  public:
    explicit JsonWriter(TextSink sink) : sink_(std::move(sink)) {}
    void begin(const ChartHead& h) override {
        // Kept because "quantity", "sigma", "unit" and "upper" sort after "points" and so can only
        // be written by end().
        head_ = h;
        const ChartLines& c = h.lines;
        // The doubled brace is fmt's escape for one. The points array is left open for point() to
        // fill and end() to close.
        sink_(fmt::format("{{\n  \"center\": {},\n  \"lower\": {},\n  \"moving_range_center\": "
                          "{},\n  \"moving_range_upper\": {},\n  \"points\": [",
                          dump(c.center), dump(c.lower), dump(c.moving_range_center),
                          dump(c.moving_range_upper)));
    }
    void point(const ChartEntry& e) override {
        // The line break goes before each element rather than after it, so an array that gets no
        // points can close as "[]" on the same line.
        sink_(fmt::format("{}\n    {}", points_ ? "," : "",
                          indented(nlohmann::json{{"run", e.point.run},
                                                  {"time_utc", e.point.time_utc},
                                                  {"device", e.point.device},
                                                  {"value", e.value}})));
        ++points_;
        for (const RuleViolation& v : e.rules) {
            // Held back until end(), since the points array is still open and "violations" comes
            // after it in key order.
            violations_.push_back({{"rule", v.rule},
                                   {"text", rule_text(v.rule)},
                                   {"run", e.point.run},
                                   {"side", v.above ? "above" : "below"}});
        }
    }
    void end() override {
        // Closes the array to match what point() wrote: on a new line after elements, directly
        // after the bracket when there were none.
        std::string text = points_ ? "\n  ],\n" : "],\n";
        text += fmt::format("  \"quantity\": {},\n  \"sigma\": {},\n  \"unit\": {},\n  \"upper\": "
                            "{},\n  \"violations\": [",
                            dump(head_.quantity), dump(head_.lines.sigma), dump(head_.unit),
                            dump(head_.lines.upper));
        for (std::size_t i = 0; i < violations_.size(); ++i) {
            text += fmt::format("{}\n    {}", i ? "," : "", indented(violations_[i]));
        }
        sink_(text + (violations_.empty() ? "]\n}\n" : "\n  ]\n}\n"));
    }

  private:
    // Quotes and escapes strings and turns a NaN or infinity into null, so the pieces put together
    // by hand stay valid JSON.
    static std::string dump(const nlohmann::json& j) { return j.dump(); }
    // An element of a top-level array: four spaces in.
    static std::string indented(const nlohmann::json& j) {
        std::string text;
        // Line breaks inside strings are escaped by dump(), so the ones met here are layout only
        // and the added spaces cannot change a value.
        for (char c : j.dump(2)) {
            text += c;
            if (c == '\n') {
                text += "    ";
            }
        }
        return text;
    }
    TextSink sink_;
    ChartHead head_;
    std::size_t points_ = 0;
    std::vector<nlohmann::json> violations_; // as many as the rules broken
};

// Writes a gnuplot script that carries its own data: begin() opens the $points block, point() adds
// a row to it, and end() closes it and draws the values above their moving ranges. The plot
// commands have to wait for end(), as nothing but data may stand inside the block.
class ScriptWriter final : public ChartWriter {
  public:
    explicit ScriptWriter(TextSink sink) : sink_(std::move(sink)) {}
    void begin(const ChartHead& h) override {
        head_ = h;
        sink_(fmt::format("set multiplot layout 2,1 title {} noenhanced\nset grid\nunset key\n"
                          "set xlabel 'run'\n$points << EOD\n",
                          gnuplot_string(fmt::format("{} over {} runs", h.quantity, h.n))));
    }
    void point(const ChartEntry& e) override {
        // The columns are run, value, moving range, and the value again where the point completes
        // a rule. gnuplot draws nothing for NaN, so the fourth column puts red marks on those
        // points alone.
        sink_(fmt::format("{} {} {} {}\n", e.point.run, e.value,
                          e.moving_range ? fmt::format("{}", *e.moving_range) : "NaN",
                          e.rules.empty() ? "NaN" : fmt::format("{}", e.value)));
    }
    void end() override;

  private:
    TextSink sink_;
    ChartHead head_;
};

void ScriptWriter::end() {
    const ChartLines& c = head_.lines;
    // Spans the plot from edge to edge: x is a fraction of the graph, while y is in the units of
    // the axis.
    const auto line = [](double y) {
        return fmt::format("graph 0, first {0} to graph 1, first {0} nohead", y);
    };
    // The limits always in sight, however far inside them the values stay.
    const double bottom = std::min(head_.lowest, c.lower);
    const double top = std::max(head_.highest, c.upper);
    // A margin of 8 % on each side: -40 to -36 becomes -40.32 to -35.68. When everything lies on
    // one value, 0.5 keeps the range from being empty.
    const double pad = top > bottom ? (top - bottom) * 0.08 : 0.5;
    const double ranges_top = std::max(c.moving_range_upper, head_.highest_range);
    // EOD must come first to end the data. Half a run on each side keeps the outer points off the
    // frame and gives a single run a range of its own: run 7 alone spans 6.5 to 7.5.
    std::string script = fmt::format("EOD\nset xrange [{}:{}]\nset ylabel {} noenhanced\n"
                                     "set yrange [{}:{}]\n",
                                     head_.first_run - 0.5, head_.last_run + 0.5,
                                     gnuplot_string(head_.unit), bottom - pad, top + pad);
    script += fmt::format("set arrow 1 from {} lw 2 lc rgb '#339933'\n", line(c.center));
    script += fmt::format("set arrow 2 from {} lw 2 lc rgb '#cc0000' dt 2\n", line(c.lower));
    script += fmt::format("set arrow 3 from {} lw 2 lc rgb '#cc0000' dt 2\n", line(c.upper));
    // Beyond a few thousand points, markers, rings and joining lines merge into one blot: every
    // point is drawn as a dot, red where it completes a rule (every point stays in the data).
    const bool dots = head_.n > kMarkedPoints;
    const char* style = dots ? "dots" : "linespoints pt 7 ps 0.6";
    script += fmt::format("plot $points using 1:2 with {} lc rgb '#3366aa', "
                          "'' using 1:4 with {} lc rgb '#cc0000'\n",
                          style, dots ? "dots" : "points pt 6 ps 1.8 lw 2");
    // Arrows stay set from one plot to the next, so those of the first are removed before the
    // second gets its own. If every range and the upper limit are zero, the axis runs to 1 instead
    // of collapsing.
    script += fmt::format("unset arrow\nset ylabel 'moving range'\nset yrange [0:{}]\n",
                          ranges_top > 0 ? ranges_top * 1.1 : 1.0);
    script +=
        fmt::format("set arrow 1 from {} lw 2 lc rgb '#339933'\n", line(c.moving_range_center));
    script +=
        fmt::format("set arrow 2 from {} lw 2 lc rgb '#cc0000' dt 2\n", line(c.moving_range_upper));
    script +=
        fmt::format("plot $points using 1:3 with {} lc rgb '#3366aa'\nunset multiplot\n", style);
    sink_(script);
}

// Gathers before the first point what a writer needs to know about all of them. Points and values
// must run in parallel, with the points in run order, since the first and last are taken as the
// ends of the x axis. An empty chart keeps its zeros.
ChartHead head_of(const QuantityChart& q) {
    const IndividualsChart& c = q.chart;
    ChartHead h{q.quantity, q.unit, c.values.size(), c, 0.0, 0.0, 0.0, 0, 0};
    if (!c.values.empty()) {
        const auto [low, high] = std::minmax_element(c.values.begin(), c.values.end());
        h.lowest = *low;
        h.highest = *high;
        h.first_run = q.points.front().run;
        h.last_run = q.points.back().run;
    }
    for (double r : c.moving_ranges) {
        h.highest_range = std::max(h.highest_range, r);
    }
    return h;
}

// Feeds a chart already in memory through a streaming writer in the order the writers need:
// begin(), the points, then end(). The sink appends each piece to one string.
std::string written(ChartForm form, const QuantityChart& q) {
    std::string text;
    const auto writer = chart_writer(form, [&](const std::string& s) { text += s; });
    writer->begin(head_of(q));
    const IndividualsChart& c = q.chart;
    for (std::size_t i = 0; i < c.values.size(); ++i) {
        ChartEntry e{q.points[i], c.values[i], std::nullopt, {}};
        // A range belongs to the later of its two values, so there is one fewer than the values:
        // entry 0 is the step from value 0 to value 1 and goes with point 1.
        if (i > 0) {
            e.moving_range = c.moving_ranges[i - 1];
        }
        // Picks the violations recorded at this index, in the order the chart lists them. The
        // whole list is searched again for each point.
        std::copy_if(c.violations.begin(), c.violations.end(), std::back_inserter(e.rules),
                     [&](const RuleViolation& v) { return v.at == i; });
        writer->point(e);
    }
    writer->end();
    return text;
}

} // namespace

// The writer takes over the sink and calls it as the output comes, so whatever the sink refers to
// must outlive the writer.
std::unique_ptr<ChartWriter> chart_writer(ChartForm form, TextSink sink) {
    switch (form) {
    case ChartForm::csv:
        return std::make_unique<CsvWriter>(std::move(sink));
    case ChartForm::json:
        return std::make_unique<JsonWriter>(std::move(sink));
    case ChartForm::gnuplot:
        return std::make_unique<ScriptWriter>(std::move(sink));
    case ChartForm::text:
        break;
    }
    // The text form leaves the switch to arrive here, which also gives a value outside the
    // enumeration a writer.
    return std::make_unique<TextWriter>(std::move(sink));
}

// This and the three functions below return a form whole, for charts small enough to hold;
// chart_writer() passes it on in pieces.
std::string chart_text(const QuantityChart& q) {
    return written(ChartForm::text, q);
}

std::string chart_csv(const QuantityChart& q) {
    return written(ChartForm::csv, q);
}

std::string chart_json(const QuantityChart& q) {
    return written(ChartForm::json, q);
}

std::string chart_script(const QuantityChart& q) {
    return written(ChartForm::gnuplot, q);
}

} // namespace mictool::station
