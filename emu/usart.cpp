/*
 * Sends console bytes in emulated time without events of its own: the line moves on when advance()
 * catches it up with the chip's clock. Register reads and writes call it first, so they act on the
 * state as of now. A byte written to TDR passes through queue_ to the shift register and, once its
 * frame is over, to the sink, stamped with the time the frame ended rather than the time that was
 * noticed.
 */
#include "usart.h"
#include "registers.h"

namespace emu {
namespace {

using namespace usart;

// Reserved: CR2 bits 1-3 and 7, CR3 bit 16.
constexpr uint32_t kCr2Writable = 0xFFFFFF71, kCr3Writable = 0xFFFEFFFF;

// Bits by the reference manual's names: CR1, ISR, ICR and RQR.
constexpr uint32_t kUe = 1u << 0, kRe = 1u << 2, kTe = 1u << 3;
constexpr uint32_t kTcie = 1u << 6, kTxeie = 1u << 7, kOver8 = 1u << 15;
constexpr uint32_t kM0 = 1u << 12, kM1 = 1u << 28, kFifoen = 1u << 29;
constexpr uint32_t kTxe = 1u << 7, kTc = 1u << 6, kTeack = 1u << 21, kReack = 1u << 22;
constexpr uint32_t kTxfe = 1u << 23;
constexpr uint32_t kTccf = 1u << 6, kTxfrq = 1u << 4;

constexpr uint32_t kPrescalerDivisors[12] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};

// The console sink counts time in periods of 96 MHz.
sim::Ticks ticks_of(Picos t) {
    // Twelve periods of 96 MHz last 125,000 ps. Whole blocks are converted apart from the rest,
    // which keeps the product with 12 from overflowing early; the result rounds down, so 130,000
    // ps gives 12 + 0.
    return t / 125'000 * 12 + (t % 125'000) * 12 / 125'000;
}

} // namespace

Usart::Usart(ChipContext& chip, const Rcc& rcc, sim::ConsoleSink& sink)
    : chip_(chip), rcc_(rcc), sink_(sink) {}

void Usart::reset() {
    // The totals written_, sent_ and last_sent_at_ survive a reset.
    cr1_ = cr2_ = cr3_ = brr_ = gtpr_ = rtor_ = presc_ = 0;
    queue_.clear();
    shifting_ = false;
    tc_ = true;
}

size_t Usart::capacity() const {
    // The byte in the shift register is not counted: without the FIFO one byte can shift while
    // another waits.
    return (cr1_ & kFifoen) != 0 ? 8 : 1;
}

Rate Usart::baud() const {
    const uint32_t code = presc_ & 0xFu;
    if (code >= 12 || brr_ == 0) {
        return {};
    }
    const Rate kernel = rcc_.usart1_kernel().divided_by(kPrescalerDivisors[code]);
    if ((cr1_ & kOver8) == 0) {
        return kernel.divided_by(brr_);
    }
    // With OVER8, BRR bits 2-0 hold the divider's low four bits shifted right by one: 0x1A3
    // becomes 0x1A0 | 6 = 422, which divides twice the kernel clock.
    const uint32_t divider = (brr_ & 0xFFF0u) | ((brr_ & 7u) << 1);
    return kernel.times(2).divided_by(divider);
}

// Start bit, data bits (parity included) and stop bits, counted in half bits for the 0.5 and 1.5
// stop-bit settings.
Picos Usart::frame_time() const {
    const uint32_t data_bits = (cr1_ & kM1) != 0 ? 7 : ((cr1_ & kM0) != 0 ? 9 : 8);
    constexpr uint32_t stop_half_bits[4] = {2, 1, 4, 3};
    // Eight data bits and one stop bit make 2 x 9 + 2 = 20 half bits, ten bit times.
    const uint32_t half_bits = 2 * (1 + data_bits) + stop_half_bits[(cr2_ >> 12) & 3u];
    return picos_of_periods(half_bits, baud().times(2));
}

// The queue must not be empty. The frame time is fixed here, so a later change of rate or format
// applies from the next byte on.
void Usart::start_next(Picos at) {
    shifting_byte_ = queue_.front();
    queue_.pop_front();
    shifting_ = true;
    const Picos frame = frame_time();
    shift_done_at_ = frame == kNever ? kNever : at + frame;
}

void Usart::advance() {
    const Picos now = chip_.now();
    while (shifting_ && shift_done_at_ <= now) {
        sink_.put(shifting_byte_, ticks_of(shift_done_at_));
        ++sent_;
        last_sent_at_ = shift_done_at_;
        // The next frame starts where this one ended, not now, so late calls do not stretch the
        // line's timing: with frames of 100, a call at 250 delivers bytes stamped 100 and 200.
        const Picos done = shift_done_at_;
        shifting_ = false;
        if (!queue_.empty()) {
            start_next(done);
        } else {
            tc_ = true;
        }
    }
}

// The status changes only as a byte leaves the shift register (or on a write).
Picos Usart::read_stable_until(uint32_t offset) {
    return offset == kIsr && shifting_ ? shift_done_at_ : kNever;
}

bool Usart::interrupt_armed() const {
    return (cr1_ & (kTxeie | kTcie)) != 0;
}

bool Usart::interrupt_line() {
    if ((cr1_ & (kTxeie | kTcie)) == 0) {
        return false;
    }
    advance();
    return ((cr1_ & kTxeie) != 0 && queue_.size() < capacity()) || ((cr1_ & kTcie) != 0 && tc_);
}

bool Usart::read(uint32_t offset, uint32_t& value) {
    advance();
    const bool on = (cr1_ & kUe) != 0;
    switch (offset) {
    case kCr1:
        value = cr1_;
        return true;
    case kCr2:
        value = cr2_;
        return true;
    case kCr3:
        value = cr3_;
        return true;
    case kBrr:
        value = brr_;
        return true;
    case kGtpr:
        value = gtpr_;
        return true;
    case kRtor:
        value = rtor_;
        return true;
    case kRqr:
    case kIcr:
    case kRdr: // nothing is ever received
    case kTdr:
        value = 0;
        return true;
    case kIsr:
        value = (queue_.size() < capacity() ? kTxe : 0) | (tc_ ? kTc : 0) |
                (on && (cr1_ & kTe) != 0 ? kTeack : 0) | (on && (cr1_ & kRe) != 0 ? kReack : 0) |
                ((cr1_ & kFifoen) != 0 && queue_.empty() ? kTxfe : 0);
        return true;
    case kPresc:
        value = presc_;
        return true;
    default:
        return false;
    }
}

bool Usart::write(uint32_t offset, uint32_t value) {
    // Bytes that ended before this write must reach the sink under the old settings, before a
    // disable can drop them.
    advance();
    switch (offset) {
    case kCr1:
        if ((cr1_ & kUe) != 0 && (value & kUe) == 0) {
            // Disabling the port stops it at once: what was being sent is dropped.
            queue_.clear();
            shifting_ = false;
            tc_ = true;
        }
        cr1_ = value;
        return true;
    case kCr2:
        cr2_ = value & kCr2Writable;
        return true;
    case kCr3:
        cr3_ = value & kCr3Writable;
        return true;
    case kBrr:
        brr_ = value & 0xFFFFu;
        return true;
    case kGtpr:
        gtpr_ = value & 0xFFFFu;
        return true;
    case kRtor:
        rtor_ = value;
        return true;
    case kRqr:
        // This empties the queue alone; a byte already shifting is still sent and sets TC at its
        // end.
        if ((value & kTxfrq) != 0) {
            queue_.clear();
        }
        return true;
    case kIsr:
    case kRdr:
        return true; // read-only
    case kIcr:
        if ((value & kTccf) != 0) {
            tc_ = false;
        }
        return true;
    case kTdr:
        ++written_;
        if ((cr1_ & (kUe | kTe)) != (kUe | kTe)) {
            chip_.warn_once("usart-off", "USART1: bytes written while the transmitter is off are "
                                         "lost");
            return true;
        }
        if (queue_.size() >= capacity()) {
            chip_.warn_once("usart-full", "USART1: bytes written while TXE reads 0 are lost");
            return true;
        }
        queue_.push_back(static_cast<uint8_t>(value));
        tc_ = false;
        // An idle shift register takes the byte at once, so TXE still reads 1 after the first
        // write; without the FIFO, the second write clears it.
        if (!shifting_) {
            start_next(chip_.now());
        }
        return true;
    case kPresc:
        presc_ = value & 0xFu;
        return true;
    default:
        return false;
    }
}

} // namespace emu
