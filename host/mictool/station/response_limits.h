// The limits file's [response] and [polarity] tables: the steps a response phase measures, the
// mask it is judged against, and the polarity stimulus.
//
//   [response]
//   reference = 1000.0                   Hz, the step the others are relative to (optional)
//   steps = [[100.0, 3], [1000.0, 3]]    frequency in Hz and blocks measured, in playing order
//   mask = [[100.0, -3.0, 3.0], ...]     frequency in Hz, min and max dB relative to the
//                                        reference; optional (no mask: nothing fails)
//   [polarity]
//   frequency = 500.0                    Hz, the fundamental (its second harmonic at twice it)
//   second = -6.0                        dB, the second harmonic against the fundamental
//   phase = 0.0                          degrees: cos(w t) + g cos(2 w t + phase)
#pragma once

#include "response/response_plan.h"
#include "toml_fields.h"

namespace mictool::station {

// ToolError (usage) naming the file, line and key for any problem.
response::ResponsePlan read_response_plan(const Fields& table);
response::PolarityPlan read_polarity_plan(const Fields& table);

} // namespace mictool::station
