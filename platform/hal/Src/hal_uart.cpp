// USART operations: set-up, FIFO settings and the blocking transmit.
#include "clock_tree.h"
#include "hal_port.h"
#include "hal_timeout.h"

namespace {

// Kernel clock divisors of the PRESC codes 0 to 11.
constexpr uint32_t kPrescalerDivisors[12] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};

// The baud divider, or 0 when the settings give none the port can take.
uint32_t baud_divider(const UART_HandleTypeDef* huart) {
    const UART_InitTypeDef& init = huart->Init;
    if (init.BaudRate == 0 || init.ClockPrescaler >= 12) {
        return 0;
    }
    const uint64_t kernel =
        hal::ClockTree::read().usart1_kernel_hz() / kPrescalerDivisors[init.ClockPrescaler];
    uint64_t divider;
    if (init.OverSampling == UART_OVERSAMPLING_8) {
        // Twice the divider, rounded; its low four bits go shifted right by one into BRR[2:0].
        const uint64_t twice = (2 * kernel + init.BaudRate / 2) / init.BaudRate;
        // Example: 64 MHz at 115200 baud gives twice = 1111, or 0x457; the low digit 7 becomes 3
        // and the divider is 0x453.
        divider = (twice & ~uint64_t{0xF}) | ((twice & 0xF) >> 1);
    } else {
        // Adding half the baud rate rounds to the nearest: 64 MHz at 115200 baud gives 556.
        divider = (kernel + init.BaudRate / 2) / init.BaudRate;
    }
    // A kernel clock of 0 ends here as 0 too. With 16-fold oversampling at 64 MHz, 300 baud needs
    // 213333 and is refused, while prescaler code 2, a divisor of 4, brings it to 53333.
    return (divider >= 16 && divider <= 0xFFFF) ? static_cast<uint32_t>(divider) : 0;
}

// Waits until ready() or the time-out; false on time-out.
template <typename Ready>
bool wait_for(Ready ready, uint32_t start, uint32_t timeout) {
    // The test comes before the clock, so a port that is ready succeeds even with a time-out of 0.
    while (!ready()) {
        hal::port::waiting();
        if (hal::expired(start, timeout)) {
            return false;
        }
    }
    return true;
}

// Returns the handle to ready so that a new transmit can start. TxXferCount keeps the number of
// bytes never written to the port.
HAL_StatusTypeDef fail_transmit(UART_HandleTypeDef* huart) {
    hal::port::uart_abort(huart->Instance);
    huart->gState = HAL_UART_STATE_READY;
    huart->RxState = HAL_UART_STATE_READY;
    huart->Lock = HAL_UNLOCKED;
    return HAL_TIMEOUT;
}

// Runs a FIFO setting under the handle's lock.
template <typename Change>
HAL_StatusTypeDef change_fifo(UART_HandleTypeDef* huart, Change change) {
    // The handle ends up ready whatever its state was before, so the port has to be initialised
    // first.
    if (huart->Lock == HAL_LOCKED) {
        return HAL_BUSY;
    }
    huart->Lock = HAL_LOCKED;
    huart->gState = HAL_UART_STATE_BUSY;
    change();
    huart->gState = HAL_UART_STATE_READY;
    huart->Lock = HAL_UNLOCKED;
    return HAL_OK;
}

} // namespace

extern "C" {

HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef* huart) {
    if (huart == nullptr) {
        return HAL_ERROR;
    }
    // The set-up callback runs only from the reset state, and before the divider is computed,
    // since it may change the kernel clock. A failure below leaves gState busy, so
    // HAL_UART_Transmit returns HAL_BUSY until an initialisation succeeds.
    if (huart->gState == HAL_UART_STATE_RESET) {
        huart->Lock = HAL_UNLOCKED;
        HAL_UART_MspInit(huart);
    }
    huart->gState = HAL_UART_STATE_BUSY;
    const uint32_t divider = baud_divider(huart);
    if (divider == 0) {
        return HAL_ERROR;
    }
    hal::port::uart_configure(huart, divider);

    // Both waits share this start, so together they have one HAL_UART_TIMEOUT_VALUE.
    const uint32_t start = HAL_GetTick();
    USART_TypeDef* const usart = huart->Instance;
    if ((huart->Init.Mode & UART_MODE_TX) != 0 &&
        !wait_for([&] { return hal::port::uart_tx_enabled(usart); }, start,
                  HAL_UART_TIMEOUT_VALUE)) {
        return HAL_TIMEOUT;
    }
    if ((huart->Init.Mode & UART_MODE_RX) != 0 &&
        !wait_for([&] { return hal::port::uart_rx_enabled(usart); }, start,
                  HAL_UART_TIMEOUT_VALUE)) {
        return HAL_TIMEOUT;
    }
    huart->ErrorCode = HAL_UART_ERROR_NONE;
    huart->gState = HAL_UART_STATE_READY;
    huart->RxState = HAL_UART_STATE_READY;
    huart->Lock = HAL_UNLOCKED;
    return HAL_OK;
}

HAL_StatusTypeDef HAL_UART_Transmit(UART_HandleTypeDef* huart, const uint8_t* pData, uint16_t Size,
                                    uint32_t Timeout) {
    if (huart->gState != HAL_UART_STATE_READY) {
        return HAL_BUSY;
    }
    if (pData == nullptr || Size == 0) {
        return HAL_ERROR;
    }
    if (huart->Lock == HAL_LOCKED) {
        return HAL_BUSY;
    }
    huart->Lock = HAL_LOCKED;
    huart->ErrorCode = HAL_UART_ERROR_NONE;
    huart->gState = HAL_UART_STATE_BUSY_TX;
    // Timeout covers the whole transfer, not each byte: 100 bytes of 10 bits at 115200 baud take
    // about 8.7 ms, so a limit of 5 fails.
    const uint32_t start = HAL_GetTick();
    huart->pTxBuffPtr = pData;
    huart->TxXferSize = Size;
    huart->TxXferCount = Size;
    // The lock guards only the set-up; from here BUSY_TX in gState turns other transmits away.
    huart->Lock = HAL_UNLOCKED;

    USART_TypeDef* const usart = huart->Instance;
    while (huart->TxXferCount > 0) {
        if (!wait_for([&] { return hal::port::uart_tx_empty(usart); }, start, Timeout)) {
            return fail_transmit(huart);
        }
        hal::port::uart_write(usart, *huart->pTxBuffPtr++);
        huart->TxXferCount = static_cast<uint16_t>(huart->TxXferCount - 1);
    }
    // An empty data register does not mean the last byte has left the shift register, so the end
    // of transmission is awaited before the handle is ready.
    if (!wait_for([&] { return hal::port::uart_tx_complete(usart); }, start, Timeout)) {
        return fail_transmit(huart);
    }
    huart->gState = HAL_UART_STATE_READY;
    return HAL_OK;
}

HAL_StatusTypeDef HAL_UARTEx_SetTxFifoThreshold(UART_HandleTypeDef* huart, uint32_t Threshold) {
    return change_fifo(huart,
                       [&] { hal::port::uart_set_tx_fifo_threshold(huart->Instance, Threshold); });
}

HAL_StatusTypeDef HAL_UARTEx_SetRxFifoThreshold(UART_HandleTypeDef* huart, uint32_t Threshold) {
    return change_fifo(huart,
                       [&] { hal::port::uart_set_rx_fifo_threshold(huart->Instance, Threshold); });
}

HAL_StatusTypeDef HAL_UARTEx_DisableFifoMode(UART_HandleTypeDef* huart) {
    return change_fifo(huart, [&] {
        hal::port::uart_set_fifo_mode(huart->Instance, UART_FIFOMODE_DISABLE);
        huart->FifoMode = UART_FIFOMODE_DISABLE;
    });
}

// An application's own definition replaces this empty one at link time.
__attribute__((weak)) void HAL_UART_MspInit(UART_HandleTypeDef* huart) {
    UNUSED(huart);
}

} // extern "C"
