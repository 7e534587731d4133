#include "trace_units.h"

#include "registers.h"

namespace emu {
namespace {

using namespace itm;
using namespace dwt;

constexpr uint32_t kUnlockKey = 0xC5ACCE55;
constexpr uint32_t kSli = 1u << 0, kSlk = 1u << 1; // LSR: lock implemented, locked
constexpr uint32_t kItmena = 1u << 0;
constexpr uint32_t kTcrWritable = 0x007F0F1F; // ITMENA ... SWOENA, TSPrescale, GTSFREQ, bus ID
constexpr uint32_t kTprWritable = 0xF;        // one bit for each 8 of the 32 ports
constexpr uint32_t kFifoready = 1u << 0;

constexpr uint32_t kCyccntena = 1u << 0;
constexpr uint32_t kCtrlWritable = 0x007F1FFF;
constexpr uint32_t kFourComparators = 4u << 28; // NUMCOMP; every other feature bit 0: present
// A comparator's FUNCTION register: MATCHED (bit 24) never sets, as the comparators never match.
constexpr uint32_t kFunctionWritable = 0x000FFDBF;

} // namespace

// --- ITM ----------------------------------------------------------------------------------------

bool Itm::port_open(uint32_t port) const {
    return core_.trace_enabled() && (tcr_ & kItmena) != 0 && (ter_ >> port & 1u) != 0;
}

bool Itm::read(uint32_t offset, uint32_t& value) {
    if (offset < kStimEnd) {
        value = kFifoready; // the FIFO drains at once: a guest that polls it never waits
        return true;
    }
    switch (offset) {
    case kTer:
        value = ter_;
        return true;
    case kTpr:
        value = tpr_;
        return true;
    case kTcr:
        value = tcr_;
        return true;
    case kLar:
        value = 0; // write-only
        return true;
    case kLsr:
        value = kSli | (unlocked_ ? 0 : kSlk);
        return true;
    default:
        return false;
    }
}

bool Itm::write_part(uint32_t offset, unsigned size, uint32_t value) {
    if (offset < kStimEnd) {
        // A byte, halfword or word written to a port goes out as that many bytes, low first.
        if ((offset & ~3u) == 0 && port_open(0)) {
            for (unsigned i = 0; i < size; ++i) {
                out_.put(static_cast<char>(value >> (8 * i)));
            }
            bytes_sent_ += size;
        }
        return true;
    }
    if (size != 4) {
        return false;
    }
    switch (offset) {
    case kLar:
        unlocked_ = value == kUnlockKey; // any other value locks again
        return true;
    case kLsr:
        return true; // read-only
    case kTer:
    case kTpr:
    case kTcr:
        if (!unlocked_) {
            return true; // locked: the write is ignored
        }
        (offset == kTer   ? ter_
         : offset == kTpr ? tpr_
                          : tcr_) =
            offset == kTer ? value : value & (offset == kTpr ? kTprWritable : kTcrWritable);
        return true;
    default:
        return false;
    }
}

void Itm::power_on_reset() {
    ter_ = tpr_ = tcr_ = 0;
    unlocked_ = false;
}

// --- DWT ----------------------------------------------------------------------------------------

bool Dwt::counting() const {
    return core_.trace_enabled() && (ctrl_ & kCyccntena) != 0;
}

uint32_t Dwt::cyccnt() const {
    if (!was_counting_) {
        return cyccnt_at_;
    }
    return cyccnt_at_ + static_cast<uint32_t>(cycles_() - counted_from_); // wraps as the chip's
}

void Dwt::gate_changed() {
    cyccnt_at_ = cyccnt();
    counted_from_ = cycles_();
    const bool was = was_counting_;
    was_counting_ = counting();
    if (was != was_counting_ && on_counting_change) {
        on_counting_change();
    }
}

bool Dwt::read(uint32_t offset, uint32_t& value) {
    gate_changed(); // DEMCR may have changed since
    if (offset >= kFirstComparator && offset < kComparatorsEnd) {
        value = comparators_[(offset - kFirstComparator) / 4];
        return true;
    }
    switch (offset) {
    case kCtrl:
        value = kFourComparators | ctrl_;
        return true;
    case kCyccnt:
        value = cyccnt();
        return true;
    case kPcsr:
        value = 0xFFFFFFFF; // no PC sampling
        return true;
    default:
        if (offset >= kCpicnt && offset <= kFoldcnt) {
            value = 0; // the profiling counters do not count in this model
            return true;
        }
        return false;
    }
}

bool Dwt::write(uint32_t offset, uint32_t value) {
    gate_changed();
    if (offset >= kFirstComparator && offset < kComparatorsEnd) {
        const bool function = (offset - kFirstComparator) % 16 == 8;
        comparators_[(offset - kFirstComparator) / 4] =
            function ? value & kFunctionWritable : value;
        return true;
    }
    switch (offset) {
    case kCtrl:
        ctrl_ = value & kCtrlWritable;
        gate_changed();
        return true;
    case kCyccnt:
        cyccnt_at_ = value;
        counted_from_ = cycles_();
        return true;
    case kPcsr:
        return true; // read-only
    default:
        return offset >= kCpicnt && offset <= kFoldcnt;
    }
}

void Dwt::power_on_reset() {
    ctrl_ = 0;
    cyccnt_at_ = 0;
    counted_from_ = cycles_();
    was_counting_ = false;
    comparators_ = {};
}

} // namespace emu
