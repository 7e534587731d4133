/*
 * Splits the spread of a balanced set of readings into the gauge's share and the parts' share.
 * gauge_rr checks the study's shape, squares_of turns the readings into sums of squares, and these
 * become mean squares, then variances, then the standard deviations and percentages that
 * verdict_of grades. Nothing is kept between calls, and a study that cannot be split gives an
 * empty optional.
 */
#include "gauge_rr.h"

#include <algorithm>
#include <cmath>

namespace mictool::station {
namespace {

// Sums of squares of the two-way layout with replication (parts x appraisers, trials within).
struct Squares {
    double parts = 0.0;
    double appraisers = 0.0;
    double interaction = 0.0;
    double error = 0.0;
};

// Builds the cell means first, then the part, appraiser and grand means from them. With 2 parts, 1
// appraiser, 2 trials and the values 1, 3, 5, 7 the cells are 2 and 6 and the grand mean 4, so
// parts is 2 * (4 + 4) = 16 and error 1 + 1 + 1 + 1 = 4.
Squares squares_of(const GaugeStudy& s) {
    const std::size_t p = s.parts;
    const std::size_t o = s.appraisers;
    const std::size_t r = s.trials;
    std::vector<double> cell(p * o, 0.0);
    std::vector<double> part(p, 0.0);
    std::vector<double> appraiser(o, 0.0);
    double grand = 0.0;
    for (std::size_t i = 0; i < p; ++i) {
        for (std::size_t j = 0; j < o; ++j) {
            for (std::size_t k = 0; k < r; ++k) {
                cell[i * o + j] += s.at(i, j, k) / static_cast<double>(r);
            }
            part[i] += cell[i * o + j] / static_cast<double>(o);
            appraiser[j] += cell[i * o + j] / static_cast<double>(p);
            grand += cell[i * o + j] / static_cast<double>(p * o);
        }
    }
    Squares q;
    for (std::size_t i = 0; i < p; ++i) {
        q.parts += static_cast<double>(o * r) * (part[i] - grand) * (part[i] - grand);
    }
    for (std::size_t j = 0; j < o; ++j) {
        q.appraisers +=
            static_cast<double>(p * r) * (appraiser[j] - grand) * (appraiser[j] - grand);
    }
    for (std::size_t i = 0; i < p; ++i) {
        for (std::size_t j = 0; j < o; ++j) {
            // What is left of a cell once its part's and its appraiser's own offsets are taken
            // out.
            const double effect = cell[i * o + j] - part[i] - appraiser[j] + grand;
            q.interaction += static_cast<double>(r) * effect * effect;
            for (std::size_t k = 0; k < r; ++k) {
                const double e = s.at(i, j, k) - cell[i * o + j];
                q.error += e * e;
            }
        }
    }
    return q;
}

double mean_of(const GaugeStudy& s) {
    double sum = 0.0;
    for (double x : s.values) {
        sum += x;
    }
    return sum / static_cast<double>(s.values.size());
}

// Exactly 10 and exactly 30 both read as conditional.
GaugeVerdict verdict_of(double percent) {
    return percent < 10.0    ? GaugeVerdict::acceptable
           : percent <= 30.0 ? GaugeVerdict::conditional
                             : GaugeVerdict::unacceptable;
}

} // namespace

const char* gauge_verdict_name(GaugeVerdict verdict) {
    switch (verdict) {
    case GaugeVerdict::acceptable:
        return "acceptable";
    case GaugeVerdict::conditional:
        return "conditional";
    case GaugeVerdict::unacceptable:
        return "not acceptable";
    }
    return "";
}

std::optional<GaugeRr> gauge_rr(const GaugeStudy& s, std::optional<double> min,
                                std::optional<double> max) {
    // Two parts and two trials keep the divisors p - 1 and r - 1 above 0, and the size check keeps
    // at() inside the values.
    if (s.parts < 2 || s.appraisers < 1 || s.trials < 2 ||
        s.values.size() != s.parts * s.appraisers * s.trials) {
        return std::nullopt;
    }
    const Squares q = squares_of(s);
    const double p = static_cast<double>(s.parts);
    const double o = static_cast<double>(s.appraisers);
    const double r = static_cast<double>(s.trials);
    // Mean squares; with one appraiser there is no appraiser term and no interaction.
    const double ms_parts = q.parts / (p - 1.0);
    const double ms_error = q.error / (p * o * (r - 1.0));
    const double ms_interaction = o > 1.0 ? q.interaction / ((p - 1.0) * (o - 1.0)) : ms_error;
    const double ms_appraisers = o > 1.0 ? q.appraisers / (o - 1.0) : ms_interaction;
    // Expected mean squares of the random-effects model give each variance component.
    const double v_repeat = ms_error;
    // Chance can make a difference of mean squares negative; without the clip the square roots
    // below would give NaN.
    const double v_interaction = std::max(0.0, (ms_interaction - ms_error) / r);
    const double v_appraiser = std::max(0.0, (ms_appraisers - ms_interaction) / (p * r));
    const double v_part = std::max(0.0, (ms_parts - ms_interaction) / (o * r));

    GaugeRr g;
    g.repeatability = std::sqrt(v_repeat);
    g.appraiser_part = std::sqrt(v_interaction);
    g.reproducibility = std::sqrt(v_appraiser + v_interaction);
    g.grr = std::sqrt(v_repeat + v_appraiser + v_interaction);
    g.part_variation = std::sqrt(v_part);
    g.total_variation = std::sqrt(g.grr * g.grr + v_part);
    // Neither the trials nor the parts show any spread, and the percentage below would divide by
    // 0.
    if (g.total_variation <= 0.0) {
        return std::nullopt;
    }
    g.percent_of_total = 100.0 * g.grr / g.total_variation;
    // A lone limit bounds the process on one side only: its tolerance is taken as twice the
    // distance from the study's mean to that limit.
    const double width = min && max ? *max - *min
                         : min      ? 2.0 * std::abs(mean_of(s) - *min)
                         : max      ? 2.0 * std::abs(*max - mean_of(s))
                                    : 0.0;
    // Without a positive width the tolerance figure stays empty and the verdict falls back on the
    // total. GRR 0.2 with limits -3 and 3 gives 100 * 6 * 0.2 / 6 = 20 %.
    if (width > 0.0) {
        g.percent_of_tolerance = 100.0 * 6.0 * g.grr / width;
    }
    // A GRR of 0 leaves the count empty, as the ratio has no value. PV 3 over GRR 1 gives
    // floor(4.23) = 4, and a result under 1 is raised to 1.
    if (g.grr > 0.0) {
        g.distinct_categories =
            static_cast<unsigned>(std::max(1.0, std::floor(1.41 * g.part_variation / g.grr)));
    }
    g.verdict = verdict_of(g.percent_of_tolerance ? *g.percent_of_tolerance : *g.percent_of_total);
    return g;
}

} // namespace mictool::station
