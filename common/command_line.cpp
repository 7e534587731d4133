#include "command_line.h"

#include "checked_output.h"

#include <cstdio>
#include <sstream>

namespace host_tools {

const char* version() {
    return MICBOARD_VERSION;
}

void add_version_flag(CLI::App& app, const std::string& program) {
    app.set_version_flag("--version", program + " " + version());
}

std::optional<EarlyExit> parse_command_line(CLI::App& app, int argc, const char* const* argv,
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

int end_early(const EarlyExit& early, const std::string& program) {
    if (early.code != kExitOk) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), early.text.c_str());
        return early.code;
    }
    std::fputs(early.text.c_str(), stdout);
    return finish_standard_output(program, kExitOk);
}

} // namespace host_tools
