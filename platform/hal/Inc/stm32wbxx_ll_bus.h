/* Bus-clock enables of the clock controller. Each sets the bits of its mask in the enable
 * register and reads the register back once, so the clock runs before the peripheral is touched. */
#ifndef STM32WBXX_LL_BUS_H
#define STM32WBXX_LL_BUS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* AHB2ENR */
#define LL_AHB2_GRP1_PERIPH_GPIOA (1U << 0)
#define LL_AHB2_GRP1_PERIPH_GPIOB (1U << 1)
#define LL_AHB2_GRP1_PERIPH_GPIOC (1U << 2)
/* APB1ENR1 */
#define LL_APB1_GRP1_PERIPH_SPI2 (1U << 14)
#define LL_APB1_GRP1_PERIPH_CRS (1U << 24)
/* APB2ENR */
#define LL_APB2_GRP1_PERIPH_USART1 (1U << 14)
#define LL_APB2_GRP1_PERIPH_SAI1 (1U << 21)

void LL_AHB2_GRP1_EnableClock(uint32_t Periphs);
void LL_APB1_GRP1_EnableClock(uint32_t Periphs);
void LL_APB2_GRP1_EnableClock(uint32_t Periphs);

#ifdef __cplusplus
}
#endif

#endif /* STM32WBXX_LL_BUS_H */
