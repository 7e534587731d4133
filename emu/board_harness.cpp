#include "board_harness.h"

#include <cctype>

namespace emu {
namespace {

// The firmware's measurement cycle by its functions:
//   capture     HAL_SAI_Receive
//   conversion  PDM_Filter_Init, PDM_Filter_setConfig, PDM_Filter, the kernels D<n>_*
//   transform   arm_rfft_fast_f32, arm_cmplx_mag_f32
//   printing    printf, puts, _write, __io_putchar, HAL_UART_Transmit (newlib's formatting runs
//               below printf)
// Outside them: main's own code, the FFT's set-up, the copy of the samples to floats.
constexpr Profile::Named kFirmwareRoots[] = {
    {"HAL_SAI_Receive", Profile::kCapture, Profile::kNoPart},
    {"PDM_Filter_Init", Profile::kConversion, Profile::kNoPart},
    {"PDM_Filter_setConfig", Profile::kConversion, Profile::kNoPart},
    {"PDM_Filter", Profile::kConversion, Profile::kNoPart},
    {"arm_rfft_fast_f32", Profile::kTransform, Profile::kRfft},
    {"arm_cmplx_mag_f32", Profile::kTransform, Profile::kMagnitudes},
    {"printf", Profile::kPrinting, Profile::kNoPart},
    {"puts", Profile::kPrinting, Profile::kNoPart},
    {"_write", Profile::kPrinting, Profile::kNoPart},
    {"__io_putchar", Profile::kPrinting, Profile::kNoPart},
    {"HAL_UART_Transmit", Profile::kPrinting, Profile::kTransmit},
};

// The conversion library's kernels are named by their decimation: "D64_1CH_HTONS_VOL_HP" -> 64;
// 0 for a name that is no kernel's.
uint32_t kernel_decimation_of(std::string_view name) {
    if (name.size() < 3 || name[0] != 'D' || !std::isdigit(static_cast<unsigned char>(name[1]))) {
        return 0;
    }
    uint32_t factor = 0;
    size_t i = 1;
    for (; i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])); ++i) {
        factor = factor * 10 + static_cast<uint32_t>(name[i] - '0');
    }
    return i < name.size() && name[i] == '_' ? factor : 0;
}

} // namespace

BoardHarness::BoardHarness(Chip& chip, const HarnessOptions& options)
    : chip_(chip), options_(options), power_off_(options.blocks),
      profile_(chip.image(), kFirmwareRoots, &kernel_decimation_of) {
    chip_.attach_profile(profile_);
    chip_.on_capture_status_read([this] { capture_may_begin(); });
}

void BoardHarness::capture_may_begin() {
    const uint64_t console_bytes = chip_.usart().bytes_written();
    if (capture_seen_ && console_bytes == console_bytes_at_capture_) {
        return; // the same capture polls on
    }
    if (power_off_.powers_off_at_capture(chip_.sai().words_available(), options_.words_per_block)) {
        chip_.power_off();
        return;
    }
    capture_seen_ = true;
    console_bytes_at_capture_ = console_bytes;
}

} // namespace emu
