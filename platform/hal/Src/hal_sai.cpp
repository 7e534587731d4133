// SAI block operations: set-up from the protocol records and the blocking receive.
#include "hal_port.h"
#include "hal_timeout.h"

namespace {

bool is_receiver(uint32_t audio_mode) {
    return audio_mode == SAI_MODEMASTER_RX || audio_mode == SAI_MODESLAVE_RX;
}

// Bytes one received data item takes in the caller's buffer.
unsigned item_bytes(uint32_t data_size) {
    if (data_size <= SAI_DATASIZE_8) {
        return 1;
    }
    return data_size <= SAI_DATASIZE_16 ? 2 : 4;
}

// Master-clock divider for the requested frame rate: the kernel clock over 256 (or 512 with
// oversampling) frame rates, in tenths, rounded down unless the tenths exceed 8. A result of 0
// divides by 1, so a frame rate above what the kernel clock allows is simply not met.
uint32_t master_clock_divider(const SAI_InitTypeDef& init, uint32_t frame_length) {
    const uint64_t kernel = HAL_RCCEx_GetSAI1ClockFreq();
    uint64_t per_frame = (init.NoDivider == SAI_MASTERDIVIDER_ENABLE) ? 256u : frame_length;
    if (init.MckOverSampling != SAI_MCK_OVERSAMPLING_DISABLE) {
        per_frame *= 2;
    }
    const uint64_t tenths = kernel * 10u / (uint64_t{init.AudioFrequency} * per_frame);
    uint64_t divider = tenths / 10u;
    if (tenths % 10u > 8u) {
        ++divider;
    }
    return static_cast<uint32_t>(divider);
}

void fill_i2s_records(SAI_HandleTypeDef* hsai, uint32_t protocol, uint32_t datasize,
                      uint32_t nbslot) {
    hsai->Init.Protocol = SAI_FREE_PROTOCOL;
    hsai->Init.FirstBit = SAI_FIRSTBIT_MSB;
    // A receiver samples on the rising edge, a transmitter drives on the falling one.
    hsai->Init.ClockStrobing = is_receiver(hsai->Init.AudioMode) ? SAI_CLOCKSTROBING_RISINGEDGE
                                                                 : SAI_CLOCKSTROBING_FALLINGEDGE;
    hsai->FrameInit.FSDefinition = SAI_FS_CHANNEL_IDENTIFICATION;
    hsai->SlotInit.SlotActive = SAI_SLOTACTIVE_ALL;
    hsai->SlotInit.FirstBitOffset = 0;
    hsai->SlotInit.SlotNumber = nbslot;
    if (protocol == SAI_I2S_STANDARD) {
        hsai->FrameInit.FSPolarity = SAI_FS_ACTIVE_LOW;
        hsai->FrameInit.FSOffset = SAI_FS_BEFOREFIRSTBIT;
    } else {
        hsai->FrameInit.FSPolarity = SAI_FS_ACTIVE_HIGH;
        hsai->FrameInit.FSOffset = SAI_FS_FIRSTBIT;
    }
    const uint32_t pairs = nbslot / 2;
    const bool short_slots = datasize == SAI_PROTOCOL_DATASIZE_16BIT;
    hsai->FrameInit.FrameLength = (short_slots ? 32u : 64u) * pairs;
    hsai->FrameInit.ActiveFrameLength = (short_slots ? 16u : 32u) * pairs;
    hsai->SlotInit.SlotSize = short_slots ? SAI_SLOTSIZE_16B : SAI_SLOTSIZE_32B;
    switch (datasize) {
    case SAI_PROTOCOL_DATASIZE_16BIT:
    case SAI_PROTOCOL_DATASIZE_16BITEXTENDED:
        hsai->Init.DataSize = SAI_DATASIZE_16;
        break;
    case SAI_PROTOCOL_DATASIZE_24BIT:
        hsai->Init.DataSize = SAI_DATASIZE_24;
        break;
    default:
        hsai->Init.DataSize = SAI_DATASIZE_32;
        break;
    }
    // Left-justified data in a longer slot starts after the unused low bits.
    if (protocol == SAI_I2S_LSBJUSTIFIED && datasize == SAI_PROTOCOL_DATASIZE_16BITEXTENDED) {
        hsai->SlotInit.FirstBitOffset = 16;
    } else if (protocol == SAI_I2S_LSBJUSTIFIED && datasize == SAI_PROTOCOL_DATASIZE_24BIT) {
        hsai->SlotInit.FirstBitOffset = 8;
    }
}

HAL_StatusTypeDef fail_receive(SAI_HandleTypeDef* hsai) {
    hsai->ErrorCode = hsai->ErrorCode | HAL_SAI_ERROR_TIMEOUT;
    hal::port::sai_abort(hsai->Instance);
    hsai->State = HAL_SAI_STATE_READY;
    hsai->Lock = HAL_UNLOCKED;
    return HAL_ERROR;
}

} // namespace

extern "C" {

HAL_StatusTypeDef HAL_SAI_InitProtocol(SAI_HandleTypeDef* hsai, uint32_t protocol,
                                       uint32_t datasize, uint32_t nbslot) {
    const bool i2s = protocol == SAI_I2S_STANDARD || protocol == SAI_I2S_MSBJUSTIFIED ||
                     protocol == SAI_I2S_LSBJUSTIFIED;
    // Channel identification splits the frame in two halves, so the slots come in pairs.
    if (hsai == nullptr || !i2s || datasize > SAI_PROTOCOL_DATASIZE_32BIT || nbslot == 0 ||
        (nbslot & 1u) != 0) {
        return HAL_ERROR;
    }
    fill_i2s_records(hsai, protocol, datasize, nbslot);
    return HAL_SAI_Init(hsai);
}

HAL_StatusTypeDef HAL_SAI_Init(SAI_HandleTypeDef* hsai) {
    if (hsai == nullptr) {
        return HAL_ERROR;
    }
    if (hsai->State == HAL_SAI_STATE_RESET) {
        hsai->Lock = HAL_UNLOCKED;
        HAL_SAI_MspInit(hsai);
    }
    hsai->State = HAL_SAI_STATE_BUSY;
    if (!hal::port::sai_stop(hsai->Instance)) {
        return HAL_ERROR;
    }
    if (hsai->Init.AudioFrequency != 0) {
        hsai->Init.Mckdiv = master_clock_divider(hsai->Init, hsai->FrameInit.FrameLength);
    }
    hal::port::sai_configure(hsai);
    hsai->ErrorCode = HAL_SAI_ERROR_NONE;
    hsai->State = HAL_SAI_STATE_READY;
    return HAL_OK;
}

HAL_StatusTypeDef HAL_SAI_Receive(SAI_HandleTypeDef* hsai, uint8_t* pData, uint16_t Size,
                                  uint32_t Timeout) {
    const uint32_t start = HAL_GetTick();
    if (pData == nullptr || Size == 0) {
        return HAL_ERROR;
    }
    if (hsai->State != HAL_SAI_STATE_READY || hsai->Lock == HAL_LOCKED) {
        return HAL_BUSY;
    }
    hsai->Lock = HAL_LOCKED;
    hsai->pBuffPtr = pData;
    hsai->XferSize = Size;
    hsai->XferCount = Size;
    hsai->State = HAL_SAI_STATE_BUSY_RX;
    hsai->ErrorCode = HAL_SAI_ERROR_NONE;
    hal::port::sai_begin_receive(hsai->Instance, Size);

    const unsigned bytes = item_bytes(hsai->Init.DataSize);
    while (hsai->XferCount > 0) {
        if (hal::port::sai_rx_ready(hsai->Instance)) {
            const uint32_t item = hal::port::sai_read(hsai->Instance);
            for (unsigned b = 0; b < bytes; ++b) { // low byte first
                *hsai->pBuffPtr++ = static_cast<uint8_t>(item >> (8 * b));
            }
            --hsai->XferCount;
        } else {
            hal::port::waiting();
            if (hal::expired(start, Timeout)) {
                return fail_receive(hsai);
            }
        }
    }
    hsai->State = HAL_SAI_STATE_READY;
    hsai->Lock = HAL_UNLOCKED;
    return HAL_OK;
}

__attribute__((weak)) void HAL_SAI_MspInit(SAI_HandleTypeDef* hsai) {
    UNUSED(hsai);
}

} // extern "C"
