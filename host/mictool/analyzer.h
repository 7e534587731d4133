// The analysis of a set of blocks as every subcommand uses it: the averaged spectrum, the tone's
// figures or the idle noise, and the faults that make the figures untrue.
//
//     Analyzer analyzer(settings);
//     for (const Block& b : blocks) analyzer.add(b);
//     const AnalysisResult r = analyzer.result();   // r.tone, r.noise_dbfs, r.faults
//
// One block on its own: analyze_block(block, settings).
#pragma once

#include <optional>
#include <vector>

#include "block_analysis.h"
#include "faults.h"

namespace mictool {

struct AnalysisResult {
    AnalysisSettings settings;
    unsigned blocks = 0;
    // The strongest tone's figures; empty in idle mode and when no tone stands out (no-tone).
    std::optional<Metrics> tone;
    // The band's noise, weighted: without the tone and its harmonics, or (idle, no tone) all of
    // the band above the DC region. Power relative to a full-scale sine, and its width.
    double noise = 0;
    double noise_band_hz = 0;
    std::vector<Fault> faults;
    // The averaged one-sided power spectrum, unweighted, kAnalysisBins values.
    std::vector<double> spectrum;
    SignalCensus census;

    double noise_dbfs() const;
    double noise_density_dbfs_hz() const;
    bool has(FaultKind kind) const;
};

class Analyzer {
  public:
    explicit Analyzer(const AnalysisSettings& settings) : settings_(settings) {}
    void add(const Block& block);
    unsigned blocks() const { return average_.count(); }
    // Throws ToolError (usage) when the band holds no bin to measure; empty spectrum and no
    // figures before the first block.
    AnalysisResult result() const;

  private:
    AnalysisSettings settings_;
    PowerAverage average_;
    SignalCensus census_;
};

// The figures and faults of a spectrum averaged in any way (block_power's scale) and the census
// of the blocks behind it: what Analyzer::result does with its mean.
AnalysisResult analyze_spectrum(std::vector<double> spectrum, const SignalCensus& census,
                                const AnalysisSettings& settings);

AnalysisResult analyze_block(const Block& block, const AnalysisSettings& settings);

} // namespace mictool
