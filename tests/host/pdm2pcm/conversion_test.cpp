// What pdm2pcm writes: the library's output for the same settings, whatever the block size, in raw
// or WAV form.
#include <algorithm>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "pdm2pcm_glo.h"
#include "pdm_stream.h"
#include "support.h"

namespace pdm2pcm_test {
namespace {

// Rows that pass no --high-pass expect this value, so it has to equal the program's default.
constexpr std::uint32_t kBoardTap = 2122358088;

// The options and the library settings state the same conversion twice, once for the program and
// once for the reference. Change both together, or the samples differ.
struct LibraryCase {
    const char* name;
    std::vector<std::string> options;
    LibrarySettings library;
    std::size_t frames;  // whole output samples per channel in the input
    // Less than one sample for all channels together; otherwise the program would find another
    // whole frame.
    std::size_t ignored; // trailing input bytes after them
};

void PrintTo(const LibraryCase& c, std::ostream* os) {
    *os << c.name;
}

class MatchesLibrary : public ScratchDir, public ::testing::WithParamInterface<LibraryCase> {};

// The program converts the file block by block (with a shorter last call), the reference in one
// call per channel: the samples must agree, and the input's tail must be reported.
TEST_P(MatchesLibrary, RawOutputEqualsOneLibraryCall) {
    const LibraryCase& c = GetParam();
    const LibrarySettings& lib = c.library;
    // The input size follows from the row: two_channels_le_msb has 333 * 6 * 2 + 7 = 4003 bytes,
    // where the last 7 fall short of a 12-byte frame.
    const Bytes pdm = random_pdm(c.frames * lib.bytes_per_sample * lib.channels + c.ignored, 7);
    write_bytes(path("in.pdm"), pdm);

    std::vector<std::string> args = c.options;
    args.push_back(path("in.pdm").string());
    args.push_back(path("out.raw").string());
    const RunResult run = run_pdm2pcm(args);

    // The checks below need the output file, so a failed run ends the test here and shows the
    // program's message.
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const Samples expected = convert_with_library(pdm, lib, c.frames);
    // Guards against an empty proof: two silent outputs would also compare equal.
    ASSERT_TRUE(std::any_of(expected.begin(), expected.end(), [](auto v) { return v != 0; }));
    EXPECT_EQ(samples_from_le_bytes(read_bytes(path("out.raw"))), expected);
    if (c.ignored == 0) {
        // An input that ends on a whole frame must produce no message at all.
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_NE(run.err.find("ignored " + std::to_string(c.ignored) + " trailing"),
                  std::string::npos)
            << run.err;
    }
}

// The board_defaults row passes no option, so these values also pin the program's defaults: a
// changed default fails that row.
constexpr LibrarySettings kBoard{PDM_FILTER_BIT_ORDER_LSB,
                                 PDM_FILTER_ENDIANNESS_BE,
                                 kBoardTap,
                                 PDM_FILTER_DEC_FACTOR_64,
                                 8,
                                 1,
                                 1};

// Block sizes are chosen to split the input differently: 333 frames in blocks of 100 make three
// full calls and one of 33, while block 65535 takes all 300 frames in one call. Leftovers go up to
// one byte below a frame: 47 of the 48 bytes that three channels need at factor 128.
INSTANTIATE_TEST_SUITE_P(
    Settings, MatchesLibrary,
    ::testing::Values(LibraryCase{"board_defaults", {}, kBoard, 1000, 0},
                      LibraryCase{"two_channels_le_msb",
                                  {"--channels", "2", "--endianness", "le", "--bit-order", "msb",
                                   "--decimation", "48", "--gain", "10", "--high-pass", "0",
                                   "--block", "100"},
                                  {PDM_FILTER_BIT_ORDER_MSB, PDM_FILTER_ENDIANNESS_LE, 0,
                                   PDM_FILTER_DEC_FACTOR_48, 6, 10, 2},
                                  333,
                                  7},
                      LibraryCase{"factor16_le_msb_block1",
                                  {"--decimation", "16", "--endianness", "le", "--bit-order", "msb",
                                   "--gain", "-12", "--block", "1"},
                                  {PDM_FILTER_BIT_ORDER_MSB, PDM_FILTER_ENDIANNESS_LE, kBoardTap,
                                   PDM_FILTER_DEC_FACTOR_16, 2, -12, 1},
                                  500,
                                  1},
                      // 101 samples: the last call converts one sample and reads the high byte of a
                      // word beyond its 3 bytes.
                      LibraryCase{"factor24_be_odd_last_call",
                                  {"--decimation", "24", "--block", "10"},
                                  {PDM_FILTER_BIT_ORDER_LSB, PDM_FILTER_ENDIANNESS_BE, kBoardTap,
                                   PDM_FILTER_DEC_FACTOR_24, 3, 1, 1},
                                  101,
                                  2},
                      // 303 bytes: the last byte is the low half of a word whose high half is
                      // missing, so the last sample is incomplete.
                      LibraryCase{"factor24_be_odd_length",
                                  {"--decimation", "24", "--block", "10"},
                                  {PDM_FILTER_BIT_ORDER_LSB, PDM_FILTER_ENDIANNESS_BE, kBoardTap,
                                   PDM_FILTER_DEC_FACTOR_24, 3, 1, 1},
                                  100,
                                  3},
                      LibraryCase{"factor32_one_call",
                                  {"--decimation", "32", "--block", "65535"},
                                  {PDM_FILTER_BIT_ORDER_LSB, PDM_FILTER_ENDIANNESS_BE, kBoardTap,
                                   PDM_FILTER_DEC_FACTOR_32, 4, 1, 1},
                                  300,
                                  3},
                      LibraryCase{"factor80_high_pass_off",
                                  {"--decimation", "80", "--high-pass", "0", "--block", "33"},
                                  {PDM_FILTER_BIT_ORDER_LSB, PDM_FILTER_ENDIANNESS_BE, 0,
                                   PDM_FILTER_DEC_FACTOR_80, 10, 1, 1},
                                  150,
                                  9},
                      LibraryCase{"factor128_three_channels",
                                  {"--decimation", "128", "--channels", "3", "--gain", "20",
                                   "--high-pass", "2000000000", "--block", "64"},
                                  {PDM_FILTER_BIT_ORDER_LSB, PDM_FILTER_ENDIANNESS_BE, 2000000000,
                                   PDM_FILTER_DEC_FACTOR_128, 16, 20, 3},
                                  200,
                                  47}),
    [](const auto& test) { return std::string(test.param.name); });

// The format is the container only; the test adds the 16-bit sample type.
struct SoundFileCase {
    const char* output;
    int format;
};

void PrintTo(const SoundFileCase& c, std::ostream* os) {
    *os << c.output;
}

class SoundFileOutput : public ScratchDir, public ::testing::WithParamInterface<SoundFileCase> {};

// The extension picks the format; the samples are the raw output's, whatever the container.
TEST_P(SoundFileOutput, HoldsTheRawSamplesAtTheRoundedRate) {
    const char* output = GetParam().output;
    // Factor 48 takes 6 bytes per sample, so two channels give 1000 whole frames and 5 bytes that
    // are dropped.
    write_bytes(path("in.pdm"), random_pdm(6 * 2 * 1000 + 5, 3));
    // The rate is picked so that division by 48 leaves a fraction above one half: rounding gives
    // 2084, cutting off would give 2083.
    const std::vector<std::string> options{"--channels", "2",          "--decimation",
                                           "48",         "--pdm-rate", "100020"};
    // Both runs share options and input and differ only in the output name, so a difference in
    // samples can come only from the output format.
    auto with_files = [&](const char* name) {
        auto args = options;
        args.push_back(path("in.pdm").string());
        args.push_back(path(name).string());
        return args;
    };
    ASSERT_EQ(run_pdm2pcm(with_files("out.raw")).exit_code, 0);
    ASSERT_EQ(run_pdm2pcm(with_files(output)).exit_code, 0);
    const Samples raw = samples_from_le_bytes(read_bytes(path("out.raw")));
    ASSERT_EQ(raw.size(), 2000u);

    // libsndfile wants the format field to be zero when it opens a file for reading, except for
    // headerless data.
    SF_INFO info{};
    SNDFILE* wav = sf_open(path(output).c_str(), SFM_READ, &info);
    ASSERT_NE(wav, nullptr) << sf_strerror(nullptr);
    // Equality of the whole value also rejects another sample type or an explicit byte-order flag.
    EXPECT_EQ(info.format, GetParam().format | SF_FORMAT_PCM_16);
    EXPECT_EQ(info.samplerate, 2084); // 100020 / 48 = 2083.75
    EXPECT_EQ(info.channels, 2);
    ASSERT_EQ(info.frames, 1000);
    // Room for one frame more than expected. Asking for 1001 frames and getting 1000 shows that
    // the data really ends there, whatever the header says.
    Samples samples(raw.size() + 2);
    EXPECT_EQ(sf_readf_short(wav, samples.data(), 1001), 1000);
    sf_close(wav);
    // Drops the spare frame so that the vectors can be compared whole.
    samples.resize(raw.size());
    EXPECT_EQ(samples, raw);
}

// OUT.FLAC checks that upper or lower case in the extension makes no difference.
INSTANTIATE_TEST_SUITE_P(Formats, SoundFileOutput,
                         ::testing::Values(SoundFileCase{"out.wav", SF_FORMAT_WAV},
                                           SoundFileCase{"out.flac", SF_FORMAT_FLAC},
                                           SoundFileCase{"OUT.FLAC", SF_FORMAT_FLAC},
                                           SoundFileCase{"out.aiff", SF_FORMAT_AIFF}),
                         [](const auto& test) {
                             std::string name = test.param.output;
                             // GoogleTest allows no dots in test names, so out.wav becomes
                             // out_wav.
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

// A source that hands out at most `chunk` bytes per read, as a pipe does.
class MemorySource : public pdm2pcm::ByteSource {
  public:
    MemorySource(const Bytes& data, std::size_t chunk) : data_(data), chunk_(chunk) {}
    std::size_t read(std::span<std::uint8_t> buffer) override {
        // The smallest of three limits: the chunk, the caller's buffer and what is left. At the
        // end this gives 0, which tells the converter that the input is over. With 24005 bytes,
        // chunk 997 and a larger buffer, 24 full reads are followed by one of 77 and then 0.
        const std::size_t n = std::min({chunk_, buffer.size(), data_.size() - position_});
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(position_), n, buffer.begin());
        position_ += n;
        return n;
    }

  private:
    // Only a reference, so the data must outlive the source.
    const Bytes& data_;
    std::size_t chunk_;
    std::size_t position_ = 0;
};

// Appends each write, so the result is the same sequence however the converter divides its output.
class MemorySink : public pdm2pcm::SampleSink {
  public:
    void write(std::span<const std::int16_t> frames) override {
        samples.insert(samples.end(), frames.begin(), frames.end());
    }
    Samples samples;
};

struct BlockCase {
    const char* name;
    // The block in here is ignored: each test sets its own before it builds a converter.
    pdm2pcm::Settings settings;
    // Needs at least two entries, since the stretch test takes the second one.
    std::vector<unsigned> blocks;
    std::size_t pdm_bytes;
    std::size_t frames;
};

void PrintTo(const BlockCase& c, std::ostream* os) {
    *os << c.name;
}

// Runs the converter in memory, so it needs no scratch directory.
class BlockIndependence : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BlockIndependence, SameSamplesForEveryBlockAndReadSize) {
    const BlockCase& c = GetParam();
    const Bytes pdm = random_pdm(c.pdm_bytes, 11);
    std::vector<Samples> outputs;
    for (unsigned block : c.blocks) {
        // 997 is prime and odd, so reads end in the middle of samples and blocks and the converter
        // has to join the pieces. The other size offers the whole input at once.
        for (std::size_t chunk : {std::size_t{997}, pdm.size()}) {
            pdm2pcm::Settings settings = c.settings;
            settings.block = block;
            // A new converter for each run, so that no filter state or leftover bytes carry over
            // from the one before.
            pdm2pcm::StreamConverter converter(settings);
            MemorySource source(pdm, chunk);
            MemorySink sink;
            const auto totals = converter.run(source, sink);
            // Counts the trailing bytes as well, although they yield no sample.
            EXPECT_EQ(totals.bytes_read, pdm.size());
            EXPECT_EQ(totals.frames_written, c.frames) << "block " << block;
            EXPECT_EQ(sink.samples.size(), c.frames * settings.channels);
            outputs.push_back(std::move(sink.samples));
        }
    }
    // Comparing each run with the first is enough to show that all are equal. Run i used blocks[i
    // / 2], and an odd i means the large read size, which helps to find the combination that
    // failed.
    for (std::size_t i = 1; i < outputs.size(); ++i) {
        EXPECT_EQ(outputs[i], outputs[0]) << "run " << i;
    }
}

// Reads and writes go in stretches of whole blocks; where a stretch ends changes nothing.
TEST_P(BlockIndependence, SameSamplesForEveryStretchOfBlocks) {
    const BlockCase& c = GetParam();
    const Bytes pdm = random_pdm(c.pdm_bytes, 12);
    pdm2pcm::Settings settings = c.settings;
    settings.block = c.blocks[1];
    // Input bytes in one block over all channels. Block 7 at factor 48 with two channels is 7 * 48
    // / 8 * 2 = 84; multiplying before the division keeps it exact.
    const std::size_t block_bytes = settings.block * settings.decimation / 8 * settings.channels;
    std::vector<Samples> outputs;
    // One byte is less than any block here, and the second size ends one byte past three blocks,
    // so neither is a whole number of blocks. The samples must not depend on how the converter
    // fits them.
    for (std::size_t io_bytes : {std::size_t{1}, 3 * block_bytes + 1, pdm2pcm::kIoBytes}) {
        pdm2pcm::StreamConverter converter(settings, io_bytes);
        MemorySource source(pdm, 997);
        MemorySink sink;
        const auto totals = converter.run(source, sink);
        EXPECT_EQ(totals.frames_written, c.frames) << "stretch of " << io_bytes << " bytes";
        // block_bytes / block is the size of one frame, with the multiplication first to avoid
        // rounding. For factor64 it is 3000 * 56 / 7 = 24000, which leaves 5 of the 24005 bytes.
        EXPECT_EQ(totals.bytes_ignored, pdm.size() - c.frames * block_bytes / settings.block);
        outputs.push_back(std::move(sink.samples));
    }
    for (std::size_t i = 1; i < outputs.size(); ++i) {
        EXPECT_EQ(outputs[i], outputs[0]) << "run " << i;
    }
}

// Fields not set here keep the defaults of Settings.
pdm2pcm::Settings with(unsigned decimation, pdm2pcm::Endianness endianness, unsigned channels) {
    pdm2pcm::Settings s;
    s.decimation = decimation;
    s.endianness = endianness;
    s.channels = channels;
    return s;
}

// The factor 24 row has only even blocks, because big-endian input is read in 16-bit words and an
// odd block would end inside one. Its 1001 frames still make the last call odd. The two-channel
// row ends 11 bytes into a 12-byte frame.
INSTANTIATE_TEST_SUITE_P(
    Layouts, BlockIndependence,
    ::testing::Values(
        BlockCase{"factor64", {}, {1, 7, 256, 4096}, 8 * 3000 + 5, 3000},
        BlockCase{"factor48_two_channels_le",
                  with(48, pdm2pcm::Endianness::le, 2),
                  {1, 7, 256},
                  12 * 1000 + 11,
                  1000},
        BlockCase{
            "factor24_be", with(24, pdm2pcm::Endianness::be, 1), {2, 8, 256}, 3 * 1001 + 2, 1001}),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace pdm2pcm_test
