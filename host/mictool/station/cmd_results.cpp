// mictool results: the recorded runs listed or exported, or their yield with pictures.
#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "calibration_checks.h"
#include "exit_status.h"
#include "file_writers.h"
#include "gauge_study.h"
#include "golden_report.h"
#include "histogram.h"
#include "plots.h"
#include "results_db.h"
#include "results_export.h"
#include "run_spool.h"
#include "spc_chart.h"
#include "station_commands.h"
#include "tool_error.h"
#include "utc_time.h"
#include "yield.h"

namespace mictool::station {
namespace {

constexpr std::size_t kOutputBuffer = 1 << 16;

std::filesystem::path plots_dir(const std::string& dir) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) {
        throw host_tools::ToolError(host_tools::kExitCannotWrite,
                                    fmt::format("cannot create {}: {}", dir, error.message()));
    }
    return dir;
}

void draw_histograms(const std::vector<Histogram>& all, const std::string& dir) {
    plots_dir(dir);
    for (const Histogram& h : all) {
        const std::string unit = h.unit == "%" ? "percent" : h.unit == "dB SPL" ? "dBSPL" : h.unit;
        const auto path = std::filesystem::path(dir) / fmt::format("{}-{}.png", h.quantity, unit);
        OutputFile out(path.string());
        draw(histogram_script(h), ImageType::png, out);
        fmt::print(stderr, "results: {}\n", path.string());
    }
}

// Forwards the spool when asked, and says how many runs still wait in it.
void sync_spool(const ResultsOptions& o) {
    const RunSpool spool(o.spool.empty() ? default_spool(o.database) : o.spool);
    if (o.sync) {
        ResultsDb store(o.database, ResultsDb::Access::record);
        const std::size_t forwarded = spool.forward(store);
        fmt::print(stderr, "results: {} runs forwarded from {}\n", forwarded, spool.path());
    }
    if (const std::size_t waiting = spool.waiting(); waiting > 0) {
        fmt::print(stderr, "results: {} runs wait in {} for the store (mictool results --sync)\n",
                   waiting, spool.path());
    }
}

void write_output(const ResultsOptions& o, const std::string& text) {
    OutputFile out(o.out.empty() ? "-" : o.out);
    out.write(text);
    out.close();
}

// The runs written as they are read: a store of any size lists in the memory of a page.
void write_listing(const ResultsOptions& o, const ResultsDb& db) {
    OutputFile out(o.out.empty() ? "-" : o.out);
    RunsListing listing(o.export_format);
    out.write(listing.header());
    db.each_run(o.filter, o.last, [&](const RunRecord& r) { out.write(listing.row(r)); });
    out.write(listing.footer());
    out.close();
}

// The chart streamed from the store to its output (and to gnuplot): one pass over the runs for
// its lines and another for each form, and memory that does not grow with them.
int show_chart(const ResultsOptions& o, const ResultsDb& db) {
    const ChartReading reading(db, o.filter, o.chart);
    const ChartHead& head = reading.head();
    const auto write_chart = [&](ChartForm form, const TextSink& sink) {
        const auto writer = chart_writer(form, sink);
        writer->begin(head);
        reading.each_entry([&](const ChartEntry& e) { writer->point(e); });
        writer->end();
    };
    OutputFile out(o.out.empty() ? "-" : o.out);
    std::string buffered; // a write per point would be a system call per point
    write_chart(o.export_format == ExportFormat::csv    ? ChartForm::csv
                : o.export_format == ExportFormat::json ? ChartForm::json
                                                        : ChartForm::text,
                [&](const std::string& text) {
                    buffered += text;
                    if (buffered.size() >= kOutputBuffer) {
                        out.write(buffered);
                        buffered.clear();
                    }
                });
    out.write(buffered);
    out.close();
    if (!o.plots.empty()) {
        if (head.n < 2) {
            throw host_tools::ToolError(
                host_tools::kExitNoInput,
                fmt::format("a chart of {} needs two runs at least", head.quantity));
        }
        const auto path = plots_dir(o.plots) / fmt::format("{}-chart.png", head.quantity);
        OutputFile picture(path.string());
        draw_streamed([&](const TextSink& sink) { write_chart(ChartForm::gnuplot, sink); },
                      ImageType::png, picture);
        fmt::print(stderr, "results: {}\n", path.string());
    }
    return host_tools::kExitOk;
}

int confirm(const ResultsOptions& o) {
    if (o.by.empty()) {
        throw host_tools::ToolError(host_tools::kExitUsage,
                                    "--confirm-suspect: say who confirms with --by NAME");
    }
    ResultsDb db(o.database, ResultsDb::Access::record);
    confirm_suspect(db, o.confirm_suspect, utc_now(), o.by);
    fmt::print(stderr, "results: {} suspect runs confirmed by {}, back in the yield\n",
               o.confirm_suspect.size(), o.by);
    return host_tools::kExitOk;
}

} // namespace

int run_results(const ResultsOptions& o) {
    sync_spool(o);
    if (!o.confirm_suspect.empty()) {
        return confirm(o);
    }
    const ResultsDb db(o.database, ResultsDb::Access::read);
    // Every view of this reading, the yield and its histograms alike, from one state of the
    // store.
    const SqlSnapshot snapshot = db.snapshot();
    if (!o.chart.empty()) {
        return show_chart(o, db);
    }
    if (o.golden) {
        const auto checks = golden_checks(db, o.filter);
        write_output(o, o.export_format == ExportFormat::text ? golden_list_text(checks)
                                                              : golden_list_json(checks));
        return host_tools::kExitOk;
    }
    if (o.grr) {
        const GaugeReport r = gauge_study(db, o.filter, *o.grr);
        write_output(o, o.export_format == ExportFormat::csv    ? gauge_csv(r)
                        : o.export_format == ExportFormat::json ? gauge_json(r)
                                                                : gauge_text(r));
        return host_tools::kExitOk;
    }
    if (!o.yield) {
        write_listing(o, db);
        return host_tools::kExitOk;
    }
    // With pictures (which go with --yield alone), each quantity's values read once for the
    // yield and its histograms.
    std::vector<Histogram> drawn;
    const Yield y = o.plots.empty() ? yield_of(db, o.filter) : yield_of(db, o.filter, drawn);
    write_output(o, o.export_format == ExportFormat::csv    ? yield_csv(y)
                    : o.export_format == ExportFormat::json ? yield_json(y)
                                                            : yield_text(y));
    if (!o.plots.empty()) {
        draw_histograms(drawn, o.plots);
    }
    return host_tools::kExitOk;
}

} // namespace mictool::station
