// Runs that could not reach the results store (a server away, a database busy beyond the
// bounded wait), kept whole in a local SQLite file until they are forwarded. Each run keeps its
// UUID, and the store takes a UUID once, so a run is stored exactly once however often its
// forwarding is cut short and tried again.
#pragma once

#include <cstddef>
#include <string>

#include "results_db.h"

namespace mictool::station {

// The spool that goes with a store: beside an SQLite file, or micboard-spool.sqlite in the
// working directory for a server.
std::string default_spool(const std::string& store);

class RunSpool {
  public:
    explicit RunSpool(std::string path) : path_(std::move(path)) {}

    // Keeps a run (its UUID set). ToolError (73) when the spool cannot be written either.
    void keep(const RunRecord& run) const;
    // How many runs wait; 0 when there is no spool.
    std::size_t waiting() const;
    // Forwards the waiting runs, oldest first; each leaves the spool once the store has it.
    // Returns how many were forwarded; StoreUnreachable when the store went away meanwhile.
    std::size_t forward(ResultsDb& store) const;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

} // namespace mictool::station
