/*
 * Test dumps come from two sources here: micboard-sim run as a process, with its output cached by
 * argument list, and a simulated microphone converted and printed in-process by BoardPrinter. Both
 * yield text in blocks of 256 rows and a blank line, the shape row_offset counts on. The parse
 * helpers differ only in how they cut a stream; they share one loop that feeds a StreamParser and
 * then finishes it, and accepted keeps the blocks from the resulting events.
 */
#include "support.h"

#include <cmath>
#include <cstdio>
#include <numbers>

#include "board_spectrum.h"
#include "microphone/microphone.h"
#include "word_check.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <random>
#include <regex>
#include <sstream>

namespace mictool_test {

namespace fs = std::filesystem;
using mictool::Event;

// The returned reference stays good for the rest of the process, because map nodes do not move
// when later dumps are added. A failed run is reported once and its output cached all the same, so
// a repeat call with those arguments returns it without a second failure.
const std::string& sim_dump(const std::vector<std::string>& args) {
    static std::map<std::vector<std::string>, std::string> cache;
    auto it = cache.find(args);
    if (it == cache.end()) {
        std::vector<std::string> argv{MICBOARD_SIM};
        argv.insert(argv.end(), args.begin(), args.end());
        auto result = test_support::run_process(argv);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        it = cache.emplace(args, std::move(result.out)).first;
    }
    return it->second;
}

BoardPrinter::BoardPrinter(const micboard::mic::MicrophoneSettings& settings)
    : microphone_(micboard::mic::make_microphone(settings)) {}

void BoardPrinter::print(unsigned blocks) {
    constexpr unsigned kRows = 256;
    char line[64];
    for (unsigned b = 0; b < blocks; ++b) {
        // Four words go into each sample, so 1024 words are read for 256 rows. The word column
        // shows only the first 256 of them.
        std::array<std::uint16_t, 4 * kRows> words{};
        std::array<std::int16_t, kRows> pcm{};
        microphone_->read(words);
        mictool::convert_as_the_board(words, pcm);
        const auto spectrum = mictool::board_spectrum(pcm);
        for (unsigned n = 0; n < kRows; ++n) {
            std::snprintf(line, sizeof line, "%d\t%d\t%f\r\n", words[n], pcm[n],
                          static_cast<double>(spectrum[n]));
            dump_ += line;
        }
        dump_ += "\r\n";
        // The words that pass while the board prints are lost.
        microphone_->advance(4 * 3001);
    }
}

std::string board_dump(const micboard::mic::MicrophoneSettings& settings, unsigned blocks) {
    BoardPrinter printer(settings);
    printer.print(blocks);
    return printer.dump();
}

std::string synthetic_dump(unsigned blocks, double hz, double dbfs) {
    micboard::mic::MicrophoneSettings settings;
    settings.tones_hz = {hz};
    settings.level_dbfs = dbfs;
    return board_dump(settings, blocks);
}

// Counts newlines, 257 to a block: block 1 row 10 starts after 267 of them. A dump that is too
// short fails the test and gives dump.size(), which is still a valid position for substr.
std::size_t row_offset(const std::string& dump, unsigned block, unsigned row) {
    std::size_t at = 0;
    for (unsigned line = 0; line < block * 257 + row; ++line) {
        at = dump.find('\n', at);
        if (at == std::string::npos) {
            ADD_FAILURE() << "the dump has no block " << block << " row " << row;
            return dump.size();
        }
        ++at;
    }
    return at;
}

// next_size must return at least 1, since a zero would never advance the loop. The last piece is
// trimmed to what is left, and finish comes after all feeding so that its events end the list.
std::vector<Event> parse(const std::string& stream, const std::function<std::size_t()>& next_size,
                         bool starts_at_block) {
    mictool::StreamParser parser({.starts_at_block = starts_at_block});
    std::vector<Event> events;
    for (std::size_t at = 0; at < stream.size();) {
        const std::size_t n = std::min(next_size(), stream.size() - at);
        auto more = parser.feed(std::string_view(stream).substr(at, n));
        events.insert(events.end(), more.begin(), more.end());
        at += n;
    }
    auto last = parser.finish();
    events.insert(events.end(), last.begin(), last.end());
    return events;
}

std::vector<Event> parse_whole(const std::string& stream, bool starts_at_block) {
    return parse(
        stream, [&] { return stream.size(); }, starts_at_block);
}

std::vector<Event> parse_bytewise(const std::string& stream) {
    return parse(stream, [] { return std::size_t{1}; });
}

// The fixed seed makes a failing cut repeatable. Pieces of 1 to 700 bytes end inside rows as well
// as spanning many of them.
std::vector<Event> parse_random_chunks(const std::string& stream, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> size(1, 700);
    return parse(stream, [&] { return size(rng); });
}

std::vector<mictool::Block> accepted(const std::vector<Event>& events) {
    std::vector<mictool::Block> blocks;
    for (const Event& e : events) {
        if (const auto* b = std::get_if<mictool::Block>(&e)) {
            blocks.push_back(*b);
        }
    }
    return blocks;
}

test_support::ProcessResult mictool(std::vector<std::string> args) {
    args.insert(args.begin(), MICTOOL_BIN);
    return test_support::run_process(args);
}

std::string tone_and_idle_example(const std::string& shipped) {
    std::string text = test_support::read_text(shipped);
    // The bracket class also matches newlines, so a phases list spread over several lines is
    // replaced whole.
    text = std::regex_replace(text, std::regex(R"(phases = \[[^\]]*\])"),
                              R"(phases = ["tone", "idle"])");
    // From the response's comment to the first limit: the [response] and [polarity] tables.
    text = std::regex_replace(text, std::regex(R"(# The response[\s\S]*?(?=\[limits\.))"), "");
    // One folder and one file name serve the whole process: a second call overwrites limits.toml
    // and returns the same path, so two different shipped files cannot be in use at once.
    static const test_support::ScratchFolder folder("tone-and-idle");
    const auto path = folder.path("limits.toml");
    test_support::write_text(path, text);
    return path.string();
}

} // namespace mictool_test
