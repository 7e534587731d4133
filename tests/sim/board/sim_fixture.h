// A simulated board for tests: a microphone whose words count up from 0 (so order, gaps and
// losses show), a console that records its bytes with their times, and handles back in their
// reset state.
#pragma once

#include "main.h"
#include "microphone/pdm_source.h"
#include "sim_board.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace sim_test {

class CountingMicrophone : public micboard::mic::PdmSource {
  public:
    std::size_t read(std::span<std::uint16_t> words) override {
        for (auto& w : words) {
            w = static_cast<std::uint16_t>(next_++);
        }
        return words.size();
    }
    std::uint64_t advance(std::uint64_t n) override {
        next_ += n;
        return n;
    }

  private:
    std::uint64_t next_ = 0;
};

class RecordingConsole : public sim::ConsoleSink {
  public:
    void put(uint8_t byte, sim::Ticks at) override {
        bytes.push_back(byte);
        times.push_back(at);
    }
    std::vector<uint8_t> bytes;
    std::vector<sim::Ticks> times;
};

class SimBoardTest : public testing::Test {
  protected:
    explicit SimBoardTest(sim::BoardOptions options = {}) : options_(options) {
        hsai_BlockA1 = {};
        huart1 = {};
        hspi2 = {};
        uwTick = 0;
        SystemCoreClock = 4000000;
        board_ = std::make_unique<sim::Board>(microphone_, console_, options_);
    }

    sim::Board& board() { return *board_; }

    sim::BoardOptions options_;
    CountingMicrophone microphone_;
    RecordingConsole console_;
    std::unique_ptr<sim::Board> board_;
};

} // namespace sim_test
