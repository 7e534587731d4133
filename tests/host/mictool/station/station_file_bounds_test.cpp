// Limits and calibration files are read within bounds before their TOML is parsed: a file that
// is too big, endless, not UTF-8 text, nested too deep or with a line too long is refused with
// the file and line, as is a value no station could use.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "calibration.h"
#include "exit_status.h"
#include "limits_file.h"
#include "refusal.h"
#include "tool_error.h"

namespace {

using namespace mictool::station;

// Feeds parse_limits and parse_calibration text that they must refuse, and checks through
// expect_refused that the message begins with the file, the line where there is one, and the
// reason. The parameterised cases put bad text through the limits parser, many of them after a
// valid head so that the line number is known. The plain tests cover brackets that are not
// nesting, a source without an end, and calibration values changed one at a time in a text that
// parses.
struct BoundCase {
    const char* name;
    std::string text;
    const char* message; // the message's beginning
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const BoundCase& c, std::ostream* os) {
    *os << c.name;
}

std::string repeat(const std::string& s, std::size_t n) {
    std::string all;
    for (std::size_t i = 0; i < n; ++i) {
        all += s;
    }
    return all;
}

const std::string kHead = "name = \"x\"\nmin_blocks = 4\nphases = [\"idle\"]\n";

class OutOfBounds : public ::testing::TestWithParam<BoundCase> {};

TEST_P(OutOfBounds, IsRefusedWithTheFileAndLine) {
    expect_refused(parse_limits, GetParam().text, "bad.toml", GetParam().message);
}

// The sizes decide which bound answers. 200000 dotted parts take over 400000 bytes and break the
// file limit, which has no line; 8000 parts take about 16000 and break the line limit. The 10000
// brackets also make a long line, but the ninth level comes well before byte 1000 and is what gets
// reported. A name of 101 characters fits both bounds and reaches the check on names.
INSTANTIATE_TEST_SUITE_P(
    Limits, OutOfBounds,
    ::testing::Values(
        BoundCase{"ArraysNested10000Deep",
                  kHead + "a = " + repeat("[", 10000) + repeat("]", 10000) + "\n",
                  "bad.toml:4: arrays or tables nested deeper than 8"},
        BoundCase{"InlineTablesNested10000Deep",
                  kHead + "a = " + repeat("{b=", 10000) + "1" + repeat("}", 10000) + "\n",
                  "bad.toml:4: arrays or tables nested deeper than 8"},
        BoundCase{"ArraysNestedOverLines", kHead + "a = [\n" + repeat("[\n", 8) + "\n",
                  "bad.toml:12: arrays or tables nested deeper than 8"},
        BoundCase{"DottedKeyOf200000Parts", repeat("a.", 200000) + "a = 1\n",
                  "bad.toml: larger than 64 KiB"},
        BoundCase{"DottedKeyOf8000Parts", kHead + repeat("a.", 8000) + "a = 1\n",
                  "bad.toml:4: a line longer than 1000 bytes"},
        BoundCase{"NotUtf8InALiteralString", "'\xa7'", "bad.toml:1: not UTF-8 text"},
        BoundCase{"OverlongUtf8", "name = \"\xc0\xaf\"\n", "bad.toml:1: not UTF-8 text"},
        BoundCase{"EscapeInTheText", "min_blocks = 4\nname = \"\x1b[2J\"\n",
                  "bad.toml:2: a control character (0x1b)"},
        BoundCase{"EscapeWrittenAsAnEscape", "name = \"a\\u001b[2Jb\"\n",
                  "bad.toml:1: name: a name is one line of printable text"},
        BoundCase{"LineBreakWrittenAsAnEscape", "name = \"pass\\rFAIL\"\n",
                  "bad.toml:1: name: a name is one line of printable text"},
        BoundCase{"NameOf50000Characters", "name = \"" + std::string(50000, 'n') + "\"\n",
                  "bad.toml:1: a line longer than 1000 bytes"},
        BoundCase{"NameOf101Characters", "name = \"" + std::string(101, 'n') + "\"\n",
                  "bad.toml:1: name: longer than 100 characters"}),
    [](const auto& p) { return std::string(p.param.name); });

// The runs of ten brackets would exceed the eight levels if counted. The escaped quote must not
// end the string, and the ''' in the comment must not open a literal string, which would swallow
// the lines after it.
TEST(StationFiles, BracketsInStringsAndCommentsAreNotNesting) {
    const std::string text = "name = \"[[[[[[[[[[ {{{{{{{{{{ \\\" [[[[\"  # [[[[[[[[[[[[\n"
                             "min_blocks = 4\nphases = [\"idle\"] # '''[[[[[[[[[[\n"
                             "[limits.noise]\nunit = 'dBFS'\nmax = -80\n";
    const LimitsFile f = parse_limits(text, "ok.toml");
    EXPECT_EQ(f.name, "[[[[[[[[[[ {{{{{{{{{{ \" [[[[");
}

TEST(StationFiles, AnEndlessFileIsReadOnlyPastTheBound) {
    try {
        // Reading until the end would never return here, so read_text_file has to stop by itself.
        // The size is reported rather than the zero bytes, which are not text either.
        parse_limits(read_text_file("/dev/zero"), "/dev/zero");
        FAIL() << "accepted";
    } catch (const host_tools::ToolError& e) {
        EXPECT_EQ(e.code(), 64);
        EXPECT_EQ(std::string(e.what()), "/dev/zero: larger than 64 KiB: not a station file");
    }
}

TEST(StationFiles, CalibrationValuesNoMicrophoneReadAreRefused) {
    const std::string good =
        make_calibration(-26, 1000, 94, {.date_utc = "2026-01-01T00:00:00Z", .tool_version = "v"})
            .text;
    // Replaces the value up to the line's end and keeps the line count, so the line numbers in the
    // messages stay true. The key must be present: otherwise the last substr is given npos and
    // throws std::out_of_range.
    const auto with = [&](const std::string& key, const std::string& value) {
        const auto at = good.find(key + " = ");
        const auto end = good.find('\n', at);
        return good.substr(0, at) + key + " = " + value + good.substr(end);
    };
    // The dates cover wrong form, impossible fields and 29 February in 2026, which is not a leap
    // year. Comparisons with nan are false, so a test for "below 0 or above 3" would let it
    // through.
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {with("dbfs_per_pa", "-1e308"), "c.toml:2: dbfs_per_pa: give -160 to 0 dBFS per Pa"},
        {with("dbfs_per_pa", "3"), "c.toml:2: dbfs_per_pa: give -160 to 0 dBFS per Pa"},
        {with("frequency", "1e300"), "c.toml:3: frequency: give the calibrator's frequency"},
        {with("level_dbfs", "-1e308"), "c.toml:5: level_dbfs: give -160 to 0 dBFS"},
        {with("date", "\"garbage\""), "c.toml:6: date: give the UTC time"},
        {with("date", "\"2026-13-45T99:99:99Z\""), "c.toml:6: date: give the UTC time"},
        {with("date", "\"2026-02-29T12:00:00Z\""), "c.toml:6: date: give the UTC time"},
        {with("date", "\"2026-01-01\""), "c.toml:6: date: give the UTC time"},
        {with("uncertainty_db", "-0.1"), "c.toml:9: uncertainty_db: give 0 to 3 dB"},
        {with("uncertainty_db", "nan"), "c.toml:9: uncertainty_db: "},
        {with("station", '"' + std::string(101, 'x') + '"'),
         "c.toml:10: station: longer than 100 characters"},
    };
    // The unchanged text must parse, or the refusals below would prove nothing about the changed
    // value.
    EXPECT_NO_THROW(parse_calibration(good, "c.toml"));
    // 2024 is a leap year, so the same day that is refused for 2026 is accepted here.
    EXPECT_NO_THROW(parse_calibration(with("date", "\"2024-02-29T23:59:59Z\""), "c.toml"));
    for (const auto& c : cases) {
        expect_refused(parse_calibration, c.text, "c.toml", c.message);
    }
}

} // namespace
