// A plain radix-2 FFT in double precision, for measuring on a PC (never the firmware's).
#pragma once

#include <complex>
#include <vector>

namespace host_tools {

// In place, X[k] = sum of a[n] e^(-j 2 pi k n / N); N a power of two.
void fft(std::vector<std::complex<double>>& a);

} // namespace host_tools
