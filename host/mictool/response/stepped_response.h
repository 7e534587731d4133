// The frequency response from stepped tones: each block is given to the step whose tone it
// hears, so any generator that plays the steps in order, for long enough, serves. The first
// blocks of each step are dropped (they may hold the switch), then the step's blocks are
// measured by the shared analysis, the board's response removed. Levels are read relative to
// the reference step.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "analyzer.h"
#include "block.h"
#include "response_plan.h"

namespace mictool::response {

// Which step, if any, a block's strongest tone belongs to (within step_window_hz()).
std::optional<std::size_t> heard_step(const Block& block, const std::vector<Step>& steps);

enum class BlockUse {
    waiting,  // before the first step, or no step's tone
    settling, // dropped after a step starts
    measured,
    spare, // a step already measured still playing, or the steps played again
    broken // the steps came out of order or too short: problem() says how
};

struct ResponsePoint {
    double hz = 0;
    double level_dbfs = 0;     // the microphone's, board's response removed
    double relative_db = 0;    // against the reference step
    double uncertainty_db = 0; // standard error of relative_db from the blocks' spread
    // uncertainty_db's effective degrees of freedom (the step's and the reference's blocks, by
    // Welch-Satterthwaite); 0 when a step had fewer than two blocks, so no spread to go by.
    double dof = 0;
    unsigned blocks = 0;
    std::optional<Bounds> mask;
    bool pass = true; // within the mask where there is one
};

class SteppedResponse {
  public:
    // The plan must have no plan_problem.
    SteppedResponse(ResponsePlan plan, unsigned settle_blocks);

    BlockUse add(const Block& block);
    bool complete() const;
    const std::string& problem() const { return problem_; }
    // The step being played, or nothing before the first.
    std::optional<std::size_t> current() const { return current_; }
    const ResponsePlan& plan() const { return plan_; }

    // Every step measured so far; relative_db only once the reference is measured.
    std::vector<ResponsePoint> points() const;

  private:
    struct StepData {
        Analyzer analyzer{AnalysisSettings{}};
        std::vector<double> block_levels; // dBFS, each block on its own
    };
    BlockUse begin(std::size_t step, const Block& block);
    BlockUse take(const Block& block);
    BlockUse broken(std::string why);

    ResponsePlan plan_;
    unsigned settle_blocks_;
    std::vector<StepData> data_;
    std::optional<std::size_t> current_;
    unsigned settled_ = 0;
    std::string problem_;
};

} // namespace mictool::response
