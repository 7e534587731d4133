// The flags of every subcommand that reads the board, on its part of the command line.
#pragma once

#include "session.h"

namespace CLI {
class App;
}

namespace mictool {

// --port DEV or --input FILE.
void add_port_or_input(CLI::App& sub, SourceOptions& source);
// --timeout: how long a source may stay silent before the reading stops.
void add_timeout(CLI::App& sub, SourceOptions& source);

} // namespace mictool
