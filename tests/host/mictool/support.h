// Helpers for the mictool tests: dumps from micboard-sim, runs of mictool, and a parser run over a
// stream cut into chunks.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "microphone/microphone.h"
#include "run_process.h"
#include "scratch_dir.h"
#include "stream_parser.h"

namespace mictool_test {

// What micboard-sim prints with these arguments (computed once per argument list).
const std::string& sim_dump(const std::vector<std::string>& args);

// A dump made here as the board makes it: `blocks` blocks of the simulated microphone putting out
// a sine of `hz` and `dbfs` (its own level), each converted from a cleared history, the
// spectrum column from the signal-processing layer and printed with the board's format.
// `blocks` blocks of the microphone as the board prints them, the words that pass while it prints
// skipped.
std::string board_dump(const micboard::mic::MicrophoneSettings& settings, unsigned blocks);
std::string synthetic_dump(unsigned blocks, double hz, double dbfs);

// board_dump's dump made a few blocks at a time, for a reader that needs only as many as it takes:
// the first blocks are the same however many follow.
class BoardPrinter {
  public:
    explicit BoardPrinter(const micboard::mic::MicrophoneSettings& settings);
    void print(unsigned blocks); // `blocks` more
    const std::string& dump() const { return dump_; }

  private:
    std::unique_ptr<micboard::mic::PdmSource> microphone_;
    std::string dump_;
};

// Offset of `row` (256: the empty line) of block `block` in a dump that starts with block 0.
std::size_t row_offset(const std::string& dump, unsigned block, unsigned row);

// The whole stream through one parser, fed in pieces of the sizes `next_size` returns; as a port
// joined anywhere, or (`starts_at_block`) as a file read from its start.
std::vector<mictool::Event> parse(const std::string& stream,
                                  const std::function<std::size_t()>& next_size,
                                  bool starts_at_block = false);
std::vector<mictool::Event> parse_whole(const std::string& stream, bool starts_at_block = false);
std::vector<mictool::Event> parse_bytewise(const std::string& stream);
std::vector<mictool::Event> parse_random_chunks(const std::string& stream, unsigned seed);

std::vector<mictool::Block> accepted(const std::vector<mictool::Event>& events);

using test_support::ScratchDir;

test_support::ProcessResult mictool(std::vector<std::string> args);

// The shipped example limits with its tone and idle phases only (no response or polarity
// phase, which need a loudspeaker's stimulus), written in a folder the test process removes as it
// exits; its path. For the tests of the run itself, which use the calibrator alone.
std::string tone_and_idle_example(const std::string& shipped);

} // namespace mictool_test
