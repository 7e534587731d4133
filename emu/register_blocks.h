// Peripherals the firmware programs but never runs: SPI2 (set up, never enabled: enabling it
// stops the run, its transfers are not modelled) and the clock
// recovery system (CRS, synchronising an HSI48 that never runs). Their registers hold what is
// written, with their reset values and read-only fields.
#pragma once

#include "peripheral.h"
#include "rcc.h"

#include <cstdint>

namespace emu {

class Spi final : public Peripheral {
  public:
    static constexpr uint32_t kBase = 0x40003800;
    Spi(ChipContext& chip, const Rcc& rcc) : chip_(chip), rcc_(rcc) {}
    std::string name() const override { return "SPI2"; }
    bool read(uint32_t offset, uint32_t& value) override;
    bool write(uint32_t offset, uint32_t value) override;
    bool write_part(uint32_t offset, unsigned size, uint32_t value) override;
    Picos read_stable_until(uint32_t) override { return kNever; }
    bool clocked() const override { return rcc_.bus_clock_on(Bus::apb1, 14); }
    void reset() override;

    // The SCK rate in master mode: PCLK1 / 2^(BR + 1).
    Rate clock() const;
    uint32_t cr1() const { return cr1_; }
    uint32_t cr2() const { return cr2_; }

  private:
    ChipContext& chip_;
    const Rcc& rcc_;
    uint32_t cr1_ = 0, cr2_ = 0x700, crcpr_ = 7;
};

class Crs final : public Peripheral {
  public:
    static constexpr uint32_t kBase = 0x40006000;
    explicit Crs(const Rcc& rcc) : rcc_(rcc) {}
    std::string name() const override { return "CRS"; }
    bool read(uint32_t offset, uint32_t& value) override;
    bool write(uint32_t offset, uint32_t value) override;
    Picos read_stable_until(uint32_t) override { return kNever; }
    bool clocked() const override { return rcc_.bus_clock_on(Bus::apb1, 24); }
    void reset() override;

    uint32_t cfgr() const { return cfgr_; }
    uint32_t cr() const { return cr_; }

  private:
    const Rcc& rcc_;
    uint32_t cr_ = 0x2000, cfgr_ = 0x2022BB7F;
};

} // namespace emu
