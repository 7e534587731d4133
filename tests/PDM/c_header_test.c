/* The public header compiles as C and its records have the layout C callers see. */
#include "pdm2pcm_glo.h"

#include <stddef.h>

_Static_assert(offsetof(PDM_Filter_Handler_t, pInternalMemory) == 12, "handle layout");
_Static_assert(sizeof(PDM_Filter_Config_t) == 6, "config layout");

/* Runs the calling sequence from C; returns the status of the conversion. */
uint32_t pdm_convert_from_c(const uint16_t* words, int16_t* pcm, uint16_t samples) {
    PDM_Filter_Handler_t handle = {0};
    handle.bit_order = PDM_FILTER_BIT_ORDER_LSB;
    handle.endianness = PDM_FILTER_ENDIANNESS_BE;
    handle.high_pass_tap = 2122358088u;
    handle.in_ptr_channels = 1;
    handle.out_ptr_channels = 1;
    PDM_Filter_Config_t config = {PDM_FILTER_DEC_FACTOR_64, samples, 1};
    uint32_t status = PDM_Filter_Init(&handle);
    status |= PDM_Filter_setConfig(&handle, &config);
    return status | PDM_Filter(words, pcm, &handle);
}
