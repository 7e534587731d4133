// The limits file: a good one read whole, and every kind of mistake reported with the file, the
// line and the key; limits tighter than the station's own floor flagged.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "exit_status.h"
#include "limits_file.h"
#include "refusal.h"
#include "station_floor.h"
#include "tool_error.h"

namespace {

using namespace mictool::station;

// Feeds TOML text to parse_limits and floor_warnings and checks the fields, refusals or warnings
// that come back. The valid text below is compared field by field. Many of the bad texts are a
// short valid head with lines added, passed through expect_refused, and the floor cases add limits
// to the same head and count the warnings. The expected messages hold line numbers, so a line
// added to or taken from a head shifts the numbers its rows expect.
const std::string kGood = R"(name = "MEMS -26"
min_blocks = 4
max_blocks = 20
device_id = "MIC-[0-9]{4}"
phases = ["tone", "idle"]
[tone]
frequency = 1000.0
tolerance = 5
[limits.thd]
unit = "dB"
max = -50
[limits.sensitivity]
unit = "dB SPL"
min = 93
max = 95
[limits.noise]
unit = "dBFS"
max = -80
[limits.datasheet_snr]
unit = "dB"
min = 53
)";

TEST(LimitsFile, GoodFileReadWholeInTheScreensOrder) {
    const LimitsFile f = parse_limits(kGood, "good.toml");
    EXPECT_EQ(f.name, "MEMS -26");
    EXPECT_EQ(f.min_blocks, 4u);
    EXPECT_EQ(f.max_blocks, 20u);
    EXPECT_EQ(f.settle_blocks, 1u);          // left out: one block
    EXPECT_EQ(f.decision, Decision::simple); // left out: today's rule
    // The key is put in front of kGood because a TOML key belongs to the last table opened above
    // it; at the end it would land in [limits.datasheet_snr].
    EXPECT_EQ(parse_limits("decision = \"guarded\"\n" + kGood, "g.toml").decision,
              Decision::guarded);
    EXPECT_TRUE(f.accepts_id("MIC-0042"));
    // One digit short, one too many, a leading character, and the wrong case. A search instead of
    // a full match would accept the second and third, since both contain a valid ID.
    for (const char* id : {"MIC-42", "MIC-00420", "xMIC-0042", "mic-0042"}) {
        EXPECT_FALSE(f.accepts_id(id)) << id; // the whole ID must match
    }
    EXPECT_EQ(f.phases, (std::vector{Phase::tone, Phase::idle}));
    EXPECT_TRUE(f.needs_calibration());
    // Four [limits] tables plus the frequency taken from [tone] make five. The file starts with
    // thd, yet sensitivity comes first, frequency second and thd third, so the result does not
    // follow the file's order. ASSERT stops the test here, before a short list is indexed below.
    ASSERT_EQ(f.limits.size(), 5u);
    // The frequency's limits come from [tone]; the rest keep their units and bounds.
    EXPECT_EQ(f.limits[0].quantity, Quantity::sensitivity);
    EXPECT_EQ(f.limits[0].unit, Unit::db_spl);
    EXPECT_EQ(f.limits[1].quantity, Quantity::frequency);
    // The tolerance of 5 is applied in hertz to both sides of the frequency: 1000 - 5 = 995 and
    // 1000 + 5 = 1005.
    EXPECT_EQ(f.limits[1].min, 995.0);
    EXPECT_EQ(f.limits[1].max, 1005.0);
    EXPECT_EQ(f.limits[2].quantity, Quantity::thd);
    // The thd table gives only max, so the bound left out must read as absent.
    EXPECT_FALSE(f.limits[2].min);
    EXPECT_EQ(f.limits[2].max, -50.0);
    EXPECT_EQ(f.limits[4].quantity, Quantity::datasheet_snr);
    // The digest is the one sha256sum prints for the file.
    EXPECT_EQ(f.sha256.size(), 64u);
    // The text is kept unchanged, comparable byte for byte with the input.
    EXPECT_EQ(f.text, kGood);
}

TEST(LimitsFile, ShippedExampleIsValidAndWithinTheStationsReach) {
    // Adjacent literals are joined by the compiler, so MICBOARD_SOURCE_DIR must expand to a string
    // literal.
    const std::string path = MICBOARD_SOURCE_DIR "/host/mictool/station/examples/"
                                                 "board-microphone.toml";
    const LimitsFile f = parse_limits(read_text_file(path), path);
    EXPECT_FALSE(f.needs_calibration());
    EXPECT_TRUE(floor_warnings(f, Scale{}).empty());
}

struct BadCase {
    const char* name;
    std::string text;
    // Compared as a prefix by expect_refused, so a row may stop early, as "bad.toml:" does, and
    // leave the rest of the message free.
    const char* message; // the whole of it begins "bad.toml:"
};

// GoogleTest finds this overload through the argument's namespace, so it must stay in the same one
// as BadCase. Without it a failure would dump the struct's bytes.
void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string kIdle = "name = \"x\"\nmin_blocks = 4\nphases = [\"idle\"]\n";
const std::string kHead = "name = \"x\"\nmin_blocks = 4\nphases = [\"tone\", \"idle\"]\n"
                          "[tone]\nfrequency = 1000\ntolerance = 5\n";

class LimitsErrors : public ::testing::TestWithParam<BadCase> {};

TEST_P(LimitsErrors, NameTheFileLineAndKey) {
    expect_refused(parse_limits, GetParam().text, "bad.toml", GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LimitsErrors,
    ::testing::Values(
        BadCase{"Syntax", "name = \"x\"\nblocks = = 4\n", "bad.toml:2: not valid TOML"},
        BadCase{"DuplicateKey", kHead + "blocks = 5\n", "bad.toml:"},
        BadCase{"UnknownTopKey", kHead.substr(0, 11) + "colour = 1\n" + kHead.substr(11),
                "bad.toml:2: colour: unknown key"},
        BadCase{"UnknownLimitKey", kHead + "[limits.thd]\nunit = \"%\"\nmax = 1\nmaxx = 2\n",
                "bad.toml:10: limits.thd.maxx: unknown key"},
        BadCase{"UnknownQuantity", kHead + "[limits.loudness]\nunit = \"dB\"\nmax = 1\n",
                "bad.toml:7: limits.loudness: unknown quantity"},
        BadCase{"WrongUnit", kHead + "[limits.thd]\nunit = \"dBFS\"\nmax = 1\n",
                "bad.toml:8: limits.thd.unit: \"dBFS\" is not a unit of THD (give \"%\" or "
                "\"dB\")"},
        BadCase{"MinAboveMax", kHead + "[limits.snr]\nunit = \"dB\"\nmin = 60\nmax = 50\n",
                "bad.toml:9: limits.snr.min: min 60 is above max 50"},
        BadCase{"RepeatabilityNotAbove0",
                kHead + "[limits.snr]\nunit = \"dB\"\nmin = 50\nrepeatability = 0\n",
                "bad.toml:10: limits.snr.repeatability: give one block's standard deviation, "
                "above 0"},
        BadCase{"NoBound", kHead + "[limits.snr]\nunit = \"dB\"\n",
                "bad.toml:7: limits.snr.max: give min, max or both"},
        BadCase{"UnitMissing", kHead + "[limits.snr]\nmin = 50\n",
                "bad.toml:7: limits.snr.unit: missing"},
        BadCase{"NumberAsText", kHead + "[limits.snr]\nunit = \"dB\"\nmin = \"50\"\n",
                "bad.toml:9: limits.snr.min: give a number, not a string"},
        BadCase{"FrequencyTwice", kHead + "[limits.frequency]\nunit = \"Hz\"\nmin = 990\n",
                "bad.toml:7: limits.frequency: the frequency's limits are [tone] frequency and "
                "tolerance"},
        BadCase{"PhaseNotNamed",
                "name = \"x\"\nmin_blocks = 4\nphases = [\"idle\"]\n"
                "[limits.datasheet_snr]\nunit = \"dB\"\nmin = 50\n",
                "bad.toml:4: limits.datasheet_snr: measured in the tone phase, which `phases` "
                "does not name"},
        BadCase{"PhaseTwice", "name = \"x\"\nmin_blocks = 4\nphases = [\"idle\", \"idle\"]\n",
                "bad.toml:3: phases: \"idle\" is named twice"},
        BadCase{"NoBlocks", "name = \"x\"\nmin_blocks = 0\nphases = [\"idle\"]\n",
                "bad.toml:2: min_blocks: give 1 to 10000 blocks"},
        BadCase{"MinBlocksAboveMax", kIdle + "max_blocks = 3\n",
                "bad.toml:2: min_blocks: min_blocks 4 is above max_blocks 3"},
        BadCase{"NoTimeout", kIdle + "stimulus_timeout = 0\n",
                "bad.toml:4: stimulus_timeout: give more than 0"},
        BadCase{"BadPattern", kIdle + "device_id = \"MIC-[0-9\"\n",
                "bad.toml:4: device_id: not a regular expression"},
        BadCase{"UnknownDecision", kIdle + "decision = \"strict\"\n",
                "bad.toml:4: decision: give \"simple\" or \"guarded\""},
        BadCase{"ToneMissing", "name = \"x\"\nmin_blocks = 4\nphases = [\"tone\"]\n",
                "bad.toml:1: tone: missing"},
        BadCase{"NameMissing", "min_blocks = 4\nphases = [\"idle\"]\n",
                "bad.toml:1: name: missing"}),
    [](const auto& p) { return std::string(p.param.name); });

// A limit the station cannot measure against is flagged; one it can, not.
struct FloorCase {
    // One or more whole [limits] tables, added after kHead.
    const char* limit;
    bool flagged;
};

// Printing through std::string quotes the text and escapes its newlines, keeping it on one line; a
// bare char pointer would print its address too.
void PrintTo(const FloorCase& c, std::ostream* os) {
    *os << testing::PrintToString(std::string(c.limit));
}

class FloorWarnings : public ::testing::TestWithParam<FloorCase> {};

TEST_P(FloorWarnings, FlagLimitsWithinThreeDecibelsOfTheStationsOwn) {
    const LimitsFile f = parse_limits(kHead + GetParam().limit, "f.toml");
    // The count is exact, so a second warning for the same limit would fail as well. In the row
    // with two tables, neither may be flagged.
    EXPECT_EQ(floor_warnings(f, Scale{}).size(), GetParam().flagged ? 1u : 0u) << GetParam().limit;
}

// A minimum of 52 dB lies about 4 dB under the station's 56 and passes, while 56 itself is
// flagged. A maximum of -10 dBFS is 16 dB louder than -26, which lifts the reach to about 72 dB
// and clears the 64 dB limit. In decibels 0.1 % is -60 and 1 % is -40, so -60 is within reach for
// thd but not for thd_n.
INSTANTIATE_TEST_SUITE_P(Table, FloorWarnings,
                         ::testing::Values(
                             // The datasheet's 64 dB against the station's ~56 dB at -26 dBFS.
                             FloorCase{"[limits.datasheet_snr]\nunit = \"dB\"\nmin = 64\n", true},
                             FloorCase{"[limits.datasheet_snr]\nunit = \"dB\"\nmin = 52\n", false},
                             // A louder microphone reaches further above the same floor.
                             FloorCase{"[limits.sensitivity]\nunit = \"dBFS\"\nmax = -10\n"
                                       "[limits.datasheet_snr]\nunit = \"dB\"\nmin = 64\n",
                                       false},
                             FloorCase{"[limits.noise]\nunit = \"dBFS\"\nmax = -90\n", true},
                             FloorCase{"[limits.noise]\nunit = \"dBFS\"\nmax = -78\n", false},
                             FloorCase{"[limits.snr]\nunit = \"dB\"\nmin = 56\n", true},
                             FloorCase{"[limits.thd]\nunit = \"dB\"\nmax = -90\n", true},
                             FloorCase{"[limits.thd]\nunit = \"%\"\nmax = 0.1\n", false},
                             FloorCase{"[limits.thd_n]\nunit = \"%\"\nmax = 0.1\n", true},
                             FloorCase{"[limits.thd_n]\nunit = \"%\"\nmax = 1\n", false}));

} // namespace
