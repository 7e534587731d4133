// pdmgen: writes a raw PDM capture file from the simulated microphone.
//
// By default the file holds little-endian 16-bit words, 16 one-bit samples each with the earliest
// in bit 15, exactly as the board's capture port stores them; --endianness, --bit-order and
// --channels write the other layouts pdm2pcm reads. pdm2pcm converts it.
#include "microphone/microphone.h"
#include "microphone/pdm_source.h"

#include "checked_output.h"
#include "command_line.h"
#include "distinct_files.h"
#include "numbers.h"
#include "output_file.h"
#include "progress_line.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace mic = micboard::mic;

// What the options accept: beyond these no run is meaningful.
constexpr double kMinHz = 1e-3;
constexpr double kMaxHz = 1e9;
constexpr double kMinDbfs = -300;
constexpr double kMaxDbfs = 20;
constexpr double kMaxSeconds = 1e7;

using host_tools::in_range;

int usage_error(const std::string& message) {
    return host_tools::end_early(host_tools::usage_error(message, "pdmgen"), "pdmgen");
}

// An amplitude of 1 gives 0 dBFS and 0.5 about -6; the argument must be above zero for a finite
// result.
double to_dbfs(double amplitude) {
    return 20.0 * std::log10(amplitude);
}

// How the bits are laid out in the file, as pdm2pcm's options of the same names describe it.
struct Layout {
    // Takes effect with one channel only; append_frame() ignores it when there are more.
    bool big_endian = true; // one channel: each 16-bit word stored low byte first
    bool msb = false;       // bit 0 of a byte is its earliest sample (lsb: bit 7)
    unsigned channels = 1;  // bytes interleaved, each channel's in time order
};

// Mirrors a byte by swapping its halves, then the pairs within each half, then neighbouring bits:
// 0x01 becomes 0x10, 0x40 and finally 0x80.
std::uint8_t reversed(std::uint8_t b) {
    b = static_cast<std::uint8_t>((b & 0xF0u) >> 4 | (b & 0x0Fu) << 4);
    b = static_cast<std::uint8_t>((b & 0xCCu) >> 2 | (b & 0x33u) << 2);
    return static_cast<std::uint8_t>((b & 0xAAu) >> 1 | (b & 0x55u) << 1);
}

// Appends one word of every channel: its two bytes in the layout's order, channels interleaved.
void append_frame(std::vector<std::uint8_t>& bytes, const std::vector<std::uint16_t>& words,
                  const Layout& layout) {
    // The word 0x1234 is written as 34 12 when swapped and as 12 34 otherwise. Two channels
    // holding 0x1234 and 0xABCD give 12 AB 34 CD, whatever the endianness setting.
    const bool swap = layout.channels == 1 && layout.big_endian;
    for (unsigned half = 0; half < 2; ++half) {
        const unsigned shift =
            (half == 0) != swap ? 8 : 0; // the earlier byte first, unless swapped
        for (std::uint16_t w : words) {
            const auto b = static_cast<std::uint8_t>(w >> shift);
            // Mirroring stays within the byte, so it combines freely with either byte order.
            bytes.push_back(layout.msb ? reversed(b) : b);
        }
    }
}

// Shows how far a long run has come, on standard error when it is a terminal.
class Progress {
  public:
    explicit Progress(std::uint64_t total)
        : total_(total), line_(std::chrono::milliseconds(200), total > kLongRun) {}
    // total_ must not be zero; main() ensures this by refusing lengths that round to no word at
    // all.
    void update(std::uint64_t done) {
        if (line_.due()) {
            char text[32];
            std::snprintf(text, sizeof text, "pdmgen: %3.0f %%",
                          100.0 * static_cast<double>(done) / static_cast<double>(total_));
            line_.draw(text);
        }
    }
    ~Progress() { line_.end("pdmgen: 100 %"); }

  private:
    static constexpr std::uint64_t kLongRun = 1'000'000; // words: about 40 s of sound
    std::uint64_t total_;
    host_tools::ProgressLine line_;
};

// Writes `words` words of every channel's source; throws ToolError when the output fails.
void write_stream(host_tools::OutputFile& out, std::vector<mic::ModulatedSource>& sources,
                  std::uint64_t words, const Layout& layout) {
    // Words per channel held at a time, which bounds memory whatever the length of the run.
    constexpr std::size_t kChunk = 4096;
    // Each source produces a run of its own words, while the file interleaves channels, so a chunk
    // is first read channel by channel and then regrouped frame by frame.
    std::vector<std::vector<std::uint16_t>> blocks(sources.size(),
                                                   std::vector<std::uint16_t>(kChunk));
    std::vector<std::uint16_t> frame(sources.size());
    std::vector<std::uint8_t> bytes;
    Progress progress(words);
    for (std::uint64_t done = 0; done < words;) {
        // The last chunk may be short: 10000 words are taken as 4096, 4096 and 1808.
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, words - done));
        for (std::size_t c = 0; c < sources.size(); ++c) {
            sources[c].read(std::span(blocks[c].data(), count));
        }
        // Clearing keeps the capacity, so later chunks reuse the first one's allocation.
        bytes.clear();
        for (std::size_t i = 0; i < count; ++i) {
            for (std::size_t c = 0; c < sources.size(); ++c) {
                frame[c] = blocks[c][i];
            }
            append_frame(bytes, frame, layout);
        }
        out.write(bytes.data(), bytes.size());
        done += count;
        progress.update(done);
    }
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Writes a raw PDM capture file (little-endian 16-bit words, earliest sample in bit "
        "15) of a simulated microphone hearing tones, noise, a sound file or silence.",
        "pdmgen"};
    app.footer(
        "Levels are dBFS: a full-scale sine is 0 dBFS. The modulator is stable up to -1 dBFS.\n"
        "Exit status: 0 done, 64 usage error, 66 sound file unreadable, 73 output not "
        "written.");

    mic::MicrophoneSettings settings;
    std::vector<double> tones;
    bool silence = false;
    std::optional<double> noise;
    std::string wav;
    // Stays empty unless the option is given, which is how an explicit length is told apart from
    // the default and takes precedence over the sound file's.
    std::optional<double> seconds;
    double pdm_rate = mic::kBoardPdmRate;
    std::string output;
    Layout layout;
    std::string endianness = "be";
    std::string bit_order = "lsb";

    host_tools::add_version_flag(app, "pdmgen");
    auto* tone_opt = host_tools::add_number_list(app, "--tone", tones, kMinHz, kMaxHz,
                                                 "tone frequency in Hz (repeat or comma list), "
                                                 "below half the PDM rate")
                         ->type_name("HZ");
    app.add_option("--level", settings.level_dbfs, "level of each tone, dBFS")
        ->type_name("DBFS")
        ->transform(in_range(kMinDbfs, kMaxDbfs))
        ->capture_default_str();
    auto* noise_opt = app.add_option("--noise", noise,
                                     "white noise over the whole PDM band at this RMS, dBFS "
                                     "(off by default)")
                          ->type_name("DBFS")
                          ->transform(in_range(kMinDbfs, kMaxDbfs));
    auto* wav_opt =
        app.add_option("--wav", wav, "a sound file to play, channels averaged")->type_name("FILE");
    // The flag's value is not read later: with no tone, noise or sound file the signal is silent
    // anyway. Its effect is to reject a command line that also names one of those.
    app.add_flag("--silence", silence, "silence only")->excludes(tone_opt, noise_opt, wav_opt);
    app.add_option("--mic-response", settings.response,
                   "the microphone's own response: a text file of \"frequency_hz gain_db\" lines, "
                   "interpolated on log frequency, applied to the tones and the sound file")
        ->type_name("FILE");
    app.add_flag("--invert", settings.invert,
                 "an inverted microphone: positive pressure gives negative samples");
    app.add_option("--seconds", seconds, "length (default 1, or the sound file's length)")
        ->type_name("S")
        ->transform(in_range(1e-6, kMaxSeconds));
    char board_rate[32];
    std::snprintf(board_rate, sizeof board_rate, "%.2f", mic::kBoardPdmRate);
    app.add_option("--pdm-rate", pdm_rate,
                   std::string("microphone clock, Hz (default ") + board_rate + ")")
        ->type_name("HZ")
        ->transform(in_range(kMinHz, kMaxHz));
    app.add_option("--seed", settings.seed, "seed of the noise (channel c: seed + c), 0 to 2^64-1")
        ->transform(in_range(std::uint64_t{0}, UINT64_MAX))
        ->capture_default_str();
    app.add_option("--endianness", endianness,
                   "one channel's 16-bit words: be, low byte first as the board stores them, "
                   "or le, bytes in time order")
        ->check(CLI::IsMember({"be", "le"}))
        ->capture_default_str();
    app.add_option("--bit-order", bit_order,
                   "earliest sample of each byte: lsb, in bit 7 as the board's, or msb, in bit 0")
        ->check(CLI::IsMember({"lsb", "msb"}))
        ->capture_default_str();
    app.add_option("--channels", layout.channels,
                   "channels, bytes interleaved in time order (the endianness is one channel's)")
        ->transform(in_range(1u, 16u))
        ->capture_default_str();
    app.add_option("OUTPUT", output, "file to write, - for standard output")->required();

    host_tools::treat_closed_pipe_as_write_error();
    if (auto early = host_tools::parse_command_line(app, argc, argv, "pdmgen")) {
        return host_tools::end_early(*early, "pdmgen");
    }
    // Checked after parsing because the limit depends on --pdm-rate, which may follow --tone on
    // the command line. At a rate of 1000000 Hz a 500000 Hz tone is refused, as the bound is
    // exclusive.
    for (double f : tones) {
        if (!(f > 0 && f < pdm_rate / 2)) {
            return usage_error("--tone must be above 0 and below half the PDM rate");
        }
    }
    settings.pdm_rate = pdm_rate;
    settings.tones_hz = tones;
    settings.noise_dbfs = noise;
    // Left unset when no file was named, since later steps test settings.wav to decide whether
    // there is one.
    if (!wav.empty()) {
        settings.wav = wav;
    }

    layout.big_endian = endianness == "be";
    layout.msb = bit_order == "msb";
    std::vector<std::unique_ptr<mic::Signal>> signals;
    double length = seconds.value_or(1.0);
    try {
        // Channels share every setting but the seed, so they carry the same tones with different
        // noise seeds: seed 5 with three channels gives 5, 6 and 7. The unsigned sum wraps to 0
        // past the largest seed.
        for (unsigned c = 0; c < layout.channels; ++c) {
            mic::MicrophoneSettings channel = settings;
            channel.seed = settings.seed + c;
            signals.push_back(mic::make_signal(channel));
        }
        // The sound file sets the length only when --seconds was not given; without either, one
        // second stands.
        if (settings.wav && !seconds) {
            length = mic::sound_file_seconds(*settings.wav);
        }
    } catch (const std::invalid_argument& e) {
        return usage_error(e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pdmgen: %s\n", e.what());
        return host_tools::kExitNoInput;
    }

    // Words per channel, not in total: 2 s at 1600000 Hz with 16 bits a word are 200000 words, and
    // each channel gets that many.
    const double exact_words = length * pdm_rate / mic::kBitsPerWord;
    // std::llround() rounds halves away from zero, so 0.5 is the smallest value that still gives
    // one word. The upper bound also keeps the result well inside 64 bits.
    if (exact_words < 0.5 || exact_words > 1e12) {
        return usage_error("--seconds gives less than one 16-bit word, or too many");
    }
    const auto words = static_cast<std::uint64_t>(std::llround(exact_words));

    // The first channel stands for all, as only the noise seed differs between them; the option's
    // range guarantees that it exists. The peak has to be read here, before the signals are moved
    // into the sources. Exceeding the limit only warns, and the run goes on.
    const double peak = signals[0]->peak();
    if (peak > mic::kStablePeak) {
        std::fprintf(stderr,
                     "pdmgen: warning: the signal peaks at %.1f dBFS, above the modulator's "
                     "stable %.0f dBFS\n",
                     to_dbfs(peak), to_dbfs(mic::kStablePeak));
    }
    std::vector<mic::ModulatedSource> sources;
    sources.reserve(signals.size());
    for (auto& signal : signals) {
        // Ownership passes to the source and leaves a null pointer behind, so signals must not be
        // used after this loop.
        sources.emplace_back(std::move(signal));
    }

    try {
        // Comes before the output is opened, so that a path naming one of the inputs is refused
        // before anything is done to that file.
        host_tools::require_distinct_files(
            {{"OUTPUT", output}},
            {{"--wav", settings.wav ? settings.wav->string() : ""},
             {"--mic-response", settings.response ? settings.response->string() : ""}});
        host_tools::OutputFile out(output);
        write_stream(out, sources, words, layout);
        // Reached only when every word was written; an exception from write_stream() skips it and
        // leaves the output uncommitted.
        out.commit();
    } catch (const host_tools::ToolError& e) {
        std::fprintf(stderr, "pdmgen: %s\n", e.what());
        // The exception carries its own exit status, so a clash of file names and a failed write
        // can end differently.
        return e.code();
    }
    // Summed over the channels once the stream is written, since the modulators run only while
    // their sources are read. Overloads are reported but do not change the exit status.
    std::uint64_t overloads = 0;
    for (const auto& source : sources) {
        overloads += source.modulator().overloads();
    }
    if (overloads > 0) {
        std::fprintf(stderr, "pdmgen: warning: the modulator overloaded %llu times\n",
                     static_cast<unsigned long long>(overloads));
    }
    return host_tools::finish_standard_output("pdmgen", host_tools::kExitOk);
}
