// The response picture: each step's level relative to the reference (with its uncertainty as
// error bars) on a log frequency axis, the mask's bounds drawn as lines, the band stated.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "polarity.h"
#include "stepped_response.h"

namespace mictool::response {

// gnuplot commands without terminal and output, for plots.h's draw(). `name` is the input's
// name (any text: quoted with gnuplot_string).
std::string response_script(const std::string& name, const ResponsePlan& plan,
                            const std::vector<ResponsePoint>& points,
                            const std::optional<PolarityReading>& polarity);

} // namespace mictool::response
