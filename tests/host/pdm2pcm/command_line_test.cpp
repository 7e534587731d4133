// pdm2pcm as a program: its command line, exit codes, files and standard streams.
#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"

namespace pdm2pcm_test {
namespace {

namespace fs = std::filesystem;

// Each row is one command line that the program must refuse. The name becomes part of the test's
// name, so it has to be unique and made of letters, digits and underscores.
struct UsageCase {
    const char* name;
    std::vector<std::string> args; // IN and OUT stand for an input file and an output name
    const char* named;             // what the message must mention
};

// GoogleTest finds this by argument type and uses it when it prints the parameter, which otherwise
// shows as raw bytes.
void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

// ScratchDir already is a test fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class UsageErrors : public ScratchDir, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(UsageErrors, Exit64WithOneLineNamingTheProblem) {
    write_bytes(path("in.raw"), random_pdm(4096, 1));
    std::vector<std::string> args = GetParam().args;
    // Only arguments that are exactly IN or OUT are replaced; others, such as out.mp3 or an empty
    // string, reach the program as written. The loop edits a copy because GetParam() is const.
    for (auto& arg : args) {
        if (arg == "IN" || arg == "OUT") {
            arg = path(arg == "IN" ? "in.raw" : "out.raw").string();
        }
    }
    const RunResult run = run_pdm2pcm(args);

    EXPECT_EQ(run.exit_code, 64);
    EXPECT_EQ(run.out, "");
    // rfind with position 0 can match only at the start, so a result of 0 means that the message
    // begins with the program's name.
    EXPECT_EQ(run.err.rfind("pdm2pcm: ", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(GetParam().named), std::string::npos) << run.err;
    // A refused command line must leave neither an output nor a temporary file beside the input.
    EXPECT_EQ(listing(), std::vector<std::string>{"in.raw"});
    // The same seed gives the same bytes again, so this shows that the input was not touched,
    // which matters most where it is also named as the output.
    EXPECT_EQ(read_bytes(path("in.raw")), random_pdm(4096, 1));
}

// Several rows sit just outside a limit: gains -13 and 52 around -12 to 51, and block 65536 after
// 65535. Factor 24 with block 255 makes 765 bytes, an odd count that cannot be split into 16-bit
// words. 0100 must be read as decimal 100; as octal it would be 64, a valid factor, and the run
// would succeed.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, UsageErrors,
    ::testing::Values(
        UsageCase{"unknown_option", {"--frobnicate", "IN", "OUT"}, "--frobnicate"},
        UsageCase{"decimation_65", {"--decimation", "65", "IN", "OUT"}, "65"},
        UsageCase{"gain_52", {"--gain", "52", "IN", "OUT"}, "52"},
        UsageCase{"gain_minus_13", {"--gain", "-13", "IN", "OUT"}, "-13"},
        UsageCase{"gain_not_a_number", {"--gain", "1.5", "IN", "OUT"}, "1.5"},
        UsageCase{"channels_0", {"--channels", "0", "IN", "OUT"}, "channel"},
        UsageCase{"channels_256", {"--channels", "256", "IN", "OUT"}, "256"},
        UsageCase{"block_0", {"--block", "0", "IN", "OUT"}, "block"},
        UsageCase{"block_65536", {"--block", "65536", "IN", "OUT"}, "65536"},
        UsageCase{
            "high_pass_tap_2_pow_31", {"--high-pass", "2147483648", "IN", "OUT"}, "2147483648"},
        UsageCase{"bit_order_unknown", {"--bit-order", "middle", "IN", "OUT"}, "middle"},
        UsageCase{
            "factor24_be_odd_block", {"--decimation", "24", "--block", "255", "IN", "OUT"}, "even"},
        UsageCase{"pdm_rate_0", {"--pdm-rate", "0", "IN", "OUT"}, "--pdm-rate"},
        UsageCase{"pdm_rate_nan", {"--pdm-rate", "nan", "IN", "OUT"}, "--pdm-rate"},
        UsageCase{"gain_empty", {"--gain", "", "IN", "OUT"}, "--gain"},
        UsageCase{"gain_hexadecimal", {"--gain", "0x10", "IN", "OUT"}, "-12 to 51"},
        UsageCase{"high_pass_empty", {"--high-pass", "", "IN", "OUT"}, "--high-pass"},
        UsageCase{"decimation_octal_looking", {"--decimation", "0100", "IN", "OUT"}, "100"},
        UsageCase{"output_is_the_input", {"IN", "IN"}, "is the input"},
        UsageCase{"output_extension_unknown", {"IN", "out.mp3"}, "out.mp3"},
        UsageCase{"output_missing", {"IN"}, "OUTPUT"}, UsageCase{"no_arguments", {}, "INPUT"},
        UsageCase{"extra_argument", {"IN", "OUT", "more"}, "more"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(CommandLine, HelpAndVersionGoToStandardOutput) {
    const RunResult help = run_pdm2pcm({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("--decimation"), std::string::npos);
    EXPECT_EQ(help.err, "");

    const RunResult version = run_pdm2pcm({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    // The literals join at compile time, so PDM2PCM_VERSION must itself be a string literal. The
    // comparison is exact: one line and nothing else.
    EXPECT_EQ(version.out, "pdm2pcm " PDM2PCM_VERSION "\n");
}

TEST(CommandLine, VersionToAFullDiskExits73WithALine) {
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    // Every write to /dev/full fails for lack of space. So short a text may stay buffered until
    // the final flush, so the program has to check that too or it would exit with 0.
    const RunResult version = run_pdm2pcm({"--version"}, {}, "/dev/full");
    EXPECT_EQ(version.exit_code, 73);
    EXPECT_NE(version.err.find("standard output"), std::string::npos) << version.err;
}

using Files = ScratchDir;

TEST_F(Files, UnreadableInputExits66) {
    const RunResult run = run_pdm2pcm({path("absent.pdm").string(), path("out.wav").string()});
    EXPECT_EQ(run.exit_code, 66);
    EXPECT_NE(run.err.find("absent.pdm"), std::string::npos) << run.err;
    // The failed open of the input must not leave an empty out.wav behind.
    EXPECT_TRUE(listing().empty());
}

TEST_F(Files, OutputInMissingDirectoryExits73) {
    write_bytes(path("in.pdm"), random_pdm(4096, 1));
    const RunResult run = run_pdm2pcm({path("in.pdm").string(), path("absent/out.raw").string()});
    EXPECT_EQ(run.exit_code, 73);
    EXPECT_NE(run.err.find("absent/out.raw"), std::string::npos) << run.err;
    EXPECT_EQ(listing(), std::vector<std::string>{"in.pdm"});
}

// Reading a directory fails after the output was opened: the old output stays as it was and no
// temporary file is left.
TEST_F(Files, ReadErrorExits74AndKeepsTheOldOutput) {
    fs::create_directory(path("in.pdm"));
    // Known contents make a truncated or partly written output show up in the comparison below.
    const Bytes old_output{1, 2, 3};
    for (const char* name : {"out.raw", "out.wav"}) {
        write_bytes(path(name), old_output);
        const RunResult run = run_pdm2pcm({path("in.pdm").string(), path(name).string()});
        EXPECT_EQ(run.exit_code, 74) << name;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(read_bytes(path(name)), old_output) << name;
    }
    EXPECT_EQ(listing(), (std::vector<std::string>{"in.pdm", "out.raw", "out.wav"}));
}

TEST_F(Files, FullDiskExits73) {
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    write_bytes(path("in.pdm"), random_pdm(4096, 1));
    // The name has no extension, and that is not a usage error: the run must get as far as
    // writing. The 4096 input bytes give only 1024 bytes of samples, so the failure may first
    // appear when buffers are flushed.
    const RunResult run = run_pdm2pcm({path("in.pdm").string(), "/dev/full"});
    EXPECT_EQ(run.exit_code, 73);
    EXPECT_NE(run.err.find("/dev/full"), std::string::npos) << run.err;
}

TEST_F(Files, StandardStreamsCarryTheSameSamples) {
    // With the default factor 64 a sample takes 8 bytes: 700 whole samples and 3 bytes left over.
    write_bytes(path("in.pdm"), random_pdm(8 * 700 + 3, 5));
    ASSERT_EQ(run_pdm2pcm({path("in.pdm").string(), path("out.raw").string()}).exit_code, 0);

    const RunResult piped = run_pdm2pcm({"-", "-"}, path("in.pdm"));
    EXPECT_EQ(piped.exit_code, 0);
    EXPECT_EQ(Bytes(piped.out.begin(), piped.out.end()), read_bytes(path("out.raw")));
    // 700 samples of 2 bytes make 1400 bytes, so the piped output has no header and no message
    // mixed in; the note on the trailing bytes goes to standard error.
    EXPECT_EQ(piped.out.size(), 2u * 700u);
    EXPECT_NE(piped.err.find("ignored 3 trailing"), std::string::npos) << piped.err;
}

} // namespace
} // namespace pdm2pcm_test
