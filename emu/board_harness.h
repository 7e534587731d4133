// The board around the emulated chip, as this firmware uses it: when a capture begins and the
// board powers off (the simulated board's rule, sim/board/power_off.h), and where the guest's
// instructions go (the profile, with this firmware's functions as its roots). The chip itself
// knows neither: it is the STM32WB55 whatever runs on it.
//
// A capture begins at the first read of SAI1 block A's status register (ASR) since the firmware
// last wrote to the console (the first read ever begins the first one); a replayed capture's
// words still in the FIFO count as still to come.
#pragma once

#include "chip.h"
#include "power_off.h"
#include "profile.h"

#include <cstdint>

namespace emu {

struct HarnessOptions {
    uint64_t blocks = 0; // power off after this many block dumps; 0: never
    uint64_t words_per_block = 1024;
};

class BoardHarness {
  public:
    // Attaches itself to the chip, which must outlive it.
    BoardHarness(Chip& chip, const HarnessOptions& options);
    BoardHarness(const BoardHarness&) = delete;
    BoardHarness& operator=(const BoardHarness&) = delete;

    uint64_t captures_started() const { return power_off_.captures_started(); }
    const Profile& profile() const { return profile_; }

  private:
    void capture_may_begin();

    Chip& chip_;
    HarnessOptions options_;
    sim::PowerOffRule power_off_;
    Profile profile_;
    bool capture_seen_ = false;
    uint64_t console_bytes_at_capture_ = 0;
};

} // namespace emu
