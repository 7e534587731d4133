// mictool end to end: the simulator's dump through analyze, capture from a pseudo-terminal,
// pictures, written files, and exit codes.
#include <array>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include "support.h"

namespace {

using mictool_test::mictool;
using nlohmann::json;
using test_support::read_text;
using test_support::write_text;

// Runs the built mictool binary as a child process and checks its exit code, its output and the
// files it writes. The input is a synthetic dump that EndToEnd writes to disk before each test, or
// the board simulator's output, read from a file or live through SimOnPty's pseudo-terminal. Live
// tests must check that port() is not empty before they start mictool on it. Three parameterized
// suites walk tables of pictures, exit codes and messages on the same fixture. The rate below is
// about 6048.39 Hz, and expected levels, band edges and WAV rates are worked out from it.
constexpr double kPcmRate = 12e6 / 31 / 64;

// Twelve blocks of a -26 dBFS 1 kHz tone.
const std::string& tone_dump() {
    // Made on first use and then shared by every test in the process, so SetUp only pays for
    // writing it to disk.
    static const std::string text = mictool_test::synthetic_dump(12, 1000, -26);
    return text;
}

class EndToEnd : public mictool_test::ScratchDir {
  protected:
    void SetUp() override {
        ScratchDir::SetUp();
        dump_ = path("dump.txt").string();
        write_text(dump_, tone_dump());
    }
    // The path of the dump file, not its text; kept as a string because it goes straight into
    // argument lists and replaces "{dump}" in the case tables.
    std::string dump_;
};

TEST_F(EndToEnd, AnalyzeOfTheSimulatorReportsItsToneAndLevel) {
    write_text(path("sim.txt"),
               mictool_test::sim_dump({"--tone", "1000", "--level", "-26", "--blocks", "7"}));
    const auto r = test_support::run_process({MICTOOL_BIN, "analyze", "--format", "json", "-"},
                                             path("sim.txt"));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const json j = json::parse(r.out);
    // The microphone's own level, the board's response removed.
    EXPECT_NEAR(j["tone"]["frequency_hz"].get<double>(), 1000.0, 0.5);
    // The level asked of the simulator must come back unchanged, because analyze takes the board's
    // gain and filters out again by default. The second run below turns that off.
    EXPECT_NEAR(j["tone"]["level_dbfs"].get<double>(), -26.0, 0.05);
    // Bounded on both sides: a noise estimate that comes out too low would raise the ratio and
    // fail just as one that is too high.
    EXPECT_GT(j["snr_db"].get<double>(), 50.0);
    EXPECT_LT(j["snr_db"].get<double>(), 62.0);
    // A pipe starts at a block: all seven are kept.
    EXPECT_EQ(j["blocks"]["accepted"], 7);
    EXPECT_EQ(j["blocks"]["rejected"], 0);
    EXPECT_EQ(j["faults"], json::array());
    EXPECT_EQ(j["settings"]["board_response"], "removed");
    // With the response removed, the band stops at the noise band's top. With --board-levels it
    // runs to half the sample rate, about 3024.19 Hz, as checked at the end of this test.
    EXPECT_EQ(j["settings"]["band_hz"][1], j["settings"]["noise_band_top_hz"]);
    // The tolerance only leaves room for rounding, so the exact 6048.387... is required here and a
    // rate rounded to 6048 would fail.
    EXPECT_NEAR(j["settings"]["sample_rate_hz"].get<double>(), kPcmRate, 1e-6);

    // As printed: the board's 1 dB of gain, its sinc^3 decimator's droop and its DC blocker
    // a (1 - 1/z) / (1 - a/z) at 1 kHz.
    const auto b = test_support::run_process(
        {MICTOOL_BIN, "analyze", "--board-levels", "--format", "json", "-"}, path("sim.txt"));
    ASSERT_EQ(b.exit_code, 0) << b.err;
    const json board = json::parse(b.out);
    // Half the tone's phase step at the rate before decimation, 64 times the PCM rate or about
    // 387097 Hz: x is about 0.008116.
    const double x = std::numbers::pi * 1000 / (kPcmRate * 64);
    // The factor is 60 because the sinc ratio is cubed and 20 * 3 = 60. At 1 kHz the ratio is
    // about 0.9556, which gives about -1.18 dB.
    const double droop_db = 60 * std::log10(std::sin(64 * x) / (64 * std::sin(x)));
    // The divisor is 2^31, so a is a fixed-point fraction of about 0.9883.
    const double a = 2122358088.0 / 2147483648.0;
    const double w = 2 * std::numbers::pi * 1000 / kPcmRate;
    // The magnitude of the blocker on the unit circle: |1 - 1/z| is 2 sin(w/2), and the root is |1
    // - a/z|. At 1 kHz this is only about -0.05 dB, so the level expected below is about -26 + 1 -
    // 1.18 - 0.05 = -26.23 dBFS.
    const double blocker_db =
        20 * std::log10(a * 2 * std::sin(w / 2) / std::sqrt(1 - 2 * a * std::cos(w) + a * a));
    EXPECT_NEAR(board["tone"]["level_dbfs"].get<double>(), -26.0 + 1.0 + droop_db + blocker_db,
                0.05);
    EXPECT_EQ(board["settings"]["board_response"], "included");
    EXPECT_NEAR(board["settings"]["band_hz"][1].get<double>(), kPcmRate / 2, 1e-6);
}

TEST_F(EndToEnd, CaptureWritesCsvWavAndBlocksThatReadBack) {
    const auto blocks = path("blocks.txt").string();
    const auto csv = path("t.csv").string();
    const auto wav = path("t.wav").string();
    const auto r = mictool({"capture", "--input", dump_, "--out", blocks, "--csv", csv, "--wav",
                            wav, "--keep-start-up", "--format", "json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // A file is read from its first byte, so no block is lost as a lead-in and all twelve count.
    EXPECT_EQ(json::parse(r.out)["accepted"], 12);

    // CSV: the dump's rows, numbered.
    const std::string& text = tone_dump();
    // The expected text is cut from the dump itself, not printed again from parsed numbers, so a
    // change in how capture writes a number shows up as a difference.
    std::string expected = "block,row,word,sample,spectrum\n";
    for (unsigned b = 0; b < 12; ++b) {
        for (unsigned row = 0; row < 256; ++row) {
            // A row runs from its offset up to, but not including, its CR. Row 5 of block 0
            // reading "12\t-3\t4.5\r\n" becomes "0,5,12,-3,4.5\n"; the row number starts again at
            // 0 in each block.
            const auto at = mictool_test::row_offset(text, b, row);
            std::string line = text.substr(at, text.find('\r', at) - at);
            std::replace(line.begin(), line.end(), '\t', ',');
            expected += std::to_string(b) + "," + std::to_string(row) + "," + line + "\n";
        }
    }
    EXPECT_EQ(read_text(csv), expected);

    // WAV with --keep-start-up: the PCM column at 6048 Hz, a cue point where each block starts.
    const auto parsed = mictool_test::accepted(mictool_test::parse_whole(text, true));
    // The true passed to parse_whole keeps block 0, which is otherwise skipped as a lead-in.
    // Without it parsed[b] would be one block off from the samples below.
    ASSERT_EQ(parsed.size(), 12u);
    SF_INFO info{};
    SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    // The WAV header holds a whole number of hertz, so 6048.387 is stored as 6048.
    EXPECT_EQ(info.samplerate, 6048);
    EXPECT_EQ(info.channels, 1);
    // Must stop the test on failure: info.frames is the read count below, and the buffer holds
    // exactly 12 * 256 = 3072 samples.
    ASSERT_EQ(info.frames, 12 * 256);
    std::vector<short> samples(12 * 256);
    EXPECT_EQ(sf_read_short(file, samples.data(), info.frames), info.frames);
    for (unsigned b = 0; b < 12; ++b) {
        // Block b fills samples b * 256 to b * 256 + 255, block 3 for example 768 to 1023. That
        // holds only because --keep-start-up leaves the blocks at full length.
        EXPECT_TRUE(
            std::equal(parsed[b].pcm.begin(), parsed[b].pcm.end(), samples.begin() + b * 256));
    }
    SF_CUES cues{};
    // libsndfile returns SF_TRUE only when the file carries cue points, so a WAV written without
    // them stops here.
    ASSERT_EQ(sf_command(file, SFC_GET_CUE, &cues, sizeof cues), SF_TRUE);
    ASSERT_EQ(cues.cue_count, 12u);
    for (unsigned b = 0; b < 12; ++b) {
        // The file has one channel, so a cue's sample offset is also its frame number.
        EXPECT_EQ(cues.cue_points[b].sample_offset, b * 256);
    }
    sf_close(file);

    // The saved blocks are a dump again, and keep every block.
    EXPECT_EQ(mictool_test::accepted(mictool_test::parse_whole(read_text(blocks), true)), parsed);
}

TEST_F(EndToEnd, MonitorPrintsOneLinePerBlockThenTheAverage) {
    const auto r = mictool({"monitor", "--input", dump_, "--format", "json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<json> lines;
    // Splits the output at newlines and parses each piece as a JSON document of its own. The next
    // piece starts one past the newline, so the final newline brings `at` exactly to the size and
    // ends the loop.
    for (std::size_t at = 0; at < r.out.size();) {
        const auto end = r.out.find('\n', at);
        lines.push_back(json::parse(r.out.substr(at, end - at)));
        at = end + 1;
    }
    // Twelve block lines and the closing report.
    ASSERT_EQ(lines.size(), 13u);
    for (unsigned i = 0; i < 12; ++i) {
        EXPECT_EQ(lines[i]["block"], i);
        // Blocks are numbered from 0 while the running count includes the block just printed,
        // hence i + 1.
        EXPECT_EQ(lines[i]["accepted"], i + 1);
        // A single block gives a rougher estimate than the whole run, so these limits are wider
        // than the 0.1 dB asked of the average below.
        EXPECT_NEAR(lines[i]["tone"]["frequency_hz"].get<double>(), 1000.0, 2.0);
        EXPECT_NEAR(lines[i]["tone"]["level_dbfs"].get<double>(), -26.0, 0.2);
    }
    // The report of all blocks together closes the run.
    EXPECT_EQ(lines[12]["blocks"]["accepted"], 12);
    EXPECT_NEAR(lines[12]["tone"]["level_dbfs"].get<double>(), -26.0, 0.1);
}

// micboard-sim with its console on a new pseudo-terminal, running until it ends.
class SimOnPty {
  public:
    // Returns once the simulator has announced its terminal, so port() can be used straight away.
    // If it exits first or stays silent, port_ is left empty, which the tests check. The parent
    // closes its copy of the write end at once; otherwise the simulator's exit would not show as
    // end of file here.
    explicit SimOnPty(const std::vector<std::string>& args)
        : err_(make_pipe()), sim_(argv_of(args), {-1, -1, err_[1]}) {
        ::close(err_[1]);
        // "micboard-sim: console on /dev/pts/N"
        std::string line;
        // The 10 s limit applies to each wait for a byte, not to the whole line. Reading byte by
        // byte stops right after the newline.
        pollfd p{err_[0], POLLIN, 0};
        char c = 0;
        while (line.find('\n') == std::string::npos && ::poll(&p, 1, 10000) == 1 &&
               ::read(err_[0], &c, 1) == 1) {
            line += c;
        }
        ::close(err_[0]);
        const std::string prefix = "micboard-sim: console on ";
        // rfind with position 0 can only match at the start, so this tests for a prefix.
        if (line.rfind(prefix, 0) == 0) {
            // The extra -1 drops the newline. For "micboard-sim: console on /dev/pts/5\n" that is
            // 36 - 25 - 1 = 10 characters, "/dev/pts/5".
            port_ = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        }
    }
    // Each object answers for one child process and waits for it in the destructor, so it cannot
    // be copied.
    SimOnPty(const SimOnPty&) = delete;
    SimOnPty& operator=(const SimOnPty&) = delete;
    // It ends by itself after its blocks; killed only when it has not within 10 s.
    ~SimOnPty() { sim_.wait_for(10); }
    const std::string& port() const { return port_; }

  private:
    // Static because it runs in the initializer list, before the object is complete. Close-on-exec
    // keeps stray copies of the ends out of child processes, where an open write end would hold
    // back end of file. A failure throws before any process is started.
    static std::array<int, 2> make_pipe() {
        std::array<int, 2> fds{};
        if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        return fds;
    }
    static std::vector<std::string> argv_of(const std::vector<std::string>& args) {
        std::vector<std::string> argv{MICBOARD_SIM, "--serial-pty"};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    // Must stay declared before sim_: members are initialized in this order, and sim_ is started
    // with err_[1].
    std::array<int, 2> err_; // its standard error's read and write ends
    test_support::BackgroundProcess sim_;
    std::string port_;
};

TEST_F(EndToEnd, CaptureFromAPseudoTerminalGivesTheBlocksOfStandardOutput) {
    std::vector<std::string> args{"--tone", "1000", "--level", "-26", "--blocks", "4"};
    // The reference run: the same arguments with the dump on standard output, so both runs should
    // produce the same bytes.
    const std::string& stdout_dump = mictool_test::sim_dump(args);
    SimOnPty sim(args);
    ASSERT_FALSE(sim.port().empty());
    const auto blocks = path("blocks.txt").string();
    const auto raw = path("raw.log").string();
    // Three blocks are asked of four because a port is joined mid-stream: the first block is the
    // lead-in and does not count.
    const auto r = mictool({"capture", "--port", sim.port(), "--blocks", "3", "--out", blocks,
                            "--raw", raw, "--timeout", "10"});
    ASSERT_EQ(r.exit_code, 0) << r.err;

    const std::string log = read_text(raw);
    ASSERT_FALSE(log.empty());
    // Compared as a prefix, since capture may stop after its third block without reading the rest.
    // The check above rules out an empty log, which would match trivially.
    EXPECT_EQ(log, stdout_dump.substr(0, log.size())) << "bytes changed on the way";
    const auto expected = mictool_test::accepted(mictool_test::parse_whole(stdout_dump));
    ASSERT_EQ(expected.size(), 3u);
    // Both sides use the default parse, which drops a raw dump's first block. The saved file has
    // three blocks and must give back all three, so its first one must not read as a lead-in.
    EXPECT_EQ(mictool_test::accepted(mictool_test::parse_whole(read_text(blocks))), expected);
}

TEST_F(EndToEnd, PortThatGoesAwayEndsTheCaptureWithWhatItHas) {
    SimOnPty sim({"--tone", "1000", "--blocks", "3"});
    ASSERT_FALSE(sim.port().empty());
    const auto blocks = path("blocks.txt").string();
    const auto r = mictool({"capture", "--port", sim.port(), "--blocks", "10", "--out", blocks,
                            "--timeout", "10", "--format", "json"});
    // Three blocks are sent and the first is the lead-in, so only two of the ten are reached
    // before the port closes. That counts as a read error, yet the summary and the saved blocks
    // must still be there.
    EXPECT_EQ(r.exit_code, 74) << r.err;
    EXPECT_EQ(json::parse(r.out)["accepted"], 2);
    EXPECT_EQ(mictool_test::accepted(mictool_test::parse_whole(read_text(blocks))).size(), 2u);
}

struct PlotCase {
    const char* kind;
    // The extension decides the picture format; the test passes no other option for it.
    const char* file;
};

// GoogleTest finds this by argument type and uses it to show the parameter; otherwise it would
// print the struct's raw bytes.
void PrintTo(const PlotCase& c, std::ostream* os) {
    *os << c.kind << " " << c.file;
}

// Uses WithParamInterface, not TestWithParam, because the fixture already derives from
// testing::Test and a second copy of that base would be ambiguous.
class Plots : public EndToEnd, public testing::WithParamInterface<PlotCase> {};

TEST_P(Plots, WritesAValidPicture) {
    const auto out = path(GetParam().file).string();
    const auto r = mictool({"plot", "--kind", GetParam().kind, "--out", out, dump_});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string picture = read_text(out);
    if (out.ends_with(".png")) {
        // The fixed eight-byte PNG signature. It contains no zero byte, so comparing with a C
        // string covers all of it.
        EXPECT_EQ(picture.substr(0, 8), "\x89PNG\r\n\x1a\n");
        // A PNG ends with an empty IEND chunk: length, type and checksum of four bytes each, so
        // the type starts eight bytes before the end. A file cut short fails here.
        EXPECT_EQ(picture.substr(picture.size() - 8, 4), "IEND");
    } else {
        // The root element, after the XML declaration, comments and white space, is <svg>.
        std::size_t at = 0;
        while ((at = picture.find('<', at)) != std::string::npos &&
               (picture.compare(at, 2, "<?") == 0 || picture.compare(at, 2, "<!") == 0)) {
            // Steps past this '<' so that the next search finds a later one. In "<?xml ?><!-- c
            // --><svg>" the loop stops at the third.
            ++at;
        }
        // Must stop the test, because compare throws when its position lies beyond the string.
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(picture.compare(at, 4, "<svg"), 0);
        EXPECT_NE(picture.rfind("</svg>"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Plots,
                         testing::Values(PlotCase{"spectrum", "s.png"},
                                         PlotCase{"spectrum", "s.svg"},
                                         PlotCase{"waveform", "w.png"},
                                         PlotCase{"spectrogram", "g.png"},
                                         PlotCase{"spectrogram", "g.svg"}),
                         [](const auto& p) {
                             std::string name = std::string(p.param.kind) + "_" + p.param.file;
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "spectrum_s.png" becomes "spectrum_s_png".
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

struct ExitCase {
    const char* name;
    // The loop in Match also fills in {distorted}.
    std::vector<std::string> args; // {dump}, {garbage} and {dir} are filled in
    // The codes follow sysexits: 64 for wrong usage, 65 for input without a valid block, 66 for
    // input that cannot be opened, 73 for output that cannot be created. 1 means that a limit was
    // missed.
    int code;
};

void PrintTo(const ExitCase& c, std::ostream* os) {
    *os << c.name;
}

class ExitCodes : public EndToEnd, public testing::WithParamInterface<ExitCase> {};

TEST_P(ExitCodes, Match) {
    // One overlong line, then a block of a single row that looks right: neither is a whole block.
    write_text(path("garbage.txt"), std::string(3000, 'x') + "\r\n\r\n1\t2\t3.000000\r\n\r\n");
    // A third harmonic as strong as the tone: THD 100 %.
    write_text(path("distorted.txt"),
               mictool_test::sim_dump({"--tone", "800,2400", "--level", "-20", "--blocks", "4"}));
    std::vector<std::string> args;
    // Copied by value because the table is const and the placeholders are replaced in place.
    for (std::string a : GetParam().args) {
        // Only the first pair spells out its type; the list's element type is deduced from it and
        // the others convert to it.
        for (const auto& [key, value] : {std::pair<std::string, std::string>{"{dump}", dump_},
                                         {"{distorted}", path("distorted.txt").string()},
                                         {"{garbage}", path("garbage.txt").string()},
                                         {"{dir}", dir_.string()}}) {
            // Finds the key anywhere in the argument, so "{dir}/no/such/x.csv" works, but replaces
            // just its first occurrence.
            if (const auto at = a.find(key); at != std::string::npos) {
                a.replace(at, key.size(), value);
            }
        }
        args.push_back(a);
    }
    const auto r = mictool(args);
    EXPECT_EQ(r.exit_code, GetParam().code) << r.out << r.err;
    // A missed limit is a result and not an error, so 1 is exempt like 0. Each other code must
    // come with an explanation on standard error.
    if (GetParam().code != 0 && GetParam().code != 1) {
        EXPECT_FALSE(r.err.empty());
    }
}

// The limits lie well away from the measured values, so small numeric changes do not flip a case:
// 4000 Hz is beyond half the rate (3024 Hz), and a THD of 100 % is far above the limit of 50.
// Names become test names and must be unique.
const ExitCase kExitCases[] = {
    {"Help", {"--help"}, 0},
    {"NoSubcommand", {}, 64},
    {"BadBand", {"analyze", "{dump}", "--band", "500:100"}, 64},
    {"BandBeyondHalfTheRate", {"analyze", "{dump}", "--band", "100:4000"}, 64},
    {"PortAndInput", {"capture", "--port", "/dev/null", "--input", "{dump}"}, 64},
    {"NeitherPortNorInput", {"monitor"}, 64},
    {"PictureNotPngOrSvg", {"plot", "{dump}", "--out", "{dir}/x.jpg"}, 64},
    {"MissingInput", {"analyze", "{dir}/missing.txt"}, 66},
    {"NotASerialPort", {"capture", "--port", "/dev/null"}, 66},
    {"NoValidBlock", {"analyze", "{garbage}"}, 65},
    {"NoValidBlockInCapture", {"capture", "--input", "{garbage}"}, 65},
    {"CannotWriteCsv", {"analyze", "{dump}", "--csv", "{dir}/no/such/x.csv"}, 73},
    {"CannotWritePicture", {"plot", "{dump}", "--out", "{dir}/no/such/x.png"}, 73},
    {"SnrLimitFails", {"analyze", "{dump}", "--min-snr", "80"}, 1},
    {"ThdLimitFails", {"analyze", "{distorted}", "--max-thd", "50"}, 1},
    {"LimitsPass", {"analyze", "{dump}", "--min-snr", "45", "--max-thd", "1"}, 0},
    {"WavToStandardOutput", {"capture", "--input", "{dump}", "--wav", "-"}, 0},
    {"Ports", {"ports"}, 0},
    {"SpectrogramOfTwoInputsUnmerged",
     {"plot", "--kind", "spectrogram", "--out", "{dir}/g.png", "{dump}", "{dump}"},
     64},
    {"MinSnrNaN", {"analyze", "{dump}", "--min-snr", "NaN"}, 64},
    {"MaxThdNaN", {"analyze", "{dump}", "--max-thd", "nan"}, 64},
    {"MaxThdEmpty", {"analyze", "{dump}", "--max-thd", ""}, 64},
    {"MaxThdNegative", {"analyze", "{dump}", "--max-thd", "-1"}, 64},
    {"BlocksNegative", {"analyze", "{dump}", "--blocks", "-1"}, 64},
    {"BlocksHexadecimal", {"analyze", "{dump}", "--blocks", "0x10"}, 64},
    {"SkipEmpty", {"analyze", "{dump}", "--skip", ""}, 64},
    {"BandNaN", {"analyze", "{dump}", "--band", "nan:1000"}, 64},
    {"BandEmpty", {"analyze", "{dump}", "--band", ""}, 64},
    {"ListenBroadcast", {"serve", "--input", "{dump}", "--listen", "255.255.255.255:0"}, 64},
    {"ListenMulticast", {"serve", "--input", "{dump}", "--listen", "239.1.2.3:0"}, 64},
    {"ListenMulticast6", {"serve", "--input", "{dump}", "--listen", "[ff02::1]:0"}, 64},
    {"SinceNoDay", {"results", "--db", "{dir}/r.sqlite", "--since", "9999-99-99"}, 64},
    {"SinceNoTime", {"results", "--db", "{dir}/r.sqlite", "--since", "2026-13-45T99:99:99Z"}, 64},
    {"TimeoutNaN", {"capture", "--input", "{dump}", "--timeout", "NaN"}, 64},
    {"DurationInfinite", {"capture", "--input", "{dump}", "--duration", "inf"}, 64},
};

INSTANTIATE_TEST_SUITE_P(Cases, ExitCodes, testing::ValuesIn(kExitCases),
                         [](const auto& p) { return std::string(p.param.name); });

struct MessageCase {
    const char* name;
    std::vector<std::string> args; // {dump} is filled in
    int code;
    // Searched for as a substring, so the message around it may change freely.
    const char* says; // on standard error
};

void PrintTo(const MessageCase& c, std::ostream* os) {
    *os << c.name;
}

class Messages : public EndToEnd, public testing::WithParamInterface<MessageCase> {};

TEST_P(Messages, SayWhatHappened) {
    std::vector<std::string> args = GetParam().args;
    // Replaces only arguments that are exactly "{dump}"; unlike in ExitCodes, a placeholder inside
    // a longer argument stays as it is.
    std::replace(args.begin(), args.end(), std::string("{dump}"), dump_);
    const auto r = mictool(args);
    EXPECT_EQ(r.exit_code, GetParam().code) << r.err;
    EXPECT_NE(r.err.find(GetParam().says), std::string::npos) << r.err;
}

// The last case exits with 0: its message is a notice about a run that succeeded.
const MessageCase kMessageCases[] = {
    {"UsageErrorPointsAtTheSubcommandsHelp",
     {"analyze", "{dump}", "--band", "9:1"},
     64,
     "(see mictool analyze --help)"},
    {"UnknownOptionPointsAtTheSubcommandsHelp",
     {"capture", "--bogus"},
     64,
     "(see mictool capture --help)"},
    {"StationUsageErrorPointsAtItsSubcommandsHelp",
     {"calibrate", "--input", "{dump}", "--out", "c.toml", "--reference-spl", "nan"},
     64,
     "--reference-spl: 'nan' is not a decimal number from 40 to 160 (see mictool calibrate "
     "--help)"},
    {"StationTimeoutFollowsTheNumberRules",
     {"test", "--device", "D", "--limits", "x.toml", "--input", "{dump}", "--timeout", "inf"},
     64,
     "--timeout: 'inf' is not a decimal number"},
    {"CaptureWithoutAnOutputSaysNothingIsSaved",
     {"capture", "--input", "{dump}"},
     0,
     "nothing is saved"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Messages, testing::ValuesIn(kMessageCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(EndToEnd, WavOnStandardOutputIsAWholeFile) {
    const auto r = mictool({"capture", "--input", dump_, "--wav", "-"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The output is binary with zero bytes in it; the string keeps them because it carries its own
    // length.
    write_text(path("out.wav"), r.out);
    SF_INFO info{};
    SNDFILE* file = sf_open(path("out.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    // Without --keep-start-up the first 16 samples of each block are left out: 12 * 240 = 2880
    // frames.
    EXPECT_EQ(info.frames, 12 * (256 - 16));
    sf_close(file);
}

TEST_F(EndToEnd, InterruptedMonitorEndsWithTheAveragedReport) {
    SimOnPty sim({"--tone", "1000", "--level", "-26", "--blocks", "4"});
    ASSERT_FALSE(sim.port().empty());
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    test_support::BackgroundProcess monitor(
        {MICTOOL_BIN, "monitor", "--port", sim.port(), "--timeout", "0"}, {-1, out[1], -1});
    ::close(out[1]);
    // A port is joined mid-stream: blocks 1 to 3 are measured, then the line goes quiet.
    std::string text;
    char buffer[4096];
    pollfd p{out[0], POLLIN, 0};
    // Three of the simulator's four blocks are measured, one line each. The loop also ends after
    // 10 s without output, and the checks below then report what was read.
    while (std::count(text.begin(), text.end(), '\n') < 3 && ::poll(&p, 1, 10000) == 1) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    // Sent only after the three lines have been seen; an earlier signal could close the average
    // over fewer blocks.
    monitor.signal(SIGINT);
    // Reads to end of file before waiting: the report comes after the signal, and a child blocked
    // on a full pipe would never exit. End of file arrives because the parent closed its write end
    // earlier.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    EXPECT_EQ(monitor.wait(), 0) << text;
    EXPECT_NE(text.find("averaged over 3 blocks"), std::string::npos) << text;
    const std::string tone = "tone         1000.00 Hz at ";
    const auto at = text.find(tone);
    ASSERT_NE(at, std::string::npos) << text;
    // stod stops at the first character that is not part of the number, so the unit after the
    // level does no harm.
    EXPECT_NEAR(std::stod(text.substr(at + tone.size())), -26.0, 0.05) << text;
}

TEST_F(EndToEnd, ServeKeepsTheRawStreamItRead) {
    const auto raw = path("raw.log");
    test_support::BackgroundProcess serve(
        {MICTOOL_BIN, "serve", "--input", dump_, "--raw", raw.string(), "--listen", "127.0.0.1:0"},
        {});
    // The log is moved into place once the input has been read to its end; serve goes on
    // serving the page until it is stopped.
    for (int i = 0; i < 400 && !std::filesystem::exists(raw); ++i) {
        ::usleep(50'000);
    }
    // The loop above gives up after 400 waits of 50 ms, 20 s in all. The signal is sent either
    // way, and the check for the file then reports a log that never appeared.
    serve.signal(SIGINT);
    EXPECT_EQ(serve.wait(), 0);
    ASSERT_TRUE(std::filesystem::exists(raw));
    EXPECT_EQ(read_text(raw), tone_dump()) << "every byte as received";
}

} // namespace
