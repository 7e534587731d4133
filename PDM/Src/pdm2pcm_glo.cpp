// The library's three operations: initialise a handle, configure it, convert a block.
#include "pdm2pcm_glo.h"

#include "pdm_factors.h"
#include "pdm_kernels.h"
#include "pdm_memory.h"
#include "pdm_table.h"

#include <cmath>
#include <cstddef>

static_assert(sizeof(PDM_Filter_Handler_t) == 12 + 4 * PDM2PCM_INTERNAL_MEMORY_SIZE);
static_assert(offsetof(PDM_Filter_Handler_t, high_pass_tap) == 4);
static_assert(offsetof(PDM_Filter_Handler_t, in_ptr_channels) == 8);
static_assert(offsetof(PDM_Filter_Handler_t, out_ptr_channels) == 10);
static_assert(offsetof(PDM_Filter_Handler_t, pInternalMemory) == 12);
static_assert(sizeof(PDM_Filter_Config_t) == 6);

namespace {

constexpr int16_t kMinGain = -12;
constexpr int16_t kMaxGain = 51;

// S x 10^(g/20) x 2^(32-E) in single precision, each product rounded to float, then rounded to
// the nearest integer with halves away from zero. A code outside 1 to 7 has S = 0.
uint32_t gain_multiplier(unsigned code, int16_t gain_db) {
    const pdm::FactorConstants c = pdm::constants_of_code(code);
    const float g = std::pow(10.0f, static_cast<float>(gain_db) / 20.0f);
    const float p = std::pow(2.0f, static_cast<float>(32 - static_cast<int>(c.norm_shift)));
    const float product = (c.norm_scale * g) * p;
    return static_cast<uint32_t>(std::round(product));
}

} // namespace

extern "C" {

uint32_t PDM_Filter_Init(PDM_Filter_Handler_t* handler) {
    uint32_t* const mem = handler->pInternalMemory;
    for (unsigned i = 0; i < PDM2PCM_INTERNAL_MEMORY_SIZE; ++i) {
        mem[i] = 0;
    }
    mem[pdm::word::channels] = pdm::with_high_half(pdm::with_low_half(0, handler->out_ptr_channels),
                                                   handler->in_ptr_channels);

    uint32_t status = 0;
    uint32_t flags = 0;
    if (handler->bit_order > PDM_FILTER_BIT_ORDER_MSB) {
        status |= PDM_FILTER_BIT_ORDER_ERROR;
    } else {
        pdm::select_table_form(handler->bit_order);
    }
    if (handler->endianness > PDM_FILTER_ENDIANNESS_BE) {
        status |= PDM_FILTER_ENDIANNESS_ERROR;
    } else if (handler->endianness == PDM_FILTER_ENDIANNESS_BE) {
        flags |= pdm::mode::big_endian;
    }
    if (handler->in_ptr_channels == 1 && handler->out_ptr_channels == 1) {
        flags |= pdm::mode::single_channel;
    }
    if (handler->high_pass_tap != 0) {
        flags |= pdm::mode::high_pass;
        mem[pdm::word::hp_coefficient] = handler->high_pass_tap;
    }
    if (status == 0) {
        flags |= pdm::mode::init_ok;
    }
    mem[pdm::word::mode_flags] = flags;
    return status;
}

uint32_t PDM_Filter_setConfig(PDM_Filter_Handler_t* handler, PDM_Filter_Config_t* config) {
    uint32_t* const mem = handler->pInternalMemory;
    const uint16_t code = config->decimation_factor;
    const int16_t gain = config->mic_gain;
    const bool valid_code = pdm::factor_of_code(code) != 0;

    uint32_t status = 0;
    uint32_t flags = mem[pdm::word::mode_flags] & ~pdm::mode::configured;
    const bool same_code = code == pdm::stored_decimation(mem);
    const bool new_kernel = valid_code && !same_code;

    if (!valid_code) {
        status |= PDM_FILTER_DECIMATION_ERROR; // kernel and code bits stay as they were
    } else if (new_kernel) {
        // The filter history is kept across a change of factor.
        flags = (flags & ~pdm::mode::code_mask) | code;
        const bool fused = (flags & pdm::mode::fused) == pdm::mode::fused;
        mem[pdm::word::kernel] = pdm::kernel_word(code, fused);
    }

    const int16_t old_gain = pdm::stored_gain(mem);
    if (!(same_code && gain == old_gain)) {
        if (gain < kMinGain || gain > kMaxGain) {
            config->mic_gain = gain < kMinGain ? kMinGain : kMaxGain;
            status |= PDM_FILTER_GAIN_ERROR;
            // The multiplier must always belong to the selected factor: a new factor is recorded
            // below, and a repeated call with the clamped gain may take the shortcut, so renew
            // the multiplier for the new factor at the gain it was computed for.
            if (new_kernel) {
                mem[pdm::word::gain_multiplier] = gain_multiplier(code, old_gain);
            }
        } else {
            mem[pdm::word::gain_multiplier] = gain_multiplier(flags & pdm::mode::code_mask, gain);
            mem[pdm::word::stored_gain] =
                pdm::with_low_half(mem[pdm::word::stored_gain], static_cast<uint16_t>(gain));
        }
    }

    mem[pdm::word::decimation_and_count] =
        pdm::with_high_half(pdm::with_low_half(0, code), config->output_samples_number);

    if (status == 0) {
        flags |= pdm::mode::configured;
    }
    mem[pdm::word::mode_flags] = flags;
    return status;
}

uint32_t PDM_Filter(const void* data_in, void* data_out, PDM_Filter_Handler_t* handler) {
    uint32_t* const mem = handler->pInternalMemory;
    const uint32_t flags = mem[pdm::word::mode_flags];
    if ((flags & pdm::mode::configured) == 0) {
        return (flags & pdm::mode::init_ok) != 0
                   ? PDM_FILTER_CONFIG_ERROR
                   : (PDM_FILTER_INIT_ERROR | PDM_FILTER_CONFIG_ERROR);
    }
    const PDM_Kernel_t kernel = pdm::kernel_from_word(mem[pdm::word::kernel]);
    return kernel(static_cast<const uint8_t*>(data_in), static_cast<int16_t*>(data_out), mem);
}

} // extern "C"
