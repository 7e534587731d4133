/* Clock controller, clock recovery system, power controller voltage scaling and flash latency.
 *
 * Constants carry the register encodings of the fields they end up in, so that the chip's layer
 * can write them as they stand. */
#ifndef STM32WBXX_HAL_RCC_H
#define STM32WBXX_HAL_RCC_H

#include "stm32wbxx.h"
#include "stm32wbxx_hal_def.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t PLLState;  /* RCC_PLL_NONE, RCC_PLL_OFF, RCC_PLL_ON */
    uint32_t PLLSource; /* PLLCFGR.PLLSRC code */
    uint32_t PLLM;      /* RCC_PLLM_DIVx: PLLCFGR.PLLM field */
    uint32_t PLLN;      /* VCO multiplier, 6 to 127 */
    uint32_t PLLP;      /* RCC_PLLP_DIVx: PLLCFGR.PLLP field */
    uint32_t PLLQ;      /* RCC_PLLQ_DIVx: PLLCFGR.PLLQ field */
    uint32_t PLLR;      /* RCC_PLLR_DIVx: PLLCFGR.PLLR field */
} RCC_PLLInitTypeDef;

typedef struct {
    uint32_t OscillatorType; /* RCC_OSCILLATORTYPE_* mask */
    uint32_t HSEState;
    uint32_t LSEState;
    uint32_t HSIState;
    uint32_t HSICalibrationValue; /* HSITRIM, 0 to 127 */
    uint32_t LSIState;
    uint32_t MSIState;
    uint32_t MSICalibrationValue; /* MSITRIM, 0 to 255 */
    uint32_t MSIClockRange;       /* RCC_MSIRANGE_x: CR.MSIRANGE field */
    uint32_t HSI48State;
    RCC_PLLInitTypeDef PLL;
} RCC_OscInitTypeDef;

typedef struct {
    uint32_t ClockType;      /* RCC_CLOCKTYPE_* mask */
    uint32_t SYSCLKSource;   /* CFGR.SW code */
    uint32_t AHBCLKDivider;  /* CFGR.HPRE field */
    uint32_t APB1CLKDivider; /* CFGR.PPRE1 field */
    uint32_t APB2CLKDivider; /* CFGR.PPRE2 field */
    uint32_t AHBCLK2Divider; /* EXTCFGR.C2HPRE field */
    uint32_t AHBCLK4Divider; /* EXTCFGR.SHDHPRE field */
} RCC_ClkInitTypeDef;

typedef struct {
    uint32_t PLLN;
    uint32_t PLLP;
    uint32_t PLLQ;
    uint32_t PLLR;
    uint32_t PLLSAI1ClockOut;
} RCC_PLLSAI1InitTypeDef;

typedef struct {
    uint32_t PeriphClockSelection; /* RCC_PERIPHCLK_* mask */
    RCC_PLLSAI1InitTypeDef PLLSAI1;
    uint32_t Usart1ClockSelection; /* CCIPR.USART1SEL field */
    uint32_t Sai1ClockSelection;   /* CCIPR.SAI1SEL field */
    uint32_t SmpsClockSelection;   /* SMPSCR.SMPSSEL field */
    uint32_t SmpsDivSelection;     /* SMPSCR.SMPSDIV field */
} RCC_PeriphCLKInitTypeDef;

typedef struct {
    uint32_t Prescaler;             /* CRS_CFGR.SYNCDIV field */
    uint32_t Source;                /* CRS_CFGR.SYNCSRC field */
    uint32_t Polarity;              /* CRS_CFGR.SYNCPOL field */
    uint32_t ReloadValue;           /* CRS_CFGR.RELOAD, 16 bits */
    uint32_t ErrorLimitValue;       /* CRS_CFGR.FELIM, 8 bits */
    uint32_t HSI48CalibrationValue; /* CRS_CR.TRIM, 6 bits */
} RCC_CRSInitTypeDef;

#define RCC_OSCILLATORTYPE_NONE 0x00U
#define RCC_OSCILLATORTYPE_HSE 0x01U
#define RCC_OSCILLATORTYPE_HSI 0x02U
#define RCC_OSCILLATORTYPE_LSE 0x04U
#define RCC_OSCILLATORTYPE_LSI1 0x08U
#define RCC_OSCILLATORTYPE_LSI2 0x10U
#define RCC_OSCILLATORTYPE_MSI 0x20U
#define RCC_OSCILLATORTYPE_HSI48 0x40U

#define RCC_HSE_OFF 0U
#define RCC_HSE_ON 0x10000U /* CR.HSEON */
#define RCC_HSI_OFF 0U
#define RCC_HSI_ON 0x100U /* CR.HSION */
#define RCC_MSI_OFF 0U
#define RCC_MSI_ON 0x1U /* CR.MSION */

#define RCC_HSICALIBRATION_DEFAULT 64U
#define RCC_MSICALIBRATION_DEFAULT 0U
#define RCC_MSIRANGE_6 0x60U /* 4 MHz */

#define RCC_PLL_NONE 0U
#define RCC_PLL_OFF 1U
#define RCC_PLL_ON 2U

#define RCC_PLLSOURCE_NONE 0U
#define RCC_PLLSOURCE_MSI 1U
#define RCC_PLLSOURCE_HSI 2U
#define RCC_PLLSOURCE_HSE 3U

#define RCC_PLLM_DIV1 0x00U        /* code M - 1 at bits 4-6 */
#define RCC_PLLP_DIV31 (30U << 17) /* code P - 1 at bits 17-21 */
#define RCC_PLLQ_DIV2 (1U << 25)   /* code Q - 1 at bits 25-27 */
#define RCC_PLLR_DIV2 (1U << 29)   /* code R - 1 at bits 29-31 */

#define RCC_CLOCKTYPE_SYSCLK 0x01U
#define RCC_CLOCKTYPE_HCLK 0x02U
#define RCC_CLOCKTYPE_PCLK1 0x04U
#define RCC_CLOCKTYPE_PCLK2 0x08U
#define RCC_CLOCKTYPE_HCLK2 0x20U
#define RCC_CLOCKTYPE_HCLK4 0x40U

#define RCC_SYSCLKSOURCE_MSI 0U
#define RCC_SYSCLKSOURCE_HSI 1U
#define RCC_SYSCLKSOURCE_HSE 2U
#define RCC_SYSCLKSOURCE_PLLCLK 3U

#define RCC_SYSCLK_DIV1 0U /* HPRE code 0 */
#define RCC_HCLK_DIV1 0U   /* PPRE code 0 */

#define FLASH_LATENCY_0 0U
#define FLASH_LATENCY_1 1U

#define RCC_PERIPHCLK_USART1 0x0001U
#define RCC_PERIPHCLK_SAI1 0x0040U
#define RCC_PERIPHCLK_SMPS 0x2000U

#define RCC_USART1CLKSOURCE_PCLK2 0U
#define RCC_SAI1CLKSOURCE_PLL 0x400000U /* CCIPR.SAI1SEL = 1, main PLL P output */
#define RCC_SMPSCLKSOURCE_HSI 0U
#define RCC_SMPSCLKDIV_RANGE1 0x10U

#define RCC_CRS_SYNC_DIV1 0U
#define RCC_CRS_SYNC_SOURCE_GPIO 0U
#define RCC_CRS_SYNC_POLARITY_RISING 0U
/* 48 MHz against a 1 kHz synchronisation signal: 48000 - 1, the field's reset value. */
#define RCC_CRS_RELOADVALUE_DEFAULT 0xBB7FU
#define RCC_CRS_ERRORLIMIT_DEFAULT 34U
#define RCC_CRS_HSI48CALIBRATION_DEFAULT 32U

#define PWR_REGULATOR_VOLTAGE_SCALE1 (1U << 9) /* PWR_CR1.VOS = range 1 */
#define PWR_REGULATOR_VOLTAGE_SCALE2 (2U << 9)

/* Oscillator and clock-switch waits, in ms of the tick. */
#define HSE_STARTUP_TIMEOUT 100U
#define HSI_TIMEOUT_VALUE 2U
#define MSI_TIMEOUT_VALUE 2U
#define PLL_TIMEOUT_VALUE 2U
#define CLOCKSWITCH_TIMEOUT_VALUE 5000U

HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef* RCC_OscInitStruct);
HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef* RCC_ClkInitStruct, uint32_t FLatency);
HAL_StatusTypeDef HAL_RCCEx_PeriphCLKConfig(RCC_PeriphCLKInitTypeDef* PeriphClkInit);
void HAL_RCCEx_CRSConfig(RCC_CRSInitTypeDef* pInit);

/* The frequencies the layer reads back from the clock controller, in whole hertz. */
uint32_t HAL_RCC_GetHCLKFreq(void);
uint32_t HAL_RCC_GetPCLK2Freq(void);
uint32_t HAL_RCCEx_GetSAI1ClockFreq(void);

/* Sets PWR_CR1.VOS and reads it back once; no wait for the regulator. */
void HAL_PWREx_ControlVoltageScaling_Config(uint32_t VoltageScaling);
#define __HAL_PWR_VOLTAGESCALING_CONFIG(range) HAL_PWREx_ControlVoltageScaling_Config(range)

#define __HAL_RCC_CRS_CLK_ENABLE() LL_APB1_GRP1_EnableClock(LL_APB1_GRP1_PERIPH_CRS)

#ifdef __cplusplus
}
#endif

#endif /* STM32WBXX_HAL_RCC_H */
