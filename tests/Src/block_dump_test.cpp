// The block dump: what the measurement cycle prints for known PCM samples and captured words.
#include "block_dump.h"

#include <gtest/gtest.h>
#include <ostream>

#include <array>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Pcm = std::array<int16_t, BLOCK_DUMP_ROWS>;
using Words = std::array<uint16_t, BLOCK_DUMP_ROWS>;

// The fields stay text, so tests can check the printed form, such as signs and digits, as well as
// the value.
struct Row {
    std::string word, sample, spectrum;
};

// Prints one block dump and splits it into rows; checks the line endings and the final line.
std::vector<Row> dump(const Words& words, const Pcm& pcm) {
    std::array<float, BLOCK_DUMP_ROWS> sound{}, output{};
    // Has to run before the print, which takes the spectrum from `output`. Only the print is
    // inside the capture.
    block_dump_spectrum(pcm.data(), sound.data(), output.data());
    testing::internal::CaptureStdout();
    block_dump_print(words.data(), pcm.data(), output.data());
    const std::string text = testing::internal::GetCapturedStdout();

    std::vector<Row> rows;
    size_t start = 0;
    while (start < text.size()) {
        const size_t lf = text.find('\n', start);
        EXPECT_NE(lf, std::string::npos) << "unterminated line";
        EXPECT_EQ(text[lf - 1], '\r') << "line " << rows.size() << " lacks its CR";
        // Ends at lf - 1 to drop the CR, so the last field does not carry it into the text
        // comparisons.
        const std::string line = text.substr(start, lf - 1 - start);
        start = lf + 1;
        if (line.empty()) {
            // `start` already points behind this line's LF, so it equals the text size only if
            // nothing follows.
            EXPECT_EQ(start, text.size()) << "the empty line must end the block";
            break;
        }
        std::istringstream fields(line);
        Row r;
        std::getline(fields, r.word, '\t');
        std::getline(fields, r.sample, '\t');
        // Reads without a delimiter, so any further tab would stay in this field and not vanish.
        std::getline(fields, r.spectrum);
        rows.push_back(r);
    }
    EXPECT_EQ(rows.size(), BLOCK_DUMP_ROWS);
    EXPECT_TRUE(text.ends_with("\r\n\r\n"));
    return rows;
}

Pcm pattern(const std::function<int16_t(unsigned)>& f) {
    Pcm p{};
    for (unsigned i = 0; i < p.size(); ++i) {
        p[i] = f(i);
    }
    return p;
}

double value(const Row& r) {
    return std::stod(r.spectrum);
}

struct SpectrumCase {
    const char* name;
    Pcm pcm;
    std::vector<std::pair<unsigned, double>> rows; // row, value; every other row prints ~0
};

void PrintTo(const SpectrumCase& c, std::ostream* os) {
    *os << c.name;
}

class SpectrumField : public testing::TestWithParam<SpectrumCase> {};

TEST_P(SpectrumField, HoldsMagnitudesThenTheUpperBinsAsTransformed) {
    const SpectrumCase& c = GetParam();
    const auto rows = dump(Words{}, c.pcm);
    ASSERT_EQ(rows.size(), BLOCK_DUMP_ROWS);
    for (unsigned i = 0; i < rows.size(); ++i) {
        // A row missing from the case's list is expected to be about 0, so energy leaking into any
        // other bin fails too.
        double expected = 0.0;
        for (auto [row, v] : c.rows) {
            if (row == i) {
                expected = v;
            }
        }
        // Near 256000 neighbouring float values are 1/64 apart, so 0.05 allows about three steps
        // of rounding.
        EXPECT_NEAR(value(rows[i]), expected, 0.05) << "row " << i << ": " << rows[i].spectrum;
    }
}

constexpr int16_t c = 1000;

// Rows 0 to 127 hold the magnitudes of those bins. From row 128 on come the transform's own
// values, real and imaginary part in turn, so bin 64 is at rows 2 * 64 = 128 and 129. A cosine of
// amplitude c sums to 256 / 2 * c = 128c there and shows in rows 64 and 128; a sine shows in rows
// 64 and 129.
INSTANTIATE_TEST_SUITE_P(
    Blocks, SpectrumField,
    testing::Values(
        SpectrumCase{"zeros", Pcm{}, {}},
        SpectrumCase{"constant", pattern([](unsigned) { return c; }), {{0, 256.0 * c}}},
        // The Nyquist term is folded into row 0 with the DC term.
        SpectrumCase{"alternating",
                     pattern([](unsigned i) { return int16_t(i % 2 ? -c : c); }),
                     {{0, 256.0 * c}}},
        SpectrumCase{"cosine_at_bin_64",
                     pattern([](unsigned i) {
                         return int16_t(i % 4 == 0 ? c : i % 4 == 2 ? -c : 0);
                     }),
                     {{64, 128.0 * c}, {128, 128.0 * c}}},
        // The imaginary part of a sine is negative: X[k] sums x[n] e^(-j 2 pi k n / 256).
        SpectrumCase{"sine_at_bin_64",
                     pattern([](unsigned i) {
                         return int16_t(i % 4 == 1 ? c : i % 4 == 3 ? -c : 0);
                     }),
                     {{64, 128.0 * c}, {129, -128.0 * c}}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(BlockDump, ZeroSamplesPrintExactZerosInTheMagnitudeRows) {
    const auto rows = dump(Words{}, Pcm{});
    for (unsigned i = 0; i < 128; ++i) {
        // Compared as text because a negative zero would print as -0.000000, which the numeric
        // check in SpectrumField accepts.
        EXPECT_EQ(rows[i].spectrum, "0.000000") << "row " << i;
        EXPECT_EQ(rows[i].sample, "0");
    }
}

// The values sit where a wrong signedness shows: 0xFFFF read as signed would print -1, and -1 read
// as an unsigned 16-bit value would print 65535.
TEST(BlockDump, WordsPrintUnsignedAndSamplesSigned) {
    Words words{};
    words[0] = 0xFFFF;
    words[1] = 0x8000;
    words[2] = 7;
    Pcm pcm{};
    pcm[0] = -32768;
    pcm[1] = 32767;
    pcm[2] = -1;
    const auto rows = dump(words, pcm);
    EXPECT_EQ(rows[0].word, "65535");
    EXPECT_EQ(rows[1].word, "32768");
    EXPECT_EQ(rows[2].word, "7");
    EXPECT_EQ(rows[0].sample, "-32768");
    EXPECT_EQ(rows[1].sample, "32767");
    EXPECT_EQ(rows[2].sample, "-1");
}

TEST(BlockDump, SpectrumHasSixFractionDigits) {
    const auto rows =
        dump(Words{}, pattern([](unsigned i) { return int16_t(i * 37 % 1001 - 500); }));
    for (const Row& r : rows) {
        const size_t dot = r.spectrum.find('.');
        ASSERT_NE(dot, std::string::npos);
        // Counts everything behind the point, so a trailing space or tab would fail as well.
        EXPECT_EQ(r.spectrum.size() - dot - 1, 6u) << r.spectrum;
    }
}

} // namespace
