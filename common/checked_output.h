// Every write of every host program is checked, standard output included.
//
// A reader that goes away (a closed pipe, `| head`) is a failed write like a full disk: the
// program ends with one line on standard error and exit code 73, never silently by SIGPIPE, and
// the files it was replacing stay as they were.
#pragma once

#include <cstddef>
#include <string>

namespace host_tools {

// Turns SIGPIPE off, so that writing to a closed pipe fails with EPIPE. Every program calls this
// before it writes anything.
void treat_closed_pipe_as_write_error();

// Writes as much of `data` to `fd` as it takes, retrying after signals; returns the bytes it did
// not take (0 when all went out), with errno set. A live line that drops what its reader has not
// taken counts these; everything else needs them all (write_all).
std::size_t write_what_it_takes(int fd, const void* data, std::size_t size);

// Writes all of `data` to `fd`, retrying after signals; false with errno set when it cannot.
bool write_all(int fd, const void* data, std::size_t size);

// "ACTION NAME: REASON" for the errno value `error`, e.g. "cannot write out.wav: No space left".
std::string failure(const std::string& action, const std::string& name, int error);

// For writes where no exception may pass (inside the emulator's hooks, under the firmware): one
// line "PROGRAM: cannot write NAME: REASON" and exit 73 at once.
[[noreturn]] void exit_on_write_failure(const std::string& program, const std::string& name,
                                        int error);

// The last thing a program does: flushes standard output and returns `code`, or, when standard
// output could not be written, says so in one line and returns 73.
int finish_standard_output(const std::string& program, int code);

} // namespace host_tools
