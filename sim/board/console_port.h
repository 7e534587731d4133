// The simulated USART1: sends each byte in its frame time at the programmed baud rate.
#pragma once

#include "sim_clock.h"

#include <cstdint>

namespace sim {

// Where the console's bytes go: standard output, a pseudo-terminal, a test's buffer.
class ConsoleSink {
  public:
    virtual ~ConsoleSink() = default;
    // A byte that has left the line at simulated time `at`.
    virtual void put(uint8_t byte, Ticks at) = 0;
    virtual void flush() {}
};

class ConsolePort {
  public:
    ConsolePort(Clock& clock, ConsoleSink& sink) : clock_(clock), sink_(sink) {}

    // Frame time of one byte (start, data, parity, stop bits) at the programmed divider.
    void configure(Ticks byte_period) { byte_period_ = byte_period; }
    Ticks byte_period() const { return byte_period_; }

    // Blocks for the byte's frame time, then hands it on.
    void write(uint8_t byte);
    uint64_t bytes_sent() const { return sent_; }

  private:
    Clock& clock_;
    ConsoleSink& sink_;
    Ticks byte_period_ = 0;
    uint64_t sent_ = 0;
};

} // namespace sim
