// The one reading of numbers on every host program's command line.
#include "command_line.h"
#include "numbers.h"

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace {

using host_tools::parse_number;

// Checks number parsing at two levels: parse_number called directly for whole, real and unsigned
// 64-bit ranges, then the same rules reached through CLI11 options. The direct tests start from a
// value outside the accepted range, so a refused text that still wrote something would show. The
// command-line tests go through parse(), which builds a fresh app for each call and hands back the
// error text, empty on success.
struct NumberCase {
    const char* text;
    bool accepted;
    // A double holds the small whole numbers of the integer table exactly, so both tables can
    // share this type.
    double value; // when accepted
};

// GoogleTest finds this by argument type and prints the quoted text in failures, which keeps cases
// such as ' 1' and '1 ' apart.
void PrintTo(const NumberCase& c, std::ostream* os) {
    *os << "'" << c.text << "'";
}

// Whole numbers from -12 to 51 (pdm2pcm's gain).
class WholeNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(WholeNumbers, DecimalDigitsInRangeAndNothingElse) {
    int value = 99;
    // An empty result means the text was accepted; otherwise it holds the message.
    const auto problem = parse_number(GetParam().text, -12, 51, value);
    // Must stop on a mismatch: the refusal branch below dereferences the message, which an
    // accepted text does not have.
    ASSERT_EQ(!problem, GetParam().accepted) << problem.value_or("");
    if (GetParam().accepted) {
        EXPECT_EQ(value, GetParam().value);
    } else {
        EXPECT_EQ(value, 99) << "a refused text must leave the value alone";
        EXPECT_NE(problem->find("from -12 to 51"), std::string::npos) << *problem;
    }
}

INSTANTIATE_TEST_SUITE_P(Numbers, WholeNumbers,
                         ::testing::Values(NumberCase{"42", true, 42}, NumberCase{"+7", true, 7},
                                           NumberCase{"-12", true, -12}, NumberCase{"51", true, 51},
                                           NumberCase{"010", true, 10}, NumberCase{"", false, 0},
                                           NumberCase{"-13", false, 0}, NumberCase{"52", false, 0},
                                           NumberCase{"0x10", false, 0},
                                           NumberCase{"1e1", false, 0}, NumberCase{"1.5", false, 0},
                                           NumberCase{" 1", false, 0}, NumberCase{"1 ", false, 0},
                                           NumberCase{"1,", false, 0}, NumberCase{"--1", false, 0},
                                           NumberCase{"+-1", false, 0}, NumberCase{"-", false, 0},
                                           NumberCase{"99999999999999999999999", false, 0}));

// Real numbers from -300 to 20 (levels in dBFS).
class RealNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(RealNumbers, DecimalFiniteInRangeAndNothingElse) {
    // Above the upper bound of 20, so no accepted text can produce it.
    double value = 99;
    const auto problem = parse_number(GetParam().text, -300.0, 20.0, value);
    EXPECT_EQ(!problem, GetParam().accepted) << problem.value_or("");
    EXPECT_EQ(value, GetParam().accepted ? GetParam().value : 99);
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, RealNumbers,
    ::testing::Values(NumberCase{"-26", true, -26}, NumberCase{"1.5", true, 1.5},
                      NumberCase{".5", true, 0.5}, NumberCase{"5.", true, 5},
                      NumberCase{"-2.5e-3", true, -2.5e-3}, NumberCase{"1E1", true, 10},
                      NumberCase{"+3", true, 3}, NumberCase{"", false, 0},
                      NumberCase{".", false, 0}, NumberCase{"nan", false, 0},
                      NumberCase{"NaN", false, 0}, NumberCase{"inf", false, 0},
                      NumberCase{"-infinity", false, 0}, NumberCase{"0x1p3", false, 0},
                      NumberCase{"1e", false, 0}, NumberCase{"1e+", false, 0},
                      NumberCase{"1.5dB", false, 0}, NumberCase{"21", false, 0},
                      NumberCase{"-1e400", false, 0}, NumberCase{"1e-400x", false, 0}));

TEST(Numbers, UnsignedRangeEndsAtTheTypesLimits) {
    std::uint64_t value = 0;
    // This text is 2^64 - 1, the largest value the type holds. The refused ones below are 2^64 and
    // 2^65, which would both wrap to 0, and -1, which would wrap to the maximum.
    EXPECT_FALSE(parse_number("18446744073709551615", std::uint64_t{0}, UINT64_MAX, value));
    EXPECT_EQ(value, UINT64_MAX);
    for (const char* refused : {"-1", "18446744073709551616", "36893488147419103232"}) {
        EXPECT_TRUE(parse_number(refused, std::uint64_t{0}, UINT64_MAX, value)) << refused;
    }
}

// A range error quotes the text by its start, never a number of hundreds of digits.
TEST(Numbers, MessageQuotesALongTextByItsStart) {
    // 400 nines are also beyond the largest finite double, about 1.8e308, so the text overflows as
    // well as missing the range.
    const std::string huge(400, '9');
    double value = 0;
    const auto problem = parse_number(huge, 0.0, 1.0, value);
    ASSERT_TRUE(problem);
    EXPECT_LT(problem->size(), 80u) << *problem;
    EXPECT_NE(problem->find("from 0 to 1"), std::string::npos) << *problem;
}

// The defaults of -1 lie outside the ranges parse() sets for both options, so an option that was
// not stored cannot pass for one that was.
struct Parsed {
    int whole = -1;
    double real = -1;
    std::vector<double> list;
};

// The program's option through CLI11, as every host program adds one.
std::string parse(const std::vector<std::string>& args, Parsed& parsed) {
    CLI::App app{"test"};
    // CLI11 runs a transform on the option's text before converting it, so the check sees the
    // digits as they were typed.
    app.add_option("--whole", parsed.whole)->transform(host_tools::in_range(0, 100));
    app.add_option("--real", parsed.real)->transform(host_tools::in_range(0.0, 1e6));
    host_tools::add_number_list(app, "--list", parsed.list, 1.0, 1e4, "");
    // The first entry is the program name, which CLI11 skips. The pointers borrow from args, which
    // outlives the call to app.parse().
    std::vector<const char*> argv{"test"};
    for (const auto& arg : args) {
        argv.push_back(arg.c_str());
    }
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& e) {
        return e.what();
    }
    return "";
}

// CLI11 alone reads "010" as octal 8 and "0x10" as 16.
TEST(NumbersOnACommandLine, OptionsReadDecimalOnly) {
    Parsed parsed;
    EXPECT_EQ(parse({"--whole", "010", "--real", "1e3"}, parsed), "");
    EXPECT_EQ(parsed.whole, 10);
    EXPECT_EQ(parsed.real, 1000.0);
    // Only the option's name is looked for, so the rest of the message can be reworded freely.
    EXPECT_NE(parse({"--whole", "0x10"}, parsed).find("--whole"), std::string::npos);
    EXPECT_NE(parse({"--real", "0x10"}, parsed).find("--real"), std::string::npos);
}

TEST(NumbersOnACommandLine, ListsTakeCommasAndRepeats) {
    Parsed parsed;
    // One argument can carry several values and the option can be repeated; the values are kept in
    // the order given.
    EXPECT_EQ(parse({"--list", "440,1000", "--list", "2000"}, parsed), "");
    EXPECT_EQ(parsed.list, (std::vector<double>{440, 1000, 2000}));
    // Covers empty items at either end and in the middle, an empty argument, a wrong separator,
    // and a well-formed number below the minimum of 1. Each must name both the option and the
    // range.
    for (const char* refused : {",", "440,", "440,,1000", "", "440;1000", "0"}) {
        const std::string message = parse({"--list", refused}, parsed);
        EXPECT_NE(message.find("--list"), std::string::npos) << refused << ": " << message;
        EXPECT_NE(message.find("from 1 to 10000"), std::string::npos) << refused << ": " << message;
    }
}

} // namespace
