// SAI1, block A as the microphone's master receiver: it drives the bit clock that the kernel
// clock and the programmed divider give,
//   F_SCK = F_ker x (FRL + 1) / (MCKDIV x (OSR + 1) x 256)   (NODIV = 0; MCKDIV 0 counts as 1)
//   F_SCK = F_ker / MCKDIV                                     (NODIV = 1),
// and stores each received 16-bit slot as one word in an 8-word FIFO. The microphone puts out one
// bit per bit clock; a slot holds 16 of them, the earliest in bit 15. Words that complete while
// the FIFO is full are lost and raise OVRUDR. A replayed capture file is the exception: it is
// delivered word for word, so while the FIFO is full the replay waits, resuming 16 bit clocks
// after a word is read.
//
// Disabling the block takes effect at the end of the current frame (SAIEN reads 1 until then), or
// at once when no bit clock runs. Block B and the PDM interface are registers only.
//
// The model receives 16-bit data in 16-bit slots with no first-bit offset, in frames of whole
// slots; enabling the block with other settings stops the run with a message.
#pragma once

#include "microphone/pdm_source.h"
#include "peripheral.h"
#include "rcc.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace emu {

class Sai final : public Peripheral {
  public:
    static constexpr uint32_t kBase = 0x40015400;
    static constexpr int kIrq = 38;
    static constexpr size_t kFifoWords = 8;

    // stalled: the bit clock never runs (--stall-clock).
    Sai(ChipContext& chip, const Rcc& rcc, micboard::mic::PdmSource& microphone, bool stalled);

    std::string name() const override { return "SAI1"; }
    bool read(uint32_t offset, uint32_t& value) override;
    bool peek(uint32_t offset, uint32_t& value) override;
    bool write(uint32_t offset, uint32_t value) override;
    bool clocked() const override { return rcc_.bus_clock_on(Bus::apb2, 21); }
    void reset() override;

    // The bit clock block A's settings and its kernel clock give now (whether or not it runs).
    Rate programmed_bit_clock() const;
    bool stalled() const { return stalled_; }
    Picos read_stable_until(uint32_t offset) override;
    bool interrupt_armed() const override { return a_.im != 0; }
    bool interrupt_line() override;
    // Words a replayed capture can still deliver, the FIFO's included; UINT64_MAX for a live
    // microphone.
    uint64_t words_available() const;
    uint64_t words_received() const { return received_; }
    uint64_t words_lost() const { return lost_; }

    // Called as the firmware reads block A's status register, before the read is answered.
    std::function<void()> on_status_read;

  private:
    struct BlockRegisters {
        uint32_t cr1 = 0x40, cr2 = 0, frcr = 0x7, slotr = 0, im = 0;
    };
    Rate running_bit_clock() const;
    void sync(); // words received up to now; the bit clock follows the kernel's
    void receive_until(Picos t);
    void start();
    void request_stop();
    void resume_if_held();
    uint32_t status();
    uint32_t fifo_level_code() const;
    uint64_t received_words_in(uint64_t first, uint64_t end) const;

    ChipContext& chip_;
    const Rcc& rcc_;
    micboard::mic::PdmSource& microphone_;
    const bool replay_;
    const bool stalled_;

    BlockRegisters a_, b_;
    uint32_t gcr_ = 0; // SYNCIN, SYNCOUT: block synchronisation, which the board does not use
    uint32_t b_sr_ = 0x8, pdmcr_ = 0, pdmdly_ = 0;
    uint32_t flags_ = 0; // OVRUDR, WCKCFG: set by the block, cleared through CLRFR

    bool enabled_ = false;   // SAIEN as it reads
    Picos stop_at_ = kNever; // a disable takes effect then
    Rate bit_clock_;         // in use; 0 while no bit clock runs
    Picos anchor_time_ = 0;  // stream word anchor_word_ starts then
    uint64_t anchor_word_ = 0;
    uint64_t next_word_ = 0;          // the next 16-bit word of the stream to complete
    bool held_ = false;               // a replay waits for room in the FIFO
    std::vector<bool> slot_received_; // per 16-bit word of a frame: stored in the FIFO or not
    uint32_t lsb_first_ = 0;
    std::deque<uint16_t> fifo_;
    uint64_t received_ = 0, lost_ = 0;
};

} // namespace emu
