// mictool response: the response and polarity read from dumps; mictool stimulus: the WAV file a
// generator plays for them.
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "exit_status.h"
#include "file_writers.h"
#include "limits_file.h"
#include "plots.h"
#include "polarity.h"
#include "reports.h"
#include "response_options.h"
#include "response_plot.h"
#include "session.h"
#include "stepped_response.h"
#include "stimulus_wav.h"
#include "tool_error.h"

namespace mictool::response {
namespace {

// What both subcommands work from, whether it came from a limits file or from options. An empty
// polarity means that no polarity stimulus is played or expected.
struct Plans {
    ResponsePlan response;
    std::optional<PolarityPlan> polarity;
    unsigned settle_blocks = 1;
};

Plans plans_of(const StepOptions& o) {
    Plans p;
    p.settle_blocks = o.settle_blocks;
    // With a limits file, the steps, mask, polarity and settling count all come from it; the other
    // plan options are not read.
    if (!o.limits.empty()) {
        const station::LimitsFile limits =
            station::parse_limits(station::read_text_file(o.limits), o.limits);
        if (!limits.response) {
            throw host_tools::ToolError(host_tools::kExitUsage,
                                        fmt::format("{}: no [response] table", o.limits));
        }
        p.response = *limits.response;
        p.polarity = limits.polarity;
        p.settle_blocks = limits.settle_blocks;
        return p;
    }
    // With no --steps the loop below has nothing to add, so the defaults stand alone.
    if (o.steps.empty()) {
        p.response.steps = default_steps(o.step_blocks);
    }
    for (double hz : o.steps) {
        p.response.steps.push_back({hz, o.step_blocks});
    }
    // The reference keeps its default of 1000 Hz here, since no option sets it. A list such as 200
    // and 400 Hz is therefore refused for having no step at the reference.
    if (const auto problem = plan_problem(p.response)) {
        throw host_tools::ToolError(host_tools::kExitUsage, "--steps: " + *problem);
    }
    if (o.polarity_hz) {
        // The option gives just the fundamental; level and phase of the second harmonic keep
        // PolarityPlan's defaults, -6 dB and 0 degrees.
        p.polarity = PolarityPlan{};
        p.polarity->fundamental_hz = *o.polarity_hz;
        if (const auto problem = polarity_problem(*p.polarity)) {
            throw host_tools::ToolError(host_tools::kExitUsage, "--polarity: " + *problem);
        }
    }
    return p;
}

// The polarity stimulus after the steps: its first blocks dropped as a step's are.
class PolarityBlocks {
  public:
    PolarityBlocks(const PolarityPlan& plan, unsigned settle) : plan_(plan), settle_(settle) {}
    void add(const Block& block) {
        // A block without the stimulus is passed over and leaves settled_ as it is, so a gap in
        // the stimulus does not start the settling again.
        if (!hears_polarity_stimulus(block, plan_)) {
            return;
        }
        // With settle_ at 1 the first block heard is dropped and the second is the first measured;
        // with 0 the first one counts.
        if (settled_ < settle_) {
            ++settled_;
            return;
        }
        meter_.add(block);
    }
    std::optional<PolarityReading> reading() const { return meter_.reading(); }

  private:
    PolarityPlan plan_;
    unsigned settle_;
    unsigned settled_ = 0;
    // Built from plan_, which must stay declared above it: members are initialised in the order of
    // their declaration.
    PolarityMeter meter_{plan_};
};

// Points without a mask show a dash for both bounds. The polarity line depends on the plan, not on
// the reading, so a stimulus that was asked for and not heard is reported as such.
std::string text_report(const std::string& name, const Plans& p,
                        const std::vector<ResponsePoint>& points,
                        const std::optional<PolarityReading>& polarity) {
    std::string t = fmt::format(
        "{}: response relative to {:g} Hz, the board's response removed (band {:g} to {:.1f} "
        "Hz)\n{:>10}  {:>8}  {:>7}  {:>8}  {:>8}  {}\n",
        name, p.response.reference_hz, lowest_step_hz(), highest_step_hz(), "frequency", "dB", "+-",
        "mask min", "mask max", "verdict");
    for (const ResponsePoint& r : points) {
        t += fmt::format("{:>7.1f} Hz  {:>8.2f}  {:>7.2f}  {:>8}  {:>8}  {}\n", r.hz, r.relative_db,
                         r.uncertainty_db, r.mask ? fmt::format("{:.2f}", r.mask->min_db) : "-",
                         r.mask ? fmt::format("{:.2f}", r.mask->max_db) : "-",
                         r.pass ? "pass" : "FAIL");
    }
    if (p.polarity) {
        t += polarity ? fmt::format("polarity: {} (phi2 - 2 phi1 less the stimulus' phase "
                                    "{:.1f} deg, spread {:.1f} deg, {} blocks)\n",
                                    polarity->normal() ? "normal" : "INVERTED", polarity->angle_deg,
                                    polarity->spread_deg, polarity->blocks)
                      : "polarity: no polarity stimulus heard\n";
    }
    return t;
}

// min_db and max_db are left out of a point without a mask, and polarity is left out without a
// reading. A level that is NaN becomes null when the object is dumped.
nlohmann::json json_report(const Plans& p, const std::vector<ResponsePoint>& points,
                           const std::optional<PolarityReading>& polarity, bool complete) {
    using nlohmann::json;
    json j = {{"reference_hz", p.response.reference_hz},
              {"band_hz", {lowest_step_hz(), highest_step_hz()}},
              {"complete", complete},
              {"points", json::array()}};
    for (const ResponsePoint& r : points) {
        json point = {{"hz", r.hz},          {"level_dbfs", r.level_dbfs},
                      {"db", r.relative_db}, {"uncertainty_db", r.uncertainty_db},
                      {"blocks", r.blocks},  {"pass", r.pass}};
        if (r.mask) {
            point["min_db"] = r.mask->min_db;
            point["max_db"] = r.mask->max_db;
        }
        j["points"].push_back(point);
    }
    if (polarity) {
        j["polarity"] = {{"normal", polarity->normal()},
                         {"angle_deg", polarity->angle_deg},
                         {"spread_deg", polarity->spread_deg},
                         {"blocks", polarity->blocks}};
    }
    return j;
}

} // namespace

// Reads the inputs as one sequence, prints and draws what was measured, and then judges it. An
// incomplete sequence or an unheard polarity stimulus ends in an error after the report; a failed
// mask or inverted polarity is told by the exit status alone.
int run_response(const ResponseOptions& o) {
    const Plans p = plans_of(o.plan);
    // The picture's type is settled before the inputs are read, so a long analysis does not come
    // first.
    std::optional<ImageType> picture;
    if (!o.plot.empty()) {
        picture = image_type(o.plot);
    }
    // Every input is checked before the first is read, so a problem with the last one shows before
    // work is spent on the others.
    for (const std::string& file : o.inputs) {
        check_readable(file);
    }
    SteppedResponse steps(p.response, p.settle_blocks);
    std::optional<PolarityBlocks> polarity;
    if (p.polarity) {
        polarity.emplace(*p.polarity, p.settle_blocks);
    }
    Tally tally;
    Handlers handlers;
    // The order of the stimulus is fixed: a block goes to the steps until they are complete, and
    // then to the polarity. Spare blocks of the last tone also reach the polarity side, where its
    // own test drops those without the stimulus. A broken sequence never completes, so it gives no
    // polarity reading.
    handlers.accepted = [&](const Block& block) {
        if (!steps.complete()) {
            steps.add(block);
        } else if (polarity) {
            polarity->add(block);
        }
    };
    // Tally, steps and polarity carry over from file to file, so a sequence may begin in one dump
    // and end in the next.
    for (const std::string& file : o.inputs) {
        read_file(file, 0, o.word_check, handlers, tally);
    }
    const std::string name = fmt::format("{}", fmt::join(o.inputs, " + "));
    // Without an accepted block there is nothing to report, so this error comes before any output.
    if (tally.accepted == 0) {
        throw host_tools::ToolError(host_tools::kExitNoData,
                                    fmt::format("{}: {}", name, no_block_message(tally)));
    }
    const std::vector<ResponsePoint> points = steps.points();
    const std::optional<PolarityReading> reading = polarity ? polarity->reading() : std::nullopt;
    // Printed before the completeness checks below, so that the steps already measured are still
    // shown when the sequence broke off. In JSON, "complete" tells the two cases apart.
    if (o.json) {
        fmt::print("{}\n", json_report(p, points, reading, steps.complete()).dump());
    } else {
        fmt::print("{}", text_report(name, p, points, reading));
    }
    if (picture) {
        OutputFile out(o.plot);
        draw(response_script(name, p.response, points, reading), *picture, out);
    }
    // The most telling reason wins: a broken order first, then the step during which the input
    // ended, and last that the first step never began. steps.current() is empty until the first
    // step is heard.
    if (!steps.complete()) {
        const std::string why =
            !steps.problem().empty() ? steps.problem()
            : steps.current()
                ? fmt::format("the input ended during the {:g} Hz step",
                              p.response.steps[*steps.current()].hz)
                : fmt::format("the first step, {:g} Hz, was not heard", p.response.steps[0].hz);
        throw host_tools::ToolError(host_tools::kExitNoData, fmt::format("{}: {}", name, why));
    }
    // Reached with all steps complete, so the stimulus itself is what was not heard, or not for
    // long enough to outlast the settling blocks.
    if (p.polarity && !reading) {
        throw host_tools::ToolError(host_tools::kExitNoData,
                                    fmt::format("{}: no polarity stimulus after the steps", name));
    }
    // No reading at this point means that none was asked for, because the check above has thrown
    // otherwise. A point outside the mask's frequencies has passed already.
    const bool pass =
        std::all_of(points.begin(), points.end(), [](const ResponsePoint& r) { return r.pass; }) &&
        (!reading || reading->normal());
    return pass ? host_tools::kExitOk : host_tools::kExitLimitFailed;
}

int run_stimulus(const StimulusOptions& o) {
    const Plans p = plans_of(o.plan);
    StimulusSettings s;
    // All steps are played for the same time, so the step that needs the most blocks sets it:
    // steps of 3 and 5 blocks are all made long enough for 5.
    unsigned most_blocks = 0;
    for (const Step& step : p.response.steps) {
        s.step_hz.push_back(step.hz);
        most_blocks = std::max(most_blocks, step.blocks);
    }
    // A length of 0 stands for one not given and is worked out from the blocks, the settling ones
    // included.
    s.step_seconds =
        o.step_seconds > 0 ? o.step_seconds : step_seconds_for(p.settle_blocks, most_blocks);
    s.polarity = p.polarity;
    // Without a length of its own the stimulus lasts for 8 measured blocks after the settling
    // ones.
    s.polarity_seconds =
        o.polarity_seconds > 0 ? o.polarity_seconds : step_seconds_for(p.settle_blocks, 8);
    s.level_dbfs = o.level_dbfs;
    s.rate = o.rate;
    write_stimulus(o.output, s);
    // With "-" the WAV data goes to standard output, and this line would end up in the middle of
    // it or behind it.
    if (o.output != "-") {
        fmt::print(
            "{}: {} steps of {:.2f} s{} at {:g} dBFS, {} Hz\n", o.output, s.step_hz.size(),
            s.step_seconds,
            s.polarity ? fmt::format(", then {:g} s of polarity stimulus", s.polarity_seconds) : "",
            s.level_dbfs, s.rate);
    }
    return host_tools::kExitOk;
}

} // namespace mictool::response
