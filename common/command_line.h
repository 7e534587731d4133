// Parsing a host program's command line: help and version end it at once, a usage error ends it
// with one line; options that take numbers as numbers.h reads them. Only the .cpp files that
// build a command line include this header (it brings CLI11).
#pragma once

#include "numbers.h"
#include "tool_error.h"

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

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

// For a CLI11 option's transform(): the value must be a number from lo to hi, and it is handed
// on in a form the option's own conversion reads back exactly (CLI11 alone reads "010" as octal).
template <typename T>
CLI::Validator in_range(T lo, T hi) {
    return CLI::Validator(
        [lo, hi](std::string& text) -> std::string {
            T value{};
            if (auto problem = parse_number<T>(text, lo, hi, value)) {
                return *problem;
            }
            text = detail::shortest(value);
            return {};
        },
        "");
}

// An option that takes numbers from lo to hi, given as a comma list or by repeating the option
// ("--tone 440,1000" or "--tone 440 --tone 1000"); an empty item is an error.
CLI::Option* add_number_list(CLI::App& app, const std::string& name, std::vector<double>& values,
                             double lo, double hi, const std::string& description);

} // namespace host_tools
