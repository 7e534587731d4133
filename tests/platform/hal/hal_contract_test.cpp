// The layer's contracts as the firmware relies on them: handle states, the lock, errors,
// time-outs on the 1 ms tick and the set-up callbacks, on the simulated board.
#include "hal_timeout.h"
#include "sim_fixture.h"

#include <array>

namespace {

using sim_test::SimBoardTest;

class HalContract : public SimBoardTest {
  protected:
    // Runs the board's set-up before each test body, so the handles begin in the ready state and a
    // test may alter their fields directly.
    HalContract() { board_set_up(); }
};

// --- Capture --------------------------------------------------------------------------------

TEST_F(HalContract, ReceiveRefusesBadArgumentsAndBusyHandles) {
    std::array<uint16_t, 4> words{};
    auto* buffer = reinterpret_cast<uint8_t*>(words.data());
    EXPECT_EQ(HAL_SAI_Receive(&hsai_BlockA1, nullptr, 4, 1000), HAL_ERROR);
    EXPECT_EQ(HAL_SAI_Receive(&hsai_BlockA1, buffer, 0, 1000), HAL_ERROR);

    // State and lock are forced by hand, one at a time, so each is shown to refuse the call by
    // itself. Both go back afterwards, or the next check would pass for the wrong reason.
    hsai_BlockA1.State = HAL_SAI_STATE_BUSY_RX;
    EXPECT_EQ(HAL_SAI_Receive(&hsai_BlockA1, buffer, 4, 1000), HAL_BUSY);
    hsai_BlockA1.State = HAL_SAI_STATE_READY;
    hsai_BlockA1.Lock = HAL_LOCKED;
    EXPECT_EQ(HAL_SAI_Receive(&hsai_BlockA1, buffer, 4, 1000), HAL_BUSY);
    hsai_BlockA1.Lock = HAL_UNLOCKED;
    EXPECT_EQ(words, (std::array<uint16_t, 4>{}));
    EXPECT_EQ(board().captures_started(), 0u) << "a refused call starts nothing";
}

TEST_F(HalContract, FirstCaptureIsOneUnbrokenRunStoredLowByteFirst) {
    std::array<uint16_t, 256> words{};
    // The length counts 16-bit words, so 256 fills 512 bytes. The simulated source sends 0, 1, 2
    // and so on, which makes a gap or a repeat visible. With the bytes swapped, word 1 would read
    // back as 256.
    ASSERT_EQ(HAL_SAI_Receive(&hsai_BlockA1, reinterpret_cast<uint8_t*>(words.data()), 256, 1000),
              HAL_OK);
    for (unsigned i = 0; i < words.size(); ++i) {
        ASSERT_EQ(words[i], i);
    }
    EXPECT_EQ(hsai_BlockA1.State, HAL_SAI_STATE_READY);
    EXPECT_EQ(hsai_BlockA1.Lock, HAL_UNLOCKED);
}

TEST_F(HalContract, WordsArrivingWhileNobodyReadsAreLostBeyondTheFifo) {
    std::array<uint16_t, 16> words{};
    auto* buffer = reinterpret_cast<uint8_t*>(words.data());
    ASSERT_EQ(HAL_SAI_Receive(&hsai_BlockA1, buffer, 4, 1000), HAL_OK); // words 0 to 3
    board().clock.advance_by(100 * board().capture.word_period());      // words 4 to 103 arrive
    ASSERT_EQ(HAL_SAI_Receive(&hsai_BlockA1, buffer, 16, 1000), HAL_OK);
    for (unsigned i = 0; i < 8; ++i) {
        EXPECT_EQ(words[i], 4 + i) << "the FIFO keeps the first eight";
    }
    // Of words 4 to 103 the FIFO holds 4 to 11. Words 12 to 103 find it full, which is 92 lost,
    // and 104 is the first to arrive once the receive is draining it.
    EXPECT_EQ(words[8], 104) << "the next word after the overrun";
    EXPECT_EQ(board().capture.words_lost(), 92u);
}

class StalledCapture : public SimBoardTest {
  protected:
    StalledCapture() : SimBoardTest({.stall_clock = true}) { board_set_up(); }
};

TEST_F(StalledCapture, TimesOutAfterTheTimeOutWithTheBufferKept) {
    std::array<uint16_t, 8> words;
    // A marker the source would not deliver in these first words, so a partial write before the
    // time-out shows up.
    words.fill(0xBEEF);
    const uint32_t start = HAL_GetTick();
    EXPECT_EQ(HAL_SAI_Receive(&hsai_BlockA1, reinterpret_cast<uint8_t*>(words.data()), 8, 1000),
              HAL_ERROR);
    const uint32_t waited = HAL_GetTick() - start;
    // A wait expires when the elapsed ticks exceed the limit, not when they reach it, so 1001 is
    // the least that passes. The upper bound leaves one tick more.
    EXPECT_GT(waited, 1000u);
    EXPECT_LE(waited, 1002u);
    EXPECT_NE(hsai_BlockA1.ErrorCode & HAL_SAI_ERROR_TIMEOUT, 0u);
    // The handle must come back ready and unlocked, or the retry below would get HAL_BUSY.
    EXPECT_EQ(hsai_BlockA1.State, HAL_SAI_STATE_READY);
    EXPECT_EQ(hsai_BlockA1.Lock, HAL_UNLOCKED);
    EXPECT_FALSE(board().capture.running()) << "the block is disabled after a time-out";
    for (uint16_t w : words) {
        EXPECT_EQ(w, 0xBEEF);
    }

    // With the clock running again, the next receive starts the block and fills the buffer.
    board().capture.stall(false);
    EXPECT_EQ(HAL_SAI_Receive(&hsai_BlockA1, reinterpret_cast<uint8_t*>(words.data()), 8, 1000),
              HAL_OK);
    // The count begins at 0 with the first word after the stall, so the eighth word is 7.
    EXPECT_EQ(words[7], 7);
}

// --- Console --------------------------------------------------------------------------------

TEST_F(HalContract, TransmitRefusesBadArgumentsAndBusyHandles) {
    const uint8_t byte = 'x';
    EXPECT_EQ(HAL_UART_Transmit(&huart1, &byte, 0, 0xFFFF), HAL_ERROR);
    EXPECT_EQ(HAL_UART_Transmit(&huart1, nullptr, 1, 0xFFFF), HAL_ERROR);
    huart1.gState = HAL_UART_STATE_BUSY_TX;
    EXPECT_EQ(HAL_UART_Transmit(&huart1, &byte, 1, 0xFFFF), HAL_BUSY);
    huart1.gState = HAL_UART_STATE_READY;
    huart1.Lock = HAL_LOCKED;
    EXPECT_EQ(HAL_UART_Transmit(&huart1, &byte, 1, 0xFFFF), HAL_BUSY);
    huart1.Lock = HAL_UNLOCKED;
    EXPECT_TRUE(console_.bytes.empty());
}

TEST_F(HalContract, TransmitSendsEveryByteUnchangedInItsFrameTime) {
    // Values that a newline translation or a 7-bit path would change.
    const std::array<uint8_t, 4> bytes{'\r', '\n', 0x80, 0xFF};
    // Taken before the call, so the last byte's time covers four frames back to back: 4 x 8340 =
    // 33360 periods, or 347.5 us.
    const sim::Ticks start = board().clock.now();
    EXPECT_EQ(HAL_UART_Transmit(&huart1, bytes.data(), 4, 0xFFFF), HAL_OK);
    EXPECT_EQ(console_.bytes, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    // 10 bits of 278 clocks of 32 MHz: 86.875 us, 8340 periods of 96 MHz.
    EXPECT_EQ(console_.times.back() - start, 4u * 8340u);
    EXPECT_EQ(huart1.gState, HAL_UART_STATE_READY);
}

// --- Set-up callbacks -----------------------------------------------------------------------

TEST_F(HalContract, CallbacksRunOnlyForHandlesInTheResetState) {
    // The fixture's set-up has already initialised both handles. Clearing the enable words makes a
    // second callback run visible, since it would set its clock bit again.
    board().apb1_enabled = 0;
    board().apb2_enabled = 0;
    EXPECT_EQ(HAL_SPI_Init(&hspi2), HAL_OK);
    EXPECT_EQ(HAL_UART_Init(&huart1), HAL_OK);
    EXPECT_EQ(board().apb1_enabled, 0u) << "SPI2's callback ran again";
    EXPECT_EQ(board().apb2_enabled, 0u) << "USART1's callback ran again";

    // A zeroed handle is in the reset state, so here the callback does run and has to tell by
    // Instance that this is not SPI2. The address only needs to differ from SPI2's.
    SPI_HandleTypeDef other{};
    other.Instance = reinterpret_cast<SPI_TypeDef*>(&board()); // not SPI2
    EXPECT_EQ(HAL_SPI_Init(&other), HAL_OK);
    EXPECT_EQ(board().apb1_enabled, 0u) << "the callback acts for SPI2 only";
}

// --- Time base ------------------------------------------------------------------------------

TEST_F(HalContract, TickFollowsTheCoreClock) {
    EXPECT_EQ(SystemCoreClock, 32000000u);
    // SysTick counts from the reload value down through 0, so 1 ms at 32 MHz is 32000 - 1.
    EXPECT_EQ(board().systick_reload, 31999u);
    EXPECT_EQ(board().clock.systick_period(), sim::kTicksPerMs);
    EXPECT_EQ(HAL_GetTickPrio(), 0u);
}

TEST(TimeOut, ZeroExpiresAtOnceMaxNeverAndTheWrapIsHarmless) {
    uwTick = 0xFFFFFFF0u;
    const uint32_t start = HAL_GetTick();
    EXPECT_TRUE(hal::expired(start, 0));
    EXPECT_FALSE(hal::expired(start, HAL_MAX_DELAY));
    // 0x20 ticks carry the counter from 0xFFFFFFF0 through 0 to 0x10. Unsigned subtraction still
    // gives 0x20 elapsed, which exceeds 0x1F but only equals 0x20, so the second limit has not
    // expired.
    for (int i = 0; i < 0x20; ++i) {
        HAL_IncTick();
    }
    EXPECT_EQ(HAL_GetTick(), 0x10u);
    EXPECT_TRUE(hal::expired(start, 0x1F));
    EXPECT_FALSE(hal::expired(start, 0x20));
}

} // namespace
