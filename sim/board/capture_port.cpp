#include "capture_port.h"

#include <algorithm>

namespace sim {

CapturePort::CapturePort(Clock& clock, micboard::mic::PdmSource& source)
    : clock_(clock), source_(source),
      recording_(dynamic_cast<const micboard::mic::ReplaySource*>(&source)) {}

uint64_t CapturePort::words_remaining() const {
    return recording_ != nullptr ? recording_->remaining() : UINT64_MAX;
}

void CapturePort::start() {
    if (running_) {
        return;
    }
    running_ = true;
    next_word_at_ = clock_.now() + word_period_; // the first word is complete 16 bits on
}

void CapturePort::stop() {
    running_ = false;
}

void CapturePort::abort() {
    running_ = false;
    head_ = 0;
    count_ = 0;
}

bool CapturePort::poll() {
    if (count_ > 0) {
        return true;
    }
    if (!bit_clock_runs()) {
        idle_one_ms();
        return false;
    }
    if (recording_ != nullptr) {
        // A recording is replayed word for word, each word taking its time on the line.
        const auto word = source_.next_word();
        if (!word) {
            idle_one_ms();
            return false;
        }
        clock_.advance_by(word_period_);
        push(*word);
        return true;
    }
    receive_due_words();
    if (count_ == 0) {
        clock_.advance_to(next_word_at_);
        receive_due_words();
    }
    return count_ > 0;
}

uint16_t CapturePort::read() {
    const uint16_t word = fifo_[head_];
    head_ = (head_ + 1) % kFifoWords;
    --count_;
    return word;
}

// Words that completed since the last look: the FIFO keeps the first that fit, the rest are lost
// (overrun), as on the chip.
void CapturePort::receive_due_words() {
    if (clock_.now() < next_word_at_) {
        return;
    }
    const uint64_t due = (clock_.now() - next_word_at_) / word_period_ + 1;
    const uint64_t kept = std::min<uint64_t>(due, kFifoWords - count_);
    for (uint64_t i = 0; i < kept; ++i) {
        push(source_.next_word().value_or(0));
    }
    source_.advance(due - kept);
    lost_ += due - kept;
    next_word_at_ += due * word_period_;
}

void CapturePort::push(uint16_t word) {
    fifo_[(head_ + count_) % kFifoWords] = word;
    ++count_;
}

void CapturePort::idle_one_ms() {
    clock_.advance_to((clock_.now() / kTicksPerMs + 1) * kTicksPerMs);
}

} // namespace sim
