// Every file option of every subcommand, checked in one place before any file is opened.
#include <variant>

#include "distinct_files.h"
#include "options.h"

namespace mictool {
namespace {

using host_tools::NamedFile;

struct NamedFiles {
    std::vector<NamedFile> outputs;
    std::vector<NamedFile> inputs;
};

void add_inputs(NamedFiles& named, const std::vector<std::string>& files) {
    for (const std::string& file : files) {
        named.inputs.push_back({"FILE", file});
    }
}

NamedFiles named(const CaptureOptions& o) {
    return {{{"--raw", o.raw}, {"--out", o.out}, {"--csv", o.tables.csv}, {"--wav", o.tables.wav}},
            {{"--input", o.source.input}, {"--port", o.source.port}}};
}

NamedFiles named(const MonitorOptions& o) {
    return {
        {{"--raw", o.raw}},
        {{"--input", o.source.input}, {"--port", o.source.port}, {"--calibration", o.calibration}}};
}

NamedFiles named(const ServeOptions& o) {
    return {
        {{"--raw", o.raw}},
        {{"--input", o.source.input}, {"--port", o.source.port}, {"--calibration", o.calibration}}};
}

NamedFiles named(const AnalyzeOptions& o) {
    NamedFiles n{{{"--csv", o.tables.csv},
                  {"--wav", o.tables.wav},
                  {"--spectrum-csv", o.tables.spectrum_csv}},
                 {{"--calibration", o.calibration}}};
    add_inputs(n, o.files);
    return n;
}

NamedFiles named(const PlotOptions& o) {
    NamedFiles n{{{"--out", o.out}}, {}};
    add_inputs(n, o.files);
    return n;
}

// The results store (its default name is always set) and the spool are what `test` and
// `station` write; `results` reads the store.
NamedFiles named(const station::TestOptions& o) {
    const station::StationOptions& s = o.station;
    return {{{"--db", s.database}, {"--spool", s.spool}},
            {{"--input", o.source.input},
             {"--port", o.source.port},
             {"--calibration", o.calibration},
             {"--limits", s.limits},
             {"--tone-input", s.tone_input},
             {"--idle-input", s.idle_input},
             {"--response-input", s.response_input}}};
}

NamedFiles named(const station::CalibrateOptions& o) {
    return {{{"--out", o.out}},
            {{"--input", o.source.input}, {"--port", o.source.port}, {"--limits", o.limits}}};
}

NamedFiles named(const station::ResultsOptions& o) {
    return {{{"--out", o.out}}, {{"--db", o.database}}};
}

// Every subcommand says which of its files are checked, none at all included.
NamedFiles named(const PortsOptions&) {
    return {};
}

NamedFiles named(const station::DbInitOptions&) {
    return {};
}

NamedFiles named(const response::ResponseOptions&) {
    return {};
}

NamedFiles named(const response::StimulusOptions&) {
    return {};
}

} // namespace

void require_distinct_files(const Command& command) {
    const NamedFiles n = std::visit([](const auto& o) { return named(o); }, command);
    host_tools::require_distinct_files(n.outputs, n.inputs);
}

} // namespace mictool
