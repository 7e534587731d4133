// Framing and checking of the board's dump: damaged streams made from real dumps, each fed whole,
// byte by byte and in random chunks.
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

namespace {

using mictool::Block;
using mictool::Event;
using mictool::Reject;
using mictool_test::row_offset;

// Five blocks made as the board makes them, block 0 at the very start: it is the lead-in and is
// skipped.
const std::string& dump() {
    // Built once and shared by all cases, so a test must copy it before damaging it.
    static const std::string text = mictool_test::synthetic_dump(5, 1000, -20);
    return text;
}

// Offset of field 0, 1 or 2 of a row, and of its end (the tab, CR or LF after it).
std::size_t field_start(const std::string& s, unsigned block, unsigned row, int field) {
    // Each step moves one past the next tab: in "12\t-345\t6.5" field 1 starts at offset 3 and
    // field 2 at 8. A field above 2 would run into the next row.
    std::size_t at = row_offset(s, block, row);
    for (int f = 0; f < field; ++f) {
        at = s.find('\t', at) + 1;
    }
    return at;
}

// Any of the three characters ends a field, so this also works for the last column and for lines
// without a CR.
std::size_t field_end(const std::string& s, unsigned block, unsigned row, int field) {
    return s.find_first_of("\t\r\n", field_start(s, block, row, field));
}

// A row of block 2 at or after `from` whose sample has at least three digits.
unsigned long_sample_row(const std::string& s, unsigned from) {
    unsigned row = from;
    // The sample must also be negative: four characters such as "-345" are the sign and three
    // digits. The scan has no upper bound and relies on the tone swinging that low in block 2
    // after `from`.
    while (field_end(s, 2, row, 1) - field_start(s, 2, row, 1) < 4 ||
           s[field_start(s, 2, row, 1)] != '-') {
        ++row;
    }
    return row;
}

void bump_digit(std::string& s, std::size_t at) {
    // Always gives a different digit and keeps the length, with 9 wrapping to 0, so the line still
    // parses and only its value is wrong.
    s[at] = static_cast<char>('0' + (s[at] - '0' + 1) % 10);
}

struct FramingCase {
    const char* name;
    std::function<void(std::string&)> damage;
    // Out of five blocks. The first is skipped as the lead-in, so an undamaged stream gives 4.
    unsigned accepted;
    // In stream order. Skipping the lead-in is not a rejection and does not appear here.
    std::vector<Reject> rejected;
};

void PrintTo(const FramingCase& c, std::ostream* os) {
    *os << c.name;
}

class Framing : public testing::TestWithParam<FramingCase> {};

TEST_P(Framing, SameResultInAnyChunksAndOnlyGenuineBlocksAccepted) {
    std::string stream = dump();
    GetParam().damage(stream);

    // The result of one single feed is the reference for the other ways of cutting up the stream.
    const std::vector<Event> whole = mictool_test::parse_whole(stream);
    EXPECT_EQ(mictool_test::parse_bytewise(stream), whole);
    // Fixed seeds, so a failing split can be repeated.
    for (unsigned seed : {1u, 2u, 3u}) {
        EXPECT_EQ(mictool_test::parse_random_chunks(stream, seed), whole) << "seed " << seed;
    }

    std::vector<Reject> reasons;
    for (const Event& e : whole) {
        if (const auto* r = std::get_if<mictool::Rejection>(&e)) {
            reasons.push_back(r->reason);
        }
    }
    EXPECT_EQ(reasons, GetParam().rejected);

    // Whatever is accepted is a block the board sent, field for field.
    const auto clean = mictool_test::accepted(mictool_test::parse_whole(dump()));
    const auto blocks = mictool_test::accepted(whole);
    ASSERT_EQ(blocks.size(), GetParam().accepted);
    for (const Block& b : blocks) {
        const bool genuine = std::any_of(clean.begin(), clean.end(), [&](const Block& c) {
            // The text is left out on purpose: a lost CR or plain LF endings change a block's
            // bytes but not its fields, and such blocks are still accepted.
            return c.word == b.word && c.pcm == b.pcm && c.spectrum == b.spectrum;
        });
        EXPECT_TRUE(genuine);
    }
}

// Row 256 of a block is the empty line after its last row, and row_offset(s, 2, 11) - 2 and - 1
// are the CR and LF that end row 10. Most damage costs one block, 4 - 1 = 3. Losing the empty line
// merges blocks 2 and 3, which costs both but gives a single rejection.
const FramingCase kCases[] = {
    {"WholeStreamSkipsTheLeadInBlock", [](std::string&) {}, 4, {}},
    {"JoinsMidBlock", [](std::string& s) { s.erase(0, row_offset(s, 0, 100) + 7); }, 4, {}},
    {"JoinsBetweenCrAndLfOfTheEmptyLine",
     [](std::string& s) { s.erase(0, row_offset(s, 1, 0) - 1); },
     4,
     {}},
    {"LostByteOfASample",
     [](std::string& s) {
         const unsigned row = long_sample_row(s, 100);
         // Drops the last digit, turning for example "-345" into "-34". That is still a valid
         // sample, so only the recomputed spectrum can expose it.
         s.erase(field_end(s, 2, row, 1) - 1, 1);
     },
     3,
     {Reject::spectrum_mismatch}},
    {"LostTab",
     [](std::string& s) { s.erase(field_start(s, 2, 10, 1) - 1, 1); },
     3,
     {Reject::bad_line}},
    {"LostCrIsHarmless", [](std::string& s) { s.erase(row_offset(s, 2, 11) - 2, 1); }, 4, {}},
    {"LostLf", [](std::string& s) { s.erase(row_offset(s, 2, 11) - 1, 1); }, 3, {Reject::bad_line}},
    {"TwoBlocksRunTogether",
     [](std::string& s) { s.erase(row_offset(s, 2, 256), 2); },
     2,
     {Reject::too_many_lines}},
    {"LostLfOfTheEmptyLine",
     [](std::string& s) { s.erase(row_offset(s, 2, 256) + 1, 1); },
     2,
     {Reject::too_many_lines}},
    {"LostLineOfTheSecondHalf",
     [](std::string& s) {
         // Removes the row together with its line ending, so the remaining 255 rows are all well
         // formed and only the count is wrong.
         s.erase(row_offset(s, 2, 200), row_offset(s, 2, 201) - row_offset(s, 2, 200));
     },
     3,
     {Reject::too_few_lines}},
    {"TruncatedEnd",
     [](std::string& s) { s.resize(row_offset(s, 4, 200) + 5); },
     3,
     {Reject::truncated}},
    {"GarbageBytesInABlock",
     [](std::string& s) { s.insert(row_offset(s, 2, 30), std::string("\0\xff\x1b[2J%#", 8)); },
     3,
     {Reject::bad_line}},
    {"GarbageLineBetweenBlocks",
     [](std::string& s) { s.insert(row_offset(s, 3, 0), "hello\r\n"); },
     3,
     {Reject::bad_line}},
    {"LongGarbageWithoutNewline",
     [](std::string& s) { s.insert(row_offset(s, 2, 5) + 3, std::string(10000, 'x')); },
     3,
     {Reject::bad_line}},
    {"DamagedSampleDigitStillParses",
     [](std::string& s) { bump_digit(s, field_end(s, 2, long_sample_row(s, 120), 1) - 1); },
     3,
     {Reject::spectrum_mismatch}},
    {"DamagedMagnitudeDigit",
     [](std::string& s) { bump_digit(s, s.find('.', field_start(s, 2, 50, 2)) - 1); },
     3,
     {Reject::spectrum_mismatch}},
    {"DamagedRealPartDigit",
     [](std::string& s) { bump_digit(s, s.find('.', field_start(s, 2, 200, 2)) - 1); },
     3,
     {Reject::spectrum_mismatch}},
    {"WordOutOfRange",
     [](std::string& s) {
         // "70000" is a well-formed number, so the line passes as text and the range check has to
         // catch it.
         const std::size_t at = field_start(s, 2, 7, 0);
         s.replace(at, field_end(s, 2, 7, 0) - at, "70000");
     },
     3,
     {Reject::out_of_range}},
    {"LeadingZeroInAWord",
     [](std::string& s) { s.insert(field_start(s, 3, 9, 0), "0"); },
     3,
     {Reject::bad_line}},
    {"LfLineEndings", [](std::string& s) { std::erase(s, '\r'); }, 4, {}},
};

INSTANTIATE_TEST_SUITE_P(DamagedDumps, Framing, testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Can share the name Framing with the parameterized suite because that one runs as
// DamagedDumps/Framing.
TEST(Framing, TheSimulatedBoardsDumpPassesEveryCheck) {
    // The spectrum check recomputes the board's floats bit for bit: a real dump, spectrum
    // column from the firmware's own code, has nothing rejected.
    const std::string& s =
        mictool_test::sim_dump({"--tone", "1000", "--level", "-6", "--blocks", "3"});
    const auto events = mictool_test::parse_whole(s);
    // Three blocks less the lead-in. The same number of events and accepted blocks means that
    // nothing was rejected.
    EXPECT_EQ(events.size(), 2u);
    EXPECT_EQ(mictool_test::accepted(events).size(), 2u);
}

TEST(Framing, BlockTextIsTheBytesReceived) {
    const std::string& s = dump();
    const auto blocks = mictool_test::accepted(mictool_test::parse_whole(s));
    ASSERT_EQ(blocks.size(), 4u);
    // The first accepted block is block 1 of the dump. Its text runs up to the first byte of block
    // 2 and so includes the empty line that closes it.
    EXPECT_EQ(blocks[0].text,
              s.substr(row_offset(s, 1, 0), row_offset(s, 2, 0) - row_offset(s, 1, 0)));
}

} // namespace
