// The simulated SAI1 block A: a master receiver that clocks the microphone and stores every 16
// bits of its stream as one word in an 8-word receive FIFO.
#pragma once

#include "microphone/pdm_source.h"
#include "sim_clock.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace sim {

class CapturePort {
  public:
    static constexpr size_t kFifoWords = 8;

    // A replayed capture file delivers every word, in order; any other source runs in simulated
    // time, and the words that arrive while the FIFO is full are lost.
    CapturePort(Clock& clock, micboard::mic::PdmSource& source);

    // Time for one word at the programmed bit clock; 0 when no bit clock runs.
    void configure(Ticks word_period) { word_period_ = word_period; }
    // --stall-clock: the bit clock never runs.
    void stall(bool stalled) { stalled_ = stalled; }

    void start();
    void stop();
    bool running() const { return running_; }

    // Whether a word waits in the FIFO. While none does, the firmware is polling: time runs on to
    // the next word, or by a millisecond when none can come.
    bool poll();
    uint16_t read();
    // Flags cleared, block disabled, FIFO flushed.
    void abort();

    Ticks word_period() const { return word_period_; }
    // Words a replayed capture still holds; UINT64_MAX for a live source.
    uint64_t words_remaining() const;
    uint64_t words_lost() const { return lost_; }

  private:
    bool bit_clock_runs() const { return running_ && !stalled_ && word_period_ != 0; }
    void receive_due_words();
    void push(uint16_t word);
    void idle_one_ms();

    Clock& clock_;
    micboard::mic::PdmSource& source_;
    const micboard::mic::ReplaySource* recording_; // null for a live source
    Ticks word_period_ = 0;
    bool stalled_ = false;
    bool running_ = false;
    Ticks next_word_at_ = 0;
    std::array<uint16_t, kFifoWords> fifo_{};
    size_t head_ = 0;
    size_t count_ = 0;
    uint64_t lost_ = 0;
};

} // namespace sim
