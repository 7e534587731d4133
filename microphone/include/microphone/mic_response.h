// The simulated microphone's own frequency response: points of frequency and gain, read from a
// text file, interpolated linearly in dB over log frequency and flat beyond the first and last
// point. It shapes what the microphone hears (its tones and sound file), not its self-noise.
//
// File: one point a line, "frequency_hz gain_db" (spaces, tabs or a comma between them),
// frequencies rising; blank lines and text after '#' are ignored.
//
//     # low-cut at 200 Hz, resonance at 2 kHz
//     50    -12
//     200   -3
//     1000  0
//     2000  +4
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace micboard::mic {

struct ResponsePoint {
    double hz;
    double db;
};

class MicResponse {
  public:
    // Throws std::invalid_argument when there is no point, a frequency is not positive and
    // finite, frequencies do not rise or a gain is not finite.
    explicit MicResponse(std::vector<ResponsePoint> points);

    double db_at(double hz) const;
    double gain_at(double hz) const; // as an amplitude factor

    const std::vector<ResponsePoint>& points() const { return points_; }

  private:
    std::vector<ResponsePoint> points_;
};

// Parses a response file's text; std::invalid_argument naming `name` and the line for any fault.
MicResponse parse_mic_response(std::string_view text, const std::string& name);

// Reads a response file: std::runtime_error when it cannot be read, std::invalid_argument (the
// line named) when its contents are wrong.
MicResponse read_mic_response(const std::filesystem::path& file);

// Applies the response to samples taken at `sample_rate`, with no delay (zero phase): the
// samples are transformed whole, padded by a second of silence, each frequency scaled by
// gain_at, and transformed back.
void apply_response(std::vector<double>& samples, double sample_rate, const MicResponse& response);

} // namespace micboard::mic
