// The peripheral models on register sequences, with the time set by the test: the clock
// controller's start-up times, switch and divider flags; SAI1 block A's bit clock, FIFO levels,
// overrun, replay and stop at the frame's end; USART1's byte timing.
#include "emu_fixture.h"

#include "cortex_m4.h"
#include "gpio.h"
#include "rcc.h"
#include "sai.h"
#include "scratch_dir.h"
#include "usart.h"

#include <cmath>
#include <optional>

namespace {

using emu::kPicosPerMs;
using emu::kPicosPerUs;
using emu::Picos;

// The time source for the models: it stands still until a test assigns `t`, so checks one
// picosecond apart are exact. Faults pile up one per line for a test to compare with the empty
// string; warnings are dropped.
class FakeChip final : public emu::ChipContext {
  public:
    Picos now() const override { return t; }
    void fault(const std::string& what) override { faults += what + "\n"; }
    void warn_once(const std::string&, const std::string&) override {}
    Picos t = 0;
    std::string faults;
};

// A refused access fails the test without stopping it, and the caller goes on with whatever is in
// `value`, 0 if the model left it alone. A read can change state: reading SAI1's data register
// takes a word out of the FIFO.
uint32_t read(emu::Peripheral& p, uint32_t offset) {
    uint32_t value = 0;
    EXPECT_TRUE(p.read(offset, value)) << p.name() << " +" << offset;
    return value;
}

void write(emu::Peripheral& p, uint32_t offset, uint32_t value) {
    EXPECT_TRUE(p.write(offset, value)) << p.name() << " +" << offset;
}

constexpr uint32_t kCr = 0x00, kCfgr = 0x08, kPllcfgr = 0x0C, kCcipr = 0x88, kApb2enr = 0x60;
constexpr uint32_t kHseOn = 1u << 16, kHseReady = 1u << 17, kPllOn = 1u << 24;
constexpr uint32_t kPllReady = 1u << 25;

// The firmware's clocks: HSE for the core, the main PLL on MSI at 96 MHz with P = 31 for SAI1.
void set_up_clocks(FakeChip& chip, emu::Rcc& rcc) {
    write(rcc, kCr, read(rcc, kCr) | kHseOn);
    write(rcc, kPllcfgr, 0x22041000);
    // MSI's 4 MHz times 24 is 96 MHz. The P field holds the divisor less one, so 30 divides by 31
    // and gives SAI1 about 3.097 MHz. Bit 16 enables that output.
    write(rcc, kPllcfgr,
          (1u << 0) | (24u << 8) | (30u << 17) | (1u << 16) | (1u << 28) | (1u << 25) | (1u << 29));
    write(rcc, kCr, read(rcc, kCr) | kPllOn);
    // Nothing starts up unless `t` moves, so this step gives HSE and the PLL their time before the
    // core is switched and SAI1 is given its clock.
    chip.t += 2 * kPicosPerMs;
    write(rcc, kCfgr, 2); // HSE
    // Selects the main PLL's P output as SAI1's kernel clock.
    write(rcc, kCcipr, 1u << 22);
    // Bus clock enables for USART1 and SAI1.
    write(rcc, kApb2enr, (1u << 14) | (1u << 21));
}

TEST(EmuRcc, OscillatorsBecomeReadyAfterTheirStartUpAndTheSwitchWaitsForThem) {
    // The same sequence with and without a crystal: without one, HSE never reports ready and the
    // core has to stay on MSI.
    for (const bool crystal : {true, false}) {
        FakeChip chip;
        emu::Rcc rcc(chip, crystal);
        EXPECT_EQ(read(rcc, kCr), 0x63u) << "MSI on and ready, range 6";
        EXPECT_EQ(read(rcc, kPllcfgr), 0x22040100u);
        // 0x61 is the reset value 0x63 without MSI's read-only ready bit, so MSI stays on in range
        // 6.
        write(rcc, kCr, 0x61 | kHseOn);
        write(rcc, kCfgr, 2); // to HSE: the switch waits until HSE is ready
        chip.t = emu::Rcc::kHseStartup - 1;
        EXPECT_EQ(read(rcc, kCr) & kHseReady, 0u);
        EXPECT_EQ(read(rcc, kCfgr) & 0xCu, 0u) << "SWS still MSI";
        EXPECT_EQ(rcc.hclk(), emu::Rate::hz(4'000'000));
        chip.t = emu::Rcc::kHseStartup;
        EXPECT_EQ((read(rcc, kCr) & kHseReady) != 0, crystal);
        // SWS is bits 3:2, so HSE's code 2 reads as 0x8. It reports the clock in use, not the one
        // requested, and stays 0 while the switch is waiting.
        EXPECT_EQ(read(rcc, kCfgr) & 0xCu, crystal ? 0x8u : 0u);
        EXPECT_EQ(rcc.hclk(), emu::Rate::hz(crystal ? 32'000'000 : 4'000'000));
    }
}

TEST(EmuRcc, ThePllLocksOnItsInputAndADividerChangeShowsItsFlagLate) {
    FakeChip chip;
    emu::Rcc rcc(chip, true);
    write(rcc, kPllcfgr, 0x22041000);
    EXPECT_EQ(read(rcc, kPllcfgr), 0x22041000u) << "the firmware's reset value is taken";
    write(rcc, kPllcfgr, (1u << 0) | (24u << 8) | (30u << 17) | (1u << 16));
    write(rcc, kCcipr, 1u << 22);
    write(rcc, kCr, read(rcc, kCr) | kPllOn);
    // One picosecond short of the lock time: the P output must not run before the PLL reports
    // ready.
    chip.t += emu::Rcc::kPllLock - 1;
    EXPECT_EQ(read(rcc, kCr) & kPllReady, 0u);
    EXPECT_FALSE(rcc.sai1_kernel().running());
    chip.t += 1;
    EXPECT_NE(read(rcc, kCr) & kPllReady, 0u);
    EXPECT_EQ(rcc.sai1_kernel(), emu::Rate::hz(96'000'000).divided_by(31));

    write(rcc, kCfgr, 0x8u << 4); // HPRE /2
    EXPECT_EQ(read(rcc, kCfgr) & (1u << 16), 0u) << "HPREF while the change is pending";
    // The wait is counted in periods of 4 MHz, the rate before the change, not of the 2 MHz that
    // follows it.
    chip.t += emu::picos_of_periods(emu::Rcc::kDividerCycles, emu::Rate::hz(4'000'000));
    EXPECT_NE(read(rcc, kCfgr) & (1u << 16), 0u);
    EXPECT_EQ(rcc.hclk(), emu::Rate::hz(2'000'000));
}

// Every model of the chip at once, straight from reset.
struct Models {
    Models()
        : rcc(chip, true), pwr(chip), gpioc(rcc, 'C'), sai(chip, rcc, microphone, false),
          usart(chip, rcc, console), clock(emu::Rate::hz(4'000'000)), core(chip, cpu, clock) {}
    // Members are built in the order declared here, not in that of the initializer list. Each
    // model takes references to others, so the chip, clocks, microphone, console and CPU state
    // must stay above the models that are given them.
    FakeChip chip;
    emu_test::QuietMicrophone microphone;
    emu::Rcc rcc;
    emu::Pwr pwr;
    emu::GpioPort gpioc;
    emu::Sai sai;
    emu_test::RecordingConsole console;
    emu::Usart usart;
    emu::Cpu cpu;
    emu::CoreClock clock;
    emu::CortexM4 core;

    // Finds a model by the exact name it reports. An unknown name throws, so a misspelt table row
    // fails the test instead of checking nothing.
    emu::Peripheral& block(const std::string& name) {
        for (emu::Peripheral* p :
             std::initializer_list<emu::Peripheral*>{&rcc, &pwr, &gpioc, &sai, &usart, &core}) {
            if (p->name() == name) {
                return *p;
            }
        }
        throw std::logic_error("no block " + name);
    }
};

TEST(EmuRegisters, ResetValuesAndWritableBitsAreTheChips) {
    struct Case {
        const char* name;
        const char* block;
        uint32_t offset;
        uint32_t reset;
        std::optional<uint32_t> reads_back; // after `written`; unchecked when absent
        uint32_t written;
        std::optional<uint32_t> key; // written first
        // The defaults keep the rows short: a row that ends at `reads_back` writes all ones, so
        // the value read back shows which bits can be set. An empty `reads_back` means that only
        // the reset value is checked and nothing is written.
        Case(const char* n, const char* b, uint32_t o, uint32_t r, std::optional<uint32_t> back,
             uint32_t w = 0xFFFFFFFF, std::optional<uint32_t> k = {})
            : name(n), block(b), offset(o), reset(r), reads_back(back), written(w), key(k) {}
    };
    const char* const scs = "system control space";
    const Case cases[] = {
        {"RCC_HSECR: locked without its key", "RCC", 0x09C, 0x30, 0x30},
        {"RCC_HSECR: one write after the key (HSES, HSEGMC, HSETUNE)", "RCC", 0x09C, 0x30, 0x3F78,
         0xFFFFFFFF, 0xCAFECAFE},
        {"RCC_HSECR: UNLOCKED reads 1 after the key", "RCC", 0x09C, 0x30, 0x31, 0xCAFECAFE},
        {"RCC_CFGR: bit 14 reserved", "RCC", 0x008, 0x70000, 0x7F00BFF3},
        {"RCC_APB1RSTR1: bits 10, 11 reserved", "RCC", 0x038, 0x0, 0x85A04201},
        {"RCC_CCIPR: bits 2-9, 14, 15, 24, 25 reserved", "RCC", 0x088, 0x0, 0xFCFF3C03},
        {"RCC_BDCR: LSERDY, LSECSSD read-only; 7, 10-14, 17-23, 26-31 reserved", "RCC", 0x090, 0x0,
         0x0301833D},
        {"PWR_SR2", "PWR", 0x14, 0x2, {}},
        {"GPIOC_OSPEEDR", "GPIOC", 0x08, 0xC0, {}},
        {"GPIOC_PUPDR", "GPIOC", 0x0C, 0x100, {}},
        {"SAI_GCR", "SAI1", 0x00, 0x0, 0x33},
        {"SAI_ASR", "SAI1", 0x18, 0x8, {}},
        {"USART1_CR2: bits 1-3, 7 reserved", "USART1", 0x04, 0x0, 0xFFFFFF71},
        {"USART1_CR3: bit 16 reserved", "USART1", 0x08, 0x0, 0xFFFEFFFF},
        {"ACTLR: DISMCYCINT, DISDEFWBUF, DISFOLD, DISFPCA, DISOOFP", scs, 0x008, 0x0, 0x307},
        {"SYST_CALIB: a reference clock, no exact 10 ms count", scs, 0x01C, 0x40000000, 0x40000000},
        {"NVIC_IPR16: no IRQ past 62", scs, 0x440, 0x0, 0x0},
        {"VTOR: TBLOFF is bits 29 to 9", scs, 0xD08, 0x0, 0x3FFFFE00},
        {"CCR: STKALIGN can be cleared", scs, 0xD14, 0x200, 0x0, 0x0},
        {"SHPR1: byte 3 reserved", scs, 0xD18, 0x0, 0x00F0F0F0},
        {"SHPR2: bytes 0-2 reserved", scs, 0xD1C, 0x0, 0xF0000000},
        {"SHPR3: byte 1 reserved", scs, 0xD20, 0x0, 0xF0F000F0},
        {"SHCSR: active, pended and enable bits", scs, 0xD24, 0x0, 0x0007FD8B},
        {"MPU_TYPE: 8 regions", scs, 0xD90, 0x800, 0x800},
        {"MPU_RASR", scs, 0xDA0, 0x0, 0x173FFF3F},
        {"STIR: write-only", scs, 0xF00, 0x0, 0x0},
        {"FPCCR: bit 7 undefined", scs, 0xF34, 0xC0000000, 0xC000017B},
    };
    for (const Case& c : cases) {
        // Fresh models for each row, since a write of all ones to a clock register, or an earlier
        // unlock, would otherwise carry over into the next row.
        Models m;
        emu::Peripheral& block = m.block(c.block);
        EXPECT_EQ(read(block, c.offset), c.reset) << c.name;
        // For RCC_HSECR the key opens the register for a single write. The key alone reads back
        // 0x31, with bit 0 showing it unlocked; after the key and all ones it reads 0x3F78, with
        // bit 0 clear again.
        if (c.key) {
            write(block, c.offset, *c.key);
        }
        if (c.reads_back) {
            write(block, c.offset, c.written);
            EXPECT_EQ(read(block, c.offset), *c.reads_back) << c.name;
        }
        // Setting reserved or read-only bits must be ignored quietly, not reported as a fault.
        EXPECT_EQ(m.chip.faults, "") << c.name;
    }
}

TEST(EmuRcc, HseReadyIsReadOnlyAndFollowsTheOscillator) {
    FakeChip chip;
    emu::Rcc rcc(chip, true);
    write(rcc, kCr, read(rcc, kCr) | kHseOn);
    chip.t = emu::Rcc::kHseStartup;
    ASSERT_NE(read(rcc, kCr) & kHseReady, 0u);
    write(rcc, kCr, read(rcc, kCr) & ~kHseOn); // the read-modify-write carries HSERDY along
    // No time has passed since the write, so ready has to drop together with the enable. A model
    // that stored the written word would still show HSERDY here.
    EXPECT_EQ(read(rcc, kCr) & (kHseOn | kHseReady), 0u);
}

TEST(EmuRcc, AhbPrescalerCodesThreeAndFourDivideByOne) {
    // Code 8, divide by two, is the contrast: it proves that the writes take effect, so the
    // unchanged 4 MHz for the others means something.
    for (const uint32_t code : {0u, 3u, 4u, 8u}) {
        FakeChip chip;
        emu::Rcc rcc(chip, true);
        write(rcc, kCfgr, code << 4);
        write(rcc, 0x108, code | (code << 4)); // EXTCFGR: the shared bus and CPU2
        chip.t += kPicosPerMs;
        EXPECT_EQ(rcc.hclk(), emu::Rate::hz(code == 8 ? 2'000'000 : 4'000'000)) << code;
        // Both prescalers hold the same code, yet code 8 gives 2 MHz and not 1 MHz: CPU2's divider
        // does not stack on the core's.
        EXPECT_EQ(rcc.hclk4(), emu::Rate::hz(code == 8 ? 2'000'000 : 4'000'000)) << code;
        EXPECT_EQ(chip.faults, "") << code;
    }
}

// Words numbered from 0, for telling which ones reached the FIFO.
class CountingMicrophone final : public micboard::mic::PdmSource {
  public:
    // Always fills the whole span. The count runs on across calls, and across benches sharing one
    // microphone, so only a test with a fresh microphone can expect word 0 first.
    std::size_t read(std::span<std::uint16_t> words) override {
        for (auto& w : words) {
            w = next_++;
        }
        return words.size();
    }

  private:
    std::uint16_t next_ = 0;
};

constexpr uint32_t kSaiCr1 = 0x04, kSaiCr2 = 0x08, kSaiFrcr = 0x0C, kSaiSlotr = 0x10;
constexpr uint32_t kSaiSr = 0x18, kSaiClrfr = 0x1C, kSaiDr = 0x20;
constexpr uint32_t kSaiEnable = 1u << 16;
// The firmware's block A: master receiver, 16-bit data, two 16-bit slots in a 32-bit frame.
constexpr uint32_t kFirmwareCr1 = 0x1 | (4u << 5) | (1u << 9);
// Lengths are stored less one: 31 is a 32-bit frame and 15 a frame sync active for 16 bits.
constexpr uint32_t kFirmwareFrcr = 31 | (15u << 8) | (1u << 16) | (1u << 18);
// The slot count is also stored less one, so the 1 at bit 8 means two slots; the upper half
// enables the slots.
constexpr uint32_t kFirmwareSlotr = (1u << 6) | (1u << 8) | (0xFFFFu << 16);

struct SaiBench {
    // Leaves block A configured but disabled. A test starts it by writing CR1 again with the
    // enable bit, and that moment is time zero for its words. The microphone is held by the
    // caller.
    explicit SaiBench(micboard::mic::PdmSource& microphone, bool stalled = false)
        : rcc(chip, true), sai(chip, rcc, microphone, stalled) {
        set_up_clocks(chip, rcc);
        write(sai, kSaiFrcr, kFirmwareFrcr);
        write(sai, kSaiSlotr, kFirmwareSlotr);
        write(sai, kSaiCr1, kFirmwareCr1);
    }
    // The time of `n` 16-bit words, worked out in one step. A word lasts 41.333... us, so
    // multiplying a rounded single word would drift off the model's edges.
    Picos word_time(uint64_t n) const {
        return emu::picos_of_periods(16 * n, sai.programmed_bit_clock());
    }
    // The FIFO level is a code from 0 (empty) to 5 (full), not a number of words.
    uint32_t level() { return (read(sai, kSaiSr) >> 16) & 7u; }

    FakeChip chip;
    emu::Rcc rcc;
    emu::Sai sai;
};

TEST(EmuSai, TheBitClockFollowsTheKernelClockAndTheProgrammedDivider) {
    struct Case {
        uint32_t cr1_extra; // NODIV, MCKDIV, OSR
        uint32_t frame_bits;
        // Unless NODIV is set, a frame takes 256 master clocks, so the bit clock is the divided
        // kernel clock times the frame's bits over 256: 3,096,774 Hz * 32 / 256 = 387,097 Hz.
        // MCKDIV 0 divides by one.
        double hz;
    };
    const double kernel = 96e6 / 31;
    const Case cases[] = {
        {0, 32, kernel * 32 / 256},                // the firmware's: 387,096.77 Hz
        {2u << 20, 64, kernel * 64 / (2 * 256)},   // MCKDIV 2 with a longer frame
        {1u << 26, 32, kernel * 32 / (2 * 256)},   // OSR: 512 master clocks a frame
        {(1u << 19) | (4u << 20), 32, kernel / 4}, // NODIV: straight from the divider
    };
    CountingMicrophone microphone;
    for (const Case& c : cases) {
        SaiBench bench(microphone);
        write(bench.sai, kSaiFrcr, (kFirmwareFrcr & ~0xFFu) | (c.frame_bits - 1));
        write(bench.sai, kSaiCr1, kFirmwareCr1 | c.cr1_extra);
        EXPECT_NEAR(bench.sai.programmed_bit_clock().in_hz(), c.hz, 1e-6 * c.hz);
    }
    SaiBench bench(microphone);
    EXPECT_NEAR(bench.sai.programmed_bit_clock().in_hz(), 387096.774, 0.001);
}

TEST(EmuSai, TheFifoFillsAtTheBitClockAndOverrunsWhenNobodyReads) {
    CountingMicrophone microphone;
    SaiBench bench(microphone);
    const Picos start = bench.chip.t;
    write(bench.sai, kSaiCr1, kFirmwareCr1 | kSaiEnable);
    // The FIFO holds eight words. Codes 1 to 4 cover 1, 2-3, 4-5 and 6-7 words, and 5 is full, so
    // the ninth word changes only the overrun flag.
    const uint32_t codes[10] = {0, 1, 2, 2, 3, 3, 4, 4, 5, 5}; // FLVL after 0 to 9 words
    for (uint64_t n = 0; n < 10; ++n) {
        bench.chip.t = start + bench.word_time(n);
        EXPECT_EQ(bench.level(), codes[n]) << n << " words";
        EXPECT_EQ(read(bench.sai, kSaiSr) & 1u, n == 9 ? 1u : 0u) << "OVRUDR after " << n;
    }
    // An overrun drops the arriving word and keeps the older ones, so words 0 to 7 come out
    // intact.
    for (uint16_t expected = 0; expected < 8; ++expected) {
        EXPECT_EQ(read(bench.sai, kSaiDr), expected);
    }
    bench.chip.t = start + bench.word_time(10);
    EXPECT_EQ(read(bench.sai, kSaiDr), 9u) << "word 8 was lost; 9 arrived just now";
    write(bench.sai, kSaiClrfr, 1);
    EXPECT_EQ(read(bench.sai, kSaiSr) & 1u, 0u);
    // Words 10 to 13 have arrived since the last read: four words, code 3.
    bench.chip.t = start + bench.word_time(14);
    EXPECT_EQ(bench.level(), 3u);
    write(bench.sai, kSaiCr2, 1u << 3); // FFLUSH
    EXPECT_EQ(bench.level(), 0u);
    // Only word 8 counts as lost; the four words thrown away by the flush do not.
    EXPECT_EQ(bench.sai.words_lost(), 1u);
}

TEST(EmuSai, AReplayedCaptureWaitsWhileTheFifoIsFull) {
    const test_support::ScratchFolder folder("emu-replay");
    std::vector<uint8_t> capture; // words 0 to 19, little-endian
    for (uint8_t w = 0; w < 20; ++w) {
        capture.insert(capture.end(), {w, 0});
    }
    test_support::write_bytes(folder.path("capture.pdm"), capture);
    micboard::mic::ReplaySource replay(folder.path("capture.pdm"));
    SaiBench bench(replay);
    const Picos start = bench.chip.t;
    write(bench.sai, kSaiCr1, kFirmwareCr1 | kSaiEnable);
    // Twelve word times for eight places: a live source would have overrun by now, as in the test
    // above.
    bench.chip.t = start + bench.word_time(12);
    EXPECT_EQ(bench.level(), 5u);
    EXPECT_EQ(read(bench.sai, kSaiSr) & 1u, 0u) << "no overrun";
    // All 20 words are still counted, although the full FIFO already holds eight of them.
    EXPECT_EQ(bench.sai.words_available(), 20u);
    EXPECT_EQ(read(bench.sai, kSaiDr), 0u);
    // The read freed one place, and one word time lets word 8 fill it. The eight reads below then
    // need no further time.
    bench.chip.t += bench.word_time(1);
    for (uint16_t expected = 1; expected <= 8; ++expected) {
        EXPECT_EQ(read(bench.sai, kSaiDr), expected) << "word for word, none skipped";
    }
}

TEST(EmuSai, DisablingTakesEffectAtTheEndOfTheFrame) {
    CountingMicrophone microphone;
    for (const bool stalled : {false, true}) {
        SaiBench bench(microphone, stalled);
        const Picos start = bench.chip.t;
        write(bench.sai, kSaiCr1, kFirmwareCr1 | kSaiEnable);
        // Words 0 and 1 made up the first frame; this is halfway through word 3, the last of the
        // second. The enable bit therefore has to stay set until four word times have passed.
        bench.chip.t = start + bench.word_time(3) + bench.word_time(1) / 2; // frame 2, mid-way
        write(bench.sai, kSaiCr1, kFirmwareCr1);
        EXPECT_EQ(read(bench.sai, kSaiCr1) & kSaiEnable, stalled ? 0u : kSaiEnable) << stalled;
        bench.chip.t = start + bench.word_time(4) - 1;
        EXPECT_EQ(read(bench.sai, kSaiCr1) & kSaiEnable, stalled ? 0u : kSaiEnable) << stalled;
        bench.chip.t = start + bench.word_time(4);
        EXPECT_EQ(read(bench.sai, kSaiCr1) & kSaiEnable, 0u) << stalled;
        // Four words read as level code 3. The stalled block took in none, and had no frame to
        // finish, so its enable bit cleared at once.
        EXPECT_EQ(bench.level(), stalled ? 0u : 3u) << "the frame's words arrived: 4 of them";
    }
}

TEST(EmuUsart, ABytesTakesTenBitTimesAtTheBaudRateOfBrrAndTheKernelClock) {
    constexpr uint32_t kCr1 = 0x00, kBrr = 0x0C, kIsr = 0x1C, kTdr = 0x28;
    // The acknowledge flags for the transmitter and receiver, which must be up as soon as both are
    // enabled.
    constexpr uint32_t kTxe = 1u << 7, kTc = 1u << 6, kAcks = (1u << 21) | (1u << 22);
    struct Case {
        uint32_t over8;
        // With 8-fold oversampling the low three bits hold the divisor's last digit halved: 0x43
        // stands for 0x46, or 70, and 2 * 4 MHz / 70 equals 4 MHz / 35.
        uint32_t brr;
    };
    // MSI's 4 MHz over 35: 114,285.7 baud, a byte in 87.5 us, with 16- and 8-fold oversampling.
    for (const Case c : {Case{0, 35}, Case{1u << 15, 0x43}}) {
        FakeChip chip;
        emu::Rcc rcc(chip, true);
        emu_test::RecordingConsole console;
        emu::Usart usart(chip, rcc, console);
        write(usart, kBrr, c.brr);
        write(usart, kCr1, 0xD | c.over8); // UE, RE, TE
        EXPECT_EQ(read(usart, kIsr) & (kAcks | kTxe | kTc), kAcks | kTxe | kTc);
        EXPECT_NEAR(usart.baud().in_hz(), 4e6 / 35, 1e-6);
        write(usart, kTdr, 'A'); // straight into the shift register
        // TDR is empty again at once, so TXE stays set, while TC drops because a byte is on the
        // line.
        EXPECT_EQ(read(usart, kIsr) & (kTxe | kTc), kTxe);
        write(usart, kTdr, 'B'); // waits in TDR
        EXPECT_EQ(read(usart, kIsr) & (kTxe | kTc), 0u);
        // Ten bits of 35 kernel periods each are 350 / 4 MHz = 87.5 us. Until then 'B' cannot
        // leave TDR, so TXE stays clear.
        chip.t = 87'500'000 - 1;
        EXPECT_EQ(read(usart, kIsr) & kTxe, 0u);
        chip.t = 87'500'000;
        EXPECT_EQ(read(usart, kIsr) & (kTxe | kTc), kTxe);
        // 'B' followed 'A' without a gap, so the line falls idle after exactly two byte times and
        // TC returns.
        chip.t = 175'000'000;
        EXPECT_EQ(read(usart, kIsr) & (kTxe | kTc), kTxe | kTc);
        EXPECT_EQ(console.bytes, "AB");
        // Each byte is stamped at the end of its ten bits: 87.5 us * 96 MHz = 8400.
        EXPECT_EQ(console.times, (std::vector<sim::Ticks>{8400, 16800})); // 96 MHz periods
    }
}

} // namespace
