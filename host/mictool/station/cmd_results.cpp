// mictool results: the recorded runs listed or exported, or their yield with pictures.
#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "exit_codes.h"
#include "outputs.h"
#include "plots.h"
#include "results_db.h"
#include "results_export.h"
#include "station_commands.h"
#include "yield.h"

namespace mictool::station {
namespace {

std::string listing(const std::vector<RunRecord>& runs, ExportFormat format) {
    switch (format) {
    case ExportFormat::csv:
        return runs_csv(runs);
    case ExportFormat::json:
        return runs_json(runs);
    case ExportFormat::text:
        break;
    }
    return runs_table(runs);
}

void draw_histograms(const std::vector<RunRecord>& runs, const std::string& dir) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) {
        throw ToolError(kExitCannotWrite,
                        fmt::format("cannot create {}: {}", dir, error.message()));
    }
    for (const Distribution& d : distributions(runs)) {
        const std::string unit = d.unit == "%" ? "percent" : d.unit == "dB SPL" ? "dBSPL" : d.unit;
        const auto path = std::filesystem::path(dir) / fmt::format("{}-{}.png", d.quantity, unit);
        OutputFile out(path.string());
        draw(histogram_script(d), ImageType::png, out);
        fmt::print(stderr, "results: {}\n", path.string());
    }
}

} // namespace

int run_results(const Options& o) {
    const ResultsDb db(o.station.database, ResultsDb::Access::read);
    const std::vector<RunRecord> runs = db.runs(o.station.filter);
    std::string text =
        o.station.yield ? yield_text(yield_of(runs)) : listing(runs, o.station.export_format);
    OutputFile out(o.out.empty() ? "-" : o.out);
    out.write(text);
    out.close();
    if (!o.station.plots.empty()) {
        draw_histograms(runs, o.station.plots);
    }
    return kExitOk;
}

} // namespace mictool::station
