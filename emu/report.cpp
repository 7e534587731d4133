/*
 * Prints a plain-text account of a run to a stream, reading the chip, the harness and its profile
 * as they stand. write_report() goes from times and clocks through SAI1, USART1, the pins and the
 * FPU to the instruction profile, and ends with write_speed(), which can also be called by itself.
 * The profile comes as two parallel lists, cycles() and waited(): row 0 is the set-up, the later
 * rows are measurement blocks, and write_cycles() needs both rows from the same index.
 */
#include "report.h"

#include "board.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace emu {
namespace {

// Formats through snprintf, so the stream's own precision and flags stay untouched. Text beyond 63
// characters would be cut off.
std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string rate_text(Rate rate) {
    return rate.running() ? fixed(rate.in_hz(), 2) + " Hz" : std::string("stopped");
}

// As rate_text(), but in whole hertz, for clocks whose fractions do not matter here.
std::string hz_text(Rate rate) {
    return rate.running() ? fixed(rate.in_hz(), 0) + " Hz" : std::string("stopped");
}

void write_phases(std::ostream& out, const CycleCounts& c) {
    out << "capture " << c.capture << ", conversion " << c.conversion << ", transform "
        << c.transform << ", printing " << c.printing << ", other " << c.other
        << ", exception handlers " << c.handlers << "\n";
}

// A row's instructions as the board runs them, then how many of them the emulator ran and how
// many it skipped as polling.
void write_cycles(std::ostream& out, const std::string& label, const CycleCounts& c,
                  const CycleCounts& waited, double samples_per_call, const std::string& kernel) {
    out << "  " << label << ": ";
    write_phases(out, c);
    // As wide as the label with its two leading spaces, colon and space, so the later lines start
    // under the first one's text.
    const std::string indent = "  " + std::string(label.size(), ' ') + "  ";
    CycleCounts run = c;
    // The waited counts are part of c, so what is left is what the emulator really executed.
    run -= waited;
    out << indent << "run by the emulator: ";
    write_phases(out, run);
    out << indent << "waited (polling skipped): ";
    write_phases(out, waited);
    out << indent << "of which: kernel " << c.kernel;
    // Both factors of the divisor must be above zero. For example, 48000 kernel instructions in 10
    // calls of 16 samples print as 300.0 per PCM sample.
    if (c.kernel_calls != 0 && samples_per_call > 0) {
        out << " (" << kernel << ", "
            << fixed(double(c.kernel) / (double(c.kernel_calls) * samples_per_call), 1)
            << " per PCM sample)";
    }
    out << ", rfft " << c.rfft << ", magnitudes " << c.magnitudes << ", HAL_UART_Transmit "
        << c.transmit << "\n";
}

} // namespace

void write_speed(std::ostream& out, const Chip& chip, const RunTime& took) {
    const double board_seconds = double(chip.now()) / double(kPicosPerSecond);
    const uint64_t cycles = chip.clock().cycles();
    // A clock that measured no time gives 0 instead of a division by zero.
    auto per = [](double amount, double seconds) { return seconds > 0 ? amount / seconds : 0.0; };
    out << "  fast-forward: " << chip.tally().waited_cycles << " of " << cycles
        << " core cycles were polling loops skipped rather than run ("
        << fixed(cycles == 0 ? 0.0 : 100.0 * double(chip.tally().waited_cycles) / double(cycles), 1)
        << " %)\n";
    // A factor above 1 means faster than the board: 2 s of board time in 0.5 s of wall time is 4.0
    // x. The instruction rate counts executed instructions only, so skipped polling does not raise
    // it.
    out << "  speed: " << fixed(board_seconds * 1000, 1) << " ms of board time in "
        << fixed(took.wall_seconds, 3) << " s (" << fixed(took.cpu_seconds, 3)
        << " s of CPU): " << fixed(per(board_seconds, took.wall_seconds), 1)
        << " x the board's real time (" << fixed(per(board_seconds, took.cpu_seconds), 1)
        << " x on CPU time); "
        << fixed(per(double(chip.tally().executed_instructions), took.wall_seconds) / 1e6, 1)
        << " M guest instructions run per second\n";
}

void write_report(std::ostream& out, const Chip& chip, const BoardHarness& harness,
                  const RunTime& took) {
    const Rcc& rcc = chip.rcc();
    const ElfImage& image = chip.image();
    out << "micboard-emu report\n";
    out << "  guest time: " << fixed(double(chip.now()) / double(kPicosPerMs), 3) << " ms, "
        << chip.clock().cycles() << " core cycles (one per instruction; "
        << chip.tally().sleep_cycles << " asleep in WFI)\n";
    out << "  captures begun: " << harness.captures_started() << "\n";

    // The line is left out when the image has no such symbol, when the symbol is a function, or
    // when its address cannot be read.
    if (const auto symbol = image.find("SystemCoreClock"); symbol && !symbol->function) {
        if (const auto value = chip.read_word(symbol->address)) {
            out << "  SystemCoreClock: " << *value << " Hz (the firmware's variable)\n";
        }
    }
    out << "  clocks: SYSCLK " << hz_text(rcc.sysclk()) << " from " << rcc.sysclk_source()
        << ", HCLK " << hz_text(rcc.hclk()) << ", PCLK1 " << hz_text(rcc.pclk1()) << ", PCLK2 "
        << hz_text(rcc.pclk2()) << ", flash latency " << chip.flash().latency() << "\n";

    const CortexM4& core = chip.core();
    out << "  SysTick reload: " << core.systick_reload() << " (CTRL "
        << hex32(core.systick_ctrl() & 7u) << "; reloads the timer ran with:";
    for (const uint32_t r : core.systick_reloads_started()) {
        out << " " << r;
    }
    out << ")\n";

    const Sai& sai = chip.sai();
    // This is the rate the registers ask for, shown even when the microphone's line is stalled;
    // the note after it tells the two cases apart.
    const Rate bit_clock = sai.programmed_bit_clock();
    out << "  SAI1 bit clock: " << rate_text(bit_clock) << " (kernel "
        << rate_text(rcc.sai1_kernel()) << " from " << rcc.sai1_kernel_source()
        << (sai.stalled() ? "; the microphone's clock line is stalled" : "") << ")\n";
    const uint32_t decimation = harness.profile().kernel_decimation();
    // A PCM rate needs a known decimation and a running clock: 3072000 Hz divided by 64 gives
    // 48000.00 Hz.
    if (decimation != 0 && bit_clock.running()) {
        out << "  PCM rate: " << rate_text(bit_clock.divided_by(decimation)) << " (bit clock / "
            << decimation << ", the decimation of " << harness.profile().kernel_name() << ")\n";
    }
    out << "  SAI1 words: " << sai.words_received() << " received, " << sai.words_lost()
        << " lost while the FIFO was full\n";

    const Usart& usart = chip.usart();
    // Baud is printed without a unit, so rate_text(), which adds Hz, does not fit here.
    out << "  USART1 baud: "
        << (usart.baud().running() ? fixed(usart.baud().in_hz(), 2) : std::string("stopped"))
        << " (kernel " << hz_text(rcc.usart1_kernel()) << " from " << rcc.usart1_kernel_source()
        << ", BRR " << usart.brr() << "); " << usart.bytes_sent() << " bytes sent\n";

    out << "  pins:";
    bool first = true;
    for (const PinSetup& p : chip.pins()) {
        out << (first ? " " : ", ") << p.pin;
        first = false;
        // Mode 2 is the alternate function, the one mode that needs a number and, where known, a
        // signal name.
        if (p.mode == 2) {
            const std::string signal = pin_signal(p.pin, p.alternate);
            out << " AF" << p.alternate << (signal.empty() ? "" : " (" + signal + ")");
        } else {
            // Indexed by the two-bit pin mode; the empty entry stands for mode 2, handled above,
            // and keeps analog at index 3.
            constexpr const char* modes[4] = {"input", "output", "", "analog"};
            out << " " << modes[p.mode];
        }
    }
    out << "\n";

    if (const auto fp = chip.tally().first_fp_pc) {
        out << "  FPU: enabled at cycle " << chip.tally().fpu_enabled_cycle.value_or(0)
            << "; first floating-point instruction at cycle " << chip.tally().first_fp_cycle
            << ", PC " << image.describe(*fp) << "\n";
    }

    // Instructions by phase: the set-up, and every measurement cycle that ran to the next.
    const auto& rows = harness.profile().cycles();
    const double samples_per_call = double(board::pcm_samples_per_block);
    const std::string& kernel = harness.profile().kernel_name();
    out << "  guest instructions, attributed by the PC ranges of the image's functions (capture: "
           "HAL_SAI_Receive and below; conversion: PDM_Filter* and the D<n>_* kernels; "
           "transform: arm_rfft_fast_f32 and arm_cmplx_mag_f32; printing: printf, puts, _write, "
           "__io_putchar, HAL_UART_Transmit and newlib's formatting below them; exception "
           "handlers apart):\n";
    const auto& waited = harness.profile().waited();
    // Needs at least one row in both lists, since front() of an empty one is undefined.
    write_cycles(out, "set-up", rows.front(), waited.front(), samples_per_call, kernel);
    // The set-up and the last row are left out: 12 rows give 10 complete blocks, rows 1 to 10,
    // while one or two rows give none.
    const size_t complete = rows.size() >= 2 ? rows.size() - 2 : 0; // the last one is cut short
    CycleCounts sum, waited_sum;
    for (size_t i = 1; i <= complete; ++i) {
        // Only the first eight blocks are printed in full; the sums below still take in every
        // complete one.
        if (i <= 8) {
            write_cycles(out, "block " + std::to_string(i), rows[i], waited[i], samples_per_call,
                         kernel);
        }
        sum += rows[i];
        waited_sum += waited[i];
    }
    // Without a complete block there is no mean, and the division by complete must not happen.
    if (complete != 0) {
        write_cycles(out, "mean of " + std::to_string(complete) + " blocks",
                     sum.divided_by(complete), waited_sum.divided_by(complete), samples_per_call,
                     kernel);
        if (sum.kernel_calls != 0) {
            // Works from the totals rather than the mean row, so rounding in divided_by() cannot
            // affect the figure.
            const double samples = double(sum.kernel_calls) * samples_per_call;
            out << "  conversion kernel per PCM sample: " << fixed(double(sum.kernel) / samples, 2)
                << " instructions, about "
                << fixed(double(sum.kernel_estimated_cycles) / samples, 1)
                << " cycles on the Cortex-M4 (estimated from its instruction timings, memory "
                   "without wait states)\n";
        }
    }
    write_speed(out, chip, took);
}

} // namespace emu
