/* Common definitions of the hardware abstraction layer: status codes, the handle lock. */
#ifndef STM32WBXX_HAL_DEF_H
#define STM32WBXX_HAL_DEF_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    HAL_OK = 0x00,
    HAL_ERROR = 0x01,
    HAL_BUSY = 0x02,
    HAL_TIMEOUT = 0x03
} HAL_StatusTypeDef;

typedef enum { HAL_UNLOCKED = 0x00, HAL_LOCKED = 0x01 } HAL_LockTypeDef;

typedef enum { DISABLE = 0, ENABLE = 1 } FunctionalState;
typedef enum { RESET = 0, SET = 1 } FlagStatus;

/* A time-out of HAL_MAX_DELAY never expires. */
#define HAL_MAX_DELAY 0xFFFFFFFFU

#define UNUSED(x) ((void)(x))

#ifdef __cplusplus
}
#endif

#endif /* STM32WBXX_HAL_DEF_H */
