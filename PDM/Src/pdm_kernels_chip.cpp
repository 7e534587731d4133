// The fourteen kernels on the chip: the board's D64_1CH_HTONS_VOL_HP with its own share table
// (pdm_chip_kernel.h), the others by the table method, which needs no table beyond T_0_1_2.
#include "pdm_kernels.h"

#include "pdm_chip_kernel.h"
#include "pdm_stages.h"
#include "pdm_table_kernel.h"

namespace {

using pdm::chip::Loop;

// The Cortex-M4's forms of pdm::chip::PortableInstructions: the host's tests check the kernel's
// arithmetic with those, and the loop below follows pdm::chip::sample instruction for instruction.
struct M4Instructions {
    static int32_t smmulr(int32_t a, int32_t b) {
        int32_t r;
        asm("smmulr %0, %1, %2" : "=r"(r) : "r"(a), "r"(b));
        return r;
    }
    static int16_t ssat16_asr2(int32_t v) {
        int32_t r;
        asm("ssat %0, #16, %1, asr #2" : "=r"(r) : "r"(v));
        return static_cast<int16_t>(r);
    }

    template <bool WideCoefficient>
    static void later_samples(Loop& s, const uint8_t* in, int16_t* out, unsigned count, int32_t a,
                              int32_t gain) {
        if constexpr (WideCoefficient) {
            pdm::chip::later_samples<M4Instructions, true>(s, in, out, count, a, gain);
        } else if (count > 1) {
            samples_in_assembly(s, in + pdm::chip::kBytes, out + 1, count - 1, a, gain);
        }
    }

    // pdm::chip::sample for a coefficient below 2^31, `count` times: 53 instructions a sample.
    // Registers: the table, a, the input and output pointers and the input's end; the sums owed
    // (near, middle), u and the held byte; temporaries w (input word, then x), t and e (an
    // entry's two words), nf and mid (the sample's sums, then r and the gain).
    static void samples_in_assembly(Loop& s, const uint8_t* in, int16_t* out, unsigned count,
                                    int32_t a, int32_t gain) {
        const auto* table = pdm::chip::kShareTable.data();
        const uint8_t* const end = in + count * pdm::chip::kBytes;
        int32_t near = s.near, middle = s.middle, u = s.u;
        uint32_t held = s.held;
        uint32_t w, t, e, nf, mid;
        asm volatile("1:\n\t"
                     "add    %[t], %[table], %[held], lsl #6\n\t" // the previous sample's last byte
                     "ldrd   %[nf], %[mid], [%[t], #56]\n\t"
                     "ldr    %[w], [%[in]], #4\n\t"
                     "ubfx   %[t], %[w], #8, #8\n\t" // position 0: the first word's high byte
                     "add    %[t], %[table], %[t], lsl #6\n\t"
                     "ldrd   %[t], %[e], [%[t], #0]\n\t"
                     "add    %[nf], %[nf], %[t]\n\t"
                     "add    %[mid], %[mid], %[e]\n\t"
                     "uxtb   %[t], %[w]\n\t" // position 1
                     "add    %[t], %[table], %[t], lsl #6\n\t"
                     "ldrd   %[t], %[e], [%[t], #8]\n\t"
                     "add    %[nf], %[nf], %[t]\n\t"
                     "add    %[mid], %[mid], %[e]\n\t"
                     "lsr    %[t], %[w], #24\n\t" // position 2
                     "add    %[t], %[table], %[t], lsl #6\n\t"
                     "ldrd   %[t], %[e], [%[t], #16]\n\t"
                     "add    %[nf], %[nf], %[t]\n\t"
                     "add    %[mid], %[mid], %[e]\n\t"
                     "ubfx   %[t], %[w], #16, #8\n\t" // position 3
                     "add    %[t], %[table], %[t], lsl #6\n\t"
                     "ldrd   %[t], %[e], [%[t], #24]\n\t"
                     "add    %[nf], %[nf], %[t]\n\t"
                     "add    %[mid], %[mid], %[e]\n\t"
                     "ldr    %[w], [%[in]], #4\n\t"
                     "ubfx   %[t], %[w], #8, #8\n\t" // position 4
                     "add    %[t], %[table], %[t], lsl #6\n\t"
                     "ldrd   %[t], %[e], [%[t], #32]\n\t"
                     "add    %[nf], %[nf], %[t]\n\t"
                     "add    %[mid], %[mid], %[e]\n\t"
                     "uxtb   %[t], %[w]\n\t" // position 5
                     "add    %[t], %[table], %[t], lsl #6\n\t"
                     "ldrd   %[t], %[e], [%[t], #40]\n\t"
                     "add    %[nf], %[nf], %[t]\n\t"
                     "add    %[mid], %[mid], %[e]\n\t"
                     "lsr    %[t], %[w], #24\n\t" // position 6
                     "add    %[t], %[table], %[t], lsl #6\n\t"
                     "ldrd   %[t], %[e], [%[t], #48]\n\t"
                     "add    %[nf], %[nf], %[t]\n\t"
                     "add    %[mid], %[mid], %[e]\n\t"
                     "ubfx   %[held], %[w], #16, #8\n\t" // position 7 waits for the next sample
                     "uxtah  %[w], %[near], %[nf]\n\t"   // x = near + the low half
                     "add    %[near], %[middle], %[mid]\n\t"
                     "lsr    %[middle], %[nf], #16\n\t"
                     "add    %[t], %[u], %[w]\n\t"  // t = u + x
                     "smmulr %[nf], %[t], %[a]\n\t" // r
                     "rsb    %[u], %[w], %[nf], lsl #1\n\t"
                     "lsl    %[t], %[nf], #11\n\t"
                     "ldr    %[mid], %[gain]\n\t"
                     "smmulr %[t], %[mid], %[t]\n\t"
                     "ssat   %[t], #16, %[t], asr #2\n\t"
                     "strh   %[t], [%[out]], #2\n\t"
                     "cmp    %[in], %[end]\n\t"
                     "bne    1b\n\t"
                     : [in] "+r"(in), [out] "+r"(out), [near] "+r"(near), [middle] "+r"(middle),
                       [u] "+r"(u), [held] "+r"(held), [w] "=&r"(w), [t] "=&r"(t), [e] "=&r"(e),
                       [nf] "=&r"(nf), [mid] "=&r"(mid)
                     : [table] "r"(table), [a] "r"(a), [end] "r"(end), [gain] "m"(gain)
                     : "cc", "memory");
        s.near = near;
        s.middle = middle;
        s.u = u;
        s.held = held;
        s.x = static_cast<int32_t>(w);
        s.r = static_cast<int32_t>(nf);
    }
};

} // namespace

extern "C" {
uint32_t D64_1CH_HTONS_VOL_HP(const uint8_t* in, int16_t* out, uint32_t* mem) {
    return pdm::chip::d64_fused<M4Instructions>(in, out, mem);
}

#define PDM_DEFINE_FUSED_KERNEL(M)                                                                 \
    uint32_t D##M##_1CH_HTONS_VOL_HP(const uint8_t* in, int16_t* out, uint32_t* mem) {             \
        return pdm::fused_kernel<pdm::TableMethod, M>(in, out, mem);                               \
    }
#define PDM_DEFINE_GENERIC_KERNEL(M)                                                               \
    uint32_t D##M##_GENERIC(const uint8_t* in, int16_t* out, uint32_t* mem) {                      \
        return pdm::generic_kernel<pdm::TableMethod, M>(in, out, mem);                             \
    }
PDM_DEFINE_FUSED_KERNEL(16)
PDM_DEFINE_FUSED_KERNEL(24)
PDM_DEFINE_FUSED_KERNEL(32)
PDM_DEFINE_FUSED_KERNEL(48)
PDM_DEFINE_FUSED_KERNEL(80)
PDM_DEFINE_FUSED_KERNEL(128)
PDM_DEFINE_GENERIC_KERNEL(16)
PDM_DEFINE_GENERIC_KERNEL(24)
PDM_DEFINE_GENERIC_KERNEL(32)
PDM_DEFINE_GENERIC_KERNEL(48)
PDM_DEFINE_GENERIC_KERNEL(64)
PDM_DEFINE_GENERIC_KERNEL(80)
PDM_DEFINE_GENERIC_KERNEL(128)
#undef PDM_DEFINE_FUSED_KERNEL
#undef PDM_DEFINE_GENERIC_KERNEL
}
