// Incremental framing of the board's dump: bytes in, accepted blocks and rejections out.
//
// A block is exactly 256 lines "word<TAB>sample<TAB>spectrum" ending in CR LF or LF, then an
// empty line. The parser first skips to the first empty line, since a stream may start anywhere
// (the lines before it are the lead-in and never make a block, as nothing shows that the first
// of them is whole). A block is accepted only when every line is well formed and in range and
// its printed spectrum is the one its PCM column gives. Everything between two empty lines that
// fails is one rejection, with the first reason found.
//
// The result does not depend on how the bytes are cut into chunks.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "block.h"

namespace mictool {

enum class Reject {
    bad_line,          // a line is not three well-formed fields
    out_of_range,      // a field is well formed but outside what the board can print
    too_few_lines,     // an empty line came before the 256th line
    too_many_lines,    // a 257th line came instead of the empty line
    spectrum_mismatch, // field 3 is not the spectrum of the PCM column
    truncated,         // the stream ended inside a block
};
inline constexpr int kRejectKinds = 6;

// The reason's name in reports: "bad-line", "spectrum-mismatch", ...
const char* reject_name(Reject reason);

struct Rejection {
    Reject reason;
    std::uint64_t offset; // of the rejected lines' first byte in the stream
    unsigned line;        // the line (0-based, within the block) where the reason was found
    bool operator==(const Rejection&) const = default;
};

using Event = std::variant<Block, Rejection>;

class StreamParser {
  public:
    StreamParser();

    // Takes the next bytes of the stream; returns the blocks and rejections they complete.
    std::vector<Event> feed(std::string_view bytes);
    // The stream ended (end of file, port lost): an unfinished block is a `truncated` rejection.
    // The parser then starts afresh, skipping to the next empty line.
    std::vector<Event> finish();

    std::uint64_t bytes() const { return offset_; }
    // Bytes skipped before the first empty line, over every start.
    std::uint64_t lead_in_bytes() const { return lead_in_; }

  private:
    void end_line(std::vector<Event>& out);
    void end_segment(std::vector<Event>& out);
    void problem(Reject reason);
    void reset_segment();

    bool synced_ = false;
    std::string line_;
    bool line_overlong_ = false;
    std::string text_; // the segment's bytes while it may still become a block
    Block block_;
    std::array<std::int64_t, kRows> printed_{}; // field 3 in millionths
    unsigned lines_ = 0;
    bool failed_ = false;
    Rejection first_problem_{};
    std::uint64_t offset_ = 0;
    std::uint64_t segment_start_ = 0;
    std::uint64_t lead_in_ = 0;
};

} // namespace mictool
