/*
 * Cuts a byte stream into lines and the lines into segments closed by an empty line, and turns
 * each segment into an accepted block, a rejection or skipped lead-in. feed() collects characters,
 * end_line() parses a row into block_ and printed_, and end_segment() decides once the empty line
 * arrives. The first failure is latched in failed_ and first_problem_, after which the segment's
 * lines are only counted. An intact segment of kRows lines goes to check_block(), which recomputes
 * the spectrum and, if asked, the first samples. reset_segment() clears the per-segment state,
 * while offset_ and lead_in_ run on across finish().
 */
#include "stream_parser.h"

#include "board_spectrum.h"
#include "word_check.h"

namespace mictool {
namespace {

// The longest line the board prints is 31 bytes ("65535", "-32768", "-8388608.000000", CR);
// anything much longer is garbage and is not kept.
constexpr std::size_t kMaxLine = 48;
// Larger than any value the board's transform can give: 256 * 32768 * sqrt(2) < 12e6.
constexpr std::uint64_t kMaxSpectrumUnits = 12'000'000;

enum class Field { ok, bad, range };

// Bad outranks range and range outranks ok, so a row with a malformed field is reported as
// malformed even when another field is merely too large.
Field worse(Field a, Field b) {
    return a == Field::bad || b == Field::bad ? Field::bad : a == Field::range ? a : b;
}

// Decimal digits without leading zeros.
Field digits(std::string_view s, std::uint64_t& value) {
    if (s.empty() || (s.size() > 1 && s[0] == '0')) {
        return Field::bad;
    }
    for (char c : s) {
        if (c < '0' || c > '9') {
            return Field::bad;
        }
    }
    // The characters are judged first, so a long run holding a letter is bad, not range. The cap
    // keeps the sum below 10^12, far from overflowing 64 bits.
    if (s.size() > 12) {
        return Field::range;
    }
    value = 0;
    for (char c : s) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return Field::ok;
}

bool take_sign(std::string_view& s) {
    if (!s.empty() && s[0] == '-') {
        s.remove_prefix(1);
        return true;
    }
    return false;
}

Field parse_word(std::string_view s, std::uint16_t& word) {
    std::uint64_t v = 0;
    const Field f = digits(s, v);
    if (f != Field::ok) {
        return f;
    }
    if (v > 65535) {
        return Field::range;
    }
    word = static_cast<std::uint16_t>(v);
    return Field::ok;
}

Field parse_sample(std::string_view s, std::int16_t& sample) {
    const bool negative = take_sign(s);
    std::uint64_t v = 0;
    const Field f = digits(s, v);
    if (f != Field::ok) {
        return f;
    }
    if (negative && v == 0) {
        return Field::bad; // %d never prints -0
    }
    // The negative side reaches one further: "-32768" passes, "32768" is a range failure.
    if (v > (negative ? 32768u : 32767u)) {
        return Field::range;
    }
    sample = static_cast<std::int16_t>(negative ? -static_cast<std::int64_t>(v)
                                                : static_cast<std::int64_t>(v));
    return Field::ok;
}

// %f: optional minus, integer part, '.', exactly six digits. `millionths` is signed; `value`
// keeps the sign of a printed -0.000000.
Field parse_spectrum(std::string_view s, bool magnitude, std::int64_t& millionths, double& value) {
    const bool negative = take_sign(s);
    const auto dot = s.find('.');
    // This finds the first dot; a second one would land in the fraction and fail the digit check
    // below.
    if (dot == std::string_view::npos || s.size() - dot - 1 != 6) {
        return Field::bad;
    }
    std::uint64_t whole = 0;
    std::uint64_t fraction = 0;
    const std::string_view fraction_digits = s.substr(dot + 1);
    Field f = digits(s.substr(0, dot), whole);
    // The fraction may have leading zeros: check its characters, then read it.
    for (char c : fraction_digits) {
        if (c < '0' || c > '9') {
            return Field::bad;
        }
        fraction = fraction * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // The integer part's result waits until the fraction has been checked, so a malformed fraction
    // wins over an oversized integer part.
    if (f != Field::ok) {
        return f;
    }
    // The bound also keeps the sum below within 64 bits, since it stays under 1.2e13.
    if (whole >= kMaxSpectrumUnits || (magnitude && negative)) {
        return Field::range;
    }
    // "-1.500000" gives whole 1 and fraction 500000, so units is 1500000, millionths -1500000 and
    // value -1.5.
    const auto units = static_cast<std::int64_t>(whole * 1'000'000 + fraction);
    millionths = negative ? -units : units;
    value = static_cast<double>(units) / 1e6;
    // The double is negated, not the integer, because an integer zero cannot carry the sign.
    if (negative) {
        value = -value;
    }
    return Field::ok;
}

Field parse_row(std::string_view line, unsigned row, Block& block, std::int64_t& printed) {
    const auto tab1 = line.find('\t');
    if (tab1 == std::string_view::npos) {
        return Field::bad;
    }
    const auto tab2 = line.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos || line.find('\t', tab2 + 1) != std::string_view::npos) {
        return Field::bad;
    }
    // All three fields are parsed even after one fails, so that worse() can choose between their
    // results.
    Field f = parse_word(line.substr(0, tab1), block.word[row]);
    f = worse(f, parse_sample(line.substr(tab1 + 1, tab2 - tab1 - 1), block.pcm[row]));
    // Rows in the first half are parsed as magnitudes, where a minus sign is out of range; the
    // second half may be negative.
    return worse(
        f, parse_spectrum(line.substr(tab2 + 1), row < kRows / 2, printed, block.spectrum[row]));
}

} // namespace

const char* reject_name(Reject reason) {
    switch (reason) {
    case Reject::bad_line:
        return "bad-line";
    case Reject::out_of_range:
        return "out-of-range";
    case Reject::too_few_lines:
        return "too-few-lines";
    case Reject::too_many_lines:
        return "too-many-lines";
    case Reject::spectrum_mismatch:
        return "spectrum-mismatch";
    case Reject::truncated:
        return "truncated";
    case Reject::word_mismatch:
        return "word-mismatch";
    }
    return "?";
}

StreamParser::StreamParser(const ParserOptions& options)
    : options_(options), synced_(options.starts_at_block) {
    line_.reserve(kMaxLine);
}

std::vector<Event> StreamParser::feed(std::string_view bytes) {
    std::vector<Event> out;
    for (const char c : bytes) {
        ++offset_;
        // This comes before the newline test, so the text includes the line ends and the closing
        // empty line. Nothing is stored before sync or after a failure, so endless garbage does
        // not grow it.
        if (synced_ && !failed_) {
            text_.push_back(c);
        }
        if (c == '\n') {
            end_line(out);
        } else if (line_.size() < kMaxLine) {
            line_.push_back(c);
        } else if (!line_overlong_) {
            // The flag limits the report to one per line. Failing here, before the line ends, also
            // keeps end_line() from parsing the cut-off text as a row.
            line_overlong_ = true;
            if (synced_) {
                problem(Reject::bad_line);
            }
        }
    }
    return out;
}

std::vector<Event> StreamParser::finish() {
    std::vector<Event> out;
    // Something is unfinished when a partial line is held or when complete lines still lack their
    // closing empty line.
    if (!line_.empty() || line_overlong_ || lines_ > 0) {
        if (!synced_) {
            lead_in_ += offset_ - segment_start_;
        } else {
            // A problem found earlier in the segment takes precedence over the truncation.
            reject(out,
                   failed_ ? first_problem_ : Rejection{Reject::truncated, segment_start_, lines_});
        }
    }
    synced_ = options_.starts_at_block;
    first_segment_ = true;
    line_.clear();
    line_overlong_ = false;
    reset_segment();
    return out;
}

void StreamParser::problem(Reject reason) {
    if (!failed_) {
        failed_ = true;
        first_problem_ = Rejection{reason, segment_start_, lines_};
        text_.clear();
    }
}

void StreamParser::end_line(std::vector<Event>& out) {
    std::string_view line = line_;
    // Dropping the CR makes a line of just CR LF count as the empty separator.
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    if (line.empty() && !line_overlong_) {
        end_segment(out);
    } else {
        if (synced_ && !failed_) {
            // This also guards the index, as printed_ has kRows entries and the row number is used
            // unchecked by parse_row().
            if (lines_ >= kRows) {
                problem(Reject::too_many_lines);
            } else {
                switch (parse_row(line, lines_, block_, printed_[lines_])) {
                case Field::ok:
                    break;
                case Field::bad:
                    problem(Reject::bad_line);
                    break;
                case Field::range:
                    problem(Reject::out_of_range);
                    break;
                }
            }
        }
        // Lines are counted before sync and after a failure too, because finish() and reject()
        // consult the count.
        ++lines_;
    }
    line_.clear();
    line_overlong_ = false;
}

void StreamParser::end_segment(std::vector<Event>& out) {
    if (!synced_) {
        synced_ = true;
        lead_in_ += offset_ - segment_start_;
    } else if (failed_) {
        reject(out, first_problem_);
    } else if (lines_ == 0) {
        // An empty line right after another one holds no block.
    } else if (lines_ < kRows) {
        reject(out, Rejection{Reject::too_few_lines, segment_start_, lines_});
    } else {
        // Exactly kRows lines arrived here: one more would have set failed_ in end_line().
        check_block(out);
    }
    first_segment_ = false;
    reset_segment();
}

void StreamParser::check_block(std::vector<Event>& out) {
    const auto expected = board_spectrum(block_.pcm);
    const SpectrumTolerance tolerance(block_.pcm);
    unsigned row = 0;
    // The first row outside the tolerance ends the loop and becomes the line number of the
    // rejection.
    while (row < kRows && tolerance.matches(printed_[row], expected[row])) {
        ++row;
    }
    if (row < kRows) {
        reject(out, Rejection{Reject::spectrum_mismatch, segment_start_, row});
        return;
    }
    if (options_.word_check) {
        row = first_word_mismatch(block_);
        if (row < kWordCheckedSamples) {
            reject(out, Rejection{Reject::word_mismatch, segment_start_, row});
            return;
        }
    }
    // The moves leave text_ and block_ without a dependable value; end_segment() calls
    // reset_segment() right after this, which makes both usable again.
    block_.text = std::move(text_);
    out.emplace_back(std::move(block_));
}

void StreamParser::reject(std::vector<Event>& out, const Rejection& rejection) {
    // The stream's first lines, when they are not a whole block (too few before the empty line,
    // or the first of them wrong), were cut from one before it. A stream that ends inside them
    // is a truncated block all the same.
    const bool partial_start = rejection.reason != Reject::truncated &&
                               (rejection.line == 0 || (lines_ > 0 && lines_ < kRows));
    // With starts_at_block, 100 lines before the first empty line only add to lead_in_, while 256
    // lines whose row 5 is malformed are reported.
    if (options_.starts_at_block && first_segment_ && partial_start) {
        lead_in_ += offset_ - segment_start_;
        return;
    }
    out.emplace_back(rejection);
}

// Call this once offset_ has passed the segment's last byte, since the next segment starts there.
// printed_ needs no clearing: check_block() reads it only after all kRows rows were written anew.
void StreamParser::reset_segment() {
    segment_start_ = offset_;
    text_.clear();
    block_ = Block{};
    lines_ = 0;
    failed_ = false;
}

} // namespace mictool
