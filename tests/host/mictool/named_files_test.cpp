// Every subcommand refuses, before it opens anything, an output that is one of its inputs or
// another of its outputs: the files stay as they were.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_process.h"
#include "scratch_dir.h"

namespace {

using test_support::read_text;
using test_support::write_text;

// A case may name one of these as an existing input or output. The closing count assumes the
// directory holds nothing else, so new.txt, which one case names twice, is absent from the list
// and must still be absent after the run.
const char* const kFiles[] = {"R.sqlite", "c.txt", "x.txt", "limits.toml", "p.png"};

struct ClashCase {
    const char* name;
    std::vector<std::string> args; // "{name}": that file in the scratch directory
    // Searched for as a substring of stderr, so a case may give only the option's name, such as
    // "--raw".
    const char* refusal;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure.
void PrintTo(const ClashCase& c, std::ostream* os) {
    *os << c.name;
}

// ScratchDir already brings the testing::Test base. WithParamInterface adds only GetParam(), where
// TestWithParam would bring in a second Test base.
class FileOptions : public test_support::ScratchDir,
                    public testing::WithParamInterface<ClashCase> {};

TEST_P(FileOptions, AnOutputOverAnInputOrAnotherOutputIsRefusedUntouched) {
    // Each file's text contains its own name, so a file overwritten with another's content shows
    // up as well as an emptied one.
    for (const char* name : kFiles) {
        write_text(path(name), std::string("kept ") + name);
    }
    std::vector<std::string> argv{MICTOOL_BIN};
    for (std::string a : GetParam().args) {
        // "{R.sqlite}" has 10 characters, so substr(1, 8) passes "R.sqlite" to path().
        // "{./new.txt}" passes "./new.txt", a second spelling of new.txt. Arguments without a
        // leading brace go through unchanged.
        if (a.size() > 2 && a.front() == '{') {
            a = path(a.substr(1, a.size() - 2)).string();
        }
        argv.push_back(a);
    }
    const auto r = test_support::run_process(argv);
    EXPECT_EQ(r.exit_code, 64) << r.err;
    // The exit code does not say which clash was found; the text ties the refusal to the option
    // this case is about.
    EXPECT_NE(r.err.find(GetParam().refusal), std::string::npos) << r.err;
    for (const char* name : kFiles) {
        EXPECT_EQ(read_text(path(name)), std::string("kept ") + name) << name;
    }
    // Comparing contents cannot reveal an extra file. The count stays at five only if no output
    // was created.
    EXPECT_EQ(listing().size(), std::size(kFiles)) << "no file created";
}

// The lambda at the end turns each case's name into part of the test's name, so names must be
// unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Mictool, FileOptions,
    testing::Values(
        ClashCase{"results_over_its_database",
                  {"results", "--db", "{R.sqlite}", "--out", "{R.sqlite}"},
                  "is the input --db"},
        ClashCase{"calibrate_over_its_capture",
                  {"calibrate", "--input", "{c.txt}", "--out", "{c.txt}"},
                  "is the input --input"},
        ClashCase{"capture_three_outputs_one_file",
                  {"capture", "--input", "{c.txt}", "--raw", "{x.txt}", "--out", "{x.txt}", "--csv",
                   "{x.txt}"},
                  "is the same file as --raw"},
        ClashCase{"capture_one_new_file_twice",
                  {"capture", "--input", "{c.txt}", "--out", "{new.txt}", "--wav", "{./new.txt}"},
                  "is the same file as --out"},
        ClashCase{"monitor_raw_over_its_input",
                  {"monitor", "--input", "{c.txt}", "--raw", "{c.txt}"},
                  "--raw"},
        ClashCase{"analyze_export_over_a_file",
                  {"analyze", "{x.txt}", "{c.txt}", "--spectrum-csv", "{c.txt}"},
                  "is the input FILE"},
        ClashCase{"plot_over_a_file", {"plot", "{p.png}", "--out", "{p.png}"}, "--out"},
        ClashCase{"test_database_over_its_limits",
                  {"test", "--input", "{c.txt}", "--limits", "{limits.toml}", "--db",
                   "{limits.toml}", "--device", "D1", "--no-prompt"},
                  "is the input --limits"},
        ClashCase{
            "station_database_over_its_limits",
            {"station", "--input", "{c.txt}", "--limits", "{limits.toml}", "--db", "{limits.toml}"},
            "is the input --limits"},
        ClashCase{"test_spool_over_its_response_input",
                  {"test", "--input", "{c.txt}", "--limits", "{limits.toml}", "--response-input",
                   "{x.txt}", "--spool", "{x.txt}", "--device", "D1", "--no-prompt"},
                  "is the input --response-input"}),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
