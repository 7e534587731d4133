// The line's dashboard (/line): yield by hour and by station, the Pareto of failures, each
// quantity's histogram, control chart and capability, and the runs waiting in the spool. Every
// figure is computed by the analyses of `mictool results` over the store's aggregate queries;
// the page only draws them. Reading only: the board opens the store for reading and changes
// nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "results_db.h"

namespace mictool::serve {

struct LineSources {
    std::string database; // the results store (a file or a PostgreSQL URI)
    std::string spool;    // the spool of runs waiting for it ("" for none)
    station::RunFilter filter;
};

// How much the board shows: enough to read at a glance, bounded however large the store.
struct LineLimits {
    std::size_t hours = 24;        // the latest hours that have runs
    std::size_t stations = 12;     // stations, in order of their names
    std::size_t chart_points = 60; // each control chart's latest values
};

// The dashboard's figures as JSON, read from the store now. ToolError when it cannot be read.
std::string line_json(const station::ResultsDb& db, std::size_t spool_waiting,
                      const station::RunFilter& filter, const LineLimits& limits = {});

// The figures kept up to date by a thread of their own, so that a slow store never holds up the
// server: the store is looked at every `period` (or four times as long as the last look took)
// and read again only when it has new runs (or the spool changed).
class LineBoard {
  public:
    explicit LineBoard(LineSources sources,
                       std::chrono::milliseconds period = std::chrono::milliseconds(2000));
    LineBoard(const LineBoard&) = delete;
    LineBoard& operator=(const LineBoard&) = delete;
    ~LineBoard();

    // The newest figures: {"state": "reading"} before the first reading, {"state": "error",
    // "error": why} when the store cannot be read.
    std::string json() const;

  private:
    void run();
    void refresh();

    LineSources sources_;
    std::chrono::milliseconds period_;
    mutable std::mutex mutex_; // guards json_, stopping_
    std::condition_variable wake_;
    std::string json_;
    bool stopping_ = false;
    std::string seen_; // the store's latest run and the spool's count when last read
    std::thread thread_;
};

} // namespace mictool::serve
