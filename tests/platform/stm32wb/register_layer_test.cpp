// The layer on the chip's registers, run against register blocks in memory: what it computes
// and what the firmware's set-up writes.
#include "register_fixture.h"

#include <ostream>
#include <vector>

namespace {

using registers_test::hardware;
using registers_test::RegisterTest;

// --- Core clock bookkeeping -----------------------------------------------------------------

struct CoreClockCase {
    const char* name;
    uint32_t cr, cfgr, pllcfgr;
    uint32_t expected;
};

void PrintTo(const CoreClockCase& c, std::ostream* os) {
    *os << c.name;
}

class CoreClock : public RegisterTest, public testing::WithParamInterface<CoreClockCase> {};

TEST_P(CoreClock, FollowsTheClockControllersRegisters) {
    const CoreClockCase& c = GetParam();
    RCC->CR = c.cr;
    RCC->CFGR = c.cfgr;
    RCC->PLLCFGR = c.pllcfgr;
    SystemCoreClockUpdate();
    EXPECT_EQ(SystemCoreClock, c.expected);
}

constexpr uint32_t msi_range(uint32_t code) {
    return code << RCC_CR_MSIRANGE_Pos;
}
constexpr uint32_t sws(uint32_t source) {
    return source << RCC_CFGR_SWS_Pos;
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, CoreClock,
    testing::Values(CoreClockCase{"msi_4MHz", msi_range(6), sws(0), 0, 4000000},
                    CoreClockCase{"msi_ahb_divided_by_2", msi_range(6),
                                  sws(0) | (8u << RCC_CFGR_HPRE_Pos), 0, 2000000},
                    CoreClockCase{"msi_range_12_is_no_clock", msi_range(12), sws(0), 0, 0},
                    CoreClockCase{"msi_range_15_is_no_clock", msi_range(15), sws(0), 0, 0},
                    CoreClockCase{"hsi", msi_range(6), sws(1), 0, 16000000},
                    CoreClockCase{"hse", msi_range(6), sws(2), 0, 32000000},
                    // 16 MHz / 3 truncates to 5333333 before the multiplication by 24.
                    CoreClockCase{"pll_from_hsi_truncates", msi_range(6), sws(3),
                                  2u | (2u << RCC_PLLCFGR_PLLM_Pos) |
                                      (24u << RCC_PLLCFGR_PLLN_Pos) | (1u << RCC_PLLCFGR_PLLR_Pos),
                                  63999996}),
    [](const auto& p) { return std::string(p.param.name); });

// --- Tick -------------------------------------------------------------------------------------

TEST_F(RegisterTest, TickReloadFollowsTheCoreClock) {
    ASSERT_EQ(HAL_Init(), HAL_OK);
    EXPECT_EQ(SysTick->LOAD, 3999u);
    EXPECT_EQ(SysTick->CTRL, 7u);
    EXPECT_EQ(SCB->SHP[11], 0u) << "SysTick at priority 0";
    EXPECT_EQ(uwTickPrio, 0u);

    RCC->CFGR = sws(2);
    ASSERT_EQ(HAL_InitTick(0), HAL_OK);
    EXPECT_EQ(SysTick->LOAD, 31999u);
    EXPECT_EQ(SystemCoreClock, 32000000u);
}

// The MSI runs the core directly or through the main PLL (M /1, N 24, R /2: 48 MHz from 4 MHz);
// either way a new MSI range re-times the tick and the flash wait states.
TEST_F(RegisterTest, ANewMsiRangeRetimesTheTickWhereverTheMsiDrivesTheCore) {
    struct Case {
        const char* name;
        uint32_t source;
        uint32_t reload_before, reload_after, flash_latency_after;
    };
    for (const Case& c :
         {Case{"MSI", 0, 3999, 7999, 0}, Case{"PLL from MSI", 3, 47999, 95999, 3}}) {
        RCC->PLLCFGR =
            RCC_PLLSOURCE_MSI | (24u << RCC_PLLCFGR_PLLN_Pos) | (1u << RCC_PLLCFGR_PLLR_Pos);
        RCC->CR = RCC_CR_MSION | RCC_CR_MSIRDY | msi_range(6) | RCC_CR_PLLON | RCC_CR_PLLRDY;
        RCC->CFGR = c.source | sws(c.source);
        ASSERT_EQ(HAL_InitTick(0), HAL_OK) << c.name;
        ASSERT_EQ(SysTick->LOAD, c.reload_before) << c.name;

        RCC_OscInitTypeDef osc{};
        osc.OscillatorType = RCC_OSCILLATORTYPE_MSI;
        osc.MSIState = RCC_MSI_ON;
        osc.MSIClockRange = msi_range(7); // 8 MHz
        EXPECT_EQ(HAL_RCC_OscConfig(&osc), HAL_OK) << c.name;
        EXPECT_EQ(SysTick->LOAD, c.reload_after) << c.name;
        EXPECT_EQ(SystemCoreClock, (c.reload_after + 1) * 1000) << c.name;
        EXPECT_EQ(FLASH->ACR & FLASH_ACR_LATENCY_Msk, c.flash_latency_after) << c.name;
        osc.MSIState = RCC_MSI_OFF;
        EXPECT_EQ(HAL_RCC_OscConfig(&osc), HAL_ERROR) << c.name << ": the MSI cannot stop";
    }
}

TEST_F(RegisterTest, TickRefusesABadPriorityButRunsAtTheLowest) {
    EXPECT_EQ(HAL_InitTick(16), HAL_ERROR);
    EXPECT_EQ(SysTick->LOAD, 3999u);
    EXPECT_EQ(SCB->SHP[11], 0xF0u);
    EXPECT_EQ(uwTickPrio, 16u) << "unchanged";
}

// --- Set-up -----------------------------------------------------------------------------------

// A field's code at its bit position, as the reference manual lays the register out.
constexpr uint32_t at(uint32_t code, unsigned lsb) {
    return code << lsb;
}

// Expected words from the board's settings and the reference manual's layouts (bit positions
// written out here, not taken from the layer's headers).
TEST_F(RegisterTest, SetUpWritesTheBoardsConfiguration) {
    board_set_up();
    struct Expect {
        const char* what;
        uint32_t actual, expected;
    };
    const std::vector<Expect> expectations = {
        {"RCC CR", RCC->CR,
         RCC_CR_MSION | RCC_CR_MSIRDY | (6u << RCC_CR_MSIRANGE_Pos) | RCC_CR_HSION | RCC_CR_HSIRDY |
             RCC_CR_HSEON | RCC_CR_HSERDY | RCC_CR_PLLON | RCC_CR_PLLRDY},
        {"RCC CFGR switch", RCC->CFGR & (RCC_CFGR_SW_Msk | RCC_CFGR_SWS_Msk), 2u | (2u << 2)},
        // PLLSRC [1:0] MSI = 1, PLLM [6:4] /1 = code 0, PLLN [14:8] 24, PLLPEN 16, PLLP [21:17]
        // /31 = code 30, PLLQ [27:25] /2 = code 1, PLLREN 28, PLLR [31:29] /2 = code 1.
        {"RCC PLLCFGR", RCC->PLLCFGR,
         at(1, 0) | at(0, 4) | at(24, 8) | at(1, 16) | at(30, 17) | at(1, 25) | at(1, 28) |
             at(1, 29)},
        {"RCC CCIPR: SAI1SEL [23:22] main PLL P = 1, USART1SEL PCLK2 = 0", RCC->CCIPR, at(1, 22)},
        {"RCC SMPSCR: SMPSDIV [5:4] = 1, SMPSSEL HSI = 0", RCC->SMPSCR, at(1, 4)},
        {"RCC ICSCR HSITRIM", RCC->ICSCR & RCC_ICSCR_HSITRIM_Msk, 64u << 24},
        {"RCC AHB2ENR", RCC->AHB2ENR, 0x7u},
        {"RCC APB1ENR1", RCC->APB1ENR1, (1u << 14) | (1u << 24)},
        {"RCC APB2ENR", RCC->APB2ENR, (1u << 14) | (1u << 21)},
        {"PWR CR1: VOS [10:9] range 1 = 1", PWR->CR1, at(1, 9)},
        {"FLASH ACR", FLASH->ACR, FLASH_ACR_PRFTEN | 1u},
        // RELOAD [15:0] 48 MHz / 1 kHz - 1 = 47999, FELIM [23:16] 34, SYNCDIV /1 and SYNCSRC
        // GPIO both 0, rising edge.
        {"CRS CFGR", CRS->CFGR, at(48'000'000 / 1000 - 1, 0) | at(34, 16)},
        // TRIM [13:8] 32 (the middle of 6 bits), AUTOTRIMEN 6, CEN 5.
        {"CRS CR", CRS->CR, at(32, 8) | at(1, 6) | at(1, 5)},
        {"SysTick LOAD", SysTick->LOAD, 31999u},
        {"SCB AIRCR PRIGROUP", (SCB->AIRCR >> 8) & 7u, 3u},
        {"NVIC RCC line", NVIC->ISER[0], 1u << 5},
        {"NVIC RCC priority", NVIC->IP[RCC_IRQn], 0u},
        {"USART1 BRR", USART1->BRR, 278u},
        {"USART1 CR1", USART1->CR1, USART_CR1_UE | USART_CR1_TE | USART_CR1_RE},
        {"USART1 CR3 FIFO thresholds", USART1->CR3, 0u},
        // MODE [1:0] master receiver = 1, DS [7:5] 16 bits = 4, CKSTR 9 (sampled on the rising
        // edge), MCKDIV 0, not yet enabled.
        {"SAI CR1", SAI1_Block_A->CR1, at(1, 0) | at(4, 5) | at(1, 9)},
        // I2S frame of two 16-bit slots: FRL [7:0] 32 - 1, FSALL [14:8] 16 - 1, FSDEF 16 (channel
        // side), FSOFF 18 (one bit early), FSPOL 17 = 0 (active low).
        {"SAI FRCR", SAI1_Block_A->FRCR, at(31, 0) | at(15, 8) | at(1, 16) | at(1, 18)},
        // SLOTSZ [7:6] 16 bits = 1, NBSLOT [11:8] 2 - 1, SLOTEN [31:16] every slot.
        {"SAI SLOTR", SAI1_Block_A->SLOTR, at(1, 6) | at(1, 8) | at(0xFFFF, 16)},
        // MSTR 2, BR [5:3] /256 = 7, SSI 8 and SSM 9 (software NSS), RXONLY 10.
        {"SPI2 CR1", SPI2->CR1, at(1, 2) | at(7, 3) | at(1, 8) | at(1, 9) | at(1, 10)},
        // NSSP 3, DS [11:8] 16 bits = 15.
        {"SPI2 CR2", SPI2->CR2, at(1, 3) | at(15, 8)},
        // Two mode bits per pin (alternate function = 2), four function bits per pin.
        {"GPIOA MODER", GPIOA->MODER, at(2, 2 * 8) | at(2, 2 * 9) | at(2, 2 * 10)},
        {"GPIOA AFRH: PA8 AF13, PA9 AF5, PA10 AF10", GPIOA->AFR[1],
         at(13, 4 * 0) | at(5, 4 * 1) | at(10, 4 * 2)},
        {"GPIOB MODER", GPIOB->MODER, at(2, 2 * 6) | at(2, 2 * 7) | at(2, 2 * 9)},
        {"GPIOB AFRL: PB6 and PB7 AF7", GPIOB->AFR[0], at(7, 4 * 6) | at(7, 4 * 7)},
        {"GPIOB AFRH: PB9 AF13", GPIOB->AFR[1], at(13, 4 * 1)},
        {"GPIOC MODER", GPIOC->MODER, at(2, 2 * 2) | at(2, 2 * 3)},
        {"GPIOC AFRL: PC2 AF5, PC3 AF13", GPIOC->AFR[0], at(5, 4 * 2) | at(13, 4 * 3)},
    };
    for (const Expect& e : expectations) {
        EXPECT_EQ(e.actual, e.expected) << e.what;
    }
    EXPECT_EQ(SystemCoreClock, 32000000u);
    EXPECT_EQ(hsai_BlockA1.Init.Mckdiv, 0u);
}

// --- Derived dividers -------------------------------------------------------------------------

struct MasterClockCase {
    const char* name;
    uint32_t sai1sel;
    uint32_t kernel_hz;
    uint32_t mckdiv;
};

void PrintTo(const MasterClockCase& c, std::ostream* os) {
    *os << c.name;
}

class MasterClock : public RegisterTest, public testing::WithParamInterface<MasterClockCase> {};

// Kernel x 10 / (16000 x 256), in tenths: rounded down unless the tenths exceed 8.
TEST_P(MasterClock, DividerFollowsTheKernelClock) {
    const MasterClockCase& c = GetParam();
    RCC->CR = RCC->CR | RCC_CR_HSION | RCC_CR_HSIRDY | RCC_CR_PLLRDY;
    RCC->PLLCFGR = RCC_PLLCFGR_PLLPEN | 1u | (24u << RCC_PLLCFGR_PLLN_Pos) | (30u << 17);
    RCC->CCIPR = c.sai1sel << RCC_CCIPR_SAI1SEL_Pos;
    ASSERT_EQ(HAL_RCCEx_GetSAI1ClockFreq(), c.kernel_hz);
    MX_SAI1_Init();
    EXPECT_EQ(hsai_BlockA1.Init.Mckdiv, c.mckdiv);
    EXPECT_EQ((SAI1_Block_A->CR1 & SAI_xCR1_MCKDIV_Msk) >> SAI_xCR1_MCKDIV_Pos, c.mckdiv);
}

INSTANTIATE_TEST_SUITE_P(Kernels, MasterClock,
                         testing::Values(MasterClockCase{"pll_p", 1, 3096774, 0},
                                         MasterClockCase{"hsi", 2, 16000000, 4},
                                         MasterClockCase{"none", 0, 0, 0}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(RegisterTest, ConsoleDividerIs278At32MHz) {
    RCC->CFGR = sws(2);
    SystemCoreClock = 32000000;
    MX_USART1_UART_Init();
    EXPECT_EQ(USART1->BRR, 278u);
    EXPECT_EQ(huart1.gState, HAL_UART_STATE_READY);
}

// --- Without the crystal ----------------------------------------------------------------------

TEST_F(RegisterTest, WithoutTheCrystalTheCoreStaysOnMsiAndThePllStopped) {
    hardware.hse_fitted = false;
    HAL_Init();
    RCC_OscInitTypeDef osc{};
    osc.OscillatorType = RCC_OSCILLATORTYPE_HSE | RCC_OSCILLATORTYPE_HSI | RCC_OSCILLATORTYPE_MSI;
    osc.HSEState = RCC_HSE_ON;
    osc.HSIState = RCC_HSI_ON;
    osc.MSIState = RCC_MSI_ON;
    osc.MSIClockRange = RCC_MSIRANGE_6;
    osc.PLL.PLLState = RCC_PLL_ON;
    const uint32_t start = HAL_GetTick();
    EXPECT_EQ(HAL_RCC_OscConfig(&osc), HAL_TIMEOUT);
    EXPECT_GE(HAL_GetTick() - start, 100u);
    EXPECT_LE(HAL_GetTick() - start, 102u);
    EXPECT_EQ(RCC->CR & (RCC_CR_HSION | RCC_CR_PLLON), 0u) << "HSI and the PLL not started";

    RCC_ClkInitTypeDef clk{};
    clk.ClockType = RCC_CLOCKTYPE_SYSCLK;
    clk.SYSCLKSource = RCC_SYSCLKSOURCE_HSE;
    EXPECT_EQ(HAL_RCC_ClockConfig(&clk, FLASH_LATENCY_1), HAL_ERROR);
    EXPECT_EQ(RCC->CFGR & RCC_CFGR_SW_Msk, 0u);
    SystemCoreClockUpdate();
    EXPECT_EQ(SystemCoreClock, 4000000u);
}

} // namespace
