/*
 * Keeps one port's registers as plain words and serves the guest's loads and stores to them by
 * offset. No pin level is stored: an IDR read works it out from mode, output latch and pulls.
 * Writes to MODER and AFR are compared with the old value first, and the pins that changed gather
 * in touched_, from which configured_pins builds its list for a report. A reset restores the
 * registers and empties that record.
 */
#include "gpio.h"
#include "registers.h"

namespace emu {
namespace {

using namespace gpio;

// Pins whose 2-bit (or 4-bit) fields differ between two register values.
uint32_t changed_pins(uint32_t a, uint32_t b, unsigned bits_per_pin, unsigned first_pin) {
    // With 2 bits per pin, 0xABFFFFFF against 0xABFEFFFF differs in bit 16 alone, which lies in
    // field 8, so the result is 1 << 8.
    uint32_t pins = 0;
    const uint32_t mask = (1u << bits_per_pin) - 1;
    for (unsigned i = 0; i < 32 / bits_per_pin; ++i) {
        if (((a ^ b) >> (i * bits_per_pin) & mask) != 0) {
            pins |= 1u << (first_pin + i);
        }
    }
    return pins;
}

} // namespace

// port_ has to be set before reset runs, since reset picks its values by the port's letter.
GpioPort::GpioPort(const Rcc& rcc, char port) : rcc_(rcc), port_(port) {
    reset();
}

void GpioPort::reset() {
    // Debug pins in their alternate function after reset: PA13-PA15 and PB3-PB4.
    switch (port_) {
    case 'A':
        // Fields 13 to 15 hold 2 (alternate function) and the other thirteen hold 3 (analog).
        moder_ = 0xABFFFFFF;
        ospeedr_ = 0x0C000000;
        pupdr_ = 0x64000000;
        break;
    case 'B':
        moder_ = 0xFFFFFEBF;
        ospeedr_ = 0x000000C0;
        pupdr_ = 0x00000100;
        break;
    default: // port C: all analog; speeds and pulls reset as port B's
        moder_ = 0xFFFFFFFF;
        ospeedr_ = 0x000000C0;
        pupdr_ = 0x00000100;
        break;
    }
    otyper_ = odr_ = lckr_ = 0;
    afr_[0] = afr_[1] = 0;
    // After a reset, configured_pins lists only what the firmware changes from then on.
    touched_ = 0;
}

bool GpioPort::clocked() const {
    return rcc_.bus_clock_on(Bus::ahb2, static_cast<uint32_t>(port_ - 'A'));
}

bool GpioPort::read(uint32_t offset, uint32_t& value) {
    switch (offset) {
    case kModer:
        value = moder_;
        return true;
    case kOtyper:
        value = otyper_;
        return true;
    case kOspeedr:
        value = ospeedr_;
        return true;
    case kPupdr:
        value = pupdr_;
        return true;
    case kIdr: { // outputs read back their latch; inputs with a pull-up read 1, others 0
        uint32_t levels = 0;
        for (uint32_t pin = 0; pin < 16; ++pin) {
            const uint32_t mode = moder_ >> (2 * pin) & 3u;
            const uint32_t pull = pupdr_ >> (2 * pin) & 3u;
            // Alternate-function and analog pins read 0 here, whatever their latch or pull.
            const bool high = mode == 1 ? (odr_ >> pin & 1u) != 0 : (mode == 0 && pull == 1);
            levels |= high ? 1u << pin : 0;
        }
        value = levels;
        return true;
    }
    case kOdr:
        value = odr_;
        return true;
    case kBsrr:
    case kBrr:
        value = 0;
        return true;
    case kLckr:
        value = lckr_;
        return true;
    case kAfrl:
    case kAfrh:
        value = afr_[offset == kAfrh ? 1 : 0];
        return true;
    default:
        return false;
    }
}

bool GpioPort::write(uint32_t offset, uint32_t value) {
    switch (offset) {
    case kModer:
        // The comparison must come before the assignment. Writing back the value already there
        // marks no pin.
        touched_ |= changed_pins(moder_, value, 2, 0);
        moder_ = value;
        return true;
    case kOtyper:
        otyper_ = value & 0xFFFFu;
        return true;
    case kOspeedr:
        ospeedr_ = value;
        return true;
    case kPupdr:
        pupdr_ = value;
        return true;
    case kIdr:
        return true; // read-only
    case kOdr:
        odr_ = value & 0xFFFFu;
        return true;
    case kBsrr: // a set and a clear of the same pin: the set wins
        // The clear half is applied first: with odr_ at 3, writing 0x00030001 clears pins 0 and 1,
        // then sets pin 0, leaving 1. The final mask drops the clear bits that the OR brought in.
        odr_ = ((odr_ & ~(value >> 16)) | value) & 0xFFFFu;
        return true;
    case kBrr:
        odr_ &= ~value & 0xFFFFu;
        return true;
    case kLckr:
        lckr_ = value & 0x1FFFFu;
        return true;
    case kAfrl:
    case kAfrh: {
        const int half = offset == kAfrh ? 1 : 0;
        // Field 1 of AFRH belongs to pin 9, hence the offset of 8 for the upper half.
        touched_ |= changed_pins(afr_[half], value, 4, half == 1 ? 8u : 0u);
        afr_[half] = value;
        return true;
    }
    default:
        return false;
    }
}

// Mode and function are the current ones, so a pin that was changed and then put back is still
// listed.
std::vector<PinSetup> GpioPort::configured_pins() const {
    std::vector<PinSetup> pins;
    for (uint32_t pin = 0; pin < 16; ++pin) {
        if ((touched_ >> pin & 1u) == 0) {
            continue;
        }
        PinSetup p;
        p.pin = std::string("P") + port_ + std::to_string(pin);
        p.mode = moder_ >> (2 * pin) & 3u;
        // Pin 10 takes bits 8 to 11 of afr_[1]. The number is filled in for every mode, though it
        // selects a signal only when mode is 2.
        p.alternate = afr_[pin / 8] >> (4 * (pin % 8)) & 0xFu;
        pins.push_back(p);
    }
    return pins;
}

std::string pin_signal(const std::string& pin, uint32_t alternate) {
    struct Known {
        const char* pin;
        uint32_t alternate;
        const char* signal;
    };
    static constexpr Known known[] = {
        {"PA8", 13, "SAI1_SCK_A"}, {"PB9", 13, "SAI1_FS_A"}, {"PC3", 13, "SAI1_SD_A"},
        {"PB6", 7, "USART1_TX"},   {"PB7", 7, "USART1_RX"},  {"PC2", 5, "SPI2_MISO"},
        {"PA9", 5, "SPI2_SCK"},    {"PA10", 10, "CRS_SYNC"}, {"PA9", 7, "USART1_TX"},
        {"PA10", 7, "USART1_RX"},  {"PA9", 13, "SAI1_FS_A"}, {"PA10", 13, "SAI1_SD_A"},
        {"PB9", 5, "SPI2_NSS"},    {"PC3", 5, "SPI2_MOSI"},  {"PB6", 13, "SAI1_FS_B"},
        {"PA8", 7, "USART1_CK"},   {"PA8", 0, "MCO"},        {"PB6", 0, "MCO"},
    };
    for (const Known& k : known) {
        // Each pair of pin and number occurs once in the table, so its order does not matter. A
        // pair not listed gives an empty string.
        if (pin == k.pin && alternate == k.alternate) {
            return k.signal;
        }
    }
    return "";
}

} // namespace emu
