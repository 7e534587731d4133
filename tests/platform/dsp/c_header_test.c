/* The public header compiles as C, and the calls work from C. */
#include "arm_math.h"

#include <stddef.h>

_Static_assert(ARM_MATH_SUCCESS == 0 && ARM_MATH_ARGUMENT_ERROR == -1, "status codes");
_Static_assert(sizeof(float32_t) == 4, "single precision");

/* Spectrum magnitudes of samples[256] into mags[128], as the measurement cycle takes them;
 * returns the set-up status. */
int dsp_spectrum_from_c(float32_t* samples, float32_t* work, float32_t* mags) {
    arm_rfft_fast_instance_f32 s;
    const arm_status status = arm_rfft_fast_init_f32(&s, 256);
    arm_rfft_fast_f32(&s, samples, work, 0);
    arm_cmplx_mag_f32(work, mags, 128);
    return (int)status;
}
