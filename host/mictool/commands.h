// The subcommands; each returns the exit code or throws ToolError.
#pragma once

#include "options.h"

namespace mictool {

int run_capture(const CaptureOptions& options);
int run_monitor(const MonitorOptions& options);
int run_serve(const ServeOptions& options);
int run_analyze(const AnalyzeOptions& options);
int run_plot(const PlotOptions& options);
int run_ports(const PortsOptions& options);

// The exit code for how a capture or monitor ended: 74 when the port was lost, 65 when no block
// was accepted, otherwise 0.
int session_exit_code(StopReason stop, const Tally& tally);

} // namespace mictool
