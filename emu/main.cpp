// micboard-emu: the firmware image, unmodified, on an emulated STM32WB55 and microphone. The
// console's bytes go to standard output (or a pseudo-terminal) exactly as the board sends them;
// diagnostics, and with --report what the board saw, to standard error.
#include "board.h"
#include "chip.h"
#include "elf_image.h"
#include "report.h"
#include "run_options.h"

#include <iostream>
#include <stdexcept>

namespace {

constexpr int kExitGuestFault = 70;

} // namespace

int main(int argc, char** argv) {
    const std::string program = "micboard-emu";
    CLI::App app{"micboard-emu: runs the firmware image on an emulated STM32WB55 with the board's "
                 "microphone.\nThe console's bytes go to standard output; diagnostics to "
                 "standard error.",
                 program};
    sim::cli::RunOptions options;
    std::string elf_path;
    bool report = false;
    bool no_hse = false;
    std::string inject_fault;
    app.add_option("elf", elf_path, "the firmware image (build/firmware/micboard.elf)")
        ->required()
        ->check(CLI::ExistingFile);
    sim::cli::add_run_options(app, options);
    app.add_flag("--report", report,
                 "after the run, tell on standard error what the emulated board saw: clocks, "
                 "rates, pins, and the guest instructions of each phase of a block");
    app.add_flag("--no-hse", no_hse, "the board has no 32 MHz crystal: HSE never becomes ready");
    app.add_option("--inject-fault", inject_fault,
                   "a bus error for the guest on its first access to this address (hex)");
    if (const auto exit_code = sim::cli::parse(app, argc, argv)) {
        return *exit_code;
    }

    emu::ChipOptions chip_options;
    chip_options.hse_fitted = !no_hse;
    chip_options.stall_clock = options.stall_clock;
    chip_options.blocks = options.blocks;
    chip_options.words_per_block = board::pdm_words_per_block;
    if (!inject_fault.empty()) {
        try {
            size_t used = 0;
            const unsigned long address = std::stoul(inject_fault, &used, 16);
            if (used != inject_fault.size() || address > 0xFFFFFFFFul) {
                throw std::invalid_argument("");
            }
            chip_options.inject_fault = static_cast<uint32_t>(address);
        } catch (const std::logic_error&) {
            std::cerr << program << ": --inject-fault: not a 32-bit hex address: " << inject_fault
                      << "\n";
            return sim::cli::kExitUsage;
        }
    }

    std::optional<emu::ElfImage> image;
    try {
        image = emu::ElfImage::load(elf_path);
    } catch (const std::runtime_error& e) {
        std::cerr << program << ": " << e.what() << "\n";
        return sim::cli::kExitNoInput;
    }
    int exit_code = 0;
    const auto microphone = sim::cli::open_microphone(options, program, exit_code);
    if (!microphone) {
        return exit_code;
    }
    try {
        sim::cli::ConsoleOutput console(options, program);
        emu::Chip chip(*image, *microphone, console.sink(), chip_options);
        const emu::RunEnd end = chip.run();
        console.finish();
        if (end == emu::RunEnd::fault) {
            std::cerr << program << ": guest fault: " << chip.fault_message() << "\n";
        }
        if (report) {
            emu::write_report(std::cerr, chip);
        }
        return end == emu::RunEnd::fault ? kExitGuestFault : 0;
    } catch (const std::runtime_error& e) {
        std::cerr << program << ": " << e.what() << "\n";
        return sim::cli::kExitOsError;
    }
}
