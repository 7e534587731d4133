// Parsing a host program's command line: help and version end it at once, a usage error ends it
// with one line.
#pragma once

#include "tool_error.h"

#include <CLI/CLI.hpp>

#include <optional>
#include <sstream>
#include <string>

namespace host_tools {

// Parses argv into app; nothing when the program goes on.
inline std::optional<EarlyExit> parse_command_line(CLI::App& app, int argc, const char* const* argv,
                                                   const std::string& program) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        std::ostringstream out;
        std::ostringstream err;
        app.exit(e, out, err);
        return EarlyExit{0, out.str()};
    } catch (const CLI::ParseError& e) {
        return usage_error(e.what(), program);
    }
    return std::nullopt;
}

} // namespace host_tools
