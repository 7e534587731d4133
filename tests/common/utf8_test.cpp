// The UTF-8 check against the boundaries of the well-formed byte sequences as the Unicode
// standard tabulates them (first and last code point of each form, and the byte just outside).
#include "utf8.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Utf8, EachWellFormedSequenceHasItsLengthAndNothingElseIsOne) {
    struct Case {
        std::string text;
        std::size_t length;
    };
    const Case cases[] = {
        {"A", 1},
        {"\x7f", 1},
        {std::string("\0", 1), 1},
        {"\xc2\x80", 2},         // U+0080
        {"\xdf\xbf", 2},         // U+07FF
        {"\xc1\xbf", 0},         // U+007F in two bytes: overlong
        {"\xe0\xa0\x80", 3},     // U+0800
        {"\xe0\x9f\xbf", 0},     // U+07FF in three bytes: overlong
        {"\xed\x9f\xbf", 3},     // U+D7FF
        {"\xed\xa0\x80", 0},     // U+D800: a surrogate
        {"\xef\xbf\xbf", 3},     // U+FFFF
        {"\xf0\x90\x80\x80", 4}, // U+10000
        {"\xf0\x8f\xbf\xbf", 0}, // U+FFFF in four bytes: overlong
        {"\xf4\x8f\xbf\xbf", 4}, // U+10FFFF
        {"\xf4\x90\x80\x80", 0}, // beyond U+10FFFF
        {"\xf5\x80\x80\x80", 0},
        {"\x80", 0},         // a continuation byte alone
        {"\xe2\x82", 0},     // cut short at the end
        {"\xe2\x28\xa1", 0}, // a continuation that is not one
        {"", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host_tools::utf8_length(c.text, 0), c.length) << testing::PrintToString(c.text);
    }
    // Within a text: from where it is asked.
    EXPECT_EQ(host_tools::utf8_length("a\xc3\xa9z", 1), 2u);
}

} // namespace
