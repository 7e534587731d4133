// The offsets of the registers the emulator models, in one place for the models and the trace's
// names: the core's system control space (SysTick, NVIC, SCB, MPU, FPU), ITM and DWT, and the
// peripherals' blocks.
#pragma once

#include <cstdint>

namespace emu {

namespace scs { // from 0xE000E000
constexpr uint32_t kIctr = 0x004, kActlr = 0x008;
constexpr uint32_t kSystCsr = 0x010, kSystRvr = 0x014, kSystCvr = 0x018, kSystCalib = 0x01C;
constexpr uint32_t kIser = 0x100, kIcer = 0x180, kIspr = 0x200, kIcpr = 0x280, kIabr = 0x300;
constexpr uint32_t kIpr = 0x400, kIprEnd = 0x440;
constexpr uint32_t kCpuid = 0xD00, kIcsr = 0xD04, kVtor = 0xD08, kAircr = 0xD0C, kScr = 0xD10;
constexpr uint32_t kCcr = 0xD14, kShpr = 0xD18, kShprEnd = 0xD24, kShcsr = 0xD24;
constexpr uint32_t kCfsr = 0xD28, kHfsr = 0xD2C, kDfsr = 0xD30, kMmfar = 0xD34, kBfar = 0xD38;
constexpr uint32_t kAfsr = 0xD3C, kCpacr = 0xD88, kDhcsr = 0xDF0, kDemcr = 0xDFC, kStir = 0xF00;
constexpr uint32_t kFpccr = 0xF34, kFpcar = 0xF38, kFpdscr = 0xF3C;
constexpr uint32_t kMpuType = 0xD90, kMpuCtrl = 0xD94, kMpuRnr = 0xD98, kMpuRbar = 0xD9C;
constexpr uint32_t kMpuRasr = 0xDA0, kMpuEnd = 0xDBC; // RBAR and RASR, then three aliases
// The priority registers of IRQs past the 63 lines (IPR16 to IPR123): read 0, writes ignored.
constexpr uint32_t kIprArchitectureEnd = 0x5F0;
} // namespace scs

namespace itm { // from 0xE0000000
constexpr uint32_t kStimEnd = 0x080, kTer = 0xE00, kTpr = 0xE40, kTcr = 0xE80;
constexpr uint32_t kLar = 0xFB0, kLsr = 0xFB4;
} // namespace itm

namespace dwt { // from 0xE0001000
constexpr uint32_t kCtrl = 0x00, kCyccnt = 0x04, kCpicnt = 0x08, kExccnt = 0x0C, kSleepcnt = 0x10;
constexpr uint32_t kLsucnt = 0x14, kFoldcnt = 0x18, kPcsr = 0x1C;
constexpr uint32_t kFirstComparator = 0x20, kComparatorsEnd = 0x60;
} // namespace dwt

namespace rcc { // from 0x58000000
constexpr uint32_t kCr = 0x000, kIcscr = 0x004, kCfgr = 0x008, kPllcfgr = 0x00C;
constexpr uint32_t kPllsai1cfgr = 0x010, kCier = 0x018, kCifr = 0x01C, kCicr = 0x020;
constexpr uint32_t kSmpscr = 0x024, kAhb2rstr = 0x02C, kApb1rstr1 = 0x038, kApb2rstr = 0x040;
constexpr uint32_t kAhb2enr = 0x04C, kApb1enr1 = 0x058, kApb2enr = 0x060, kCcipr = 0x088;
constexpr uint32_t kBdcr = 0x090, kCsr = 0x094, kCrrcr = 0x098, kHsecr = 0x09C;
constexpr uint32_t kExtcfgr = 0x108;
} // namespace rcc

namespace usart { // USART1 from 0x40013800
constexpr uint32_t kCr1 = 0x00, kCr2 = 0x04, kCr3 = 0x08, kBrr = 0x0C, kGtpr = 0x10;
constexpr uint32_t kRtor = 0x14, kRqr = 0x18, kIsr = 0x1C, kIcr = 0x20, kRdr = 0x24;
constexpr uint32_t kTdr = 0x28, kPresc = 0x2C;
} // namespace usart

namespace sai { // SAI1 from 0x40015400: the global register, block A, block B 0x20 further on
constexpr uint32_t kGcr = 0x00;
constexpr uint32_t kCr1 = 0x04, kCr2 = 0x08, kFrcr = 0x0C, kSlotr = 0x10, kIm = 0x14;
constexpr uint32_t kSr = 0x18, kClrfr = 0x1C, kDr = 0x20, kBlockB = 0x20;
constexpr uint32_t kPdmcr = 0x44, kPdmdly = 0x48;
} // namespace sai

namespace gpio { // each port from 0x48000000, 0x400 apart
constexpr uint32_t kModer = 0x00, kOtyper = 0x04, kOspeedr = 0x08, kPupdr = 0x0C, kIdr = 0x10;
constexpr uint32_t kOdr = 0x14, kBsrr = 0x18, kLckr = 0x1C, kAfrl = 0x20, kAfrh = 0x24;
constexpr uint32_t kBrr = 0x28;
} // namespace gpio

namespace pwr { // from 0x58000400
constexpr uint32_t kCr1 = 0x00, kSr2 = 0x14;
} // namespace pwr

namespace flash { // the flash interface from 0x58004000
constexpr uint32_t kAcr = 0x00;
} // namespace flash

namespace spi { // SPI2 from 0x40003800
constexpr uint32_t kCr1 = 0x00, kCr2 = 0x04, kSr = 0x08, kDr = 0x0C, kCrcpr = 0x10;
constexpr uint32_t kRxcrcr = 0x14, kTxcrcr = 0x18;
} // namespace spi

namespace crs { // from 0x40006000
constexpr uint32_t kCr = 0x00, kCfgr = 0x04, kIsr = 0x08, kIcr = 0x0C;
} // namespace crs

} // namespace emu
