/*
 * Models the clock tree behind the chip's clock registers: oscillators, two PLLs, the system clock
 * switch, bus dividers and peripheral kernel clocks, with small power and flash control models at
 * the end. Nothing is scheduled: an oscillator or divider keeps the time from which it is ready,
 * and status bits come from comparing that with the chip's time on a read. Rcc's reads and writes
 * first call settle(), which completes a system clock switch that is due. A write ends by
 * comparing HCLK with the last reported rate and runs on_clock_change if they differ.
 */
#include "rcc.h"

#include "board.h"
#include "registers.h"

#include <algorithm>
#include <memory>

namespace emu {
namespace {

using namespace rcc;

// CCIPR's clock selections; bits 2-9, 14-15 and 24-25 are reserved.
constexpr uint32_t kCciprWritable = 0xFCFF3C03;
// BDCR: LSEON, LSEBYP, LSEDRV, LSECSSON, RTCSEL, RTCEN, BDRST, LSCOEN, LSCOSEL. LSERDY and
// LSECSSD are the hardware's: no 32 kHz crystal in this model, so neither ever sets.
constexpr uint32_t kBdcrWritable = 0x0301833D;
// HSECR takes one write after its key: HSES, HSEGMC and HSETUNE. Bit 0 reads 1 while unlocked.
constexpr uint32_t kHsecrKey = 0xCAFECAFE, kHsecrWritable = 0x3F78, kHsecrUnlocked = 1u << 0;

// CR.
constexpr uint32_t kMsion = 1u << 0, kMsirdy = 1u << 1, kHsion = 1u << 8;
constexpr uint32_t kHsikeron = 1u << 9, kHsirdy = 1u << 10, kHsikerdy = 1u << 12;
constexpr uint32_t kHseon = 1u << 16, kHserdy = 1u << 17, kHsepre = 1u << 20;
constexpr uint32_t kPllon = 1u << 24, kPllrdy = 1u << 25;
constexpr uint32_t kPllsai1on = 1u << 26, kPllsai1rdy = 1u << 27;
constexpr uint32_t kCrWritable = 0x05190BF5; // ready flags (HSERDY among them) are read-only
constexpr uint32_t kMsiRangeMask = 0xF0;

// CFGR and EXTCFGR.
constexpr uint32_t kCfgrWritable = 0x7F00BFF3; // bit 14 is reserved
constexpr uint32_t kHpreMask = 0xF0, kPpre1Mask = 0x700, kPpre2Mask = 0x3800;
constexpr uint32_t kShdhpreMask = 0x0F, kC2hpreMask = 0xF0;

// PLL configuration.
constexpr uint32_t kPllcfgrWritable = 0xFF3F7F73, kPllsai1cfgrWritable = 0xFF3F7F00;
constexpr uint32_t kPllpen = 1u << 16, kPllren = 1u << 28;

// Bus clock enables, and the reset registers with the same bits, but for APB1's RTC and window
// watchdog (bits 10 and 11), which have an enable and no reset.
constexpr uint32_t kAhb2Bits = 0x0001209F, kApb1Bits = 0x85A04E01, kApb2Bits = 0x00265800;
constexpr uint32_t kApb1ResetBits = kApb1Bits & ~0xC00u;

// The clear request, bit 23, is outside the writable mask, so writing it acts but is not stored.
constexpr uint32_t kCsrWritable = 0xCF15, kCsrResetFlags = 0xFE000000, kCsrClearFlags = 1u << 23;

// The oscillators are the board's: the crystal it carries, and the chip's own HSI16 and MSI.
constexpr uint64_t kHsiHz = board::hsi_hz, kHseHz = board::hse_hz;
// The MSI's ranges are the chip's; the one the board runs its PLL from must be the board's rate.
constexpr uint32_t kMsiHz[12] = {100'000,    200'000,    400'000,    800'000,
                                 1'000'000,  2'000'000,  4'000'000,  8'000'000,
                                 16'000'000, 24'000'000, 32'000'000, 48'000'000};
static_assert(kMsiHz[board::msi_range_code] == board::msi_hz);

// The mask applies after the shift, so it gives the field's width: field(0x290, 4, 0xF) is 9.
uint32_t field(uint32_t reg, uint32_t shift, uint32_t mask) {
    return (reg >> shift) & mask;
}

} // namespace

// Divisors do not grow steadily with the code: 8 gives 2, 11 gives 16 and 12 gives 64, while 32
// sits at code 7.
uint32_t ahb_divisor(uint32_t code) {
    // Codes 3 and 4 are not listed dividers; the chip divides by 1 for them.
    constexpr uint32_t divisors[16] = {1, 3, 5, 1, 1, 6, 10, 32, 2, 4, 8, 16, 64, 128, 256, 512};
    return divisors[code & 0xFu];
}

// Codes below 4 leave the clock undivided; 4 gives 2, 5 gives 4, and so on to 7, which gives 16.
uint32_t apb_divisor(uint32_t code) {
    return code < 4 ? 1u : 1u << (code - 3);
}

Rcc::Rcc(ChipContext& chip, bool hse_fitted) : chip_(chip), hse_fitted_(hse_fitted) {
    msi_ = {true, 0}; // running at 4 MHz from power-on
    // The starting point for comparisons, so the first callback comes only when HCLK leaves its
    // power-on rate.
    reported_hclk_ = hclk();
}

// Rebuilds the object in place instead of resetting fields one by one. The callbacks must outlive
// the reset, so they are moved out first; the chip reference and the crystal flag are copied
// because the members are gone after destroy_at. The callbacks return only after construction, so
// the reset itself calls neither.
void Rcc::power_on_reset() {
    auto reset_line = std::move(on_reset);
    auto clock_change = std::move(on_clock_change);
    ChipContext& chip = chip_;
    const bool fitted = hse_fitted_;
    std::destroy_at(this);
    std::construct_at(this, chip, fitted);
    on_reset = std::move(reset_line);
    on_clock_change = std::move(clock_change);
}

// --- Oscillators --------------------------------------------------------------------------------

void Rcc::switch_oscillator(Oscillator& osc, bool on, Picos startup, bool fitted) {
    // Only an off-to-on change sets a ready time: a register write that leaves the oscillator on
    // must not restart its start-up. One that is not fitted turns on but never becomes ready.
    if (on && !osc.on) {
        osc.on = true;
        osc.ready_at = fitted ? chip_.now() + startup : kNever;
    } else if (!on) {
        osc = {};
    }
}

// Takes the system clock switch's codes: 0 MSI, 1 HSI16, 2 HSE, and otherwise the main PLL.
Picos Rcc::ready_since(uint32_t sysclk_code) const {
    switch (sysclk_code) {
    case 0:
        return msi_.ready_at;
    case 1:
        return hsi_.ready_at;
    case 2:
        return hse_.ready_at;
    default:
        return pll_ready_since();
    }
}

// The main PLL locks kPllLock after it is on and its input runs; pll_.ready_at holds the time it
// was switched on.
Picos Rcc::pll_ready_since() const {
    const uint32_t source = pllcfgr_ & 3u;
    if (!pll_.on || source == 0 || !pll_vco().running()) {
        return kNever;
    }
    // PLL source codes are one ahead of the switch's: 1, 2 and 3 become 0, 1 and 2. The PLL itself
    // is therefore never asked for, and the two functions cannot recurse.
    const Picos input = ready_since(source == 1 ? 0 : (source == 2 ? 1 : 2));
    // The lock counts from the later event: a PLL switched on at 10 us whose input is ready at 15
    // us locks kPllLock after 15 us.
    return input == kNever ? kNever : std::max(pll_.ready_at, input) + kPllLock;
}

// PLLSAI1 has a switch-on time of its own but takes its source from PLLCFGR, as the main PLL does.
Picos Rcc::pll_sai1_ready_since() const {
    const uint32_t source = pllcfgr_ & 3u;
    if (!pll_sai1_.on || source == 0) {
        return kNever;
    }
    const Picos input = ready_since(source == 1 ? 0 : (source == 2 ? 1 : 2));
    return input == kNever ? kNever : std::max(pll_sai1_.ready_at, input) + kPllLock;
}

// SW holds the clock the guest asked for and sws_ the one in use. The change happens on the first
// call after the requested source is ready; until then the old clock goes on.
void Rcc::settle() {
    const uint32_t sw = cfgr_bits_ & 3u;
    if (sw != sws_ && ready(ready_since(sw))) {
        sws_ = sw;
        clocks_may_have_changed();
    }
}

void Rcc::clocks_may_have_changed() {
    const Rate now = hclk();
    if (!(now == reported_hclk_)) {
        // Stored before the callback, so a callback that leads back here finds no difference and
        // does not loop.
        reported_hclk_ = now;
        if (on_clock_change) {
            on_clock_change();
        }
    }
}

// --- Rates --------------------------------------------------------------------------------------

Rate Rcc::msi() const {
    // Codes 12 to 15 name no range and would index past the table, so they give an empty Rate.
    const uint32_t code = field(cr_bits_, 4, 0xF);
    return code < 12 ? Rate::hz(kMsiHz[code]) : Rate{};
}

Rate Rcc::hse() const {
    return Rate::hz((cr_bits_ & kHsepre) != 0 ? kHseHz / 2 : kHseHz);
}

// The input of both PLLs, after the shared M divider. The field holds M less one: code 0 divides
// by 1 and code 7 by 8.
Rate Rcc::pll_input() const {
    const uint32_t m = field(pllcfgr_, 4, 7) + 1;
    switch (pllcfgr_ & 3u) {
    case 1:
        return msi().divided_by(m);
    case 2:
        return Rate::hz(kHsiHz).divided_by(m);
    case 3:
        return hse().divided_by(m);
    default:
        return {};
    }
}

Rate Rcc::pll_vco() const {
    return pll_input().times(field(pllcfgr_, 8, 0x7F));
}

// Follows sws_, not SW, so the rate stays that of the old source until settle() makes the switch.
Rate Rcc::sysclk() const {
    switch (sws_) {
    case 0:
        return msi();
    case 1:
        return Rate::hz(kHsiHz);
    case 2:
        return hse();
    default: {
        // R's field also holds the divisor less one, but code 0 gives no clock. MSI at 4 MHz with
        // M code 0 and N 32 makes a 128 MHz VCO, and R code 1 turns that into 64 MHz.
        const uint32_t r_code = field(pllcfgr_, 29, 7);
        if ((pllcfgr_ & kPllren) == 0 || r_code == 0) {
            return {};
        }
        return pll_vco().divided_by(r_code + 1);
    }
    }
}

// A new divider code counts here at once, although its applied flag in CFGR comes up later.
Rate Rcc::hclk() const {
    return sysclk().divided_by(ahb_divisor(field(cfgr_bits_, 4, 0xF)));
}

// Branches off SYSCLK ahead of the HCLK divider, so HPRE has no effect on it.
Rate Rcc::hclk4() const {
    return sysclk().divided_by(ahb_divisor(extcfgr_bits_ & kShdhpreMask));
}

// Divides HCLK, not SYSCLK: 64 MHz with an AHB divisor of 2 and APB code 4 gives 16 MHz.
Rate Rcc::pclk1() const {
    return hclk().divided_by(apb_divisor(field(cfgr_bits_, 8, 7)));
}

Rate Rcc::pclk2() const {
    return hclk().divided_by(apb_divisor(field(cfgr_bits_, 11, 7)));
}

// An empty Rate means the selected source gives no clock now. A PLL or HSI16 that becomes ready
// changes the answer with no register write, so a caller cannot keep an early result.
Rate Rcc::sai1_kernel() const {
    switch (field(ccipr_, 22, 3)) {
    case 0: { // PLLSAI1's P output
        const uint32_t p_code = field(pllsai1cfgr_, 17, 0x1F);
        if (!ready(pll_sai1_ready_since()) || (pllsai1cfgr_ & kPllpen) == 0 || p_code == 0) {
            return {};
        }
        // N and P are PLLSAI1's own, the input is shared: 4 MHz with N 24 and P code 7 gives 96
        // MHz over 8, or 12 MHz.
        return pll_input().times(field(pllsai1cfgr_, 8, 0x7F)).divided_by(p_code + 1);
    }
    case 1: { // the main PLL's P output
        const uint32_t p_code = field(pllcfgr_, 17, 0x1F);
        if (!ready(pll_ready_since()) || (pllcfgr_ & kPllpen) == 0 || p_code == 0) {
            return {};
        }
        return pll_vco().divided_by(p_code + 1);
    }
    case 2:
        return ready(hsi_.ready_at) ? Rate::hz(kHsiHz) : Rate{};
    default:
        return {}; // the external clock pin: nothing is connected to it
    }
}

// PCLK2 and SYSCLK need no ready check here, since settle() moves the system clock only to a
// source that is ready; HSI16 can be selected while it is off or starting.
Rate Rcc::usart1_kernel() const {
    switch (field(ccipr_, 0, 3)) {
    case 0:
        return pclk2();
    case 1:
        return sysclk();
    case 2:
        return ready(hsi_.ready_at) ? Rate::hz(kHsiHz) : Rate{};
    default:
        return {}; // LSE: no 32 kHz crystal on this board's model
    }
}

std::string Rcc::sysclk_source() const {
    constexpr const char* names[4] = {"MSI", "HSI16", "HSE", "PLL"};
    return names[sws_];
}

std::string Rcc::sai1_kernel_source() const {
    constexpr const char* names[4] = {"PLLSAI1 P", "PLL P", "HSI16", "SAI1_EXTCLK"};
    return names[field(ccipr_, 22, 3)];
}

std::string Rcc::usart1_kernel_source() const {
    constexpr const char* names[4] = {"PCLK2", "SYSCLK", "HSI16", "LSE"};
    return names[field(ccipr_, 0, 3)];
}

bool Rcc::bus_clock_on(Bus bus, uint32_t bit) const {
    const uint32_t reg = bus == Bus::ahb2 ? ahb2enr_ : (bus == Bus::apb1 ? apb1enr1_ : apb2enr_);
    return (reg >> bit & 1u) != 0;
}

// --- Registers ----------------------------------------------------------------------------------

uint32_t Rcc::cr() const {
    // Ready flags are not stored but worked out on each read. HSIKERDY also needs its own enable,
    // HSIKERON.
    uint32_t value = cr_bits_;
    value |= ready(msi_.ready_at) ? kMsirdy : 0;
    if (ready(hsi_.ready_at)) {
        value |= kHsirdy | ((cr_bits_ & kHsikeron) != 0 ? kHsikerdy : 0);
    }
    value |= ready(hse_.ready_at) ? kHserdy : 0;
    value |= ready(pll_ready_since()) ? kPllrdy : 0;
    value |= ready(pll_sai1_ready_since()) ? kPllsai1rdy : 0;
    return value;
}

uint32_t Rcc::cfgr() const {
    const Picos now = chip_.now();
    // Bits 2 and 3 show the clock in use, which can lag the request in bits 0 and 1. Bits 16 to 18
    // read 0 while a changed divider is being applied.
    return cfgr_bits_ | (sws_ << 2) | (now >= hpre_applied_at_ ? 1u << 16 : 0) |
           (now >= ppre1_applied_at_ ? 1u << 17 : 0) | (now >= ppre2_applied_at_ ? 1u << 18 : 0);
}

uint32_t Rcc::extcfgr() const {
    const Picos now = chip_.now();
    return extcfgr_bits_ | (now >= shdhpre_applied_at_ ? 1u << 16 : 0) |
           (now >= c2hpre_applied_at_ ? 1u << 17 : 0);
}

// Flags are computed, not latched. One shows when its source is ready, became so no earlier than
// the interrupt was enabled, and later than the last clear. Enabled at 100 and ready at 150, it
// shows from 150; a clear at 200 hides it until the source is restarted and ready again. A source
// ready at 50, before the enable, raises nothing.
uint32_t Rcc::cifr() const {
    if (cier_ == 0) {
        return 0;
    }
    // Indexed by flag bit; kNever fills the places of events that do not occur in this model.
    const Picos rises[12] = {lsi1_.ready_at,
                             kNever,
                             msi_.ready_at,
                             hsi_.ready_at,
                             hse_.ready_at,
                             pll_ready_since(),
                             pll_sai1_ready_since(),
                             kNever,
                             kNever,
                             kNever,
                             hsi48_.ready_at,
                             lsi2_.ready_at};
    uint32_t flags = 0;
    for (uint32_t bit = 0; bit < 12; ++bit) {
        const Picos at = rises[bit];
        if ((cier_ >> bit & 1u) != 0 && ready(at) && at >= cier_set_at_[bit] &&
            at > flag_cleared_at_[bit]) {
            flags |= 1u << bit;
        }
    }
    return flags;
}

void Rcc::write_cr(uint32_t value) {
    uint32_t v = value & kCrWritable;
    const uint32_t pll_source = pllcfgr_ & 3u;
    // Taken from before this write: clearing the PLL and its source together leaves the source on,
    // and a second write is needed to stop it.
    const bool pll_on = (cr_bits_ & kPllon) != 0;
    // The hardware keeps the system clock's source, and the PLL's input while it runs, on.
    if (sws_ == 0 || (pll_on && pll_source == 1)) {
        v |= kMsion;
    }
    if (sws_ == 1 || (pll_on && pll_source == 2)) {
        v |= kHsion;
    }
    if (sws_ == 2 || (pll_on && pll_source == 3)) {
        v |= kHseon;
    }
    if (sws_ == 3) {
        v |= kPllon;
    }
    // The MSI range changes only while MSI is off or ready.
    if (((v ^ cr_bits_) & kMsiRangeMask) != 0 && msi_.on && !ready(msi_.ready_at)) {
        // Only the range falls back to its old value; the rest of the write still counts.
        v = (v & ~kMsiRangeMask) | (cr_bits_ & kMsiRangeMask);
    }
    cr_bits_ = v;
    switch_oscillator(msi_, (v & kMsion) != 0, kMsiStartup);
    switch_oscillator(hsi_, (v & kHsion) != 0, kHsiStartup);
    switch_oscillator(hse_, (v & kHseon) != 0, kHseStartup, hse_fitted_);
    // A PLL's ready_at is just its switch-on time, hence the start-up of 0; the lock time is added
    // by pll_ready_since() and pll_sai1_ready_since().
    switch_oscillator(pll_, (v & kPllon) != 0, 0);
    switch_oscillator(pll_sai1_, (v & kPllsai1on) != 0, 0);
}

void Rcc::write_cfgr(uint32_t value) {
    const uint32_t v = value & kCfgrWritable;
    // The wait is counted in HCLK periods at the rate before this write, as cfgr_bits_ changes
    // only at the end. A divider whose code stays the same keeps its applied flag.
    const Picos applied_at = chip_.now() + picos_of_periods(kDividerCycles, hclk());
    if (((v ^ cfgr_bits_) & kHpreMask) != 0) {
        hpre_applied_at_ = applied_at;
    }
    if (((v ^ cfgr_bits_) & kPpre1Mask) != 0) {
        ppre1_applied_at_ = applied_at;
    }
    if (((v ^ cfgr_bits_) & kPpre2Mask) != 0) {
        ppre2_applied_at_ = applied_at;
    }
    cfgr_bits_ = v;
}

void Rcc::write_extcfgr(uint32_t value) {
    const uint32_t v = value & (kShdhpreMask | kC2hpreMask);
    const Picos applied_at = chip_.now() + picos_of_periods(kDividerCycles, hclk());
    if (((v ^ extcfgr_bits_) & kShdhpreMask) != 0) {
        shdhpre_applied_at_ = applied_at;
    }
    if (((v ^ extcfgr_bits_) & kC2hpreMask) != 0) {
        c2hpre_applied_at_ = applied_at;
    }
    extcfgr_bits_ = v;
}

// A block is reset when its bit goes from 0 to 1. Writing 0b11 over 0b01 resets bit 1 only, and a
// bit held at 1 must be cleared before it can pulse again.
void Rcc::write_reset(Bus bus, uint32_t& reg, uint32_t value, uint32_t mask) {
    const uint32_t v = value & mask;
    const uint32_t rising = v & ~reg;
    reg = v;
    for (uint32_t bit = 0; bit < 32; ++bit) {
        if ((rising >> bit & 1u) != 0 && on_reset) {
            on_reset(bus, bit);
        }
    }
}

bool Rcc::read(uint32_t offset, uint32_t& value) {
    // A guest polling for its new clock may do nothing but read, so the switch has to be completed
    // here before CFGR's value is put together.
    settle();
    switch (offset) {
    case kCr:
        value = cr();
        return true;
    case kIcscr:
        value = icscr_;
        return true;
    case kCfgr:
        value = cfgr();
        return true;
    case kPllcfgr:
        value = pllcfgr_;
        return true;
    case kPllsai1cfgr:
        value = pllsai1cfgr_;
        return true;
    case kCier:
        value = cier_;
        return true;
    case kCifr:
        value = cifr();
        return true;
    case kCicr:
        value = 0;
        return true;
    case kSmpscr:
        value = smpscr_; // SMPSSWS stays "no clock": the converter itself is not modelled
        return true;
    case kAhb2rstr:
        value = ahb2rstr_;
        return true;
    case kApb1rstr1:
        value = apb1rstr1_;
        return true;
    case kApb2rstr:
        value = apb2rstr_;
        return true;
    case kAhb2enr:
        value = ahb2enr_;
        return true;
    case kApb1enr1:
        value = apb1enr1_;
        return true;
    case kApb2enr:
        value = apb2enr_;
        return true;
    case kCcipr:
        value = ccipr_;
        return true;
    case kBdcr:
        value = bdcr_;
        return true;
    case kCsr:
        value =
            csr_ | (ready(lsi1_.ready_at) ? 1u << 1 : 0) | (ready(lsi2_.ready_at) ? 1u << 3 : 0);
        return true;
    case kCrrcr:
        value = crrcr_ | (ready(hsi48_.ready_at) ? 1u << 1 : 0);
        return true;
    case kHsecr:
        value = hsecr_;
        return true;
    case kExtcfgr:
        value = extcfgr();
        return true;
    default:
        return false;
    }
}

bool Rcc::write(uint32_t offset, uint32_t value) {
    // A switch already due is completed under the settings from before the write. The settle() at
    // the end then catches a source that this write selected and that is ready already.
    settle();
    switch (offset) {
    case kCr:
        write_cr(value);
        break;
    case kIcscr:
        // Bits 0-7 and 16-23 keep their values whatever the guest writes.
        icscr_ = (icscr_ & 0x00FF00FFu) | (value & 0x7F00FF00u);
        break;
    case kCfgr:
        write_cfgr(value);
        break;
    case kPllcfgr:
        pllcfgr_ = value & kPllcfgrWritable;
        break;
    case kPllsai1cfgr:
        pllsai1cfgr_ = value & kPllsai1cfgrWritable;
        break;
    case kCier:
        for (uint32_t bit = 0; bit < 12; ++bit) {
            // Only a newly set enable takes the time; writing an enable that is already 1 must not
            // hide a flag that has risen since.
            if ((value >> bit & 1u) != 0 && (cier_ >> bit & 1u) == 0) {
                cier_set_at_[bit] = chip_.now();
            }
        }
        cier_ = value & 0x0E7Fu;
        break;
    case kCifr:
        break; // read-only
    case kCicr:
        for (uint32_t bit = 0; bit < 12; ++bit) {
            if ((value >> bit & 1u) != 0) {
                // There is no stored flag to clear: the time makes cifr() ignore events up to and
                // including now.
                flag_cleared_at_[bit] = chip_.now();
            }
        }
        break;
    case kSmpscr:
        smpscr_ = (smpscr_ & ~0x33u) | (value & 0x33u);
        break;
    case kAhb2rstr:
        write_reset(Bus::ahb2, ahb2rstr_, value, kAhb2Bits);
        break;
    case kApb1rstr1:
        write_reset(Bus::apb1, apb1rstr1_, value, kApb1ResetBits);
        break;
    case kApb2rstr:
        write_reset(Bus::apb2, apb2rstr_, value, kApb2Bits);
        break;
    case kAhb2enr:
        ahb2enr_ = value & kAhb2Bits;
        break;
    case kApb1enr1:
        apb1enr1_ = value & kApb1Bits;
        break;
    case kApb2enr:
        apb2enr_ = value & kApb2Bits;
        break;
    case kCcipr:
        ccipr_ = value & kCciprWritable;
        break;
    case kBdcr:
        bdcr_ = value & kBdcrWritable;
        break;
    case kCsr:
        // The reset flags survive an ordinary write and go only when the clear bit is written as
        // 1.
        csr_ = (csr_ & kCsrResetFlags) | (value & kCsrWritable);
        if ((value & kCsrClearFlags) != 0) {
            csr_ &= ~kCsrResetFlags;
        }
        switch_oscillator(lsi1_, (value & 1u) != 0, kLsiStartup);
        switch_oscillator(lsi2_, (value & 4u) != 0, kLsiStartup);
        break;
    case kCrrcr:
        crrcr_ = value & 1u;
        switch_oscillator(hsi48_, (value & 1u) != 0, kHsi48Startup);
        break;
    case kHsecr:
        // Writing the key again keeps the register unlocked. Any other value is stored once, and
        // as the mask leaves out bit 0, that store locks it; while locked, such a value is
        // dropped.
        if (value == kHsecrKey) {
            hsecr_ |= kHsecrUnlocked;
        } else if ((hsecr_ & kHsecrUnlocked) != 0) {
            hsecr_ = value & kHsecrWritable; // and locked again
        }
        break;
    case kExtcfgr:
        write_extcfgr(value);
        break;
    default:
        return false;
    }
    settle();
    // Needed even when settle() switched nothing, since a new divider or PLL setting moves HCLK
    // under the same source. A change settle() has already reported matches the stored rate and is
    // not reported twice.
    clocks_may_have_changed();
    return true;
}

Picos Rcc::read_stable_until(uint32_t offset) {
    (void)offset;
    // One answer serves every register: the earliest coming time at which a ready or applied flag
    // can change, which may be sooner than the register asked about needs. Asked at 3 us with a
    // divider applied at 5 us and HSI16 ready at 8 us, it gives 5 us. A pending system clock
    // switch waits for one of these ready times, so it is covered too.
    const Picos now = chip_.now();
    Picos next = kNever;
    for (const Picos t :
         {msi_.ready_at, hsi_.ready_at, hse_.ready_at, pll_ready_since(), pll_sai1_ready_since(),
          lsi1_.ready_at, lsi2_.ready_at, hsi48_.ready_at, hpre_applied_at_, ppre1_applied_at_,
          ppre2_applied_at_, shdhpre_applied_at_, c2hpre_applied_at_}) {
        if (t > now) {
            next = std::min(next, t);
        }
    }
    return next;
}

// --- PWR and FLASH ------------------------------------------------------------------------------

bool Pwr::read(uint32_t offset, uint32_t& value) {
    constexpr uint32_t kVoltageScalingFlag = 1u << 10;
    constexpr uint32_t kSmpsReady = 1u << 1; // reads 1 from reset: the converter is not modelled
    switch (offset) {
    case pwr::kCr1:
        value = cr1_;
        return true;
    case pwr::kSr2:
        // The scaling flag is worked out from the time, so it drops by itself once settled_at_ is
        // reached.
        value = kSmpsReady | (chip_.now() < settled_at_ ? kVoltageScalingFlag : 0);
        return true;
    default:
        return false;
    }
}

Picos Pwr::read_stable_until(uint32_t offset) {
    // SR2 alone changes with time, and only once after a range change, at settled_at_.
    return offset == pwr::kSr2 && chip_.now() < settled_at_ ? settled_at_ : kNever;
}

bool Pwr::write(uint32_t offset, uint32_t value) {
    switch (offset) {
    case pwr::kCr1: {
        const uint32_t v = value & 0x4737u;
        const uint32_t range = (v >> 9) & 3u;
        // Checked before anything is stored, so a refused write leaves CR1 and the settling time
        // as they were. 0x0200 gives range 1 and passes; 0x0600 gives 3 and stops the run. The
        // result is still true, because false would mean that no register is there.
        if (range == 0 || range == 3) {
            chip_.fault("PWR_CR1.VOS written with code " + std::to_string(range) +
                        ", which is not allowed");
            return true;
        }
        // Compared before cr1_ is replaced; writing the current range again starts no new wait.
        if (range != voltage_range()) {
            settled_at_ = chip_.now() + kVoltageSettle;
        }
        cr1_ = v;
        return true;
    }
    case pwr::kSr2:
        return true; // read-only
    default:
        return false;
    }
}

bool FlashInterface::read(uint32_t offset, uint32_t& value) {
    // ACR is the only register modelled here; any other offset is reported as absent.
    if (offset != flash::kAcr) {
        return false;
    }
    value = acr_;
    return true;
}

bool FlashInterface::write(uint32_t offset, uint32_t value) {
    if (offset != flash::kAcr) {
        return false;
    }
    // Takes effect at once, so a guest that reads back its new setting sees it on the next read,
    // without the bits outside the mask.
    acr_ = value & 0x19F07u;
    return true;
}

} // namespace emu
