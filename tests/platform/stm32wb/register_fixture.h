// The register blocks in memory, and a test that plays the chip behind them: on every turn of a
// wait, ready flags follow their enables and the tick advances by one millisecond.
#pragma once

#include "main.h"

#include <gtest/gtest.h>

namespace registers_test {

struct Hardware {
    bool hse_fitted = true; // without the crystal HSERDY never rises
};

// The hardware's behaviour while the layer waits; set by the fixture.
extern Hardware hardware;

class RegisterTest : public testing::Test {
  protected:
    RegisterTest();
};

} // namespace registers_test
