// The simulated board's clock controller, regulator and flash interface behind their register
// blocks (ordinary objects off the chip).
#pragma once

namespace sim {

// Every register block the layer programs directly back to its state after reset: the core on
// the MSI at 4 MHz.
void reset_clock_controller();

// What the chip does while the layer waits: ready flags follow their enables (the crystal's only
// when it is fitted; the PLL's once its input runs), the system clock follows its switch, and
// new dividers apply. False while an oscillator switched on can never become ready.
bool settle_clock_controller(bool hse_fitted);

} // namespace sim
