// A GPIO port: modes, output types, speeds, pulls, alternate functions and the output latch,
// recorded as the firmware programs them.
#pragma once

#include "peripheral.h"
#include "rcc.h"

#include <cstdint>
#include <string>
#include <vector>

namespace emu {

struct PinSetup {
    std::string pin;   // "PA8"
    uint32_t mode = 0; // 0 input, 1 output, 2 alternate function, 3 analog
    uint32_t alternate = 0;
};

class GpioPort final : public Peripheral {
  public:
    // port: 'A', 'B' or 'C'.
    GpioPort(const Rcc& rcc, char port);

    std::string name() const override { return std::string("GPIO") + port_; }
    bool read(uint32_t offset, uint32_t& value) override;
    bool write(uint32_t offset, uint32_t value) override;
    Picos read_stable_until(uint32_t) override { return kNever; }
    bool clocked() const override;
    void reset() override;

    uint32_t base() const { return 0x48000000u + 0x400u * static_cast<uint32_t>(port_ - 'A'); }
    // The pins whose mode or function the firmware wrote, in pin order.
    std::vector<PinSetup> configured_pins() const;

  private:
    const Rcc& rcc_;
    char port_;
    uint32_t moder_ = 0, otyper_ = 0, ospeedr_ = 0, pupdr_ = 0, odr_ = 0, lckr_ = 0;
    uint32_t afr_[2] = {};
    uint32_t touched_ = 0; // pins whose MODER or AFR field was written with a new value
};

// The signal an alternate function carries on a pin, where the board uses it: "SAI1_SCK_A".
std::string pin_signal(const std::string& pin, uint32_t alternate);

} // namespace emu
