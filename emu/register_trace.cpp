/*
 * Turns a guest's register accesses into readable trace lines and checks the block names a user
 * may ask to trace. One table pairs the spelling a user gives with the name a peripheral model
 * reports, and a second maps a model's register offsets to names. The constructor translates the
 * requested spellings into model names, so later queries and lookups work on model names alone. An
 * access line is built from the time and code location, then the block and register, then the bit
 * lane for narrow accesses, then the value.
 */
#include "register_trace.h"

#include "peripheral.h"
#include "registers.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>

namespace emu {
namespace {

// The two spellings differ only for the core's registers, where a user types SCS and the model is
// called "system control space".
struct Block {
    const char* option; // as --trace takes it
    const char* model;  // the model's name()
};
// Options must be in upper case, because the user's text is upper-cased before it is compared with
// them. The order here is also the order of the printed list. A block added here needs its
// registers in names_of() too, under the model spelling, or they show mostly as bare offsets.
constexpr Block kBlocks[] = {
    {"RCC", "RCC"},
    {"PWR", "PWR"},
    {"FLASH", "FLASH"},
    {"GPIOA", "GPIOA"},
    {"GPIOB", "GPIOB"},
    {"GPIOC", "GPIOC"},
    {"USART1", "USART1"},
    {"SAI1", "SAI1"},
    {"SPI2", "SPI2"},
    {"CRS", "CRS"},
    {"SCS", "system control space"},
    {"ITM", "ITM"},
    {"DWT", "DWT"},
};

using Names = std::map<uint32_t, const char*>;

// Looks up by model name, not by option, so "SCS" would find nothing here. The reference returned
// points into static storage and stays valid after the call.
const Names& names_of(const std::string& block) {
    // Shared by the three ports, whose layouts are the same. It has to be defined before the
    // tables, which copy it when they are built.
    static const Names gpio = {
        {gpio::kModer, "MODER"}, {gpio::kOtyper, "OTYPER"}, {gpio::kOspeedr, "OSPEEDR"},
        {gpio::kPupdr, "PUPDR"}, {gpio::kIdr, "IDR"},       {gpio::kOdr, "ODR"},
        {gpio::kBsrr, "BSRR"},   {gpio::kLckr, "LCKR"},     {gpio::kAfrl, "AFRL"},
        {gpio::kAfrh, "AFRH"},   {gpio::kBrr, "BRR"}};
    static const std::map<std::string, Names> tables = {
        {"RCC",
         {{rcc::kCr, "CR"},
          {rcc::kIcscr, "ICSCR"},
          {rcc::kCfgr, "CFGR"},
          {rcc::kPllcfgr, "PLLCFGR"},
          {rcc::kPllsai1cfgr, "PLLSAI1CFGR"},
          {rcc::kCier, "CIER"},
          {rcc::kCifr, "CIFR"},
          {rcc::kCicr, "CICR"},
          {rcc::kSmpscr, "SMPSCR"},
          {rcc::kAhb2rstr, "AHB2RSTR"},
          {rcc::kApb1rstr1, "APB1RSTR1"},
          {rcc::kApb2rstr, "APB2RSTR"},
          {rcc::kAhb2enr, "AHB2ENR"},
          {rcc::kApb1enr1, "APB1ENR1"},
          {rcc::kApb2enr, "APB2ENR"},
          {rcc::kCcipr, "CCIPR"},
          {rcc::kBdcr, "BDCR"},
          {rcc::kCsr, "CSR"},
          {rcc::kCrrcr, "CRRCR"},
          {rcc::kHsecr, "HSECR"},
          {rcc::kExtcfgr, "EXTCFGR"}}},
        {"PWR", {{pwr::kCr1, "CR1"}, {pwr::kSr2, "SR2"}}},
        {"FLASH", {{flash::kAcr, "ACR"}}},
        {"GPIOA", gpio},
        {"GPIOB", gpio},
        {"GPIOC", gpio},
        {"USART1",
         {{usart::kCr1, "CR1"},
          {usart::kCr2, "CR2"},
          {usart::kCr3, "CR3"},
          {usart::kBrr, "BRR"},
          {usart::kGtpr, "GTPR"},
          {usart::kRtor, "RTOR"},
          {usart::kRqr, "RQR"},
          {usart::kIsr, "ISR"},
          {usart::kIcr, "ICR"},
          {usart::kRdr, "RDR"},
          {usart::kTdr, "TDR"},
          {usart::kPresc, "PRESC"}}},
        {"SAI1",
         {{sai::kGcr, "GCR"},
          {sai::kCr1, "ACR1"},
          {sai::kCr2, "ACR2"},
          {sai::kFrcr, "AFRCR"},
          {sai::kSlotr, "ASLOTR"},
          {sai::kIm, "AIM"},
          {sai::kSr, "ASR"},
          {sai::kClrfr, "ACLRFR"},
          {sai::kDr, "ADR"},
          {sai::kBlockB + sai::kCr1, "BCR1"},
          {sai::kBlockB + sai::kCr2, "BCR2"},
          {sai::kBlockB + sai::kFrcr, "BFRCR"},
          {sai::kBlockB + sai::kSlotr, "BSLOTR"},
          {sai::kBlockB + sai::kIm, "BIM"},
          {sai::kBlockB + sai::kSr, "BSR"},
          {sai::kBlockB + sai::kClrfr, "BCLRFR"},
          {sai::kBlockB + sai::kDr, "BDR"},
          {sai::kPdmcr, "PDMCR"},
          {sai::kPdmdly, "PDMDLY"}}},
        {"SPI2",
         {{spi::kCr1, "CR1"},
          {spi::kCr2, "CR2"},
          {spi::kSr, "SR"},
          {spi::kDr, "DR"},
          {spi::kCrcpr, "CRCPR"},
          {spi::kRxcrcr, "RXCRCR"},
          {spi::kTxcrcr, "TXCRCR"}}},
        {"CRS", {{crs::kCr, "CR"}, {crs::kCfgr, "CFGR"}, {crs::kIsr, "ISR"}, {crs::kIcr, "ICR"}}},
        {"system control space", {{scs::kIctr, "ICTR"},        {scs::kActlr, "ACTLR"},
                                  {scs::kSystCsr, "SYST_CSR"}, {scs::kSystRvr, "SYST_RVR"},
                                  {scs::kSystCvr, "SYST_CVR"}, {scs::kSystCalib, "SYST_CALIB"},
                                  {scs::kIser, "NVIC_ISER0"},  {scs::kIser + 4, "NVIC_ISER1"},
                                  {scs::kIcer, "NVIC_ICER0"},  {scs::kIcer + 4, "NVIC_ICER1"},
                                  {scs::kIspr, "NVIC_ISPR0"},  {scs::kIspr + 4, "NVIC_ISPR1"},
                                  {scs::kIcpr, "NVIC_ICPR0"},  {scs::kIcpr + 4, "NVIC_ICPR1"},
                                  {scs::kIabr, "NVIC_IABR0"},  {scs::kIabr + 4, "NVIC_IABR1"},
                                  {scs::kCpuid, "CPUID"},      {scs::kIcsr, "ICSR"},
                                  {scs::kVtor, "VTOR"},        {scs::kAircr, "AIRCR"},
                                  {scs::kScr, "SCR"},          {scs::kCcr, "CCR"},
                                  {scs::kShpr, "SHPR1"},       {scs::kShpr + 4, "SHPR2"},
                                  {scs::kShpr + 8, "SHPR3"},   {scs::kShcsr, "SHCSR"},
                                  {scs::kCfsr, "CFSR"},        {scs::kHfsr, "HFSR"},
                                  {scs::kDfsr, "DFSR"},        {scs::kMmfar, "MMFAR"},
                                  {scs::kBfar, "BFAR"},        {scs::kAfsr, "AFSR"},
                                  {scs::kCpacr, "CPACR"},      {scs::kMpuType, "MPU_TYPE"},
                                  {scs::kMpuCtrl, "MPU_CTRL"}, {scs::kMpuRnr, "MPU_RNR"},
                                  {scs::kMpuRbar, "MPU_RBAR"}, {scs::kMpuRasr, "MPU_RASR"},
                                  {scs::kDhcsr, "DHCSR"},      {scs::kDemcr, "DEMCR"},
                                  {scs::kStir, "STIR"},        {scs::kFpccr, "FPCCR"},
                                  {scs::kFpcar, "FPCAR"},      {scs::kFpdscr, "FPDSCR"}}},
        {"ITM",
         {{0, "STIM0"},
          {itm::kTer, "TER"},
          {itm::kTpr, "TPR"},
          {itm::kTcr, "TCR"},
          {itm::kLar, "LAR"},
          {itm::kLsr, "LSR"}}},
        {"DWT",
         {{dwt::kCtrl, "CTRL"},
          {dwt::kCyccnt, "CYCCNT"},
          {dwt::kCpicnt, "CPICNT"},
          {dwt::kExccnt, "EXCCNT"},
          {dwt::kSleepcnt, "SLEEPCNT"},
          {dwt::kLsucnt, "LSUCNT"},
          {dwt::kFoldcnt, "FOLDCNT"},
          {dwt::kPcsr, "PCSR"}}},
    };
    // An unknown block yields this empty map, so the caller falls through to its other ways of
    // naming. It is static because a reference to it is returned.
    static const Names none;
    const auto it = tables.find(block);
    return it == tables.end() ? none : it->second;
}

std::string upper(std::string s) {
    // The lambda takes an unsigned char because toupper is undefined for negative values, which a
    // plain char may hold.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

} // namespace

bool traceable(const std::string& name) {
    return std::any_of(std::begin(kBlocks), std::end(kBlocks),
                       [&](const Block& b) { return upper(name) == b.option; });
}

std::string traceable_blocks() {
    std::string list;
    for (const Block& b : kBlocks) {
        // The comma goes before an entry unless the list is still empty, so none trails at the
        // end.
        list += (list.empty() ? "" : ",") + std::string(b.option);
    }
    return list;
}

std::string register_name(const std::string& block, uint32_t offset) {
    const Names& names = names_of(block);
    // Clearing the low two bits lets a byte or halfword access find its word: 0xD23 becomes 0xD20,
    // which is SHPR3.
    if (const auto it = names.find(offset & ~3u); it != names.end()) {
        return it->second;
    }
    // Register arrays: the interrupt priorities (four IRQs a word), the ITM's 32 ports.
    if (block == "system control space" && offset >= scs::kIpr &&
        offset < scs::kIprArchitectureEnd) {
        // The division drops the byte lane as well: offset 0x40D gives 13 / 4, so NVIC_IPR3.
        return "NVIC_IPR" + std::to_string((offset - scs::kIpr) / 4);
    }
    if (block == "ITM" && offset < itm::kStimEnd) {
        return "STIM" + std::to_string(offset / 4);
    }
    // The offset is printed unmasked, low bits included. The longest result, "+0x" with eight
    // digits and the terminator, takes 12 of the 16 bytes.
    char text[16];
    std::snprintf(text, sizeof text, "+0x%03x", offset);
    return text;
}

// The stream and the image are kept as references, so both must outlive the trace. A name that
// matches no option is dropped silently, hence the need to check with traceable() first; a
// repeated name has no further effect, as the set holds it once.
RegisterTrace::RegisterTrace(std::ostream& out, const ElfImage& image,
                             const std::vector<std::string>& blocks)
    : out_(out), image_(image) {
    for (const std::string& name : blocks) {
        for (const Block& b : kBlocks) {
            if (upper(name) == b.option) {
                // Stores the model's spelling, since traces() is asked with a model's name().
                traced_.insert(b.model);
            }
        }
    }
}

void RegisterTrace::stamp(Picos t, uint32_t pc) {
    char text[32];
    // Six decimals of a millisecond resolve one nanosecond: 1,500,000 ps prints as 0.001500 ms.
    // The fixed width keeps the columns aligned.
    std::snprintf(text, sizeof text, "%14.6f ms  ", double(t) / double(kPicosPerMs));
    out_ << text << image_.describe(pc) << "  ";
}

// Does not consult traces() itself, so choosing which blocks to report is left to the caller.
void RegisterTrace::access(Picos t, uint32_t pc, const std::string& block, uint32_t offset,
                           unsigned size, bool write, uint32_t value) {
    stamp(t, pc);
    // Only the printed label is shortened to SCS; register_name() still needs the full model name
    // to find its table.
    out_ << (block == "system control space" ? std::string("SCS") : block) << " "
         << register_name(block, offset);
    if (size < 4) { // the lane, as bits of the register: SHPR3[31:24]
        // A byte at offset 0xD23 has low = 24 and prints [31:24]; a halfword at an offset ending
        // in 2 prints [31:16].
        const unsigned low = 8 * (offset & 3u);
        out_ << "[" << low + 8 * size - 1 << ":" << low << "]";
    }
    char text[16];
    // Two hex digits per byte accessed, so a byte of 5 prints as 0x05. The width is a minimum and
    // does not mask the value; capping the size at 4 limits the padding to eight digits.
    std::snprintf(text, sizeof text, "0x%0*x", static_cast<int>(2 * std::min(size, 4u)), value);
    out_ << (write ? " <- " : " -> ") << text << "\n";
}

// The loop's head address stands where an access line has its instruction's address. No block is
// named and the traced set is not checked.
void RegisterTrace::skipped(Picos t, uint32_t head, uint64_t iterations, uint64_t cycles) {
    stamp(t, head);
    out_ << "polling loop: " << iterations << " more iterations alike, " << cycles
         << " core cycles, skipped\n";
}

} // namespace emu
