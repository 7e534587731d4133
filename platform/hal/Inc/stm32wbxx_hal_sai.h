/* Serial audio interface blocks: set-up and blocking receive. */
#ifndef STM32WBXX_HAL_SAI_H
#define STM32WBXX_HAL_SAI_H

#include "stm32wbxx.h"
#include "stm32wbxx_hal_def.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    FunctionalState Activation;
    uint32_t MicPairsNbr;
    uint32_t ClockEnable;
} SAI_PdmInitTypeDef;

typedef struct {
    uint32_t AudioMode; /* SAI_MODE*: ACR1.MODE */
    uint32_t Synchro;   /* ACR1.SYNCEN */
    uint32_t SynchroExt;
    uint32_t MckOutput;
    uint32_t OutputDrive;     /* ACR1.OUTDRIV */
    uint32_t NoDivider;       /* ACR1.NODIV */
    uint32_t FIFOThreshold;   /* ACR2.FTH */
    uint32_t AudioFrequency;  /* Hz; the master-clock divider is derived from it */
    uint32_t Mckdiv;          /* derived by HAL_SAI_Init */
    uint32_t MckOverSampling; /* ACR1.OSR */
    uint32_t MonoStereoMode;  /* ACR1.MONO */
    uint32_t CompandingMode;  /* ACR2.COMP */
    uint32_t TriState;        /* ACR2.TRIS */
    SAI_PdmInitTypeDef PdmInit;
    uint32_t Protocol;      /* ACR1.PRTCFG */
    uint32_t DataSize;      /* ACR1.DS */
    uint32_t FirstBit;      /* ACR1.LSBFIRST */
    uint32_t ClockStrobing; /* SAI_CLOCKSTROBING_*: the edge the data line changes on */
} SAI_InitTypeDef;

typedef struct {
    uint32_t FrameLength;       /* bit clocks per frame, 8 to 256 */
    uint32_t ActiveFrameLength; /* bit clocks with frame sync active */
    uint32_t FSDefinition;      /* AFRCR.FSDEF */
    uint32_t FSPolarity;        /* AFRCR.FSPOL */
    uint32_t FSOffset;          /* AFRCR.FSOFF */
} SAI_FrameInitTypeDef;

typedef struct {
    uint32_t FirstBitOffset; /* ASLOTR.FBOFF */
    uint32_t SlotSize;       /* ASLOTR.SLOTSZ */
    uint32_t SlotNumber;     /* 1 to 16 */
    uint32_t SlotActive;     /* mask of active slots */
} SAI_SlotInitTypeDef;

typedef enum {
    HAL_SAI_STATE_RESET = 0x00U,
    HAL_SAI_STATE_READY = 0x01U,
    HAL_SAI_STATE_BUSY = 0x02U,
    HAL_SAI_STATE_BUSY_TX = 0x12U,
    HAL_SAI_STATE_BUSY_RX = 0x22U
} HAL_SAI_StateTypeDef;

typedef struct {
    SAI_Block_TypeDef* Instance;
    SAI_InitTypeDef Init;
    SAI_FrameInitTypeDef FrameInit;
    SAI_SlotInitTypeDef SlotInit;
    uint8_t* pBuffPtr;
    uint16_t XferSize;
    uint16_t XferCount;
    HAL_LockTypeDef Lock;
    volatile HAL_SAI_StateTypeDef State;
    volatile uint32_t ErrorCode;
} SAI_HandleTypeDef;

#define HAL_SAI_ERROR_NONE 0x00U
#define HAL_SAI_ERROR_OVR 0x01U
#define HAL_SAI_ERROR_TIMEOUT 0x40U

#define SAI_MODEMASTER_TX 0U
#define SAI_MODEMASTER_RX 1U
#define SAI_MODESLAVE_TX 2U
#define SAI_MODESLAVE_RX 3U

#define SAI_ASYNCHRONOUS 0U
#define SAI_SYNCEXT_DISABLE 0U
#define SAI_MCK_OUTPUT_DISABLE 0U
#define SAI_OUTPUTDRIVE_DISABLE 0U
#define SAI_MASTERDIVIDER_ENABLE 0U
#define SAI_MASTERDIVIDER_DISABLE (1U << 19)
#define SAI_MCK_OVERSAMPLING_DISABLE 0U
#define SAI_FIFOTHRESHOLD_EMPTY 0U
#define SAI_AUDIO_FREQUENCY_16K 16000U
#define SAI_STEREOMODE 0U
#define SAI_MONOMODE (1U << 12)
#define SAI_NOCOMPANDING 0U
#define SAI_OUTPUT_NOTRELEASED 0U

#define SAI_FREE_PROTOCOL 0U

#define SAI_DATASIZE_8 (2U << 5)
#define SAI_DATASIZE_16 (4U << 5)
#define SAI_DATASIZE_24 (6U << 5)
#define SAI_DATASIZE_32 (7U << 5)

#define SAI_FIRSTBIT_MSB 0U
#define SAI_FIRSTBIT_LSB (1U << 8)

#define SAI_CLOCKSTROBING_FALLINGEDGE 0U
#define SAI_CLOCKSTROBING_RISINGEDGE 1U

#define SAI_FS_STARTFRAME 0U
#define SAI_FS_CHANNEL_IDENTIFICATION (1U << 16)
#define SAI_FS_ACTIVE_LOW 0U
#define SAI_FS_ACTIVE_HIGH (1U << 17)
#define SAI_FS_FIRSTBIT 0U
#define SAI_FS_BEFOREFIRSTBIT (1U << 18)

#define SAI_SLOTSIZE_DATASIZE 0U
#define SAI_SLOTSIZE_16B (1U << 6)
#define SAI_SLOTSIZE_32B (2U << 6)
#define SAI_SLOTACTIVE_ALL 0xFFFFU

/* Protocols and data sizes of HAL_SAI_InitProtocol. */
#define SAI_I2S_STANDARD 0U
#define SAI_I2S_MSBJUSTIFIED 1U
#define SAI_I2S_LSBJUSTIFIED 2U
#define SAI_PROTOCOL_DATASIZE_16BIT 0U
#define SAI_PROTOCOL_DATASIZE_16BITEXTENDED 1U
#define SAI_PROTOCOL_DATASIZE_24BIT 2U
#define SAI_PROTOCOL_DATASIZE_32BIT 3U

/* Fills the frame and slot records for an I2S protocol, then HAL_SAI_Init. HAL_ERROR for an odd
 * slot count or a protocol or data size the layer does not offer. */
HAL_StatusTypeDef HAL_SAI_InitProtocol(SAI_HandleTypeDef* hsai, uint32_t protocol,
                                       uint32_t datasize, uint32_t nbslot);
HAL_StatusTypeDef HAL_SAI_Init(SAI_HandleTypeDef* hsai);
/* Stores Size words (16-bit data) at pData. HAL_ERROR with HAL_SAI_ERROR_TIMEOUT once Timeout ms
 * have passed with the receive FIFO empty. */
HAL_StatusTypeDef HAL_SAI_Receive(SAI_HandleTypeDef* hsai, uint8_t* pData, uint16_t Size,
                                  uint32_t Timeout);
void HAL_SAI_MspInit(SAI_HandleTypeDef* hsai);

#ifdef __cplusplus
}
#endif

#endif /* STM32WBXX_HAL_SAI_H */
