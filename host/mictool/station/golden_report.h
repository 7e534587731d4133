// A golden check as people and programs read it: the operator's screen after the golden run,
// the JSON line of `station --json` and `results --golden --format json`, and the list of
// `results --golden`.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "golden_checks.h"
#include "golden_rules.h"
#include "verdict.h"

namespace mictool::station {

// The golden run judged into its record (verdict, reason, values): each golden value passes
// within expected +/- deviation (its expanded uncertainty shown, not used: the deviation is the
// engineer's own allowance), and the check passes when every value does and nothing faulted (a
// known good part that faults says the station is not what it was). An aborted run is no check.
void judge_golden(const GoldenRules& rules, const Verdict& verdict, GoldenCheckRecord& record);

// Each value with its uncertainty against expected +/- deviation, then the verdict in large
// type and what it means for the line. `recorded` says where it went (or why it did not).
std::string golden_screen(const GoldenCheckRecord& check, const std::string& recorded);

// As run JSON is read: device, verdict, reason, quantities with value, uncertainty, expected,
// deviation, min, max (the golden bounds), margin and pass; "golden": true.
nlohmann::json golden_json(const GoldenCheckRecord& check);
std::string golden_list_json(const std::vector<GoldenCheckRecord>& checks);
std::string golden_list_text(const std::vector<GoldenCheckRecord>& checks);

} // namespace mictool::station
