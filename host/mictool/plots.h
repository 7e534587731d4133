// Pictures: PNG and SVG drawn by gnuplot, and a spectrum in text for a terminal.
#pragma once

#include <string>
#include <vector>

#include "analysis.h"
#include "block.h"
#include "outputs.h"

namespace mictool {

enum class ImageType { png, svg };

// From the file name's extension (.png or .svg, any case); ToolError (usage) otherwise.
ImageType image_type(const std::string& path);

// gnuplot commands for each kind of picture, without terminal and output.
std::string spectrum_script(const std::vector<double>& power, const Metrics& metrics,
                            const AnalysisSettings& settings, unsigned blocks);
std::string waveform_script(const std::vector<Block>& blocks, unsigned skip);
std::string spectrogram_script(const std::vector<std::vector<double>>& powers,
                               const AnalysisSettings& settings);

// Runs gnuplot on the commands; the picture goes to a private temporary file first, then to
// `out`, so that no file name of the user's ever reaches gnuplot or a shell. ToolError (73) when
// gnuplot is missing or fails.
void draw(const std::string& script, ImageType type, OutputFile& out);

// A bar chart of the spectrum for a text terminal: `width` columns from 0 Hz to half the PCM
// rate, `height` rows of 10 dB each from 0 dBFS down.
std::string text_spectrum(const std::vector<double>& power, unsigned skip, unsigned width,
                          unsigned height);

} // namespace mictool
