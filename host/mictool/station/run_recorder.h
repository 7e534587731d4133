// Where a finished run goes: into the results store, or, when the store cannot be reached,
// stays busy beyond the bounded wait or refuses the write, into the spool, so that a
// measurement is never lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "results_db.h"
#include "run_spool.h"

namespace mictool::station {

struct Recording {
    std::int64_t id = 0;       // the run's id in the store; 0 when it waits in the spool
    std::size_t waiting = 0;   // runs waiting in the spool after this one
    std::size_t forwarded = 0; // runs of the spool forwarded meanwhile
};

class RunRecorder {
  public:
    // Opens the store and forwards what the spool holds. A store that cannot be reached is
    // noted, not an error; ToolError when it is not ours, newer, or the spool is unusable.
    RunRecorder(const std::string& store, const std::string& spool);

    // Records the run (its UUID made here when empty) in the store, or keeps it in the spool.
    // ToolError (73) only when neither takes it.
    Recording record(RunRecord run);
    const std::string& spool_path() const { return spool_.path(); }

  private:
    bool try_open();
    std::size_t try_forward();

    std::string where_;
    RunSpool spool_;
    std::unique_ptr<ResultsDb> db_;
};

} // namespace mictool::station
