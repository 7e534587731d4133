// The offsets of the registers the emulator models in the core's blocks, in one place for the
// models and the trace's names: the system control space (SysTick, NVIC, SCB, MPU, FPU), the ITM
// and the DWT.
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

} // namespace emu
