// What the live page shows of the stream, computed here so that the analysis stays in one place:
// each accepted block becomes one result (spectra, waveform, level meter, measurements) that is
// sent to every browser as it is.
#pragma once

#include <atomic>
#include <deque>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "analyzer.h"
#include "block.h"
#include "session.h"

namespace mictool::serve {

struct LiveSettings {
    AnalysisSettings analysis;
    // The exponential average's time constant in blocks: each block weighs 1/N (the first N
    // blocks are a plain mean, so the average starts from the first block, not from zero).
    unsigned average_blocks = 8;
    // How many blocks the level meter's peak and clip light hold (about 3 s at the board's rate).
    unsigned hold_blocks = 4;
    // Calibrated: dB SPL = dBFS + this, and each tone's level is also given in dB SPL.
    std::optional<double> spl_offset_db;
};

// What makes two blocks the same kind of signal for averaging: the faults found (but an
// overload, which is the level's) and the tone.
// A part changed on the fixture (a dead one after a good one) changes it; a level step does not.
struct SignalKind {
    std::vector<FaultKind> faults; // in the analysis' order, without overload
    std::optional<double> tone_hz;

    // Whether `next` is another signal: other faults, a tone come or gone, or a tone moved by
    // more than a few bins.
    bool differs(const SignalKind& next) const;
};

SignalKind signal_kind(const AnalysisResult& result);

// The level meter of one block: the band's level, the highest sample and whether one hit a rail.
struct Meter {
    double level_dbfs = kFloorDb;
    double peak_dbfs = kFloorDb;
    bool clip = false;
};

// Measures a block's samples after the converter's start-up (`skip`): a sample at -32768 or
// +32767 is clipped. The level is the band's, from the block's analysis.
Meter block_meter(const Block& block, const AnalysisResult& analysis, unsigned skip);

class LiveView {
  public:
    explicit LiveView(const LiveSettings& settings);

    // The result of the next accepted block, the running average and the holds brought up to date.
    nlohmann::json add(const Block& block);

    // Clears the spectrum's peak hold and the meter's holds at the next block; safe from any
    // thread.
    void request_reset() { reset_requested_ = true; }

  private:
    void reset_holds();
    void start_again(); // the average and every hold, as after a new part
    nlohmann::json figures_json(const AnalysisResult& result) const;
    nlohmann::json spectrum_db(const std::vector<double>& power) const;
    nlohmann::json meter_json(const Meter& meter);

    LiveSettings settings_;
    unsigned blocks_ = 0;
    unsigned averaged_ = 0;
    unsigned restarts_ = 0;
    std::optional<SignalKind> kind_; // the newest block's
    std::vector<double> average_;
    std::vector<double> peak_hold_;
    std::deque<Meter> recent_; // the last hold_blocks meters, the newest last
    std::atomic<bool> reset_requested_ = false;
};

// The reading's state for the page: whether it goes on, why it ended, and the blocks counted.
nlohmann::json reading_status(const Tally& tally, std::optional<StopReason> stopped,
                              const std::string& source);

} // namespace mictool::serve
