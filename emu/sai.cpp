/*
 * Models the SAI1 receiver that clocks microphone words into a FIFO for the guest. Nothing runs
 * per clock tick: sync() brings the state up to the chip's present time, and receive_until() works
 * out how many words have completed since an anchor, a pair of time and word index, and moves them
 * from the microphone to the FIFO. Register accesses call sync() before they look at or change
 * anything. Writing CR1 leads to start(), which checks the format and sets the anchor, or to
 * request_stop(), which lets the frame finish. A replayed recording is held when the FIFO is full,
 * whereas another source loses words.
 */
#include "sai.h"
#include "registers.h"

#include <algorithm>
#include <bit>

namespace emu {
namespace {

using namespace sai;

constexpr uint32_t kGcrWritable = 0x33; // SYNCIN, SYNCOUT

// Bits by the reference manual's names: xCR1, xCR2, xSR.
constexpr uint32_t kSaien = 1u << 16, kLsbfirst = 1u << 8, kMono = 1u << 12;
constexpr uint32_t kNodiv = 1u << 19, kOsr = 1u << 26;
constexpr uint32_t kCr1Writable = 0x0FFB3FEF;
constexpr uint32_t kFflush = 1u << 3;
constexpr uint32_t kOvrudr = 1u << 0, kWckcfg = 1u << 2, kFreq = 1u << 3;
constexpr uint32_t kBitsPerWord = 16;
// The code for 16 bits in CR1's three-bit data size field, not a count of bits.
constexpr uint32_t kDataSize16 = 4;

// Mirrors the bit order for LSB-first reception: 0x0001 becomes 0x8000, and 0x1234 becomes 0x2C48.
uint16_t reversed(uint16_t word) {
    uint16_t r = 0;
    for (int i = 0; i < 16; ++i) {
        r = static_cast<uint16_t>((r << 1) | ((word >> i) & 1u));
    }
    return r;
}

} // namespace

// The source's type is settled once here; the static_casts to ReplaySource further down rely on
// replay_ being true.
Sai::Sai(ChipContext& chip, const Rcc& rcc, micboard::mic::PdmSource& microphone, bool stalled)
    : chip_(chip), rcc_(rcc), microphone_(microphone),
      replay_(dynamic_cast<const micboard::mic::ReplaySource*>(&microphone) != nullptr),
      stalled_(stalled) {}

// The counts of received and lost words are not cleared, so they go on across a reset.
void Sai::reset() {
    a_ = b_ = {};
    gcr_ = 0;
    // Block B's status is this constant, with only the FIFO request bit set; no register write
    // changes it.
    b_sr_ = 0x8;
    pdmcr_ = pdmdly_ = flags_ = 0;
    enabled_ = false;
    stop_at_ = kNever;
    bit_clock_ = {};
    held_ = false;
    fifo_.clear();
}

Rate Sai::programmed_bit_clock() const {
    const Rate kernel = rcc_.sai1_kernel();
    // A divider field of 0 divides by 1, which also keeps zero out of the divisions below.
    const uint32_t mckdiv = std::max<uint32_t>((a_.cr1 >> 20) & 0x3Fu, 1);
    if ((a_.cr1 & kNodiv) != 0) {
        return kernel.divided_by(mckdiv);
    }
    const uint32_t frame_bits = (a_.frcr & 0xFFu) + 1;
    const uint32_t oversampling = (a_.cr1 & kOsr) != 0 ? 2 : 1;
    return kernel.times(frame_bits).divided_by(uint64_t{mckdiv} * oversampling * 256);
}

// A slave receiver gets no bit clock: nothing on this board drives one.
Rate Sai::running_bit_clock() const {
    // A stalled line stops reception too, although programmed_bit_clock() still tells what the
    // registers ask for.
    return stalled_ || (a_.cr1 & 3u) == 3 ? Rate{} : programmed_bit_clock();
}

// For a replay, what is left of the recording plus what waits in the FIFO; any other source
// answers with the largest value, meaning no limit.
uint64_t Sai::words_available() const {
    if (!replay_) {
        return UINT64_MAX;
    }
    return static_cast<const micboard::mic::ReplaySource&>(microphone_).remaining() + fifo_.size();
}

// Counts the words in [first, end) whose slot is stored, without walking every frame: the odd
// words up to a frame start, then whole frames at once, then the rest. With slots {yes, yes, no,
// no}, first 3 and end 13, the parts give 0, 2 * 2 and 1, so 5. Needs first <= end and a slot
// table that start() has filled.
uint64_t Sai::received_words_in(uint64_t first, uint64_t end) const {
    const uint64_t per_frame = slot_received_.size();
    uint64_t count = 0;
    uint64_t j = first;
    for (; j < end && j % per_frame != 0; ++j) {
        count += slot_received_[j % per_frame] ? 1 : 0;
    }
    const uint64_t whole = (end - j) / per_frame;
    count += whole *
             static_cast<uint64_t>(std::count(slot_received_.begin(), slot_received_.end(), true));
    for (j += whole * per_frame; j < end; ++j) {
        count += slot_received_[j % per_frame] ? 1 : 0;
    }
    return count;
}

// Stream words that completed by time t go to the FIFO, or are lost when it is full.
void Sai::receive_until(Picos t) {
    if (!bit_clock_.running() || held_ || t < anchor_time_) {
        return;
    }
    // Words whose last bit clock has passed, timed the way picos_of_periods() gives a word's end.
    const Picos elapsed = t - anchor_time_;
    uint64_t complete = periods_in(elapsed, bit_clock_) / kBitsPerWord;
    // At the exact picosecond given as a word's end, the period count may still fall one short.
    // This test counts that word, so that a wait until read_stable_until() does find it complete.
    if (picos_of_periods((complete + 1) * kBitsPerWord, bit_clock_) <= elapsed) {
        ++complete;
    }
    const uint64_t end = anchor_word_ + complete;
    while (next_word_ < end) {
        const bool stored = slot_received_[next_word_ % slot_received_.size()];
        // The clock runs through unused slots as well, so the microphone moves on by a word that
        // never reaches the FIFO, even a full one.
        if (!stored) {
            microphone_.advance(1);
        } else if (fifo_.size() < kFifoWords) {
            const std::optional<uint16_t> word = microphone_.next_word();
            if (!word) {
                held_ = true; // the recording has ended: nothing more arrives
                return;
            }
            fifo_.push_back(lsb_first_ != 0 ? reversed(*word) : *word);
            ++received_;
        } else if (replay_) {
            // A recording waits instead of losing words: next_word_ stays at this word until
            // resume_if_held() finds room.
            held_ = true;
            return;
        } else {
            // Nothing empties the FIFO during this call, so all remaining words go at once. With
            // next_word_ 100, end 110 and every slot stored, 10 words are lost and the microphone
            // advances by 10. Words of unused slots are passed over but not counted as lost.
            const uint64_t lost = received_words_in(next_word_, end);
            microphone_.advance(end - next_word_);
            lost_ += lost;
            flags_ |= lost != 0 ? kOvrudr : 0;
            next_word_ = end;
            return;
        }
        ++next_word_;
    }
}

void Sai::sync() {
    const Picos now = chip_.now();
    // A stop that is already due limits reception to its own time; otherwise words after the last
    // frame would still arrive.
    if (stop_at_ != kNever && stop_at_ <= now) {
        receive_until(stop_at_);
        enabled_ = false;
        stop_at_ = kNever;
        bit_clock_ = {};
        return;
    }
    // Must come before the clock is compared, so that words completed up to now are timed at the
    // old rate.
    receive_until(now);
    if (!enabled_) {
        return;
    }
    // The bit clock follows the kernel clock: a change takes effect from now on.
    const Rate clock = running_bit_clock();
    if (!(clock == bit_clock_)) {
        bit_clock_ = clock;
        // Periods are counted from the anchor at a single rate, so a new rate needs a new anchor;
        // the word in progress starts afresh.
        anchor_time_ = now;
        anchor_word_ = next_word_;
    }
}

// Called after a word is taken or the FIFO is flushed. The anchor moves to the present, or the
// time spent held would count as received words. A recording with nothing left stays held.
void Sai::resume_if_held() {
    if (held_ && replay_ && fifo_.size() < kFifoWords &&
        static_cast<const micboard::mic::ReplaySource&>(microphone_).remaining() > 0) {
        held_ = false;
        anchor_time_ = chip_.now();
        anchor_word_ = next_word_;
    }
}

// Each refused set-up returns with enabled_ still false, so CR1 then reads back with SAIEN clear.
void Sai::start() {
    const uint32_t mode = a_.cr1 & 3u;
    const uint32_t data_size = (a_.cr1 >> 5) & 7u;
    const uint32_t slot_size_code = (a_.slotr >> 6) & 3u;
    // Code 0 means as wide as the data, which is 16 bits for any set-up accepted below; code 2
    // gives 32, which is refused there.
    const uint32_t slot_bits = slot_size_code == 1 ? 16 : (slot_size_code == 2 ? 32 : 16);
    const uint32_t first_bit_offset = a_.slotr & 0x1Fu;
    const uint32_t slots = ((a_.slotr >> 8) & 0xFu) + 1;
    const uint32_t frame_bits = (a_.frcr & 0xFFu) + 1;
    if (mode == 0 || mode == 2) {
        chip_.fault("SAI1 block A enabled as a transmitter, which the model does not send");
        return;
    }
    if ((a_.cr1 & kNodiv) == 0 && !std::has_single_bit(frame_bits)) {
        flags_ |= kWckcfg; // a master with the fixed ratio needs a power-of-two frame
        return;
    }
    if (data_size != kDataSize16 || slot_bits != kBitsPerWord || first_bit_offset != 0 ||
        frame_bits % kBitsPerWord != 0 || slots * kBitsPerWord > frame_bits) {
        chip_.fault("SAI1 block A enabled for " + std::to_string(slots) + " slots of data size " +
                    "code " + std::to_string(data_size) + " in " + std::to_string(frame_bits) +
                    "-bit frames; the model receives 16-bit data in 16-bit slots only");
        return;
    }
    // One entry per 16-bit word of the frame, and the slot is found as word index modulo this
    // size. A 64-bit frame with two active slots gives {true, true, false, false}; with MONO the
    // second entry is false too.
    slot_received_.assign(frame_bits / kBitsPerWord, false);
    for (uint32_t s = 0; s < slots; ++s) {
        const bool active = ((a_.slotr >> (16 + s)) & 1u) != 0;
        const bool dropped_by_mono = (a_.cr1 & kMono) != 0 && slots == 2 && s == 1;
        slot_received_[s] = active && !dropped_by_mono;
    }
    // The bit order and the slot table are fixed here for the whole capture; later register writes
    // do not alter them.
    lsb_first_ = a_.cr1 & kLsbfirst;
    enabled_ = true;
    held_ = false;
    // Word 0 has to be the first slot of a frame, since the slot is derived from the index.
    next_word_ = anchor_word_ = 0;
    anchor_time_ = chip_.now();
    bit_clock_ = running_bit_clock();
}

// Without a running clock, or while held, no frame would ever complete, so the stop takes effect
// at once. Otherwise only stop_at_ is set, and sync() carries it out when that time has come.
void Sai::request_stop() {
    if (!bit_clock_.running() || held_) {
        enabled_ = false;
        bit_clock_ = {};
        return;
    }
    // The frame in progress completes first.
    const uint64_t words_per_frame = slot_received_.size();
    const uint64_t bits_done = periods_in(chip_.now() - anchor_time_, bit_clock_);
    const uint64_t words_done = anchor_word_ + bits_done / kBitsPerWord;
    const uint64_t in_frame = words_done % words_per_frame;
    const bool on_boundary = in_frame == 0 && bits_done % kBitsPerWord == 0;
    // With 4 words per frame and the anchor at word 0, 100 bits done means 6 words, 2 of them in
    // the frame, so it ends at word 8, 128 periods after the anchor. Exactly 128 bits is a
    // boundary and stops there, while 130 bits runs on to word 12.
    const uint64_t frame_end = on_boundary ? words_done : words_done - in_frame + words_per_frame;
    stop_at_ =
        anchor_time_ + picos_of_periods((frame_end - anchor_word_) * kBitsPerWord, bit_clock_);
}

uint32_t Sai::fifo_level_code() const {
    const size_t n = fifo_.size();
    if (n == 0) {
        return 0;
    }
    if (n == 1) {
        return 1;
    }
    // Between one word and full the level goes up every second word: 2 or 3 words give 2, 4 or 5
    // give 3.
    return n >= kFifoWords ? 5 : static_cast<uint32_t>(n / 2 + 1);
}

// Does not call sync() itself, so callers must do it first or they get an outdated FIFO level.
uint32_t Sai::status() {
    if ((a_.cr1 & 1u) == 0) {
        return flags_ | kFreq; // a transmitter (as reset leaves it): its FIFO has room
    }
    const uint32_t threshold = a_.cr2 & 7u; // receiver: empty, 1/4, 1/2, 3/4, full
    // Threshold 0 asks for one word, 1 for two, 2 for four; the cap keeps a larger code from
    // asking for more than the FIFO holds.
    const size_t needed = threshold == 0 ? 1 : std::min<size_t>(threshold * 2, kFifoWords);
    return flags_ | (fifo_.size() >= needed ? kFreq : 0) | (fifo_level_code() << 16);
}

// Block A's status and enable change as the next word completes or a stop takes effect; a read
// of the data register takes a word.
Picos Sai::read_stable_until(uint32_t offset) {
    if (offset == kDr) {
        return 0;
    }
    if (offset != kSr && offset != kCr1) {
        return kNever;
    }
    if (!bit_clock_.running() || held_) {
        // No word will arrive, so only a pending stop can change the value; stop_at_ is kNever
        // when there is none.
        return stop_at_;
    }
    // The end of the word now being received: with the anchor at word 0 and next_word_ 3, it is 64
    // periods after the anchor.
    const uint64_t next_end_bits = (next_word_ - anchor_word_ + 1) * kBitsPerWord;
    return std::min(stop_at_, anchor_time_ + picos_of_periods(next_end_bits, bit_clock_));
}

bool Sai::interrupt_line() {
    // With no interrupt enabled the answer is known without bringing the state up to date.
    if (a_.im == 0) {
        return false;
    }
    sync();
    return (a_.im & status() & 0x7Fu) != 0;
}

// A look at SR begins no capture; one at DR takes no word from the FIFO.
bool Sai::peek(uint32_t offset, uint32_t& value) {
    if (offset == kSr) {
        sync();
        value = status();
        return true;
    }
    if (offset == kDr) {
        sync();
        value = fifo_.empty() ? 0 : fifo_.front();
        return true;
    }
    // SR and DR are dealt with above, and reads of the other registers neither call the hook nor
    // take a word.
    return read(offset, value);
}

bool Sai::read(uint32_t offset, uint32_t& value) {
    // The hook runs before sync(), so the status returned is worked out after it has acted.
    if (offset == kSr && on_status_read) {
        on_status_read();
    }
    sync();
    switch (offset) {
    case kGcr:
        value = gcr_;
        return true;
    case kCr1:
        // SAIEN shows the real state, not the last value written: after a disable it reads 1 until
        // the frame has ended, so firmware can poll for the stop.
        value = (a_.cr1 & ~kSaien) | (enabled_ ? kSaien : 0);
        return true;
    case kCr2:
        value = a_.cr2 & ~kFflush;
        return true;
    case kFrcr:
        value = a_.frcr;
        return true;
    case kSlotr:
        value = a_.slotr;
        return true;
    case kIm:
        value = a_.im;
        return true;
    case kSr:
        value = status();
        return true;
    case kClrfr:
    case kClrfr + kBlockB:
    case kDr + kBlockB:
        value = 0;
        return true;
    case kDr:
        if (fifo_.empty()) {
            value = 0;
            return true;
        }
        value = fifo_.front();
        fifo_.pop_front();
        // Only after the pop is there room for a held recording to go on.
        resume_if_held();
        return true;
    case kCr1 + kBlockB:
        value = b_.cr1;
        return true;
    case kCr2 + kBlockB:
        value = b_.cr2;
        return true;
    case kFrcr + kBlockB:
        value = b_.frcr;
        return true;
    case kSlotr + kBlockB:
        value = b_.slotr;
        return true;
    case kIm + kBlockB:
        value = b_.im;
        return true;
    case kSr + kBlockB:
        value = b_sr_;
        return true;
    case kPdmcr:
        value = pdmcr_;
        return true;
    case kPdmdly:
        value = pdmdly_;
        return true;
    default:
        return false;
    }
}

bool Sai::write(uint32_t offset, uint32_t value) {
    // Words completed before this write are received under the old settings.
    sync();
    switch (offset) {
    case kGcr:
        gcr_ = value & kGcrWritable;
        return true;
    case kCr1: {
        const bool enable = (value & kSaien) != 0;
        // Stored first because start() reads the new mode and format from it. Enabling while a
        // stop is pending cancels the stop and keeps the capture going; a second disable leaves
        // the stop time already set.
        a_.cr1 = value & kCr1Writable;
        if (enable && !enabled_) {
            start();
        } else if (enable && stop_at_ != kNever) {
            stop_at_ = kNever; // enabled again before the stop took effect
        } else if (!enable && enabled_ && stop_at_ == kNever) {
            request_stop();
        }
        return true;
    }
    case kCr2:
        // The mask leaves out the flush bit, which acts once and is not kept. Flushed words are
        // not counted as lost.
        a_.cr2 = value & 0xFFF7u;
        if ((value & kFflush) != 0) {
            fifo_.clear();
            resume_if_held();
        }
        return true;
    case kFrcr:
        a_.frcr = value & 0x77FFFu;
        return true;
    case kSlotr:
        a_.slotr = value & 0xFFFF0FDFu;
        return true;
    case kIm:
        a_.im = value & 0x7Fu;
        return true;
    case kSr:
    case kSr + kBlockB:
        return true; // read-only
    case kClrfr:
        // Writing 1 clears a flag. The FIFO request is not kept in flags_, as status() works it
        // out from the level each time.
        flags_ &= ~(value & 0x77u);
        return true;
    case kDr:
        return true; // a receiver ignores data written to it
    // Block B's registers keep their masked values for reading back, but enabling it here starts
    // no capture.
    case kCr1 + kBlockB:
        b_.cr1 = value & kCr1Writable;
        return true;
    case kCr2 + kBlockB:
        b_.cr2 = value & 0xFFF7u;
        return true;
    case kFrcr + kBlockB:
        b_.frcr = value & 0x77FFFu;
        return true;
    case kSlotr + kBlockB:
        b_.slotr = value & 0xFFFF0FDFu;
        return true;
    case kIm + kBlockB:
        b_.im = value & 0x7Fu;
        return true;
    case kClrfr + kBlockB:
    case kDr + kBlockB:
        return true;
    case kPdmcr:
        pdmcr_ = value & 0xF31u;
        return true;
    case kPdmdly:
        pdmdly_ = value & 0x77777777u;
        return true;
    default:
        return false;
    }
}

} // namespace emu
