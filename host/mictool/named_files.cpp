// Every file option of every subcommand, checked in one place before any file is opened.
#include "distinct_files.h"
#include "options.h"

namespace mictool {

void require_distinct_files(const Options& o) {
    using host_tools::NamedFile;
    const station::StationOptions& s = o.station;
    // The results database (its default name is always set) is what `test` writes and what
    // `results` reads; other subcommands leave it alone.
    const bool writes_database = o.command == Command::test;
    const bool reads_database = o.command == Command::results;
    std::vector<NamedFile> outputs = {{"--raw", o.raw},
                                      {"--out", o.out},
                                      {"--csv", o.csv},
                                      {"--wav", o.wav},
                                      {"--spectrum-csv", o.spectrum_csv},
                                      {"--db", writes_database ? s.database : ""}};
    std::vector<NamedFile> inputs = {{"--input", o.source.input},
                                     {"--port", o.source.port},
                                     {"--calibration", o.calibration},
                                     {"--limits", s.limits},
                                     {"--tone-input", s.tone_input},
                                     {"--idle-input", s.idle_input},
                                     {"--db", reads_database ? s.database : ""}};
    for (const std::string& file : o.files) {
        inputs.push_back({"FILE", file});
    }
    host_tools::require_distinct_files(outputs, inputs);
}

} // namespace mictool
