/* Compile-time settings of the hardware abstraction layer for this board. */
#ifndef STM32WBXX_HAL_CONF_H
#define STM32WBXX_HAL_CONF_H

#define HSE_VALUE 32000000U /* the board's crystal, Hz */
#define HSI_VALUE 16000000U /* Hz */
#define MSI_VALUE 4000000U  /* at reset, range 6, Hz */

#define TICK_INT_PRIORITY 0U /* highest */
#define PREFETCH_ENABLE 1U

#endif /* STM32WBXX_HAL_CONF_H */
