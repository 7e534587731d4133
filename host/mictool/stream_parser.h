// Incremental framing of the board's dump: bytes in, accepted blocks and rejections out.
//
// A block is exactly 256 lines "word<TAB>sample<TAB>spectrum" ending in CR LF or LF, then an
// empty line. A file or pipe read from its first byte starts with a block, which is kept when it
// is whole and valid; when its first line is partial or its lines too few, what comes before the
// first empty line is lead-in. A port joined mid-stream may start anywhere: the parser skips to
// the first empty line (lead-in, never a block, as nothing shows that the first line is whole).
// A block is accepted only when every line is well formed and in range, its printed spectrum is
// the one its PCM column gives (within what any correct single-precision transform may differ)
// and its first 64 samples are what its words give. Everything between two empty lines that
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
    word_mismatch,     // the first 64 samples are not what the words give
};
inline constexpr int kRejectKinds = 7;

// The reason's name in reports: "bad-line", "spectrum-mismatch", ...
const char* reject_name(Reject reason);

struct Rejection {
    Reject reason;
    std::uint64_t offset; // of the rejected lines' first byte in the stream
    unsigned line;        // the line (0-based, within the block) where the reason was found
    bool operator==(const Rejection&) const = default;
};

using Event = std::variant<Block, Rejection>;

struct ParserOptions {
    // The stream's first byte is a block's (a file or pipe read from its start), not a point
    // joined mid-stream (a port).
    bool starts_at_block = false;
    // The words against the PCM; off for a board built with other converter settings.
    bool word_check = true;
};

class StreamParser {
  public:
    explicit StreamParser(const ParserOptions& options = {});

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
    void check_block(std::vector<Event>& out);
    void reject(std::vector<Event>& out, const Rejection& rejection);

    ParserOptions options_;
    bool synced_ = false;
    bool first_segment_ = true; // of a stream that starts at a block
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
