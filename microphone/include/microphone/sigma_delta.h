// The simulated microphone's one-bit sigma-delta modulator.
//
// Topology: a chain of integrators with distributed feedback (a first integrator when the order is
// odd, then two-integrator resonators, one delaying and one non-delaying integrator each, so that
// their poles sit on the unit circle). The input is fed forward to every stage with the same weight
// as the output bit, and straight to the quantiser: the signal transfer is exactly 1 and the loop
// states carry quantisation noise only.
//
// Noise transfer NTF(z) = prod(z - zero) / prod(z - pole):
//   zeros: one at DC (odd orders) and the others spread over the band 0 to pi/OSR at the roots of
//          the Legendre polynomial of the order, which minimises the in-band noise power;
//   poles: those of a Butterworth high-pass of the order, with the corner chosen so that the peak
//          of |NTF| over the whole circle is the requested out-of-band gain.
// The loop weights are computed from that NTF when the modulator is built.
//
// A one-bit loop trades in-band noise against the largest input it stays stable for, so the
// microphone has two designs and takes the sharper one whenever the signal allows it (see
// design_for_peak). A loop driven unstable anyway has its states cleared at once: the event is
// counted and the stream goes on.
#pragma once

#include <complex>
#include <cstdint>
#include <span>
#include <vector>

namespace micboard::mic {

struct ModulatorDesign {
    int order = 5;            // 1 to 8
    double oversampling = 64; // the band is 0 to pi / oversampling (radians per sample)
    double peak_gain = 1.5;   // largest |NTF(e^jw)|; more than 1
};

// Order 4, out-of-band gain 1.5, as MEMS microphones' modulators commonly are: in-band noise
// (0 to fs/128) about -103 dBFS, stable for inputs up to kFineDesignPeak. A fifth-order loop
// without dither sits for seconds in one of two limit cycles at small inputs, and its shaped noise
// (what the board's decimation folds into the band) differs between them by dB: one microphone
// would read another idle noise each time. The fourth-order loop's idle noise repeats.
inline constexpr ModulatorDesign kFineDesign{4, 64, 1.5};
inline constexpr double kFineDesignPeak = 0.53; // -5.5 dBFS

// Order 8, out-of-band gain 1.18: in-band noise about -94 dBFS, stable up to kStablePeak, slow
// signals included.
inline constexpr ModulatorDesign kRobustDesign{8, 64, 1.18};
inline constexpr double kStablePeak = 0.891; // -1 dBFS

// The design for a signal whose magnitude stays within `peak` (full-scale units).
ModulatorDesign design_for_peak(double peak);

struct NoiseTransfer {
    std::vector<std::complex<double>> zeros;
    std::vector<std::complex<double>> poles;

    // |NTF| at w radians per sample.
    double magnitude(double w) const;
};

// The noise transfer of a design. Throws std::invalid_argument for an order outside 1 to 8, an
// oversampling ratio below 2 or a peak gain not above 1.
NoiseTransfer design_noise_transfer(const ModulatorDesign& design);

class SigmaDelta {
  public:
    explicit SigmaDelta(const ModulatorDesign& design = kFineDesign);

    // One input sample, in full-scale units (clamped to -1..1); returns the output bit
    // (true = +1, false = -1).
    bool step(double input);

    // Back to the state after construction (overload count included).
    void reset();

    const NoiseTransfer& noise_transfer() const { return ntf_; }

    // The loop's own response, as a linear system, to a single unit of quantisation error at time
    // 0: the first n samples of the impulse response of the NTF the loop realises.
    std::vector<double> noise_impulse_response(std::size_t n) const;

    // Times the loop was found unstable and cleared.
    std::uint64_t overloads() const { return overloads_; }

    // Largest |loop output| (quantiser input less the input) seen since the last reset; about 1
    // to 1.5 in stable operation.
    double peak_loop_output() const { return peak_loop_output_; }

  private:
    void propagate(std::span<double> state, std::span<const double> weights, double w) const;

    NoiseTransfer ntf_;
    std::vector<double> weights_;   // feedback (and feed-in) weight per integrator
    std::vector<double> resonance_; // g per resonator: poles of z^2 - (2 - g) z + 1
    std::vector<double> state_;     // integrator outputs, first stage first
    std::uint64_t overloads_ = 0;
    double peak_loop_output_ = 0;
};

} // namespace micboard::mic
