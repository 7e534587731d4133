// pdmgen: writes a raw PDM capture file from the simulated microphone.
//
// The file holds little-endian 16-bit words, 16 one-bit samples each with the earliest in bit 15,
// exactly as the board's capture port stores them; pdm2pcm converts it.
#include "microphone/microphone.h"
#include "microphone/pdm_source.h"

#include "checked_output.h"
#include "command_line.h"
#include "numbers.h"
#include "output_file.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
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

double to_dbfs(double amplitude) {
    return 20.0 * std::log10(amplitude);
}

// Writes `words` words from the source; throws ToolError when the output fails.
void write_stream(host_tools::OutputFile& out, mic::PdmSource& source, std::uint64_t words) {
    std::vector<std::uint16_t> block(4096);
    std::vector<std::uint8_t> bytes;
    for (std::uint64_t done = 0; done < words;) {
        const auto count =
            static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), words - done));
        source.read(std::span(block.data(), count));
        bytes.clear();
        mic::append_words(bytes, std::span(block.data(), count));
        out.write(bytes.data(), bytes.size());
        done += count;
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
    std::optional<double> seconds;
    double pdm_rate = mic::kBoardPdmRate;
    std::string output;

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
    app.add_flag("--silence", silence, "silence only")->excludes(tone_opt, noise_opt, wav_opt);
    app.add_option("--seconds", seconds, "length (default 1, or the sound file's length)")
        ->type_name("S")
        ->transform(in_range(1e-6, kMaxSeconds));
    app.add_option("--pdm-rate", pdm_rate, "microphone clock, Hz (default 387096.77)")
        ->type_name("HZ")
        ->transform(in_range(kMinHz, kMaxHz));
    app.add_option("--seed", settings.seed, "seed of the noise, 0 to 2^64-1")
        ->transform(in_range(std::uint64_t{0}, UINT64_MAX))
        ->capture_default_str();
    app.add_option("OUTPUT", output, "file to write, - for standard output")->required();

    host_tools::treat_closed_pipe_as_write_error();
    if (auto early = host_tools::parse_command_line(app, argc, argv, "pdmgen")) {
        return host_tools::end_early(*early, "pdmgen");
    }
    for (double f : tones) {
        if (!(f > 0 && f < pdm_rate / 2)) {
            return usage_error("--tone must be above 0 and below half the PDM rate");
        }
    }
    settings.pdm_rate = pdm_rate;
    settings.tones_hz = tones;
    settings.noise_dbfs = noise;
    if (!wav.empty()) {
        settings.wav = wav;
    }

    std::unique_ptr<mic::Signal> signal;
    double length = seconds.value_or(1.0);
    try {
        signal = mic::make_signal(settings);
        if (settings.wav && !seconds) {
            length = mic::sound_file_seconds(*settings.wav);
        }
    } catch (const std::invalid_argument& e) {
        return usage_error(e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pdmgen: %s\n", e.what());
        return host_tools::kExitNoInput;
    }

    const double exact_words = length * pdm_rate / mic::kBitsPerWord;
    if (exact_words < 0.5 || exact_words > 1e12) {
        return usage_error("--seconds gives less than one 16-bit word, or too many");
    }
    const auto words = static_cast<std::uint64_t>(std::llround(exact_words));

    const double peak = signal->peak();
    if (peak > mic::kStablePeak) {
        std::fprintf(stderr,
                     "pdmgen: warning: the signal peaks at %.1f dBFS, above the modulator's "
                     "stable %.0f dBFS\n",
                     to_dbfs(peak), to_dbfs(mic::kStablePeak));
    }
    mic::ModulatedSource source(std::move(signal));

    try {
        if (settings.wav) {
            host_tools::refuse_output_over_input(output, settings.wav->string());
        }
        host_tools::OutputFile out(output);
        write_stream(out, source, words);
        out.commit();
    } catch (const host_tools::ToolError& e) {
        std::fprintf(stderr, "pdmgen: %s\n", e.what());
        return e.code();
    }
    if (source.modulator().overloads() > 0) {
        std::fprintf(stderr, "pdmgen: warning: the modulator overloaded %llu times\n",
                     static_cast<unsigned long long>(source.modulator().overloads()));
    }
    return host_tools::finish_standard_output("pdmgen", host_tools::kExitOk);
}
