// What the firmware's start-up programs on the simulated board, and the rates that follow.
#include "board.h"
#include "sim_fixture.h"

namespace {

class BoardSetUp : public sim_test::SimBoardTest {
  protected:
    BoardSetUp() { board_set_up(); }
};

TEST_F(BoardSetUp, ClocksTheMicrophoneAndTheConsoleAtTheBoardsRates) {
    const hal::ClockTree c = board().clocks();
    EXPECT_EQ(c.sysclk_hz(), board::hse_hz);
    EXPECT_EQ(c.vco_hz(), board::vco_hz);
    EXPECT_EQ(c.sai1_kernel_hz(), 3096774u);
    EXPECT_EQ(hsai_BlockA1.Init.Mckdiv, 0u) << "16 kHz is out of reach: the divider stays 0";
    // 16 bits at VCO / 248 (387,096.77 Hz), and 10 bits of 278 clocks of 32 MHz.
    EXPECT_EQ(board().capture.word_period(), 16u * board::pdm_bit_vco_periods);
    EXPECT_EQ(board().console.byte_period(), 8340u);
}

TEST_F(BoardSetUp, SetsThePinsOfItsThreePorts) {
    struct Pin {
        const char* name;
        uint32_t alternate;
    };
    for (Pin p : {Pin{"PA8", 13}, Pin{"PB9", 13}, Pin{"PC3", 13}, Pin{"PB6", 7}, Pin{"PB7", 7},
                  Pin{"PC2", 5}, Pin{"PA9", 5}, Pin{"PA10", 10}}) {
        ASSERT_EQ(board().pins.count(p.name), 1u) << p.name;
        const sim::PinSetup& s = board().pins.at(p.name);
        EXPECT_EQ(s.mode, GPIO_MODE_AF_PP) << p.name;
        EXPECT_EQ(s.alternate, p.alternate) << p.name;
    }
    EXPECT_EQ(board().pins.size(), 8u);
    EXPECT_EQ(board().ahb2_enabled,
              LL_AHB2_GRP1_PERIPH_GPIOA | LL_AHB2_GRP1_PERIPH_GPIOB | LL_AHB2_GRP1_PERIPH_GPIOC);
    EXPECT_EQ(board().apb1_enabled, LL_APB1_GRP1_PERIPH_SPI2 | LL_APB1_GRP1_PERIPH_CRS);
    EXPECT_NE(board().apb2_enabled & LL_APB2_GRP1_PERIPH_USART1, 0u);
    EXPECT_TRUE(board().irq_enabled[RCC_IRQn]);
    EXPECT_EQ(board().irq_priority[RCC_IRQn], 0u);
}

// main's order: HAL_Init (the clock controller's line), SystemClock_Config (CRS clock),
// MX_GPIO_Init (ports B, C, A, then PA10), MX_USART1_UART_Init, MX_SAI1_Init, MX_SPI2_Init; each
// peripheral's bus clock before its pins.
TEST(BoardSetUpOrder, FollowsMainsOrderWithEachClockBeforeItsPins) {
    sim_test::CountingMicrophone microphone;
    sim_test::RecordingConsole console;
    hsai_BlockA1 = {};
    huart1 = {};
    hspi2 = {};
    sim::Board board(microphone, console, {});
    board_set_up();
    std::vector<std::string> expected = {
        "IRQ 5",           "APB1 0x01000000", "AHB2 0x00000002", "AHB2 0x00000004",
        "AHB2 0x00000001", "PA10 AF10",       "APB2 0x00004000", "AHB2 0x00000002",
        "PB6 AF7",         "PB7 AF7",         "APB2 0x00200000", "PB9 AF13",
        "PC3 AF13",        "PA8 AF13",        "APB1 0x00004000", "AHB2 0x00000004",
        "AHB2 0x00000001", "PC2 AF5",         "PA9 AF5"};
    // The SAI1 bus clock goes on for the first block only: in a process that already set one up,
    // the entry is missing.
    if (board.setup_log.size() == expected.size() - 1) {
        expected.erase(expected.begin() + 10);
    }
    EXPECT_EQ(board.setup_log, expected);
}

// The SAI1 bus clock is shared by both blocks and switched on for the first block set up only.
TEST_F(BoardSetUp, LaterSaiBlocksLeaveTheSharedBusClockAlone) {
    board().apb2_enabled = 0;
    board().pins.clear();
    SAI_HandleTypeDef another{};
    another.Instance = SAI1_Block_A;
    HAL_SAI_MspInit(&another);
    EXPECT_EQ(board().apb2_enabled, 0u);
    EXPECT_EQ(board().pins.size(), 3u);
}

TEST_F(BoardSetUp, ACaptureOfABlockTakesItsTimeOnTheLine) {
    static uint16_t words[board::pdm_words_per_block];
    const sim::Ticks start = board().clock.now();
    ASSERT_EQ(HAL_SAI_Receive(&hsai_BlockA1, reinterpret_cast<uint8_t*>(words),
                              board::pdm_words_per_block, 1000),
              HAL_OK);
    // 1024 words of 16 bits at 387,096.77 Hz: 42.33 ms.
    EXPECT_EQ(board().clock.now() - start, board::pdm_words_per_block * 16u * 248u);
}

class BoardWithoutCrystal : public sim_test::SimBoardTest {
  protected:
    BoardWithoutCrystal() : SimBoardTest({.hse_fitted = false}) { board_set_up(); }
};

TEST_F(BoardWithoutCrystal, StaysOnTheInternalClockAndNeverCaptures) {
    EXPECT_EQ(SystemCoreClock, 4000000u);
    EXPECT_EQ(board().capture.word_period(), 0u) << "the PLL never started";
    uint16_t word = 0;
    EXPECT_EQ(HAL_SAI_Receive(&hsai_BlockA1, reinterpret_cast<uint8_t*>(&word), 1, 1000),
              HAL_ERROR);
}

} // namespace
