// The clock controller (RCC), the power controller's voltage range (PWR) and the flash
// interface's access control (FLASH_ACR).
//
// Oscillators become ready their start-up time after they are switched on, the main PLL locks a
// while after it is on and its input runs, the system clock switch (SWS) follows SW once the new
// source is ready, and each bus divider's applied flag reads 0 for a few cycles after a change.
// Every rate follows from what the firmware programmed, evaluated when it is asked for.
#pragma once

#include "emu_time.h"
#include "peripheral.h"

#include <cstdint>
#include <functional>
#include <string>

namespace emu {

enum class Bus { ahb2, apb1, apb2 };

class Rcc final : public Peripheral {
  public:
    static constexpr uint32_t kBase = 0x58000000;
    // Start-up times, from typical figures for such oscillators.
    static constexpr Picos kMsiStartup = 6 * kPicosPerUs;
    static constexpr Picos kHsiStartup = 4 * kPicosPerUs;
    static constexpr Picos kHseStartup = 1 * kPicosPerMs; // 32 MHz crystal
    static constexpr Picos kPllLock = 40 * kPicosPerUs;
    static constexpr Picos kLsiStartup = 80 * kPicosPerUs;
    static constexpr Picos kHsi48Startup = 4 * kPicosPerUs;
    // Core cycles before a new bus divider is applied (its flag reads 0 until then).
    static constexpr uint64_t kDividerCycles = 16;

    // Without the crystal (hse_fitted false) HSE never becomes ready.
    Rcc(ChipContext& chip, bool hse_fitted);
    // Every register as at power-on, the oscillators but MSI off.
    void power_on_reset();

    std::string name() const override { return "RCC"; }
    bool read(uint32_t offset, uint32_t& value) override;
    bool write(uint32_t offset, uint32_t value) override;
    // Any register: the next oscillator, PLL or divider event.
    Picos read_stable_until(uint32_t offset) override;

    // Rates now; a stopped clock is a rate of 0.
    Rate sysclk() const;
    Rate hclk() const;  // CPU1's core and AHB clock
    Rate hclk4() const; // the shared bus: flash, RCC, PWR
    Rate pclk1() const;
    Rate pclk2() const;
    Rate sai1_kernel() const;
    Rate usart1_kernel() const;
    Rate pll_vco() const;
    std::string sysclk_source() const; // "MSI", "HSI16", "HSE", "PLL"
    std::string sai1_kernel_source() const;
    std::string usart1_kernel_source() const;

    bool bus_clock_on(Bus bus, uint32_t bit) const;
    // The clock controller's interrupt line: an enabled ready flag is up.
    bool interrupt_armed() const override { return cier_ != 0; }
    bool interrupt_line() override { return cifr() != 0; }

    // A reset line of a peripheral was pulsed (its bit in a reset register went from 0 to 1).
    std::function<void(Bus, uint32_t bit)> on_reset;
    // HCLK may have changed.
    std::function<void()> on_clock_change;

  private:
    struct Oscillator {
        bool on = false;
        Picos ready_at = kNever; // kNever while off or when it never starts
    };
    void switch_oscillator(Oscillator& osc, bool on, Picos startup, bool fitted = true);
    void settle(); // a pending system clock switch completes when it can
    Picos ready_since(uint32_t sysclk_code) const;
    Picos pll_ready_since() const;
    Picos pll_sai1_ready_since() const;
    Rate pll_input() const;
    Rate msi() const;
    Rate hse() const;
    bool ready(Picos since) const { return since <= chip_.now(); }
    uint32_t cr() const;
    uint32_t cfgr() const;
    uint32_t extcfgr() const;
    uint32_t cifr() const;
    void write_cr(uint32_t value);
    void write_cfgr(uint32_t value);
    void write_extcfgr(uint32_t value);
    void write_reset(Bus bus, uint32_t& reg, uint32_t value, uint32_t mask);
    void clocks_may_have_changed();

    ChipContext& chip_;
    bool hse_fitted_;
    Oscillator msi_, hsi_, hse_, pll_, pll_sai1_, lsi1_, lsi2_, hsi48_;
    uint32_t cr_bits_ = 0x00000061; // the read/write fields of CR
    uint32_t icscr_ = 0x40000000;
    uint32_t cfgr_bits_ = 0; // SW, dividers, MCO
    uint32_t sws_ = 0;       // the source in use
    uint32_t pllcfgr_ = 0x22040100, pllsai1cfgr_ = 0x22040100;
    uint32_t cier_ = 0;
    Picos cier_set_at_[12] = {};
    Picos flag_cleared_at_[12] = {};
    uint32_t smpscr_ = 0x00000301;
    uint32_t ahb2rstr_ = 0, apb1rstr1_ = 0, apb2rstr_ = 0;
    uint32_t ahb2enr_ = 0, apb1enr1_ = 0x00000400, apb2enr_ = 0;
    uint32_t ccipr_ = 0, bdcr_ = 0, csr_ = 0x0C000000, crrcr_ = 0, hsecr_ = 0x30;
    uint32_t extcfgr_bits_ = 0;
    Picos hpre_applied_at_ = 0, ppre1_applied_at_ = 0, ppre2_applied_at_ = 0;
    Picos shdhpre_applied_at_ = 0, c2hpre_applied_at_ = 0;
    Rate reported_hclk_;
};

class Pwr final : public Peripheral {
  public:
    static constexpr uint32_t kBase = 0x58000400;
    // The regulator takes this long to reach a newly selected range (VOSF reads 1 meanwhile).
    static constexpr Picos kVoltageSettle = 20 * kPicosPerUs;

    explicit Pwr(ChipContext& chip) : chip_(chip) {}
    void power_on_reset() {
        cr1_ = 0x00000200;
        settled_at_ = 0;
    }
    std::string name() const override { return "PWR"; }
    bool read(uint32_t offset, uint32_t& value) override;
    bool write(uint32_t offset, uint32_t value) override;
    Picos read_stable_until(uint32_t offset) override;
    uint32_t voltage_range() const { return (cr1_ >> 9) & 3u; }

  private:
    ChipContext& chip_;
    uint32_t cr1_ = 0x00000200;
    Picos settled_at_ = 0;
};

class FlashInterface final : public Peripheral {
  public:
    static constexpr uint32_t kBase = 0x58004000;
    std::string name() const override { return "FLASH"; }
    bool read(uint32_t offset, uint32_t& value) override;
    bool write(uint32_t offset, uint32_t value) override;
    Picos read_stable_until(uint32_t) override { return kNever; }
    uint32_t latency() const { return acr_ & 7u; }
    void power_on_reset() { acr_ = 0x00000600; }

  private:
    uint32_t acr_ = 0x00000600;
};

// The divisor of an AHB prescaler code (HPRE, C2HPRE, SHDHPRE).
uint32_t ahb_divisor(uint32_t code);
// The divisor of an APB prescaler code (PPRE1, PPRE2).
uint32_t apb_divisor(uint32_t code);

} // namespace emu
