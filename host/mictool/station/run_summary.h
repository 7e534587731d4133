// The store's running summary: what the yield of all runs needs (runs by verdict and first
// failure, each device's first and latest verdict, each quantity's sums in run order), kept by
// triggers as each record is added, so that the whole store's yield reads a few hundred rows
// however many runs it holds. The records stay insert-only: only the triggers (on PostgreSQL
// running as the store's owner) change the summary's rows.
#pragma once

#include <string>

namespace mictool::station {

// The schema version that adds the summary, and its SQL on each engine (tables, triggers, and
// the summary of the runs already there).
inline constexpr int kSummaryVersion = 6;
std::string summary_sqlite();
std::string summary_postgres();
// PostgreSQL's grants to the station role: the summary is read, never written, by a station.
std::string summary_grants(const std::string& role);

} // namespace mictool::station
