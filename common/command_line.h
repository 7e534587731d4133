// Parsing a host program's command line: help and version end it at once, a usage error ends it
// with one line.
#pragma once

#include "tool_error.h"

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

namespace host_tools {

// The project's version, as every program and report gives it.
const char* version();

// Adds --version, which prints "PROGRAM VERSION" (the project's version) on standard output.
void add_version_flag(CLI::App& app, const std::string& program);

// Parses argv into app; nothing when the program goes on.
std::optional<EarlyExit> parse_command_line(CLI::App& app, int argc, const char* const* argv,
                                            const std::string& program);

// Ends the program early: help or version on standard output (exit 0, or 73 with one line when
// standard output cannot take it), a usage error as "PROGRAM: LINE" on standard error.
int end_early(const EarlyExit& early, const std::string& program);

} // namespace host_tools
