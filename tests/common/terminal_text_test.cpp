// Text shown on a terminal cannot move the cursor, clear the screen or start a line of its own.
#include "terminal_text.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(TerminalText, ControlsAndBrokenUtf8AreShownEscapedAndTextAsIs) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"MIC-0042 bench 3", "MIC-0042 bench 3"},
        {"FAIL\rpass   ", "FAIL\\x0dpass   "},
        {"a\nb\tc", "a\\x0ab\\x09c"},
        {"\x1b[2J\x1b[1;1Hpass", "\\x1b[2J\\x1b[1;1Hpass"},
        {"del\x7f", "del\\x7f"},
        {"csi\xc2\x9b"
         "2J",
         "csi\\xc2\\x9b2J"}, // the one-character CSI (C1)
        {"\xc2\xb5Pa \xe2\x82\xac \xf0\x9f\x8e\xa4", "\xc2\xb5Pa \xe2\x82\xac \xf0\x9f\x8e\xa4"},
        {"cut\xe2\x82", "cut\\xe2\\x82"}, // a sequence cut short
        {"\xc0\xaf", "\\xc0\\xaf"},       // overlong '/'
        {"\\x0d", "\\\\x0d"},             // the escaped form cannot be forged
        {std::string("nul\0", 4), "nul\\x00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host_tools::terminal_text(c.text), c.shown);
    }
}

} // namespace
