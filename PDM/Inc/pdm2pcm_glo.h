/*
 * PDM-to-PCM conversion library: public interface.
 *
 * Turns a one-bit PDM stream into signed 16-bit PCM with a third-order sinc decimation filter of
 * factor 16, 24, 32, 48, 64, 80 or 128, mid-scale removal, an optional DC-blocking high-pass
 * filter and a gain of -12 to 51 dB. All per-stream state lives in the caller's handle; the library
 * allocates nothing and converts with integer arithmetic only.
 *
 * Usable from C and C++.
 */
#ifndef PDM2PCM_GLO_H
#define PDM2PCM_GLO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Which bit of an input byte is the earliest sample. */
#define PDM_FILTER_BIT_ORDER_LSB 0U /* bit 7 earliest, bit 0 latest */
#define PDM_FILTER_BIT_ORDER_MSB 1U /* bit 0 earliest, bit 7 latest */

/* Byte order of a single-channel input. BE: 16-bit words stored low byte first, high byte first
 * in time. */
#define PDM_FILTER_ENDIANNESS_LE 0U
#define PDM_FILTER_ENDIANNESS_BE 1U

/* Decimation codes; they do not follow the order of the factors. */
#define PDM_FILTER_DEC_FACTOR_48 1U
#define PDM_FILTER_DEC_FACTOR_64 2U
#define PDM_FILTER_DEC_FACTOR_80 3U
#define PDM_FILTER_DEC_FACTOR_128 4U
#define PDM_FILTER_DEC_FACTOR_16 5U
#define PDM_FILTER_DEC_FACTOR_24 6U
#define PDM_FILTER_DEC_FACTOR_32 7U

/* Status bits; an operation returns 0 or the OR of these. */
#define PDM_FILTER_ENDIANNESS_ERROR 0x0001U
#define PDM_FILTER_BIT_ORDER_ERROR 0x0002U
#define PDM_FILTER_DECIMATION_ERROR 0x0008U
#define PDM_FILTER_INIT_ERROR 0x0010U
#define PDM_FILTER_CONFIG_ERROR 0x0020U
#define PDM_FILTER_GAIN_ERROR 0x0040U
#define PDM_FILTER_SAMPLES_NUMBER_ERROR 0x0080U /* for callers; never returned */

#define PDM2PCM_INTERNAL_MEMORY_SIZE 16

/* One handle per converted channel. The caller fills the first five fields before
 * PDM_Filter_Init and never writes pInternalMemory. */
typedef struct {
    uint16_t bit_order;        /* PDM_FILTER_BIT_ORDER_* */
    uint16_t endianness;       /* PDM_FILTER_ENDIANNESS_* */
    uint32_t high_pass_tap;    /* high-pass coefficient a = tap / 2^31; 0 turns the filter off */
    uint16_t in_ptr_channels;  /* byte distance between two bytes of this channel in the input */
    uint16_t out_ptr_channels; /* sample distance between two output samples */
    uint32_t pInternalMemory[PDM2PCM_INTERNAL_MEMORY_SIZE];
} PDM_Filter_Handler_t;

typedef struct {
    uint16_t decimation_factor;     /* PDM_FILTER_DEC_FACTOR_* */
    uint16_t output_samples_number; /* PCM samples per PDM_Filter call */
    int16_t mic_gain;               /* dB, -12 to 51; clamped and written back when outside */
} PDM_Filter_Config_t;

/* Clears the stream's history and configuration and records the stream description.
 * Returns 0, or PDM_FILTER_ENDIANNESS_ERROR and/or PDM_FILTER_BIT_ORDER_ERROR.
 * Rewrites the library-wide lookup table when the bit order changes: never call it while
 * another handle is converting, and give all handles in use the same bit order. */
uint32_t PDM_Filter_Init(PDM_Filter_Handler_t* handler);

/* Selects the kernel for the decimation factor, computes the gain and the samples per call.
 * Returns 0, or PDM_FILTER_DECIMATION_ERROR and/or PDM_FILTER_GAIN_ERROR (the handle is then
 * left unconfigured). The filter history survives. */
uint32_t PDM_Filter_setConfig(PDM_Filter_Handler_t* handler, PDM_Filter_Config_t* config);

/* Converts output_samples_number samples: reads N x output_samples_number bytes of the channel
 * (N = factor / 8) at data_in, writes the samples to data_out at the output stride. One
 * big-endian channel is read in whole 16-bit words: at factor 24 with an odd sample count that is
 * one byte more, the low byte of the last word, which is left unused.
 * Returns 0, or PDM_FILTER_CONFIG_ERROR (with PDM_FILTER_INIT_ERROR when the last
 * PDM_Filter_Init failed) on an unconfigured handle, in which case nothing is read or written. */
uint32_t PDM_Filter(const void* data_in, void* data_out, PDM_Filter_Handler_t* handler);

#ifdef __cplusplus
}
#endif

#endif /* PDM2PCM_GLO_H */
