// The time a record or a calibration is stamped with, in UTC. SOURCE_DATE_EPOCH (seconds since
// 1970), when set, stands for the clock, so that runs can be repeated exactly.
#pragma once

#include <optional>
#include <string>

namespace mictool::station {

// "2025-01-31T12:00:00Z".
std::string utc_now();

// True for "YYYY-MM-DD" and "YYYY-MM-DDTHH:MM:SSZ", the forms a record's time is compared with,
// when they name a day of the calendar and a time of that day.
bool is_utc_date(const std::string& text);

// Seconds since 1970-01-01T00:00:00Z of "YYYY-MM-DDTHH:MM:SSZ" (or of a day's start); nothing
// when is_utc_date refuses it.
std::optional<long long> utc_seconds(const std::string& text);

} // namespace mictool::station
