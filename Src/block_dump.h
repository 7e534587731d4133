/* The spectrum of a block and its text dump on the console. */
#ifndef BLOCK_DUMP_H
#define BLOCK_DUMP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BLOCK_DUMP_ROWS 256U

/* sound = pcm as floats; output = the packed 256-point real FFT of sound, whose first 128
 * elements are then replaced by magnitudes (element 0 combines the DC and Nyquist terms).
 * sound is used as working storage. */
void block_dump_spectrum(const int16_t pcm[BLOCK_DUMP_ROWS], float sound[BLOCK_DUMP_ROWS],
                         float output[BLOCK_DUMP_ROWS]);

/* Prints 256 lines "word TAB sample TAB spectrum CR LF" and one empty line CR LF. */
void block_dump_print(const uint16_t words[BLOCK_DUMP_ROWS], const int16_t pcm[BLOCK_DUMP_ROWS],
                      const float spectrum[BLOCK_DUMP_ROWS]);

#ifdef __cplusplus
}
#endif

#endif /* BLOCK_DUMP_H */
