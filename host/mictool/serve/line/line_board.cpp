#include "line_board.h"

#include <algorithm>
#include <exception>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "histogram.h"
#include "run_spool.h"
#include "spc_chart.h"
#include "tool_error.h"
#include "utc_time.h"
#include "yield.h"

namespace mictool::serve {
namespace {

using nlohmann::json;
using station::GroupBy;

json optional_json(const std::optional<double>& v) {
    return v ? json(*v) : json(nullptr);
}

json groups_json(const std::vector<station::YieldGroup>& groups) {
    json all = json::array();
    for (const station::YieldGroup& g : groups) {
        all.push_back({{"name", g.name},
                       {"runs", g.runs},
                       {"passed", g.passed},
                       {"aborted", g.aborted},
                       {"yield_percent", station::yield_percent(g.passed, g.runs)}});
    }
    return all;
}

json histogram_json(const station::Histogram& h) {
    const station::Bins& b = h.bins;
    return {{"quantity", h.quantity},
            {"unit", h.unit},
            {"n", h.n},
            {"min", optional_json(h.min)},
            {"max", optional_json(h.max)},
            {"first_edge", b.first_edge},
            {"width", b.width},
            {"counts", b.counts},
            {"below", b.below},
            {"above", b.above}};
}

// The yield as `mictool results --yield --format json` gives it, with its percentages.
json yield_summary(const station::Yield& y) {
    json summary = json::parse(station::yield_json(y));
    summary["yield_percent"] = station::yield_percent(y.passed, y.runs);
    summary["first_pass_percent"] = station::yield_percent(y.first_pass, y.devices);
    summary["final_percent"] = station::yield_percent(y.final_pass, y.devices);
    return summary;
}

// Each histogram's quantity with its chart beside it; a quantity with one value has no chart.
json quantities_json(const station::ResultsDb& db, const station::RunFilter& filter,
                     const LineLimits& limits) {
    json all = json::array();
    for (const station::Histogram& h : station::histograms(db, filter)) {
        json chart = nullptr;
        if (h.n >= 2) {
            chart = json::parse(station::chart_json(
                station::quantity_chart(db, filter, h.quantity, limits.chart_points)));
        }
        all.push_back({{"histogram", histogram_json(h)}, {"chart", chart}});
    }
    return all;
}

// What the board shows when nothing else can be: a state and why.
std::string state_json(const char* state, const std::string& error = "") {
    json j{{"state", state}};
    if (!error.empty()) {
        j["error"] = error;
    }
    return j.dump();
}

std::string latest_run(const station::ResultsDb& db) {
    return db.link().single("SELECT max(id) FROM runs").value_or("");
}

} // namespace

std::string line_json(const station::ResultsDb& db, std::size_t spool_waiting,
                      const station::RunFilter& filter, const LineLimits& limits) {
    // The latest run named and every figure beside it from one state of the store.
    const station::SqlSnapshot snapshot = db.snapshot();
    return json{
        {"state", "ok"},
        {"read_utc", station::utc_now()},
        {"latest_run", latest_run(db)},
        {"yield", yield_summary(station::yield_of(db, filter))},
        {"by_hour", groups_json(station::yield_groups(db, filter, GroupBy::hour, limits.hours))},
        {"by_station",
         groups_json(station::yield_groups(db, filter, GroupBy::station, limits.stations))},
        {"quantities", quantities_json(db, filter, limits)},
        {"spool_waiting", spool_waiting}}
        .dump();
}

LineBoard::LineBoard(LineSources sources, std::chrono::milliseconds period)
    : sources_(std::move(sources)), period_(period), json_(state_json("reading")),
      thread_([this] { run(); }) {}

LineBoard::~LineBoard() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

std::string LineBoard::json() const {
    const std::lock_guard lock(mutex_);
    return json_;
}

void LineBoard::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        lock.unlock();
        const auto start = std::chrono::steady_clock::now();
        refresh();
        // A large store read often would keep a core busy on a busy line: the pause is at
        // least four times as long as the reading took.
        const auto took = std::chrono::steady_clock::now() - start;
        lock.lock();
        wake_.wait_for(lock, std::max<std::chrono::steady_clock::duration>(period_, 4 * took),
                       [this] { return stopping_; });
    }
}

// Opens the store afresh each time (a file opened for reading sees the store as it was when
// opened), and reads it whole only when something changed.
void LineBoard::refresh() {
    std::string figures;
    try {
        const station::ResultsDb db(sources_.database, station::ResultsDb::Access::read);
        const std::size_t waiting =
            sources_.spool.empty() ? 0 : station::RunSpool(sources_.spool).waiting();
        const std::string seen = fmt::format("{}/{}", latest_run(db), waiting);
        if (seen == seen_) {
            return;
        }
        figures = line_json(db, waiting, sources_.filter);
        seen_ = seen;
    } catch (const std::exception& e) {
        // A store not made yet, or away: said on the page, and tried again at the next look.
        figures = state_json("error", e.what());
        seen_.clear();
    }
    const std::lock_guard lock(mutex_);
    json_ = std::move(figures);
}

} // namespace mictool::serve
