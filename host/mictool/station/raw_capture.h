// The raw stream of a test run, kept for failure analysis: every byte each segment of the run
// read, as received, in a folder of its own beside the results database
// (`DB.raw/RUN-UUID/tone.log`, `idle.log`, or `tone-idle.log` for one stream holding both
// phases). `mictool analyze` reads each file again. The files are written while the run reads,
// so that a long run holds none of it in memory, and are put in place only once the verdict
// says to keep them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "output_file.h"
#include "quantity.h"
#include "verdict.h"

namespace mictool::station {

enum class KeepRaw { none, failed, all }; // failed: failed and aborted runs

class RawCapture {
  public:
    // `file_names`: one per segment of the run (raw_file_name).
    RawCapture(const std::string& database, KeepRaw keep, const std::string& run_uuid,
               std::vector<std::string> file_names);
    ~RawCapture();
    RawCapture(const RawCapture&) = delete;
    RawCapture& operator=(const RawCapture&) = delete;

    // Bytes segment `index` read. Throws ToolError(kExitCannotWrite) when they cannot be kept.
    void write(std::size_t segment, std::string_view bytes);

    // Puts the files in place when runs with this outcome are kept and anything was read; the
    // folder as the record names it (relative to the database's folder), or "".
    std::string finish(Outcome outcome);

  private:
    KeepRaw keep_;
    std::string folder_;    // where the files go
    std::string reference_; // the folder as the record names it
    std::vector<std::string> names_;
    std::vector<std::unique_ptr<host_tools::OutputFile>> files_;
};

// A segment's file name: its phases joined by '-', then ".log".
std::string raw_file_name(const std::vector<Phase>& phases);

} // namespace mictool::station
