#include "plots.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "exit_codes.h"

namespace mictool {
namespace {

namespace fs = std::filesystem;

constexpr double kFloorDb = -160.0;

double peak_db(double power, double scale) {
    return std::max(kFloorDb, to_db(power * scale));
}

// A string for gnuplot's single-quoted syntax, where only the quote itself is special.
std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        q += c == '\'' ? std::string("''") : std::string(1, c);
    }
    return q + "'";
}

// A private directory for gnuplot's picture, removed with what it holds.
class TempDir {
  public:
    TempDir() {
        std::error_code error;
        fs::path base = fs::temp_directory_path(error);
        if (error || base.string().find_first_of("\n\r") != std::string::npos) {
            base = "/tmp";
        }
        std::string pattern = (fs::absolute(base) / "mictool-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw ToolError(kExitCannotWrite, fmt::format("cannot create a temporary directory "
                                                          "in {}: {}",
                                                          base.string(), std::strerror(errno)));
        }
        path_ = pattern;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ignored;
        fs::remove(image_, ignored);
        fs::remove(path_, ignored);
    }
    fs::path image(const char* name) { return image_ = path_ / name; }

  private:
    fs::path path_;
    fs::path image_;
};

std::string band_marks(const AnalysisSettings& s) {
    std::string text;
    for (double hz : {s.band.lo, s.band.hi}) {
        text += fmt::format("set arrow from {0}, graph 0 to {0}, graph 1 nohead dt 2 lc rgb "
                            "'#888888'\n",
                            hz);
    }
    return text;
}

} // namespace

ImageType image_type(const std::string& path) {
    std::string extension = fs::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".png") {
        return ImageType::png;
    }
    if (extension == ".svg") {
        return ImageType::svg;
    }
    throw ToolError(kExitUsage, fmt::format("--out {}: the picture's name must end in .png or "
                                            ".svg",
                                            path));
}

std::string spectrum_script(const std::vector<double>& power, const Metrics& m,
                            const AnalysisSettings& s, unsigned blocks) {
    const double scale = peak_reading_scale(s.skip);
    std::string script = fmt::format(
        "set title \"{:.1f} Hz at {:.1f} dBFS, SNR {:.1f} dB, THD {:.3g} % ({} blocks, {} "
        "weighting, band {:.0f}-{:.0f} Hz)\"\n"
        "set xlabel 'Frequency (Hz)'\nset ylabel 'dBFS (a sine reads its level)'\n"
        "set grid\nset key off\nset xrange [0:{}]\nset yrange [-160:10]\n",
        m.tone_hz, m.level_dbfs(), m.snr_db(), m.thd_percent(), blocks,
        s.weighting == Weighting::A ? "A" : "Z", s.band.lo, s.band.hi, kPcmRate / 2);
    script += band_marks(s);
    script += "$spectrum << EOD\n";
    for (unsigned k = 0; k < power.size(); ++k) {
        script += fmt::format("{:.3f} {:.3f}\n", k * kBinHz, peak_db(power[k], scale));
    }
    script += "EOD\nplot $spectrum using 1:2 with lines lw 1.5 lc rgb '#1f4e9c'\n";
    return script;
}

std::string waveform_script(const std::vector<Block>& blocks, unsigned skip) {
    int low = 0;
    int high = 0;
    for (const Block& b : blocks) {
        const auto [lo, hi] = std::minmax_element(b.pcm.begin() + skip, b.pcm.end());
        low = std::min<int>(low, *lo);
        high = std::max<int>(high, *hi);
    }
    const double margin = std::max(1.0, 0.1 * (high - low));
    std::string script = fmt::format(
        "set title \"PCM of {} blocks; each block starts at a dashed line, blocks are not "
        "contiguous in time; shaded: start-up samples, off the scale\"\n"
        "set xlabel 'sample (block b starts at 256 b)'\nset ylabel 'PCM'\nset grid\n"
        "set key off\nset yrange [{}:{}]\nset xrange [0:{}]\n",
        blocks.size(), low - margin, high + margin, blocks.size() * kRows);
    if (blocks.size() <= 200) {
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            const std::size_t start = b * kRows;
            script += fmt::format("set object rect from {}, graph 0 to {}, graph 1 fc rgb "
                                  "'#e8e8e8' fs solid noborder behind\n",
                                  start, start + skip);
            if (b > 0) {
                script += fmt::format("set arrow from {0}, graph 0 to {0}, graph 1 nohead dt 2 "
                                      "lc rgb '#c03030'\n",
                                      start);
            }
        }
    }
    script += "$wave << EOD\n";
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        for (unsigned n = 0; n < kRows; ++n) {
            script += fmt::format("{} {}\n", b * kRows + n, blocks[b].pcm[n]);
        }
        script += "\n"; // a gap: no line across a join
    }
    script += "EOD\nplot $wave using 1:2 with lines lc rgb '#1f4e9c'\n";
    return script;
}

std::string spectrogram_script(const std::vector<std::vector<double>>& powers,
                               const AnalysisSettings& s) {
    const double scale = peak_reading_scale(s.skip);
    std::string script = fmt::format(
        "set title \"Spectrogram of {} blocks ({} weighting; blocks are not contiguous in "
        "time)\"\n"
        "set xlabel 'block'\nset ylabel 'Frequency (Hz)'\nset cblabel 'dBFS'\n"
        "set xrange [-0.5:{}]\nset yrange [0:{}]\nset cbrange [-140:0]\n"
        "set palette defined (0 'black', 1 '#301060', 2 '#b02040', 3 '#f08020', 4 '#ffffa0')\n",
        powers.size(), s.weighting == Weighting::A ? "A" : "Z", powers.size() - 0.5, kPcmRate / 2);
    script += "$map << EOD\n";
    for (std::size_t b = 0; b < powers.size(); ++b) {
        const std::vector<double> p = weighted(powers[b], s.weighting);
        for (unsigned k = 0; k < p.size(); ++k) {
            script += fmt::format("{} {:.3f} {:.2f}\n", b, k * kBinHz, peak_db(p[k], scale));
        }
        script += "\n";
    }
    script += "EOD\nplot $map using 1:2:3 with image\n";
    return script;
}

void draw(const std::string& script, ImageType type, OutputFile& out) {
    TempDir dir;
    const fs::path image = dir.image(type == ImageType::png ? "plot.png" : "plot.svg");
    std::string full = type == ImageType::png
                           ? "if (strstrt(GPVAL_TERMINALS, 'pngcairo') > 0) {\n"
                             "  set terminal pngcairo size 1000,600 font ',10'\n"
                             "} else {\n  set terminal png size 1000,600\n}\n"
                           : "set terminal svg size 1000,600 font ',10' background '#ffffff'\n";
    full += "set output " + quoted(image.string()) + "\n" + script + "unset output\n";

    // A fixed command: nothing of the user's goes through the shell.
    std::FILE* gnuplot = ::popen("gnuplot", "w");
    if (gnuplot == nullptr) {
        throw ToolError(kExitCannotWrite,
                        fmt::format("cannot run gnuplot: {}", std::strerror(errno)));
    }
    const bool written = std::fwrite(full.data(), 1, full.size(), gnuplot) == full.size();
    const int status = ::pclose(gnuplot);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) == 127) {
        throw ToolError(kExitCannotWrite,
                        "cannot run gnuplot (install gnuplot-nox) to draw " + out.path());
    }
    std::ifstream in(image, std::ios::binary);
    const std::string picture((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    if (!written || WEXITSTATUS(status) != 0 || picture.empty()) {
        throw ToolError(kExitCannotWrite, "gnuplot failed to draw " + out.path());
    }
    out.write(picture);
    out.close();
}

std::string text_spectrum(const std::vector<double>& power, unsigned skip, unsigned width,
                          unsigned height) {
    const double scale = peak_reading_scale(skip);
    std::vector<double> column(width, kFloorDb);
    for (unsigned k = 1; k < power.size(); ++k) {
        const unsigned c = std::min(width - 1, (k - 1) * width / (kAnalysisBins - 1));
        column[c] = std::max(column[c], peak_db(power[k], scale));
    }
    std::string text;
    for (unsigned row = 0; row < height; ++row) {
        const double level = -10.0 * row;
        text += fmt::format("{:>5} dB |", static_cast<int>(level));
        for (double v : column) {
            text += v >= level - 10.0 + 5.0 ? '#' : ' ';
        }
        text += "\n";
    }
    text += fmt::format("         +{}\n", std::string(width, '-'));
    const std::string right = fmt::format("{:.0f} Hz", kPcmRate / 2);
    text += fmt::format("          0 Hz{:>{}}\n", right, width - 4);
    return text;
}

} // namespace mictool
