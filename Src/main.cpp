// The firmware: set-up of the board, then forever: capture a block of the microphone's PDM
// stream, convert it to PCM, take its spectrum and print the block dump on the console.
#include "main.h"

#include "block_dump.h"
#include "board.h"
#include "pdm2pcm_glo.h"

#include <bit>
#include <cstring>

SAI_HandleTypeDef hsai_BlockA1;
SPI_HandleTypeDef hspi2;
UART_HandleTypeDef huart1;

namespace {

// The converter takes 64 bits, four words, per sample: a block of 256 samples needs 1024 words,
// so that many are captured, and the first 256 of them are printed.
constexpr uint16_t kCaptureWords = board::pdm_words_per_block;
constexpr uint16_t kSamples = board::pcm_samples_per_block;
constexpr uint32_t kCaptureTimeoutMs = 1000;
static_assert(kSamples == BLOCK_DUMP_ROWS && kCaptureWords >= BLOCK_DUMP_ROWS);
static_assert(board::decimation == 64); // PDM_FILTER_DEC_FACTOR_64 below

// The clock settings below are the board's, in the layer's codes.
static_assert((board::msi_range_code << RCC_CR_MSIRANGE_Pos) == RCC_MSIRANGE_6);
static_assert((board::pll_p_code << RCC_PLLCFGR_PLLP_Pos) == RCC_PLLP_DIV31);
static_assert(board::hclk_hz == board::hse_hz); // RCC_SYSCLKSOURCE_HSE, every divider 1

// The converter's settings below are the board's, in the library's codes.
static_assert(board::pdm_bit_order == PDM_FILTER_BIT_ORDER_LSB);
static_assert(board::pdm_endianness == PDM_FILTER_ENDIANNESS_BE);

void fill_conversion_records(PDM_Filter_Handler_t& handler, PDM_Filter_Config_t& config) {
    handler.bit_order = board::pdm_bit_order; // the port stores the earliest bit in bit 15
    handler.endianness = board::pdm_endianness;
    handler.high_pass_tap = board::pdm_high_pass_tap;
    handler.in_ptr_channels = 1;
    handler.out_ptr_channels = 1;
    config.decimation_factor = PDM_FILTER_DEC_FACTOR_64;
    config.output_samples_number = kSamples;
    config.mic_gain = board::pdm_gain_db;
}

} // namespace

int main(void) {
    // Cleared once, so that a capture that times out before the first word prints zeros rather
    // than whatever the stack held.
    uint16_t sound_in[kCaptureWords] = {};
    int16_t sound_out[kSamples];
    float sound[kSamples];
    float output[kSamples];
    PDM_Filter_Handler_t PDM_FilterHandler;
    PDM_Filter_Config_t PDM_FilterConfig;

    board_set_up();
    fill_conversion_records(PDM_FilterHandler, PDM_FilterConfig);

    for (;;) {
        // A failed capture leaves the words of earlier passes in place; the pass goes on.
        HAL_SAI_Receive(&hsai_BlockA1, reinterpret_cast<uint8_t*>(sound_in), kCaptureWords,
                        kCaptureTimeoutMs);
        std::memset(sound_out, 0, sizeof sound_out);
        // Every block starts from a cleared filter.
        PDM_Filter_Init(&PDM_FilterHandler);
        PDM_Filter_setConfig(&PDM_FilterHandler, &PDM_FilterConfig);
        PDM_Filter(sound_in, sound_out, &PDM_FilterHandler);
        block_dump_spectrum(sound_out, sound, output);
        block_dump_print(sound_in, sound_out, output);
    }
}

void board_set_up(void) {
    // Each step deals with its own failures; none is looked at here.
    HAL_Init();
    SystemClock_Config();
    MX_GPIO_Init();
    MX_USART1_UART_Init();
    MX_SAI1_Init();
    MX_SPI2_Init();
}

void SystemClock_Config(void) {
    RCC_OscInitTypeDef RCC_OscInitStruct = {};
    RCC_ClkInitTypeDef RCC_ClkInitStruct = {};
    RCC_PeriphCLKInitTypeDef PeriphClkInitStruct = {};
    RCC_CRSInitTypeDef RCC_CRSInitStruct = {};

    __HAL_PWR_VOLTAGESCALING_CONFIG(PWR_REGULATOR_VOLTAGE_SCALE1);

    RCC_OscInitStruct.OscillatorType =
        RCC_OSCILLATORTYPE_HSE | RCC_OSCILLATORTYPE_HSI | RCC_OSCILLATORTYPE_MSI;
    RCC_OscInitStruct.HSEState = RCC_HSE_ON;
    RCC_OscInitStruct.HSIState = RCC_HSI_ON;
    RCC_OscInitStruct.MSIState = RCC_MSI_ON;
    RCC_OscInitStruct.HSICalibrationValue = RCC_HSICALIBRATION_DEFAULT;
    RCC_OscInitStruct.MSICalibrationValue = RCC_MSICALIBRATION_DEFAULT;
    RCC_OscInitStruct.MSIClockRange = board::msi_range_code << RCC_CR_MSIRANGE_Pos;
    RCC_OscInitStruct.PLL.PLLState = RCC_PLL_ON;
    RCC_OscInitStruct.PLL.PLLSource = RCC_PLLSOURCE_MSI;
    RCC_OscInitStruct.PLL.PLLM = board::pll_m_code << RCC_PLLCFGR_PLLM_Pos;
    RCC_OscInitStruct.PLL.PLLN = board::pll_n_code;
    RCC_OscInitStruct.PLL.PLLP = board::pll_p_code << RCC_PLLCFGR_PLLP_Pos;
    RCC_OscInitStruct.PLL.PLLR = board::pll_r_code << RCC_PLLCFGR_PLLR_Pos;
    RCC_OscInitStruct.PLL.PLLQ = board::pll_q_code << RCC_PLLCFGR_PLLQ_Pos;
    if (HAL_RCC_OscConfig(&RCC_OscInitStruct) != HAL_OK) {
        Error_Handler();
    }

    RCC_ClkInitStruct.ClockType = RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_PCLK1 |
                                  RCC_CLOCKTYPE_PCLK2 | RCC_CLOCKTYPE_HCLK2 | RCC_CLOCKTYPE_HCLK4;
    RCC_ClkInitStruct.SYSCLKSource = RCC_SYSCLKSOURCE_HSE;
    RCC_ClkInitStruct.AHBCLKDivider = RCC_SYSCLK_DIV1;
    RCC_ClkInitStruct.APB1CLKDivider = RCC_HCLK_DIV1;
    RCC_ClkInitStruct.APB2CLKDivider = RCC_HCLK_DIV1;
    RCC_ClkInitStruct.AHBCLK2Divider = RCC_SYSCLK_DIV1;
    RCC_ClkInitStruct.AHBCLK4Divider = RCC_SYSCLK_DIV1;
    if (HAL_RCC_ClockConfig(&RCC_ClkInitStruct, board::flash_latency) != HAL_OK) {
        Error_Handler();
    }

    PeriphClkInitStruct.PeriphClockSelection =
        RCC_PERIPHCLK_SAI1 | RCC_PERIPHCLK_USART1 | RCC_PERIPHCLK_SMPS;
    PeriphClkInitStruct.Usart1ClockSelection = RCC_USART1CLKSOURCE_PCLK2;
    PeriphClkInitStruct.Sai1ClockSelection = RCC_SAI1CLKSOURCE_PLL;
    PeriphClkInitStruct.SmpsClockSelection = RCC_SMPSCLKSOURCE_HSI;
    PeriphClkInitStruct.SmpsDivSelection = RCC_SMPSCLKDIV_RANGE1;
    if (HAL_RCCEx_PeriphCLKConfig(&PeriphClkInitStruct) != HAL_OK) {
        Error_Handler();
    }

    __HAL_RCC_CRS_CLK_ENABLE();

    RCC_CRSInitStruct.Prescaler = RCC_CRS_SYNC_DIV1;
    RCC_CRSInitStruct.Source = RCC_CRS_SYNC_SOURCE_GPIO;
    RCC_CRSInitStruct.Polarity = RCC_CRS_SYNC_POLARITY_RISING;
    // The reload field holds 16 bits; HSI48 never runs, so the recovery system's target is moot.
    RCC_CRSInitStruct.ReloadValue = RCC_CRS_RELOADVALUE_DEFAULT;
    RCC_CRSInitStruct.ErrorLimitValue = RCC_CRS_ERRORLIMIT_DEFAULT;
    RCC_CRSInitStruct.HSI48CalibrationValue = RCC_CRS_HSI48CALIBRATION_DEFAULT;
    HAL_RCCEx_CRSConfig(&RCC_CRSInitStruct);
}

void MX_SAI1_Init(void) {
    hsai_BlockA1.Instance = SAI1_Block_A;
    hsai_BlockA1.Init.AudioMode = SAI_MODEMASTER_RX;
    hsai_BlockA1.Init.Synchro = SAI_ASYNCHRONOUS;
    hsai_BlockA1.Init.OutputDrive = SAI_OUTPUTDRIVE_DISABLE;
    hsai_BlockA1.Init.NoDivider = SAI_MASTERDIVIDER_ENABLE;
    hsai_BlockA1.Init.MckOverSampling = SAI_MCK_OVERSAMPLING_DISABLE;
    hsai_BlockA1.Init.FIFOThreshold = SAI_FIFOTHRESHOLD_EMPTY;
    hsai_BlockA1.Init.AudioFrequency = SAI_AUDIO_FREQUENCY_16K;
    hsai_BlockA1.Init.SynchroExt = SAI_SYNCEXT_DISABLE;
    hsai_BlockA1.Init.MonoStereoMode = SAI_STEREOMODE;
    hsai_BlockA1.Init.CompandingMode = SAI_NOCOMPANDING;
    if (HAL_SAI_InitProtocol(&hsai_BlockA1, SAI_I2S_STANDARD, SAI_PROTOCOL_DATASIZE_16BIT, 2) !=
        HAL_OK) {
        Error_Handler();
    }
}

void MX_SPI2_Init(void) {
    hspi2.Instance = SPI2;
    hspi2.Init.Mode = SPI_MODE_MASTER;
    hspi2.Init.Direction = SPI_DIRECTION_2LINES_RXONLY;
    hspi2.Init.DataSize = SPI_DATASIZE_16BIT;
    hspi2.Init.CLKPolarity = SPI_POLARITY_LOW;
    hspi2.Init.CLKPhase = SPI_PHASE_1EDGE;
    hspi2.Init.NSS = SPI_NSS_SOFT;
    hspi2.Init.BaudRatePrescaler = SPI_BAUDRATEPRESCALER_256;
    hspi2.Init.FirstBit = SPI_FIRSTBIT_MSB;
    hspi2.Init.TIMode = SPI_TIMODE_DISABLE;
    hspi2.Init.CRCCalculation = SPI_CRCCALCULATION_DISABLE;
    hspi2.Init.CRCPolynomial = 7;
    hspi2.Init.CRCLength = SPI_CRC_LENGTH_DATASIZE;
    hspi2.Init.NSSPMode = SPI_NSS_PULSE_ENABLE;
    if (HAL_SPI_Init(&hspi2) != HAL_OK) {
        Error_Handler();
    }
}

void MX_USART1_UART_Init(void) {
    huart1.Instance = USART1;
    huart1.Init.BaudRate = board::console_baud;
    huart1.Init.WordLength = UART_WORDLENGTH_8B;
    huart1.Init.StopBits = UART_STOPBITS_1;
    huart1.Init.Parity = UART_PARITY_NONE;
    huart1.Init.Mode = UART_MODE_TX_RX;
    huart1.Init.HwFlowCtl = UART_HWCONTROL_NONE;
    huart1.Init.OverSampling = UART_OVERSAMPLING_16;
    huart1.Init.OneBitSampling = UART_ONE_BIT_SAMPLE_DISABLE;
    huart1.Init.ClockPrescaler = UART_PRESCALER_DIV1;
    huart1.AdvancedInit.AdvFeatureInit = UART_ADVFEATURE_NO_INIT;
    if (HAL_UART_Init(&huart1) != HAL_OK) {
        Error_Handler();
    }
    if (HAL_UARTEx_SetTxFifoThreshold(&huart1, UART_TXFIFO_THRESHOLD_1_8) != HAL_OK) {
        Error_Handler();
    }
    if (HAL_UARTEx_SetRxFifoThreshold(&huart1, UART_RXFIFO_THRESHOLD_1_8) != HAL_OK) {
        Error_Handler();
    }
    if (HAL_UARTEx_DisableFifoMode(&huart1) != HAL_OK) {
        Error_Handler();
    }
}

void MX_GPIO_Init(void) {
    GPIO_InitTypeDef GPIO_InitStruct = {};

    LL_AHB2_GRP1_EnableClock(LL_AHB2_GRP1_PERIPH_GPIOB);
    LL_AHB2_GRP1_EnableClock(LL_AHB2_GRP1_PERIPH_GPIOC);
    LL_AHB2_GRP1_EnableClock(LL_AHB2_GRP1_PERIPH_GPIOA);

    // PA10: the clock recovery system's synchronisation input.
    GPIO_InitStruct.Pin = GPIO_PIN_10;
    GPIO_InitStruct.Mode = GPIO_MODE_AF_PP;
    GPIO_InitStruct.Pull = GPIO_NOPULL;
    GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_LOW;
    GPIO_InitStruct.Alternate = GPIO_AF10_USB;
    HAL_GPIO_Init(GPIOA, &GPIO_InitStruct);
}

// The character's first byte in memory, its low byte on this little-endian core, goes out.
static_assert(std::endian::native == std::endian::little);

PUTCHAR_PROTOTYPE {
    HAL_UART_Transmit(&huart1, reinterpret_cast<uint8_t*>(&ch), 1, 0xFFFF);
    return ch;
}

void Error_Handler(void) {
    // Set-up carries on: the console is the only output and carries nothing but block dumps.
}
