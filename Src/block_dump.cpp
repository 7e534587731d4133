#include "block_dump.h"

#include "arm_math.h"

#include <cstdio>

extern "C" {

void block_dump_spectrum(const int16_t pcm[BLOCK_DUMP_ROWS], float sound[BLOCK_DUMP_ROWS],
                         float output[BLOCK_DUMP_ROWS]) {
    for (unsigned i = 0; i < BLOCK_DUMP_ROWS; ++i) {
        sound[i] = pcm[i]; // exact; no scaling, window or mean removal
    }
    arm_rfft_fast_instance_f32 S;
    arm_rfft_fast_init_f32(&S, BLOCK_DUMP_ROWS);
    arm_rfft_fast_f32(&S, sound, output, 0);
    // In place: elements 0-127 become magnitudes, 128-255 keep bins 64 to 127 as transformed.
    arm_cmplx_mag_f32(output, output, BLOCK_DUMP_ROWS / 2);
}

void block_dump_print(const uint16_t words[BLOCK_DUMP_ROWS], const int16_t pcm[BLOCK_DUMP_ROWS],
                      const float spectrum[BLOCK_DUMP_ROWS]) {
    for (unsigned i = 0; i < BLOCK_DUMP_ROWS; ++i) {
        // The word widens with zero fill and the sample with its sign; the float widens exactly.
        std::printf("%d\t%d\t%f\r\n", words[i], pcm[i], static_cast<double>(spectrum[i]));
    }
    std::puts("\r");
}

} // extern "C"
