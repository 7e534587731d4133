// USART1 as the console: the transmitter sends each byte in its frame time (start bit, data bits,
// stop bits) at the baud rate that BRR, PRESC and the kernel clock give. TDR (or, with FIFOEN,
// an 8-byte transmit FIFO) feeds a shift register; TXE reads 1 while TDR has room, TC once the
// shift register has sent its last byte with nothing behind it. A byte reaches the console sink
// when its stop bit ends. The receiver hears nothing: the board's RX line is idle.
#pragma once

#include "console_port.h"
#include "peripheral.h"
#include "rcc.h"

#include <cstdint>
#include <deque>

namespace emu {

class Usart final : public Peripheral {
  public:
    static constexpr uint32_t kBase = 0x40013800;
    static constexpr int kIrq = 36;

    Usart(ChipContext& chip, const Rcc& rcc, sim::ConsoleSink& sink);

    std::string name() const override { return "USART1"; }
    bool read(uint32_t offset, uint32_t& value) override;
    bool write(uint32_t offset, uint32_t value) override;
    bool clocked() const override { return rcc_.bus_clock_on(Bus::apb2, 14); }
    void reset() override;

    // The line's progress up to now: bytes whose stop bit has ended go to the sink.
    void advance();
    Picos read_stable_until(uint32_t offset) override;
    bool interrupt_armed() const override;
    bool interrupt_line() override;
    // The baud rate the current settings give; 0 without a kernel clock or divider.
    Rate baud() const;
    uint32_t brr() const { return brr_; }
    uint64_t bytes_written() const { return written_; } // to TDR, whether sent or not
    uint64_t bytes_sent() const { return sent_; }
    Picos last_sent_at() const { return last_sent_at_; } // 0 before the first byte

  private:
    Picos frame_time() const;
    void start_next(Picos at);
    size_t capacity() const;

    ChipContext& chip_;
    const Rcc& rcc_;
    sim::ConsoleSink& sink_;
    uint32_t cr1_ = 0, cr2_ = 0, cr3_ = 0, brr_ = 0, gtpr_ = 0, rtor_ = 0, presc_ = 0;
    std::deque<uint8_t> queue_; // TDR or the transmit FIFO
    bool shifting_ = false;
    uint8_t shifting_byte_ = 0;
    Picos shift_done_at_ = 0;
    bool tc_ = true;
    uint64_t written_ = 0, sent_ = 0;
    Picos last_sent_at_ = 0;
};

} // namespace emu
