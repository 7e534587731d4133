/*
 * Builds a self-contained gnuplot script: title and axes first, then the data as inline blocks,
 * then one plot command that refers to them. The vertical range is worked out beforehand from the
 * points and the mask, so that both fit. Points without a finite level are left out of the range
 * and of the data.
 */
#include "response_plot.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "plots.h"

namespace mictool::response {

std::string response_script(const std::string& name, const ResponsePlan& plan,
                            const std::vector<ResponsePoint>& points,
                            const std::optional<PolarityReading>& polarity) {
    // With an empty mask the title says "no mask" whatever this holds.
    const bool pass =
        std::all_of(points.begin(), points.end(), [](const ResponsePoint& p) { return p.pass; });
    std::string title = fmt::format("{}: response relative to {:g} Hz, board's response removed, "
                                    "band {:g}-{:.0f} Hz, {}",
                                    name, plan.reference_hz, lowest_step_hz(), highest_step_hz(),
                                    plan.mask.empty() ? "no mask"
                                    : pass            ? "within the mask"
                                                      : "OUTSIDE the mask");
    if (polarity) {
        title += fmt::format(", polarity {}", polarity->normal() ? "normal" : "INVERTED");
    }
    // The axis covers at least 6 dB each way, so small ripple in a flat response is not blown up.
    // It widens to keep 3 dB around the data: a point at 7.2 dB gives 10.2, rounded up to 11.
    double lo = -6;
    double hi = 6;
    for (const ResponsePoint& p : points) {
        // A point has no finite relative level when its tone or the reference was not found.
        if (std::isfinite(p.relative_db)) {
            lo = std::min(lo, p.relative_db - 3);
            hi = std::max(hi, p.relative_db + 3);
        }
    }
    for (const MaskPoint& m : plan.mask) {
        lo = std::min(lo, m.min_db - 3);
        hi = std::max(hi, m.max_db + 3);
    }
    // noenhanced keeps characters such as underscores in the input's name from being read as
    // markup. The x range is widened by factors, not by a fixed number of Hz, because a log axis
    // shows ratios.
    std::string script = fmt::format(
        "set title {} noenhanced\nset xlabel 'Frequency (Hz)'\n"
        "set ylabel 'dB relative to {:g} Hz'\nset logscale x\nset grid xtics mxtics ytics\n"
        "set xrange [{:g}:{:g}]\nset yrange [{:.1f}:{:.1f}]\nset key bottom right\n",
        gnuplot_string(title), plan.reference_hz, lowest_step_hz() * 0.8, highest_step_hz() * 1.2,
        std::floor(lo), std::ceil(hi));
    script += "$points << EOD\n";
    for (const ResponsePoint& p : points) {
        if (std::isfinite(p.relative_db)) {
            script += fmt::format("{:g} {:.3f} {:.3f}\n", p.hz, p.relative_db, p.uncertainty_db);
        }
    }
    // The $mask block is written even when it is empty; the plot command below then leaves it out.
    script += "EOD\n$mask << EOD\n";
    for (const MaskPoint& m : plan.mask) {
        script += fmt::format("{:g} {:.3f} {:.3f}\n", m.hz, m.min_db, m.max_db);
    }
    script += "EOD\nplot ";
    if (!plan.mask.empty()) {
        script += "$mask using 1:2 with lines lw 2 lc rgb '#c03030' title 'mask min', "
                  "$mask using 1:3 with lines lw 2 lc rgb '#d08000' title 'mask max', ";
    }
    // Comes after the mask in the plot command, so the measured curve is drawn over the bounds.
    // The third column gives the length of the error bars.
    script += "$points using 1:2 with lines lw 2 lc rgb '#1f4e9c' notitle, "
              "$points using 1:2:3 with yerrorbars pt 7 ps 1 lc rgb '#1f4e9c' "
              "title 'microphone'\n";
    return script;
}

} // namespace mictool::response
