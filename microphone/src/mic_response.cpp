/*
 * Turns text of frequency and gain pairs into a checked table, interpolates it in dB over the
 * logarithm of frequency, and filters a block of samples with it. Text runs from read_mic_response
 * through parse_mic_response into the MicResponse constructor, which checks the points again
 * because they can also come straight from a caller. Bad content throws std::invalid_argument, a
 * file that can't be opened std::runtime_error. apply_response scales the bins of one transform
 * over the whole block by real gains, so it changes magnitudes and leaves phases alone.
 */
#include "microphone/mic_response.h"

#include "fft.h"

#include <charconv>
#include <cmath>
#include <complex>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace micboard::mic {
namespace {

std::invalid_argument line_error(const std::string& name, std::size_t line,
                                 const std::string& what) {
    return std::invalid_argument(name + ":" + std::to_string(line) + ": " + what);
}

// The numbers of one line, separated by spaces, tabs or one comma.
std::vector<double> numbers_of(std::string_view text, const std::string& name, std::size_t line) {
    std::vector<double> out;
    std::size_t at = 0;
    // The carriage return counts as blank because lines are split at '\n' alone: in a CRLF file it
    // would otherwise stick to the last number and fail the check below.
    const auto blank = [&](char c) { return c == ' ' || c == '\t' || c == '\r' || c == ','; };
    while (at < text.size()) {
        while (at < text.size() && blank(text[at])) {
            ++at;
        }
        if (at == text.size()) {
            break;
        }
        std::size_t end = at;
        while (end < text.size() && !blank(text[end])) {
            ++end;
        }
        std::string_view word = text.substr(at, end - at);
        // std::from_chars takes a minus sign but no plus sign, so "+3.5" is parsed as "3.5".
        if (!word.empty() && word.front() == '+') {
            word.remove_prefix(1);
        }
        double value = 0;
        const auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
        // The whole word must be used up: from_chars reads "12dB" as 12 without an error and stops
        // at the 'd'. "inf" and "nan" do pass here; the callers' finite checks refuse them.
        if (ec != std::errc() || ptr != word.data() + word.size()) {
            throw line_error(name, line,
                             "not a number: \"" + std::string(text.substr(at, end - at)) + "\"");
        }
        out.push_back(value);
        at = end;
    }
    return out;
}

} // namespace

MicResponse::MicResponse(std::vector<ResponsePoint> points) : points_(std::move(points)) {
    if (points_.empty()) {
        throw std::invalid_argument("a microphone response needs at least one point");
    }
    for (std::size_t i = 0; i < points_.size(); ++i) {
        // The negated comparison also refuses NaN, which fails every ordering test.
        if (!(points_[i].hz > 0) || !std::isfinite(points_[i].hz)) {
            throw std::invalid_argument("a response frequency must be positive and finite");
        }
        if (!std::isfinite(points_[i].db)) {
            throw std::invalid_argument("a response gain must be finite");
        }
        // Equal frequencies are refused too: db_at divides by the logarithm of the ratio of two
        // neighbours, which would be 0.
        if (i > 0 && !(points_[i].hz > points_[i - 1].hz)) {
            throw std::invalid_argument("response frequencies must rise");
        }
    }
}

double MicResponse::db_at(double hz) const {
    if (!(hz > points_.front().hz)) { // 0 Hz and below the first point: flat
        return points_.front().db;
    }
    if (hz >= points_.back().hz) {
        return points_.back().db;
    }
    // Here hz lies strictly between the first and last points, so there are at least two and the
    // search stops at the last one at the latest.
    std::size_t i = 1;
    while (points_[i].hz < hz) {
        ++i;
    }
    const ResponsePoint& a = points_[i - 1];
    const ResponsePoint& b = points_[i];
    // Linear in log frequency: between 100 Hz at 0 dB and 1000 Hz at 6 dB, 316 Hz gives t = 0.5
    // and so 3 dB.
    const double t = std::log(hz / a.hz) / std::log(b.hz / a.hz);
    return a.db + t * (b.db - a.db);
}

double MicResponse::gain_at(double hz) const {
    return std::pow(10.0, db_at(hz) / 20.0);
}

MicResponse parse_mic_response(std::string_view text, const std::string& name) {
    std::vector<ResponsePoint> points;
    std::size_t line = 0;
    while (!text.empty()) {
        // Counted before blank and comment lines are skipped, so that errors give the line's place
        // in the file, from 1.
        ++line;
        const std::size_t end = text.find('\n');
        std::string_view row = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        row = row.substr(0, row.find('#'));
        const std::vector<double> n = numbers_of(row, name, line);
        if (n.empty()) {
            continue;
        }
        if (n.size() != 2) {
            throw line_error(name, line, "expected a frequency in Hz and a gain in dB");
        }
        // The constructor's rules are tested here first because only here is the line number
        // known.
        if (!(n[0] > 0) || !std::isfinite(n[0])) {
            throw line_error(name, line, "the frequency must be positive");
        }
        if (!std::isfinite(n[1])) {
            throw line_error(name, line, "the gain must be finite");
        }
        if (!points.empty() && !(n[0] > points.back().hz)) {
            throw line_error(name, line, "frequencies must rise from line to line");
        }
        points.push_back({n[0], n[1]});
    }
    if (points.empty()) {
        throw std::invalid_argument(name + ": no point (a line \"frequency_hz gain_db\")");
    }
    return MicResponse(std::move(points));
}

MicResponse read_mic_response(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error(file.string() + ": cannot open");
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        throw std::runtime_error(file.string() + ": read failed");
    }
    return parse_mic_response(text.str(), file.string());
}

void apply_response(std::vector<double>& samples, double sample_rate, const MicResponse& response) {
    if (samples.empty()) {
        return;
    }
    // The padding keeps the tails the response spreads from wrapping round onto the start.
    const std::size_t wanted = samples.size() + static_cast<std::size_t>(std::ceil(sample_rate));
    // The length is the next power of two: 48000 samples at 48000 Hz want 96000 and get 131072.
    std::size_t n = 1;
    while (n < wanted) {
        n *= 2;
    }
    std::vector<std::complex<double>> x(n);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        x[i] = samples[i];
    }
    host_tools::fft(x);
    const double bin_hz = sample_rate / static_cast<double>(n);
    for (std::size_t k = 0; k <= n / 2; ++k) {
        const double g = response.gain_at(static_cast<double>(k) * bin_hz);
        x[k] *= g;
        // Bins k and n - k of a real signal are conjugates and need the same gain for the result
        // to stay real. Bin n / 2 is its own partner and would be scaled twice; bin 0 would index
        // past the end.
        if (k != 0 && k != n / 2) {
            x[n - k] *= g;
        }
    }
    // The inverse through the forward transform: conj(fft(conj(X))) / n.
    for (auto& v : x) {
        v = std::conj(v);
    }
    host_tools::fft(x);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The formula's outer conj is left out, as it doesn't change the real part. The padding's
        // share of the output is dropped, so the block keeps its length.
        samples[i] = x[i].real() / static_cast<double>(n);
    }
}

} // namespace micboard::mic
