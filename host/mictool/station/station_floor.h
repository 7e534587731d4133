// The station's own floor: what the board reads from an ideal microphone (no self-noise, no
// distortion), referred to the microphone's output as every reading is. Its converter, sinc^3
// decimation by 64, folds the one-bit stream's shaped noise back into the band, so the board
// never reads less noise than this, whatever the microphone. Its distortion is below that noise,
// so the THD it states is the smallest it can read at that tone.
// Measured on the simulated board (`micboard-sim --noise -95 --tone 1000 --level -26`, then
// without the tone) with the test's own analysis; a test measures it again, so that these figures
// stay the board's.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "limits_file.h"

namespace mictool::station {

struct StationFloor {
    double tone_dbfs; // what the ideal microphone's -26 dBFS tone reads
    double snr_db;    // SNR of that tone (noise unweighted in the band)
    double
        thd_percent; // the smallest THD it reads: one harmonic as strong as the noise in its lobe
    double noise_a_dbfs; // the idle phase's A-weighted noise
};

inline constexpr StationFloor kStationFloor{-26.00, 57.9, 0.04, -81.6};

// The best each ratio can read for a tone at `tone_dbfs`: the floor's noise stays where it is.
double snr_ceiling_db(double tone_dbfs);
double datasheet_snr_ceiling_db(double tone_dbfs);
double thd_n_floor_percent(double tone_dbfs);

// Limits the station cannot measure against: within 3 dB of its own figure or beyond it, where
// the station's own noise or distortion is at least half of what it reads. One line each.
std::vector<std::string> floor_warnings(const LimitsFile& limits, const Scale& scale);

// "station floor: noise -81.6 dBFS(A) idle; SNR 57.9 dB, THD 0.04 % for a tone at -26.0 dBFS".
std::string floor_text();

} // namespace mictool::station
