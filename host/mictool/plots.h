// Pictures: PNG and SVG drawn by gnuplot, and a spectrum in text for a terminal.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "analyzer.h"
#include "block.h"
#include "file_writers.h"

namespace mictool {

enum class ImageType { png, svg };

// Any text as one gnuplot string that cannot end early: single-quoted (where a backslash is
// literal and only the quote is special, doubled), with every control character shown as \xNN,
// so that a newline or carriage return can never start a command of its own. Every text of
// the user's, a file's or the board's that reaches a script goes through here.
std::string gnuplot_string(const std::string& text);

// From the file name's extension (.png or .svg, any case); ToolError (usage) otherwise.
ImageType image_type(const std::string& path);

// One input's (or several merged) blocks and what the analysis made of them.
struct PlotInput {
    std::string name;
    std::vector<Block> blocks; // waveform only
    AnalysisResult result;
};

// gnuplot commands for each kind of picture, without terminal and output; one curve per input,
// with a legend when there are several.
std::string spectrum_script(const std::vector<PlotInput>& inputs, const AnalysisSettings& settings);
std::string waveform_script(const std::vector<PlotInput>& inputs, unsigned skip);
std::string spectrogram_script(const std::vector<std::vector<double>>& powers,
                               const AnalysisSettings& settings);

// Runs gnuplot on the commands; the picture goes to a private temporary file first, then to
// `out`, so that no file name of the user's ever reaches gnuplot or a shell. ToolError (73) when
// gnuplot is missing or fails.
void draw(const std::string& script, ImageType type, OutputFile& out);
// The same with the commands handed to gnuplot piece by piece as `script` writes them, for
// data too long to hold.
void draw_streamed(
    const std::function<void(const std::function<void(const std::string&)>&)>& script,
    ImageType type, OutputFile& out);

// A spectrum for a text terminal (unweighted powers), with each bin's highest level so far when
// `peak` is not empty.
struct TextSpectrum {
    std::vector<double> power;
    std::vector<double> peak;
};

// A bar chart in dBFS (a sine reads its level) for a text terminal: `width` columns from 0 Hz to
// half the PCM rate, `height` rows of 10 dB each from 0 dBFS down, '#' the spectrum, '^' the
// peak hold above it.
std::string text_spectrum(const TextSpectrum& spectrum, const AnalysisSettings& settings,
                          unsigned width, unsigned height);

} // namespace mictool
