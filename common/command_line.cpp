/*
 * Runs a CLI11 parse and turns its exceptions into values: the caller gets nothing and goes on, or
 * an EarlyExit that end_early prints and converts to an exit code. Number lists are read during
 * the same parse, so a bad item also ends as a usage error.
 */
#include "command_line.h"

#include "checked_output.h"

#include <algorithm>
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
        // CLI::Success derives from ParseError, so it has to be caught first, or help would count
        // as a usage error.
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

CLI::Option* add_number_list(CLI::App& app, const std::string& name, std::vector<double>& values,
                             double lo, double hi, const std::string& description) {
    // Holds a reference to values, which must therefore outlive the parse.
    const auto take = [&values, name, lo, hi](const std::vector<std::string>& texts) {
        values.clear();
        for (const std::string& text : texts) {
            std::size_t start = 0;
            for (;;) {
                // Without a further comma, npos is cut to the text's size, which marks the last
                // item. "440,1000" gives commas at 3 and 8, the second ending the loop; "440,"
                // leaves an empty last item for parse_number.
                const std::size_t comma = std::min(text.find(',', start), text.size());
                double value = 0;
                const std::string_view item = std::string_view(text).substr(start, comma - start);
                if (auto problem = parse_number(item, lo, hi, value)) {
                    throw CLI::ValidationError(name, *problem);
                }
                values.push_back(value);
                if (comma == text.size()) {
                    break;
                }
                start = comma + 1;
            }
        }
    };
    return app.add_option_function<std::vector<std::string>>(name, take, description)
        ->allow_extra_args(false);
}

} // namespace host_tools
