// SAI block access for the layer.
#include "hal_port.h"
#include "registers.h"

namespace {

using stm32wb::clear_bits;
using stm32wb::set_bits;

// wait_until gives up after this many milliseconds of HAL_GetTick, so a block whose SAIEN never
// clears cannot hang the caller.
constexpr uint32_t kStopTimeoutMs = 2; // the block stops at the end of its frame

bool is_receiver(uint32_t mode) {
    return mode == SAI_MODEMASTER_RX || mode == SAI_MODESLAVE_RX;
}

// CKSTR = 1: received data sampled on the rising edge, sent data changing on the falling one.
uint32_t clock_strobing_bit(const SAI_InitTypeDef& init) {
    // A receiver set to the rising edge gets CKSTR (true == true), and so does a transmitter set
    // to the falling edge (false == false). The two mixed cases leave it 0.
    const bool rx = is_receiver(init.AudioMode);
    const bool rising = init.ClockStrobing == SAI_CLOCKSTROBING_RISINGEDGE;
    return rx == rising ? SAI_xCR1_CKSTR : 0u;
}

} // namespace

namespace hal::port {

bool sai_stop(SAI_Block_TypeDef* block) {
    // SAIEN reads back as set until the frame in progress ends, hence the wait. False means it was
    // still set at the timeout.
    clear_bits(block->CR1, SAI_xCR1_SAIEN);
    return stm32wb::wait_until([&] { return (block->CR1 & SAI_xCR1_SAIEN) == 0; }, kStopTimeoutMs);
}

void sai_configure(const SAI_HandleTypeDef* hsai) {
    SAI_Block_TypeDef* const block = hsai->Instance;
    const SAI_InitTypeDef& init = hsai->Init;
    // CR1 is written whole, so SAIEN ends up clear until sai_begin_receive. Stop the block first:
    // these settings may change only while it is disabled.
    block->CR1 = (init.AudioMode & SAI_xCR1_MODE_Msk) | (init.Protocol & SAI_xCR1_PRTCFG_Msk) |
                 (init.DataSize & SAI_xCR1_DS_Msk) | (init.FirstBit & SAI_xCR1_LSBFIRST) |
                 clock_strobing_bit(init) | (init.Synchro & SAI_xCR1_SYNCEN_Msk) |
                 (init.MonoStereoMode & SAI_xCR1_MONO) | (init.OutputDrive & SAI_xCR1_OUTDRIV) |
                 (init.NoDivider & SAI_xCR1_NODIV) |
                 ((init.Mckdiv << SAI_xCR1_MCKDIV_Pos) & SAI_xCR1_MCKDIV_Msk) |
                 (init.MckOverSampling & SAI_xCR1_OSR);
    block->CR2 = (init.FIFOThreshold & SAI_xCR2_FTH_Msk) |
                 (init.CompandingMode & SAI_xCR2_COMP_Msk) | (init.TriState & SAI_xCR2_TRIS);
    const SAI_FrameInitTypeDef& frame = hsai->FrameInit;
    // The hardware counts lengths from zero, so a frame of 32 bits is stored as 31. FrameLength
    // and ActiveFrameLength must be at least 1, as 0 would wrap and fill the neighbouring fields.
    block->FRCR = ((frame.FrameLength - 1) << SAI_xFRCR_FRL_Pos) |
                  ((frame.ActiveFrameLength - 1) << SAI_xFRCR_FSALL_Pos) | frame.FSDefinition |
                  frame.FSPolarity | frame.FSOffset;
    const SAI_SlotInitTypeDef& slot = hsai->SlotInit;
    block->SLOTR = (slot.FirstBitOffset << SAI_xSLOTR_FBOFF_Pos) | slot.SlotSize |
                   ((slot.SlotNumber - 1) << SAI_xSLOTR_NBSLOT_Pos) |
                   (slot.SlotActive << SAI_xSLOTR_SLOTEN_Pos);
}

void sai_begin_receive(SAI_Block_TypeDef* block, uint32_t) {
    // A block already running is left alone, so a further receive carries on in the same stream.
    // The item count is not used.
    if ((block->CR1 & SAI_xCR1_SAIEN) == 0) {
        set_bits(block->CR1, SAI_xCR1_SAIEN);
    }
}

bool sai_rx_ready(SAI_Block_TypeDef* block) {
    return (block->SR & SAI_xSR_FLVL_Msk) != 0;
}

uint32_t sai_read(SAI_Block_TypeDef* block) {
    // Reading DR takes the oldest word out of the FIFO, so check sai_rx_ready first and read once
    // per word.
    return block->DR;
}

void sai_abort(SAI_Block_TypeDef* block) {
    block->CLRFR = SAI_xCLRFR_ALL;
    sai_stop(block);
    // The flush follows the stop so that words arriving in the last frame are discarded too.
    set_bits(block->CR2, SAI_xCR2_FFLUSH);
}

} // namespace hal::port
