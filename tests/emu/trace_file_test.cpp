// --trace-file is an output like any other: refused when it is one of the inputs, replaced only
// by a run that ends, and a failed write (a full disk, a file grown past what it may take) ends
// the run with 73 leaving the previous file as it was and no partial one.
#include "run_process.h"
#include "scratch_dir.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::run_process;
using test_support::write_text;

class TraceFile : public test_support::ScratchDir {
  protected:
    void SetUp() override {
        ScratchDir::SetUp();
        if (!fs::exists(MICBOARD_FIRMWARE_ELF)) {
            GTEST_SKIP() << "no firmware image at " MICBOARD_FIRMWARE_ELF
                            " (build the firmware preset, or set MICBOARD_FIRMWARE_ELF)";
        }
    }

    // micboard-emu tracing USART1 for one block into `file`, with at most `max_kib` KiB per file
    // written (0: no limit) and SIGXFSZ ignored, so that the write past it fails with EFBIG.
    test_support::ProcessResult trace_into(const std::string& file, const std::string& elf,
                                           unsigned max_kib = 0) const {
        const std::string limit =
            max_kib == 0 ? "" : "ulimit -f " + std::to_string(max_kib * 2) + "; ";
        return run_process({"/bin/sh", "-c",
                            "trap '' XFSZ; " + limit +
                                "exec \"$0\" \"$1\" --blocks 1 --tone 1000 "
                                "--trace usart1 --trace-file \"$2\"",
                            MICBOARD_EMU, elf, file});
    }
};

TEST_F(TraceFile, AFailedWriteEndsWith73AndLeavesThePreviousFile) {
    write_text(path("trace.log"), "yesterday");
    struct Case {
        std::string file;
        unsigned max_kib;
        const char* reason;
    };
    for (const Case& c : {Case{"/dev/full", 0, "No space left"},
                          Case{path("trace.log").string(), 64, "File too large"}}) {
        const auto r = trace_into(c.file, MICBOARD_FIRMWARE_ELF, c.max_kib);
        EXPECT_EQ(r.exit_code, 73) << c.file << ": " << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(read_text(path("trace.log")), "yesterday") << c.file;
        EXPECT_EQ(listing(), std::vector<std::string>{"trace.log"}) << c.file;
    }
}

TEST_F(TraceFile, AFinishedRunReplacesItWholeAndTheImageIsNeverOverwritten) {
    write_text(path("trace.log"), "yesterday");
    const auto ok = trace_into(path("trace.log").string(), MICBOARD_FIRMWARE_ELF);
    ASSERT_EQ(ok.exit_code, 0) << ok.err;
    const std::string trace = read_text(path("trace.log"));
    EXPECT_NE(trace.find("USART1 TDR <- "), std::string::npos);
    EXPECT_EQ(trace.back(), '\n') << "the last line whole";

    fs::copy_file(MICBOARD_FIRMWARE_ELF, path("fw.elf"));
    const std::string image = read_text(path("fw.elf"));
    const auto refused = trace_into(path("fw.elf").string(), path("fw.elf").string());
    EXPECT_EQ(refused.exit_code, 64) << refused.err;
    EXPECT_NE(refused.err.find("is the input ELF"), std::string::npos) << refused.err;
    EXPECT_EQ(read_text(path("fw.elf")), image);
}

} // namespace
