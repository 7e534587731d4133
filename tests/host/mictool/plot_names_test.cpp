// Names that reach a gnuplot script are text, never commands: dumps named to end the string
// and start a shell command of their own are drawn as legends, and nothing runs.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "histogram.h"
#include "plots.h"
#include "run_process.h"
#include "scratch_dir.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

// Each tries another way out of a quoted string: a line break, a carriage return, a line
// continuation, a closing quote with gnuplot's string concatenation, and a NUL.
const std::vector<std::string> kHostile = {
    "x\n!touch pwned\nset title 'y",
    "x'\nsystem(\"touch pwned\")\n'",
    "x'.system(\"touch pwned\").'",
    "x\\\n!touch pwned",
    "x\r!touch pwned\r",
    std::string("x\0\n!touch pwned", 15),
};

class HostileNames : public test_support::ScratchDir {
  protected:
    // mictool run in the scratch directory, where a command that got through leaves "pwned".
    int mictool_here(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{MICTOOL_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        test_support::ProcessSetup here;
        here.working_dir = dir_;
        return test_support::run_process(argv, here).exit_code;
    }
};

TEST_F(HostileNames, EveryPlotKindDrawsThemAsTextAndRunsNothing) {
    const std::string dump = mictool_test::synthetic_dump(3, 1000, -26);
    std::vector<std::string> files;
    for (const std::string& name : kHostile) {
        const std::string file = name.substr(0, name.find('\0')) + std::to_string(files.size());
        test_support::write_text(path(file), dump);
        files.push_back(file);
    }
    for (const char* kind : {"spectrum", "waveform", "spectrogram"}) {
        std::vector<std::string> args{"plot", "--kind", kind, "--out", "out.png", "--merge"};
        args.insert(args.end(), files.begin(), files.end());
        EXPECT_EQ(mictool_here(args), 0) << kind;
        EXPECT_FALSE(fs::exists(path("pwned"))) << kind << ": a name ran a command";
        EXPECT_EQ(test_support::read_text(path("out.png")).substr(1, 3), "PNG") << kind;
        fs::remove(path("out.png"));
    }
}

TEST_F(HostileNames, TheYieldHistogramDrawsThemAsTextAndRunsNothing) {
    for (const std::string& name : kHostile) {
        mictool::station::Distribution d{name, name, {1.0, 2.0, 2.5}, 0.5, std::nullopt};
        const fs::path out = path("h.svg");
        {
            mictool::OutputFile file(out.string());
            mictool::draw(mictool::station::histogram_script(mictool::station::histogram_of(d)),
                          mictool::ImageType::svg, file);
        }
        // gnuplot runs in this process's folder: look there as well as here.
        EXPECT_FALSE(fs::exists("pwned")) << "a name ran a command";
        EXPECT_NE(test_support::read_text(out).find("<svg"), std::string::npos);
    }
}

// The escaping itself: one string, whatever it holds.
TEST(GnuplotString, KeepsEveryTextInsideOneSingleQuotedLine) {
    struct Case {
        std::string text;
        std::string quoted;
    };
    const Case cases[] = {
        {"plain name_1", "'plain name_1'"},
        {"it's", "'it''s'"},
        {"a\nb\rc\td", "'a\\x0ab\\x0dc\\x09d'"},
        {"back\\slash\\", "'back\\slash\\'"},
        {std::string("nul\0del\x7f", 8), "'nul\\x00del\\x7f'"},
        {"\xc2\xb5Pa", "'\xc2\xb5Pa'"}, // UTF-8 stays as it is
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mictool::gnuplot_string(c.text), c.quoted);
    }
}

} // namespace
