// What SIGINT, SIGTERM and SIGHUP do to a host program that writes files.
//
// By default the partial files registered here are removed and the program then dies by the
// signal: every output it was replacing stays as it was. A program that can finish with what it
// has (a capture) calls finish_on_signals(): the first signal only sets stop_requested() and
// interrupts a blocking read; a second one acts as by default. A signal that the program's parent
// ignores (SIGINT of a background job) stays ignored.
#pragma once

#include <string>

namespace host_tools {

void finish_on_signals();
bool stop_requested();

// Registers a partial file for removal on a terminating signal; returns a slot for
// forget_partial(), or -1 when it cannot be tracked (too many or too long a path).
int track_partial(const std::string& path);
void forget_partial(int slot);

} // namespace host_tools
