/*
 * Walks a whole text once, character by character, before a parser sees it, and throws a usage
 * ToolError at the first bound it breaks. The total size is tested first, then each character for
 * control bytes, encoding, line length and nesting. The depth comes from a small state machine
 * that must be given each character once and in order, because it carries its place in strings and
 * comments from one call to the next.
 */
#include "toml_bounds.h"

#include <fmt/format.h>

#include "exit_status.h"
#include "tool_error.h"
#include "utf8.h"

namespace mictool::station {
namespace {

// Follows strings, comments and brackets to know how deep arrays and tables nest.
class NestingScan {
  public:
    // Takes the character that starts at `at`.
    void take(std::string_view text, std::size_t at) {
        // Counts characters, not bytes: the caller passes each character once, so a skip of 1 also
        // covers an escaped character of several bytes.
        if (skip_ > 0) { // the rest of a delimiter, or an escaped character
            --skip_;
            return;
        }
        const char c = text[at];
        const auto starts = [&](std::string_view s) { return text.substr(at, s.size()) == s; };
        if (state_ == State::comment) {
            state_ = c == '\n' ? State::code : state_;
        } else if (state_ != State::code) {
            inside_string(c, starts);
        } else if (starts(kTripleQuote) || starts(kTripleApostrophe)) {
            // The triple forms are tried before the single ones because they begin with the same
            // quote; tried later, """ would read as an empty string and the start of another.
            state_ = c == '"' ? State::multi_basic : State::multi_literal;
            skip_ = 2;
        } else if (c == '#') {
            state_ = State::comment;
        } else if (c == '"') {
            state_ = State::basic;
        } else if (c == '\'') {
            state_ = State::literal;
        } else if (c == '[' || c == '{') {
            // Table headers count like values: [[x]] reaches 2 and falls back to 0.
            ++depth_;
        } else if ((c == ']' || c == '}') && depth_ > 0) {
            // An unmatched closer leaves the depth at 0; the unsigned count would otherwise wrap
            // to a huge depth.
            --depth_;
        }
    }
    unsigned depth() const { return depth_; }

  private:
    enum class State { code, comment, basic, literal, multi_basic, multi_literal };
    static constexpr std::string_view kTripleQuote = "\"\"\"";
    static constexpr std::string_view kTripleApostrophe = "'''";

    template <typename Starts>
    void inside_string(char c, const Starts& starts) {
        const bool basic = state_ == State::basic || state_ == State::multi_basic;
        if (basic && c == '\\') {
            skip_ = 1; // the escaped character is not a delimiter
        } else if ((state_ == State::basic && (c == '"' || c == '\n')) ||
                   (state_ == State::literal && (c == '\'' || c == '\n'))) {
            // A newline also ends a single-line string, so that a forgotten closing quote does not
            // hide the brackets of the lines after it.
            state_ = State::code;
        } else if ((state_ == State::multi_basic && starts(kTripleQuote)) ||
                   (state_ == State::multi_literal && starts(kTripleApostrophe))) {
            state_ = State::code;
            skip_ = 2;
        }
    }

    State state_ = State::code;
    unsigned depth_ = 0;
    unsigned skip_ = 0;
};

} // namespace

void check_station_text(std::string_view text, const std::string& file_name) {
    if (text.size() > kMaxStationFileBytes) {
        throw host_tools::ToolError(host_tools::kExitUsage,
                                    fmt::format("{}: larger than {} KiB: not a station file",
                                                file_name, kMaxStationFileBytes / 1024));
    }
    const auto refuse = [&](unsigned line, const std::string& what) {
        throw host_tools::ToolError(host_tools::kExitUsage,
                                    fmt::format("{}:{}: {}", file_name, line, what));
    };
    unsigned line = 1;
    std::size_t line_start = 0;
    NestingScan nesting;
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte == '\n') {
            ++line;
            line_start = at + 1;
        } else if (byte == 0x7F || (byte < 0x20 && byte != '\t' && byte != '\r')) {
            refuse(line, fmt::format("a control character (0x{:02x}): not a text file", byte));
        } else if (host_tools::utf8_length(text, at) == 0) {
            refuse(line, "not UTF-8 text");
        }
        // Offset 1000 is the 1001st byte, so a line of exactly 1000 bytes passes. The newline is
        // not counted, a carriage return is.
        if (byte != '\n' && at - line_start >= kMaxStationLineBytes) {
            refuse(line, fmt::format("a line longer than {} bytes", kMaxStationLineBytes));
        }
        nesting.take(text, at);
        if (nesting.depth() > kMaxStationNesting) {
            refuse(line, fmt::format("arrays or tables nested deeper than {}", kMaxStationNesting));
        }
        at += host_tools::utf8_length(text, at);
    }
}

} // namespace mictool::station
