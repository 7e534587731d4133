/*
 * Builds gnuplot scripts from analysis results, runs gnuplot on them, and draws a coarse spectrum
 * as text. The script builders only return strings: each puts its numbers into inline data blocks
 * and ends with the plot command that reads them, naming neither a terminal nor an output file.
 * The drawing step supplies those two, pipes everything into gnuplot, and copies the finished
 * picture from a temporary directory into the caller's output. The spectra, as curves, map or
 * text, share one path from power to dB: weighting first, then the peak-reading conversion, so
 * their levels agree.
 */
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

#include "exit_status.h"
#include "tool_error.h"

namespace mictool {
namespace {

namespace fs = std::filesystem;

const auto quoted = gnuplot_string;

// A private directory for gnuplot's picture, removed with what it holds.
class TempDir {
  public:
    // The directory exists once this returns; on failure it throws and there is nothing to remove.
    // path_ is set last, from the name that mkdtemp really created.
    TempDir() {
        std::error_code error;
        fs::path base = fs::temp_directory_path(error);
        // The path ends up in a "set output" command. Quoting would turn a newline in it into the
        // visible text \x0a, and gnuplot would then write to a different file from the one read
        // back, so such a base is replaced by /tmp.
        if (error || base.string().find_first_of("\n\r") != std::string::npos) {
            base = "/tmp";
        }
        std::string pattern = (fs::absolute(base) / "mictool-XXXXXX").string();
        // mkdtemp replaces the six X's in the string's own buffer, which is why pattern is a
        // modifiable string and is read again afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw host_tools::ToolError(host_tools::kExitCannotWrite,
                                        fmt::format("cannot create a temporary directory "
                                                    "in {}: {}",
                                                    base.string(), std::strerror(errno)));
        }
        path_ = pattern;
    }
    // A copy would remove the same directory a second time, while the other object still relied on
    // it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // The picture goes first, because fs::remove deletes a directory only when it is empty. Errors
    // are dropped: a destructor that runs while an exception unwinds must not throw another.
    ~TempDir() {
        std::error_code ignored;
        fs::remove(image_, ignored);
        fs::remove(path_, ignored);
    }
    // Only the latest name is remembered for removal. Asking for a second one would leave the
    // first file behind, and with it the directory.
    fs::path image(const char* name) { return image_ = path_ / name; }

  private:
    fs::path path_;
    fs::path image_;
};

// Two dashed vertical lines, one at each edge of the band. The "graph 0" and "graph 1" heights are
// the bottom and top of the plot area, so the lines span it whatever the y range.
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

// For example, it's becomes 'it''s', and a newline becomes the four visible characters \x0a.
std::string gnuplot_string(const std::string& text) {
    std::string q = "'";
    for (const char c : text) {
        // Where char is signed, the bytes of UTF-8 letters are negative and would pass the test
        // for being below 0x20. The cast keeps them as they are.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\'') {
            q += "''";
        } else if (byte < 0x20 || byte == 0x7f) {
            q += fmt::format("\\x{:02x}", byte);
        } else {
            q += c;
        }
    }
    return q + "'";
}

// Only the last extension counts: "a.b.PNG" is a png. A file called just ".png" has no extension
// for std::filesystem and is refused like an unknown one.
ImageType image_type(const std::string& path) {
    std::string extension = fs::path(path).extension().string();
    // The parameter is unsigned char because std::tolower is undefined for negative values other
    // than EOF.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".png") {
        return ImageType::png;
    }
    if (extension == ".svg") {
        return ImageType::svg;
    }
    throw host_tools::ToolError(host_tools::kExitUsage,
                                fmt::format("--out {}: the picture's name must end in .png or "
                                            ".svg",
                                            path));
}

namespace {

const char* const kColours[] = {"#1f4e9c", "#c03030", "#2a8a3a", "#d08000", "#7030a0", "#208890"};

// Six colours, then round again: curve 6 has the colour of curve 0.
std::string colour(std::size_t i) {
    return kColours[i % std::size(kColours)];
}

// The title for a single input: the tone's figures, or the noise level when no tone was found,
// then the name of each fault, then how it was measured. Weighting and band come from the settings
// passed in, not from the result.
std::string spectrum_title(const PlotInput& in, const AnalysisSettings& s) {
    const AnalysisResult& r = in.result;
    std::string what;
    if (r.tone) {
        what = fmt::format("{:.1f} Hz at {:.1f} dBFS, SNR {:.1f} dB, THD {:.3g} %", r.tone->tone_hz,
                           r.tone->level_dbfs(), r.tone->snr_db(), r.tone->thd_percent());
    } else {
        what = fmt::format("{}, noise {:.1f} dBFS", s.idle ? "idle" : "no tone", r.noise_dbfs());
    }
    for (const Fault& f : r.faults) {
        what += fmt::format(", {}", fault_name(f.kind));
    }
    return fmt::format("{} ({} blocks, {} weighting, band {:.0f}-{:.0f} Hz)", what, r.blocks,
                       s.weighting == Weighting::A ? "A" : "Z", s.band.lo, s.band.hi);
}

// A legend entry: gnuplot's enhanced text would read _ and ^ as sub- and superscripts.
std::string legend(const std::string& name) {
    return quoted(name) + " noenhanced";
}

} // namespace

// The data blocks and the plot command grow side by side in two strings, and the command is
// appended last, since gnuplot must have each $spectrum block defined before it plots it. One
// input puts its figures in the title and needs no legend; several get a count as title and a
// legend entry each.
std::string spectrum_script(const std::vector<PlotInput>& inputs, const AnalysisSettings& s) {
    const std::string title = inputs.size() == 1
                                  ? spectrum_title(inputs[0], s)
                                  : fmt::format("Spectra of {} inputs", inputs.size());
    std::string script =
        fmt::format("set title {} noenhanced\n"
                    "set xlabel 'Frequency (Hz)'\nset ylabel 'dBFS (a sine reads its level)'\n"
                    "set grid\nset key {}\nset xrange [0:{}]\nset yrange [-160:10]\n",
                    quoted(title), inputs.size() > 1 ? "top right" : "off", kPcmRate / 2);
    script += band_marks(s);
    std::string plot = "plot";
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // The weighting works on powers, so it has to come before the conversion to dB.
        const auto db = peak_reading_db(weighted(inputs[i].result.spectrum, s.weighting), s);
        script += fmt::format("$spectrum{} << EOD\n", i);
        for (unsigned k = 0; k < db.size(); ++k) {
            script += fmt::format("{:.3f} {:.3f}\n", k * kBinHz, db[k]);
        }
        script += "EOD\n";
        plot += fmt::format("{} $spectrum{} using 1:2 with lines lw 1.5 lc rgb '{}' title {}",
                            i == 0 ? "" : ",", i, colour(i), legend(inputs[i].name));
    }
    return script + plot + "\n";
}

// The first `skip` samples of each block are plotted but do not count towards the y range, so a
// large start-up swing cannot flatten the rest of the curve.
std::string waveform_script(const std::vector<PlotInput>& inputs, unsigned skip) {
    // Starting both at 0 keeps the zero line inside the range, even when all samples lie on one
    // side of it.
    int low = 0;
    int high = 0;
    std::size_t most = 0;
    for (const PlotInput& in : inputs) {
        most = std::max(most, in.blocks.size());
        for (const Block& b : in.blocks) {
            // skip must be smaller than the block's length: on an empty range minmax_element
            // returns the end, which must not be dereferenced.
            const auto [lo, hi] = std::minmax_element(b.pcm.begin() + skip, b.pcm.end());
            low = std::min<int>(low, *lo);
            high = std::max<int>(high, *hi);
        }
    }
    // A tenth of the span on either side: -200 to 300 gives a margin of 50 and a range of -250 to
    // 350. The minimum of 1 keeps the range from collapsing when every sample is 0. The 256 in the
    // axis label below is plain text and has to be kept in step with kRows.
    const double margin = std::max(1.0, 0.1 * (high - low));
    std::string script = fmt::format(
        "set title \"PCM of {} blocks; each block starts at a dashed line, blocks are not "
        "contiguous in time; shaded: start-up samples, off the scale\"\n"
        "set xlabel 'sample (block b starts at 256 b)'\nset ylabel 'PCM'\nset grid\n"
        "set key {}\nset yrange [{}:{}]\nset xrange [0:{}]\n",
        most, inputs.size() > 1 ? "top right" : "off", low - margin, high + margin, most * kRows);
    // The marks cost one rectangle per block and one line per join, so 200 blocks add 399
    // commands. Longer recordings get none.
    if (most <= 200) {
        for (std::size_t b = 0; b < most; ++b) {
            const std::size_t start = b * kRows;
            script += fmt::format("set object rect from {}, graph 0 to {}, graph 1 fc rgb "
                                  "'#e8e8e8' fs solid noborder behind\n",
                                  start, start + skip);
            // Block 0 starts at the plot's left edge, where there is no join to mark.
            if (b > 0) {
                script += fmt::format("set arrow from {0}, graph 0 to {0}, graph 1 nohead dt 2 "
                                      "lc rgb '#c03030'\n",
                                      start);
            }
        }
    }
    std::string plot = "plot";
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        script += fmt::format("$wave{} << EOD\n", i);
        for (std::size_t b = 0; b < inputs[i].blocks.size(); ++b) {
            for (unsigned n = 0; n < kRows; ++n) {
                script += fmt::format("{} {}\n", b * kRows + n, inputs[i].blocks[b].pcm[n]);
            }
            script += "\n"; // a gap: no line across a join
        }
        script += "EOD\n";
        plot += fmt::format("{} $wave{} using 1:2 with lines lc rgb '{}' title {}",
                            i == 0 ? "" : ",", i, colour(i), legend(inputs[i].name));
    }
    return script + plot + "\n";
}

// Each element of `powers` is one block's spectrum and becomes one column of the image.
std::string spectrogram_script(const std::vector<std::vector<double>>& powers,
                               const AnalysisSettings& s) {
    // An image cell is centred on its block number, so the x axis runs half a block past both
    // ends: 3 blocks give -0.5 to 2.5.
    std::string script = fmt::format(
        "set title \"Spectrogram of {} blocks ({} weighting; blocks are not contiguous in "
        "time)\"\n"
        "set xlabel 'block'\nset ylabel 'Frequency (Hz)'\nset cblabel 'dBFS'\n"
        "set xrange [-0.5:{}]\nset yrange [0:{}]\nset cbrange [-140:0]\n"
        "set palette defined (0 'black', 1 '#301060', 2 '#b02040', 3 '#f08020', 4 '#ffffa0')\n",
        powers.size(), s.weighting == Weighting::A ? "A" : "Z", powers.size() - 0.5, kPcmRate / 2);
    script += "$map << EOD\n";
    for (std::size_t b = 0; b < powers.size(); ++b) {
        const std::vector<double> db = peak_reading_db(weighted(powers[b], s.weighting), s);
        for (unsigned k = 0; k < db.size(); ++k) {
            script += fmt::format("{} {:.3f} {:.2f}\n", b, k * kBinHz, db[k]);
        }
        // A blank line ends one block's scan in gnuplot's grid data.
        script += "\n";
    }
    script += "EOD\nplot $map using 1:2:3 with image\n";
    return script;
}

// The whole script goes out as a single piece, so both ways of drawing share the same error
// handling.
void draw(const std::string& script, ImageType type, OutputFile& out) {
    draw_streamed([&](const std::function<void(const std::string&)>& write) { write(script); },
                  type, out);
}

// `out` is touched only after gnuplot has ended well and left a picture that is not empty; each
// failure before that throws and leaves it unwritten. The temporary directory goes away on both
// paths.
void draw_streamed(
    const std::function<void(const std::function<void(const std::string&)>&)>& script,
    ImageType type, OutputFile& out) {
    TempDir dir;
    const fs::path image = dir.image(type == ImageType::png ? "plot.png" : "plot.svg");
    // gnuplot itself chooses between the two PNG terminals when it runs, as pngcairo is not part
    // of every build.
    std::string full = type == ImageType::png
                           ? "if (strstrt(GPVAL_TERMINALS, 'pngcairo') > 0) {\n"
                             "  set terminal pngcairo size 1000,600 font ',10'\n"
                             "} else {\n  set terminal png size 1000,600\n}\n"
                           : "set terminal svg size 1000,600 font ',10' background '#ffffff'\n";
    full += "set output " + quoted(image.string()) + "\n";

    // A fixed command: nothing of the user's goes through the shell.
    std::FILE* gnuplot = ::popen("gnuplot", "w");
    // popen starts a shell, so a missing gnuplot does not show here but as the shell's exit status
    // 127 below. A null means that the pipe or the process could not be made.
    if (gnuplot == nullptr) {
        throw host_tools::ToolError(host_tools::kExitCannotWrite,
                                    fmt::format("cannot run gnuplot: {}", std::strerror(errno)));
    }
    // Once a write falls short this stays false and later pieces are no longer sent. The script
    // function is not told and runs to its end; the result is judged after pclose.
    bool written = true;
    const auto write = [&](const std::string& text) {
        written = written && std::fwrite(text.data(), 1, text.size(), gnuplot) == text.size();
    };
    write(full);
    try {
        // The caller's function may throw halfway. The pipe must still be closed, or the stream
        // would leak and the gnuplot process would not be waited for.
        script(write);
    } catch (...) {
        ::pclose(gnuplot);
        throw;
    }
    // This makes gnuplot finish and close the picture file. pclose then sends what is still
    // buffered and waits for gnuplot to end, so the file must not be read before it.
    write("unset output\n");
    const int status = ::pclose(gnuplot);
    // These cases mean that no ordinary exit status from gnuplot is at hand: pclose failed, the
    // process was ended by a signal, or the shell did not find the command.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) == 127) {
        throw host_tools::ToolError(host_tools::kExitCannotWrite,
                                    "cannot run gnuplot (install gnuplot-nox) to draw " +
                                        out.path());
    }
    // If gnuplot made no file, the stream fails to open and the picture is simply empty, which the
    // next check catches.
    std::ifstream in(image, std::ios::binary);
    const std::string picture((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    if (!written || WEXITSTATUS(status) != 0 || picture.empty()) {
        throw host_tools::ToolError(host_tools::kExitCannotWrite,
                                    "gnuplot failed to draw " + out.path());
    }
    out.write(picture);
    out.close();
}

// Each column shows the highest of the bins that fall in it, so a narrow tone stays visible at any
// width.
std::string text_spectrum(const TextSpectrum& spectrum, const AnalysisSettings& settings,
                          unsigned width, unsigned height) {
    const auto columns = [&](const std::vector<double>& power) {
        std::vector<double> column(width, kFloorDb);
        const auto db = peak_reading_db(weighted(power, settings.weighting), settings);
        // Bin 0 (DC) is left out. The others are spread evenly by integer division, with bin 1 in
        // column 0. When there are more columns than bins, the columns that no bin reaches stay at
        // kFloorDb.
        for (unsigned k = 1; k < db.size(); ++k) {
            const unsigned c = std::min(width - 1, (k - 1) * width / (kAnalysisBins - 1));
            column[c] = std::max(column[c], db[k]);
        }
        return column;
    };
    const std::vector<double> now = columns(spectrum.power);
    // Without a peak hold this copy only fills the variable; the test for '^' below looks at
    // spectrum.peak again and never draws it.
    const std::vector<double> peak = spectrum.peak.empty() ? now : columns(spectrum.peak);
    std::string text;
    for (unsigned row = 0; row < height; ++row) {
        const double level = -10.0 * row;
        // The cast matters in row 0, where -10.0 * 0 is negative zero and would be printed as
        // "-0".
        text += fmt::format("{:>4} dBFS |", static_cast<int>(level));
        for (unsigned c = 0; c < width; ++c) {
            // A row is filled from 5 dB below its label, so bars round to the nearest 10 dB: -34
            // dBFS reaches the -30 row, -36 dBFS only the -40 row.
            const double mid = level - 5.0;
            text += now[c] >= mid ? '#' : (!spectrum.peak.empty() && peak[c] >= mid ? '^' : ' ');
        }
        text += "\n";
    }
    text += fmt::format("          +{}\n", std::string(width, '-'));
    const std::string right = fmt::format("{:.0f} Hz", kPcmRate / 2);
    // Lines the right-hand label up with the end of the axis: 11 characters of margin, 4 of "0
    // Hz", then the rest. With width 64 the label is padded to 60, and the line ends at column 75
    // like the chart. The subtraction is unsigned, so width must be at least 4.
    text += fmt::format("           0 Hz{:>{}}\n", right, width - 4);
    return text;
}

} // namespace mictool
