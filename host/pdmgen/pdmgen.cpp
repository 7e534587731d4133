// pdmgen: writes a raw PDM capture file from the simulated microphone.
//
// The file holds little-endian 16-bit words, 16 one-bit samples each with the earliest in bit 15,
// exactly as the board's capture port stores them; pdm2pcm converts it.
#include "microphone/microphone.h"
#include "microphone/pdm_source.h"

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

// sysexits.h
constexpr int kUsage = 64;
constexpr int kNoInput = 66;
constexpr int kCantCreate = 73;

int usage_error(const std::string& message) {
    std::fprintf(stderr, "pdmgen: %s (see pdmgen --help)\n", message.c_str());
    return kUsage;
}

double to_dbfs(double amplitude) {
    return 20.0 * std::log10(amplitude);
}

// Writes `words` words from the source; false with errno set when the output fails.
bool write_stream(std::FILE* out, mic::PdmSource& source, std::uint64_t words) {
    std::vector<std::uint16_t> block(4096);
    std::vector<std::uint8_t> bytes;
    for (std::uint64_t done = 0; done < words;) {
        const auto count =
            static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), words - done));
        source.read(std::span(block.data(), count));
        bytes.clear();
        mic::append_words(bytes, std::span(block.data(), count));
        if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
            return false;
        }
        done += count;
    }
    return std::fflush(out) == 0;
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

    auto* tone_opt = app.add_option("--tone", tones, "tone frequency in Hz (repeat or comma list)")
                         ->delimiter(',')
                         ->type_name("HZ")
                         ->allow_extra_args(false);
    app.add_option("--level", settings.level_dbfs, "level of each tone, dBFS")
        ->type_name("DBFS")
        ->capture_default_str();
    auto* noise_opt = app.add_option("--noise", noise,
                                     "white noise over the whole PDM band at this RMS, dBFS "
                                     "(off by default)")
                          ->type_name("DBFS");
    auto* wav_opt =
        app.add_option("--wav", wav, "a sound file to play, channels averaged")->type_name("FILE");
    app.add_flag("--silence", silence, "silence only")->excludes(tone_opt, noise_opt, wav_opt);
    app.add_option("--seconds", seconds, "length (default 1, or the sound file's length)")
        ->type_name("S");
    app.add_option("--pdm-rate", pdm_rate, "microphone clock, Hz (default 387096.77)")
        ->type_name("HZ");
    app.add_option("--seed", settings.seed, "seed of the noise")->capture_default_str();
    app.add_option("OUTPUT", output, "file to write, - for standard output")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    } catch (const CLI::ParseError& e) {
        return usage_error(e.what());
    }

    if (!std::isfinite(settings.level_dbfs)) {
        return usage_error("--level must be a number of dBFS");
    }
    if (noise && !std::isfinite(*noise)) {
        return usage_error("--noise must be a number of dBFS");
    }
    if (!(pdm_rate > 0) || !std::isfinite(pdm_rate)) {
        return usage_error("--pdm-rate must be positive");
    }
    if (seconds && (!(*seconds > 0) || !std::isfinite(*seconds))) {
        return usage_error("--seconds must be positive");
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
        return kNoInput;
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

    const bool to_stdout = output == "-";
    std::FILE* out = to_stdout ? stdout : std::fopen(output.c_str(), "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "pdmgen: cannot write %s: %s\n", output.c_str(), std::strerror(errno));
        return kCantCreate;
    }
    const bool written = write_stream(out, source, words);
    const int write_errno = errno;
    const bool closed = to_stdout || std::fclose(out) == 0;
    if (!written || !closed) {
        std::fprintf(stderr, "pdmgen: cannot write %s: %s\n", output.c_str(),
                     std::strerror(written ? errno : write_errno));
        // A partial capture is no use; a device or a pipe is left alone.
        std::error_code ignored;
        if (!to_stdout && std::filesystem::is_regular_file(output, ignored)) {
            std::filesystem::remove(output, ignored);
        }
        return kCantCreate;
    }
    if (source.modulator().overloads() > 0) {
        std::fprintf(stderr, "pdmgen: warning: the modulator overloaded %llu times\n",
                     static_cast<unsigned long long>(source.modulator().overloads()));
    }
    return 0;
}
