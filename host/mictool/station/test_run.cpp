/*
 * Reads the phases of a test run and collects a reading for each one that ends. read_phases takes
 * the segments in order and gives each a new SegmentReader, all writing to one PhaseReadings. A
 * reader runs one session whose handlers feed bytes and blocks into a small state machine: wait
 * for the phase's stimulus, let it settle, measure until the verdict is sure or the blocks run
 * out, then begin the next phase. done_ stops the session, while run_over_ also keeps later
 * segments from being read.
 */
#include "test_run.h"

#include <atomic>
#include <chrono>

#include <fmt/format.h>

#include "early_verdict.h"
#include "signals.h"
#include "stimulus.h"

namespace mictool::station {
namespace {

using Clock = std::chrono::steady_clock;

// The clock is steady, so setting the system's time during a run cannot trip or stretch a timeout.
double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// What a block takes at the board's real rate (capture and printing), for the time left.
constexpr double kBlockSeconds = 0.61;

// Reads one segment (one source, one or more phases in turn) and measures its phases.
class SegmentReader {
  public:
    SegmentReader(const Segment& segment, std::size_t index, const RunSettings& settings,
                  PhaseReadings& out)
        : segment_(segment), segment_index_(index), s_(settings), limits_(*settings.limits),
          out_(out) {}

    // False when the run ends with this segment (aborted, or the device failed at once).
    bool run();

  private:
    // Tone, quiet and polarity phases go through these in order, and fall back from settling to
    // waiting when the stimulus is lost. The response phase skips settling and moves to measuring
    // with its first step block.
    enum class State { waiting, settling, measuring };

    void begin(std::size_t index);
    void on_block(const Block& block);
    void on_bytes();
    void on_end();
    void measure(const Block& block);
    void on_step(const Block& block);
    void end_phase(bool sure);
    void abort(const std::string& reason);
    void check_time();
    void show();
    bool hears_its_stimulus(const Block& block) const;
    Phase phase() const { return segment_.phases[index_]; }
    std::vector<PhaseReading> with(const PhaseReading& r) const;

    const Segment& segment_;
    std::size_t segment_index_;
    const RunSettings& s_;
    const LimitsFile& limits_;
    PhaseReadings& out_;
    std::size_t index_ = 0;
    State state_ = State::waiting;
    unsigned settled_ = 0;
    std::optional<PhaseBlocks> blocks_;
    std::vector<Values> per_block_;
    PhaseUse use_;
    Clock::time_point started_;
    Clock::time_point last_valid_;
    Clock::time_point last_step_; // the response's last step block kept (settling or measured)
    bool valid_seen_ = false;
    std::optional<Block> previous_;
    std::atomic<bool> done_{false};
    bool run_over_ = false;
};

// Resets all that belongs to one phase, clocks included, so time spent in the phase before does
// not count. previous_ is left alone, so a block repeated across the boundary is still noticed.
// The handlers use blocks_, which is empty until the first call.
void SegmentReader::begin(std::size_t index) {
    index_ = index;
    state_ = State::waiting;
    settled_ = 0;
    blocks_.emplace(phase(), &limits_);
    per_block_.clear();
    use_ = PhaseUse{};
    use_.phase = phase();
    started_ = Clock::now();
    last_valid_ = started_;
    last_step_ = started_;
    valid_seen_ = false;
    show();
}

bool SegmentReader::hears_its_stimulus(const Block& block) const {
    switch (kind_of(phase()).stimulus) {
    case Stimulus::tone:
    case Stimulus::quiet: {
        const bool tone = hears_tone(block, limits_.tone_hz, tone_window_hz(limits_.tolerance_hz));
        // A quiet phase wants the opposite answer: with the tone still sounding this is true ==
        // false, so the block is not its own.
        return tone == (kind_of(phase()).stimulus == Stimulus::tone);
    }
    case Stimulus::polarity:
        return response::hears_polarity_stimulus(block, *limits_.polarity);
    case Stimulus::steps:
        break;
    }
    return false; // the response's steps find their own blocks (on_step)
}

// Records how far the phase came in used but adds no reading. Callers must not come here again
// once done_ is set, or the phase would be entered twice and the first reason overwritten.
void SegmentReader::abort(const std::string& reason) {
    out_.aborted = reason;
    out_.used.push_back(use_);
    out_.used.back().seconds = seconds_since(started_);
    run_over_ = true;
    done_ = true;
}

void SegmentReader::check_time() {
    const double timeout = limits_.stimulus_timeout_s;
    // The first two cases time the gap since the last valid block. The third runs from the start
    // of the phase, so valid blocks without the stimulus do not extend it, nor does a tone that
    // comes and goes.
    if (!valid_seen_ && seconds_since(last_valid_) > timeout) {
        abort(fmt::format("no valid block in {:g} s ({} rejected): is the line at 115200 baud, "
                          "and is it the board?",
                          timeout, use_.rejected));
    } else if (valid_seen_ && seconds_since(last_valid_) > timeout) {
        abort(fmt::format("no valid block for {:g} s ({} rejected): check the line", timeout,
                          use_.rejected));
    } else if (state_ != State::measuring && seconds_since(started_) > timeout) {
        abort(kind_of(phase()).missing);
    } else if (phase() == Phase::response && state_ == State::measuring &&
               seconds_since(last_step_) > timeout) {
        abort(kind_of(phase()).changed);
    }
}

void SegmentReader::on_bytes() {
    // Runs on incoming bytes as well as on blocks, so a line that delivers only garbage still
    // meets the timeout.
    if (!done_) {
        check_time();
    }
}

void SegmentReader::on_block(const Block& block) {
    if (done_) {
        return;
    }
    valid_seen_ = true;
    last_valid_ = Clock::now();
    const bool repeated = previous_ && same_words(block, *previous_);
    previous_ = block;
    // Must come before the test for repeats: a stuck line also sends equal blocks, and the
    // device's failure would be reported as the board's. run_over_ is set first so that end_phase
    // stores the reading but begins no further phase.
    if (stuck_words(block)) {
        // The device's failure, whatever else is going on: it ends the run at once.
        blocks_->add(block);
        ++use_.measured;
        run_over_ = true;
        end_phase(false);
        return;
    }
    if (repeated) {
        abort("the board sends the same words block after block: its capture is not running "
              "(check the board and its bit clock)");
        return;
    }
    if (phase() == Phase::response) {
        on_step(block);
        return;
    }
    const bool right = hears_its_stimulus(block);
    switch (state_) {
    case State::waiting:
        if (!right) {
            ++use_.skipped;
            check_time();
            show();
            return;
        }
        state_ = State::settling;
        [[fallthrough]];
    case State::settling:
        if (!right) {
            state_ = State::waiting;
            settled_ = 0;
            ++use_.skipped;
            check_time();
            return;
        }
        // With settle_blocks at 2, the first two right blocks are skipped and the third is
        // measured; with 0 the first one is measured at once.
        if (settled_ < limits_.settle_blocks) {
            ++settled_;
            ++use_.skipped;
            return;
        }
        state_ = State::measuring;
        [[fallthrough]];
    case State::measuring:
        if (!right) {
            abort(kind_of(phase()).changed);
            return;
        }
        measure(block);
    }
}

// The response's steps pick their blocks by the tone heard; the phase ends with the last step's
// blocks, and steps out of order or too short are the generator's fault, not the device's.
void SegmentReader::on_step(const Block& block) {
    response::SteppedResponse& steps = *blocks_->steps();
    switch (steps.add(block)) {
    case response::BlockUse::broken:
        abort(steps.problem());
        return;
    case response::BlockUse::measured:
        blocks_->add(block);
        ++use_.measured;
        state_ = State::measuring;
        last_step_ = Clock::now();
        break;
    case response::BlockUse::settling:
        ++use_.skipped;
        // From here the wait for the stimulus is over, and check_time watches last_step_ instead.
        // Waiting and spare blocks leave that clock alone, so a generator that stops between steps
        // runs into the timeout.
        state_ = State::measuring;
        last_step_ = Clock::now();
        break;
    case response::BlockUse::waiting:
    case response::BlockUse::spare:
        ++use_.skipped;
        break;
    }
    // Asked before check_time, so a response that is already whole cannot be aborted for being
    // late.
    if (steps.complete()) {
        end_phase(true);
        return;
    }
    check_time();
    show();
}

// Puts the phases already read before the current one, so values and verdicts are worked out from
// all readings so far. out_ itself gets the reading only in end_phase.
std::vector<PhaseReading> SegmentReader::with(const PhaseReading& r) const {
    std::vector<PhaseReading> all = out_.readings;
    all.push_back(r);
    return all;
}

void SegmentReader::measure(const Block& block) {
    blocks_->add(block);
    ++use_.measured;
    // The block is also analyzed on its own, which gives the block-by-block values that
    // verdicts_sure takes beside the pooled ones.
    PhaseBlocks one(phase(), &limits_);
    one.add(block);
    per_block_.push_back(values_of(with(analyze_phase(phase(), one, 1))));
    show();
    const unsigned n = use_.measured;
    if (n < limits_.min_blocks) {
        return;
    }
    PhaseReading so_far = analyze_phase(phase(), *blocks_, n);
    so_far.per_block = per_block_;
    // A fault fails the device whatever the figures say; more blocks would not mend it.
    const bool sure =
        !so_far.faults.empty() ||
        (limits_.decision == Decision::guarded
             ? guarded_decided(limits_, s_.scale, phase(), with(so_far))
             : verdicts_sure(limits_, s_.scale, phase(), values_of(with(so_far)), per_block_));
    // With min_blocks 5 and max_blocks 20, the first decision falls after the fifth block; the
    // twentieth ends the phase even when the verdict is not sure.
    if (sure || n >= limits_.max_blocks) {
        end_phase(sure);
    }
}

void SegmentReader::end_phase(bool sure) {
    use_.sure = sure;
    use_.seconds = seconds_since(started_);
    out_.used.push_back(use_);
    out_.readings.push_back(analyze_phase(phase(), *blocks_, use_.measured));
    out_.readings.back().per_block = per_block_;
    // use_ and the reading are stored above because begin clears both use_ and blocks_.
    if (run_over_ || index_ + 1 == segment_.phases.size()) {
        done_ = true;
        return;
    }
    begin(index_ + 1);
}

void SegmentReader::on_end() {
    const std::string& input = segment_.source.input;
    if (!valid_seen_) {
        abort(fmt::format("{} ended with no valid block for the {} phase ({} rejected)", input,
                          phase_name(phase()), use_.rejected));
    } else if (state_ != State::measuring) {
        abort(fmt::format("{} ended: {}", input, kind_of(phase()).missing));
    } else if (const response::SteppedResponse* steps = blocks_->steps();
               steps != nullptr && !steps->complete()) {
        abort(fmt::format("{} ended during the {:g} Hz step of the response", input,
                          steps->plan().steps[steps->current().value_or(0)].hz));
    } else if (use_.measured < limits_.min_blocks) {
        abort(fmt::format("{} ended after {} of the {} blocks the {} phase needs", input,
                          use_.measured, limits_.min_blocks, phase_name(phase())));
    } else {
        // Enough blocks were read but no sure verdict was reached. If another phase was due,
        // end_phase has begun it with valid_seen_ false, so the second call aborts at its first
        // test and goes no deeper.
        end_phase(false);
        if (!done_) { // a phase after it had nothing left to read
            on_end();
        }
    }
}

void SegmentReader::show() {
    const bool measuring = state_ == State::measuring;
    // With max_blocks 20 and 5 measured, 15 * 0.61 gives 9.15 s. Before measuring, it is what
    // remains of the stimulus timeout, never below zero.
    const double left = measuring
                            ? (limits_.max_blocks - use_.measured) * kBlockSeconds
                            : std::max(0.0, limits_.stimulus_timeout_s - seconds_since(started_));
    if (s_.phase_progress) {
        s_.phase_progress(PhaseProgress{phase(), measuring, use_.measured, limits_.min_blocks,
                                        limits_.max_blocks, left});
    }
    if (!s_.progress) {
        return;
    }
    if (const response::SteppedResponse* steps = blocks_->steps();
        steps != nullptr && steps->current()) {
        s_.progress(fmt::format("response phase: step {} of {} ({:g} Hz), {} blocks",
                                *steps->current() + 1, steps->plan().steps.size(),
                                steps->plan().steps[*steps->current()].hz, use_.measured));
    } else if (measuring) {
        s_.progress(fmt::format("{} phase: {} blocks, at most {:.0f} s left", phase_name(phase()),
                                use_.measured, left));
    } else {
        s_.progress(fmt::format("{} phase: {}, {:.0f} s left", phase_name(phase()),
                                kind_of(phase()).waiting, left));
    }
}

bool SegmentReader::run() {
    begin(0);
    SourceOptions source = segment_.source;
    // The session gets a copy of the source with the limits' timeout, and is ended through done_
    // rather than by a block count.
    source.stop = &done_;
    source.timeout = limits_.stimulus_timeout_s;
    source.max_blocks = 0;
    Handlers handlers;
    handlers.raw = [&](std::string_view bytes) {
        if (s_.raw) {
            // The raw hook comes before the time check, so the bytes that lead to an abort are
            // passed on too.
            s_.raw(segment_index_, bytes);
        }
        on_bytes();
    };
    handlers.accepted = [&](const Block& block) {
        if (s_.block) {
            s_.block(block);
        }
        on_block(block);
    };
    handlers.rejected = [&](const Rejection&) { ++use_.rejected; };
    Tally tally;
    const StopReason stop = run_session(source, handlers, tally);
    // The order matters: an abort already recorded keeps its own reason, and done_ is asked before
    // the stop reason, since a session this reader ended itself needs no further explanation.
    if (host_tools::stop_requested() && !out_.aborted) {
        out_.interrupted = true;
        abort("interrupted by the operator");
    } else if (done_) {
        return !run_over_;
    } else if (stop == StopReason::timeout && tally.bytes > 0 && !valid_seen_) {
        abort(fmt::format("no valid block ({} rejected), then nothing for {:g} s: is the line at "
                          "115200 baud, and is it the board?",
                          use_.rejected, source.timeout));
    } else if (stop == StopReason::timeout) {
        abort(fmt::format("no data from {} for {:g} s: is the board connected and powered?",
                          source.port.empty() ? source.input : source.port, source.timeout));
    } else if (stop == StopReason::port_lost) {
        abort(fmt::format("{} went away", source.port));
    } else {
        on_end();
    }
    return !run_over_;
}

} // namespace

PhaseReadings read_phases(const std::vector<Segment>& segments, const std::string& device,
                          const RunSettings& settings) {
    // Ctrl-C ends the run as aborted, at a prompt as while reading.
    host_tools::finish_on_signals();
    PhaseReadings out;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& segment = segments[i];
        // The prompt speaks for the segment's first phase only; later phases of the same source
        // follow without one. Stopping here returns the readings of the segments already read.
        if (segment.prompt &&
            !settings.ask(prompt_text(segment.phases.front(), device, *settings.limits))) {
            out.aborted = "the operator stopped at the prompt";
            out.interrupted = true;
            return out;
        }
        SegmentReader reader(segment, i, settings, out);
        if (!reader.run()) {
            return out;
        }
    }
    return out;
}

} // namespace mictool::station
