// A calibrator's tone as the board reads it, and whether it is fit to calibrate with: steady
// from block to block, at its stated frequency, neither clipped nor faulty, and well above the
// noise. What `mictool calibrate` writes a calibration from, and what its --check measures again.
#pragma once

#include <optional>
#include <vector>

#include "phase_analysis.h"
#include "session.h"

namespace mictool::station {

// A calibrator holds its level to a few hundredths of a dB; a tone that moves more than this
// from block to block is a calibrator badly seated or failing, not one to calibrate with.
inline constexpr double kMaxCalibratorSpreadDb = 0.1;
// Calibrators state their frequency to within 1 % (IEC 60942, class 1).
inline constexpr double kCalibratorFrequencyTolerance = 0.01;
// Below this SNR the noise in the tone's own lobe moves its level by more than 0.1 dB
// (10 log10(1 + 10^(-SNR/10)) reaches 0.0004 dB at 40 dB, and the noise's spread is what counts).
inline constexpr double kMinCalibratorSnrDb = 40;

struct CalibratorTone {
    double level_dbfs = 0;
    double frequency_hz = 0;
    double spread_db = 0; // highest block level less the lowest
    double snr_db = 0;
    unsigned blocks = 0;
};

// Judges a tone phase and the level of each of its blocks (nothing for a block without a tone):
// a ToolError (65) that says what is wrong with the calibrator, or its tone.
CalibratorTone judge_calibrator_tone(const PhaseReading& reading,
                                     const std::vector<std::optional<double>>& block_levels,
                                     double stated_hz);

// Reads the calibrator's tone from the source (its max_blocks blocks) and judges it. ToolError
// when the reading is cut short (130, 74) or the tone is refused (65).
CalibratorTone read_calibrator_tone(const SourceOptions& source, double stated_hz);

} // namespace mictool::station
