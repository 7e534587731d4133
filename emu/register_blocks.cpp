#include "register_blocks.h"

#include "registers.h"

namespace emu {
namespace {

constexpr uint32_t kSpiEnable = 1u << 6;

} // namespace

void Spi::reset() {
    cr1_ = 0;
    cr2_ = 0x700;
    crcpr_ = 7;
}

Rate Spi::clock() const {
    return rcc_.pclk1().divided_by(2u << ((cr1_ >> 3) & 7u));
}

bool Spi::read(uint32_t offset, uint32_t& value) {
    switch (offset) {
    case spi::kCr1:
        value = cr1_;
        return true;
    case spi::kCr2:
        value = cr2_;
        return true;
    case spi::kSr:
        value = 0x2; // TXE: the port never transfers, so nothing is received and nothing waits
        return true;
    case spi::kDr:     // DR: nothing received
    case spi::kRxcrcr: // RXCRCR
    case spi::kTxcrcr: // TXCRCR
        value = 0;
        return true;
    case spi::kCrcpr:
        value = crcpr_;
        return true;
    default:
        return false;
    }
}

bool Spi::write(uint32_t offset, uint32_t value) {
    switch (offset) {
    case spi::kCr1:
        cr1_ = value & 0xFFFFu;
        if ((cr1_ & kSpiEnable) != 0) {
            chip_.fault("SPI2 enabled; the model holds its settings but makes no transfers");
        }
        return true;
    case spi::kCr2:
        // A data size code below 3 is not allowed and reads back as 8 bits.
        cr2_ = value & 0x7FFFu;
        if (((cr2_ >> 8) & 0xFu) < 3) {
            cr2_ = (cr2_ & ~0xF00u) | 0x700u;
        }
        return true;
    case spi::kSr:
    case spi::kRxcrcr:
    case spi::kTxcrcr:
        return true; // read-only
    case spi::kDr:
        return true; // nothing is sent while the port is off
    case spi::kCrcpr:
        crcpr_ = value & 0xFFFFu;
        return true;
    default:
        return false;
    }
}

bool Spi::write_part(uint32_t offset, unsigned size, uint32_t value) {
    // The data register takes 8- and 16-bit accesses; nothing is sent while the port is off.
    (void)size;
    (void)value;
    return offset == spi::kDr;
}

void Crs::reset() {
    cr_ = 0x2000;
    cfgr_ = 0x2022BB7F;
}

bool Crs::read(uint32_t offset, uint32_t& value) {
    switch (offset) {
    case crs::kCr:
        value = cr_;
        return true;
    case crs::kCfgr:
        value = cfgr_;
        return true;
    case crs::kIsr: // ISR: HSI48 never runs, so no synchronisation event is ever counted
    case crs::kIcr:
        value = 0;
        return true;
    default:
        return false;
    }
}

bool Crs::write(uint32_t offset, uint32_t value) {
    switch (offset) {
    case crs::kCr:
        cr_ = value & 0x3F6Fu; // SWSYNC (bit 7) reads 0
        return true;
    case crs::kCfgr:
        cfgr_ = value & 0xB7FFFFFFu;
        return true;
    case crs::kIsr:
    case crs::kIcr:
        return true;
    default:
        return false;
    }
}

} // namespace emu
