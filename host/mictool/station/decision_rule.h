// A value against its limits by the limits file's decision rule. Simple: inside passes.
// Guarded (a guard band as wide as the value's expanded uncertainty U): a pass needs the value
// inside by at least U and a fail outside by at least U; nearer to a bound than that, the value
// neither passes nor fails (conditional), and so does a guarded value with no U.
#pragma once

#include <optional>

#include "limits_file.h"

namespace mictool::station {

enum class Judgement { pass, fail, conditional };

// How far the value lies inside its limits, to the nearest bound: negative outside.
double margin_to_limit(const Limit& limit, double value);

Judgement judge_value(Decision rule, const Limit& limit, double value,
                      std::optional<double> expanded_uncertainty);

} // namespace mictool::station
