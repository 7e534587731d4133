/*
 * Computes the lookup table at compile time, checks sample entries and lays it out as the writable
 * T_0_1_2. select_table_form then flips that one shared array between its two forms, with
 * LT_Initialization recording which form it holds.
 */
#include "pdm_table.h"

namespace {

constexpr std::array<uint32_t, 256> make_stored_table() {
    std::array<uint32_t, 256> t{};
    for (unsigned x = 0; x < t.size(); ++x) {
        t[x] = pdm::stored_entry(x);
    }
    return t;
}
constexpr auto kStoredTable = make_stored_table();

static_assert(kStoredTable[0x00] == 0);
static_assert(kStoredTable[0x01] == 0x01C09000); // fields 0, 36, 28
static_assert(kStoredTable[0x80] == 0x0000901C); // fields 28, 36, 0
static_assert(kStoredTable[0xFF] == 0x05456054); // fields 84, 344, 84
// Exchanging the outer fields equals reversing the byte's bits, because row 2 is row 0 backwards
// and row 1 is symmetric.
static_assert(pdm::swapped_entry(kStoredTable[0x01]) == kStoredTable[0x80]);

} // namespace

// Writable: PDM_Filter_Init rewrites it in place when the bit order changes. Starts in the stored
// form, as initialised data.
extern "C" {
uint32_t T_0_1_2[256] = {
#define PDM_ROW(i) kStoredTable[i], kStoredTable[i + 1], kStoredTable[i + 2], kStoredTable[i + 3]
#define PDM_ROWS16(i) PDM_ROW(i), PDM_ROW(i + 4), PDM_ROW(i + 8), PDM_ROW(i + 12)
    PDM_ROWS16(0),   PDM_ROWS16(16),  PDM_ROWS16(32),  PDM_ROWS16(48),
    PDM_ROWS16(64),  PDM_ROWS16(80),  PDM_ROWS16(96),  PDM_ROWS16(112),
    PDM_ROWS16(128), PDM_ROWS16(144), PDM_ROWS16(160), PDM_ROWS16(176),
    PDM_ROWS16(192), PDM_ROWS16(208), PDM_ROWS16(224), PDM_ROWS16(240),
#undef PDM_ROWS16
#undef PDM_ROW
};
uint8_t LT_Initialization = 0;
}

namespace pdm {

void select_table_form(uint16_t bit_order) {
    // The exchange undoes itself, so repeating it for the form already held would leave the table
    // in the other one.
    if (bit_order > 1 || bit_order == LT_Initialization) {
        return;
    }
    for (uint32_t& entry : T_0_1_2) {
        entry = swapped_entry(entry);
    }
    // Only 0 or 1 gets here, so the narrowing loses nothing.
    LT_Initialization = static_cast<uint8_t>(bit_order);
}

} // namespace pdm
