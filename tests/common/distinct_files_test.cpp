// An output is never one of the inputs, and two outputs are never one file.
#include "distinct_files.h"
#include "tool_error.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using host_tools::NamedFile;
using test_support::write_text;

// Runs one check over a table of command lines, each a set of named outputs and inputs with the
// refusal expected, if any. The fixture first lays out files that reach each other by symbolic
// link and hard link, and a directory for roundabout paths. Then here() turns braced names into
// paths in that layout, and the result is judged by whether the check throws, by its exit code and
// by its wording.
struct ClashCase {
    // Also becomes the test's name suffix, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::vector<NamedFile> outputs;
    std::vector<NamedFile> inputs;
    // Matched as a part of the message, not as the whole of it.
    const char* refusal; // nullptr: accepted
};

void PrintTo(const ClashCase& c, std::ostream* os) {
    *os << c.name;
}

class DistinctFiles : public test_support::ScratchDir,
                      public testing::WithParamInterface<ClashCase> {
  protected:
    void SetUp() override {
        ScratchDir::SetUp();
        write_text(path("in.pdm"), "pdm");
        write_text(path("other.pdm"), "pdm");
        // The relative target is resolved from the link's own directory, not from the working
        // directory.
        fs::create_symlink("in.pdm", path("link.pdm"));
        fs::create_hard_link(path("in.pdm"), path("hard.pdm"));
        // Nothing creates new.txt, so this link has a name to lead to but no file behind it.
        fs::create_symlink("new.txt", path("dangling.txt"));
        fs::create_directory(path("sub"));
    }
    // "{name}" becomes that file here.
    std::vector<NamedFile> here(std::vector<NamedFile> files) const {
        for (NamedFile& f : files) {
            // "{in.pdm}" has 8 characters, so the 6 from index 1 are kept. "-", "/dev/null" and
            // the empty path pass through as they are; the size test comes first so that front()
            // is not called on an empty string.
            if (f.path.size() > 2 && f.path.front() == '{') {
                f.path = path(f.path.substr(1, f.path.size() - 2)).string();
            }
        }
        return files;
    }
};

TEST_P(DistinctFiles, RefusesAnOutputOverAnInputOrAnotherOutput) {
    const ClashCase& c = GetParam();
    try {
        host_tools::require_distinct_files(here(c.outputs), here(c.inputs));
        // Reached only when nothing was thrown, so a case that expects a refusal fails here.
        EXPECT_EQ(c.refusal, nullptr) << "taken";
    } catch (const host_tools::ToolError& e) {
        // Must stop the test, because find() below cannot take a null pointer.
        ASSERT_NE(c.refusal, nullptr) << e.what();
        EXPECT_EQ(e.code(), 64);
        EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, DistinctFiles,
    testing::Values(
        ClashCase{"the_input_itself",
                  {{"--out", "{in.pdm}"}},
                  {{"--input", "{in.pdm}"}},
                  "is the input --input"},
        ClashCase{"a_link_to_the_input",
                  {{"--out", "{link.pdm}"}},
                  {{"--input", "{in.pdm}"}},
                  "is the input --input"},
        ClashCase{"a_hard_link", {{"--out", "{hard.pdm}"}}, {{"--db", "{in.pdm}"}}, "--db"},
        ClashCase{"the_input_by_another_spelling",
                  {{"--csv", "{sub/../in.pdm}"}},
                  {{"--input", "{other.pdm}"}, {"FILE", "{in.pdm}"}},
                  "is the input FILE"},
        ClashCase{"another_file", {{"--out", "{other.pdm}"}}, {{"--input", "{in.pdm}"}}, nullptr},
        ClashCase{"a_missing_input_is_the_readers_to_report",
                  {{"--out", "{gone.txt}"}},
                  {{"--input", "{gone.txt}"}},
                  nullptr},
        ClashCase{"two_outputs_one_new_file",
                  {{"--raw", "{new.txt}"}, {"--out", "{sub/../new.txt}"}},
                  {},
                  "is the same file as --raw"},
        ClashCase{"an_output_through_a_dangling_link",
                  {{"--raw", "{new.txt}"}, {"--csv", "{dangling.txt}"}},
                  {},
                  "--csv"},
        ClashCase{"two_existing_outputs_by_link",
                  {{"--raw", "{in.pdm}"}, {"--out", "{other.pdm}"}, {"--csv", "{link.pdm}"}},
                  {},
                  "is the same file as --raw"},
        ClashCase{"standard_output_twice", {{"--raw", "-"}, {"--out", "-"}}, {}, "standard output"},
        ClashCase{
            "standard_input_to_standard_output", {{"--out", "-"}}, {{"--input", "-"}}, nullptr},
        ClashCase{"discarded_twice",
                  {{"--raw", "/dev/null"}, {"--out", "/dev/null"}},
                  {{"--input", "/dev/null"}},
                  nullptr},
        ClashCase{"options_not_given", {{"--raw", ""}, {"--out", ""}}, {{"--input", ""}}, nullptr}),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
