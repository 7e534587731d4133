#include "run_recorder.h"

#include <cstdio>

#include <fmt/format.h>

namespace mictool::station {

RunRecorder::RunRecorder(const std::string& store, const std::string& spool)
    : where_(store), spool_(spool) {
    if (try_open()) {
        try_forward();
    }
}

bool RunRecorder::try_open() {
    try {
        db_ = std::make_unique<ResultsDb>(where_, ResultsDb::Access::record);
        return true;
    } catch (const StoreUnreachable& e) {
        fmt::print(stderr, "mictool: {}; runs are kept in {} until it is back\n", e.what(),
                   spool_.path());
        return false;
    }
}

std::size_t RunRecorder::try_forward() {
    try {
        return spool_.forward(*db_);
    } catch (const StoreUnreachable&) {
        db_.reset();
        return 0;
    } catch (const host_tools::ToolError& e) {
        // A waiting run the store refuses stays in the spool for a person to look at; it does
        // not keep this station from testing.
        fmt::print(stderr, "mictool: {}; it waits in {}\n", e.what(), spool_.path());
        return 0;
    }
}

Recording RunRecorder::record(RunRecord run) {
    if (run.uuid.empty()) {
        run.uuid = new_run_uuid();
    }
    Recording recording;
    if (db_ || try_open()) {
        try {
            recording.id = db_->add(run);
            recording.forwarded = try_forward();
            recording.waiting = spool_.waiting();
            return recording;
        } catch (const host_tools::ToolError& e) {
            // Away, busy beyond the wait, or refusing the write (a server's disk full): the
            // finished measurement is kept all the same.
            fmt::print(stderr, "mictool: {}\n", e.what());
            db_.reset();
        }
    }
    spool_.keep(run);
    recording.waiting = spool_.waiting();
    return recording;
}

} // namespace mictool::station
