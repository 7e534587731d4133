/*
 * Streams each segment's bytes to its own output file while the run reads, then commits or drops
 * the files once the outcome is known. Writing opens a file at its first bytes, finish settles
 * them all, and the destructor drops those still open when a run ends without it.
 */
#include "raw_capture.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "exit_status.h"
#include "tool_error.h"

namespace mictool::station {
namespace fs = std::filesystem;

// Tone then idle gives "tone-idle.log"; an empty list would give just ".log".
std::string raw_file_name(const std::vector<Phase>& phases) {
    std::string name;
    for (const Phase phase : phases) {
        name += (name.empty() ? "" : "-") + std::string(phase_name(phase));
    }
    return name + ".log";
}

// files_ is sized from names_, not from the moved-from argument, which works because names_ is
// declared before files_. For a database "data/r.db", the reference is "r.db.raw/UUID" and the
// folder "data/r.db.raw/UUID".
RawCapture::RawCapture(const std::string& database, KeepRaw keep, const std::string& run_uuid,
                       std::vector<std::string> file_names)
    : keep_(keep), names_(std::move(file_names)), files_(names_.size()) {
    const fs::path db(database);
    reference_ = (fs::path(db.filename().string() + ".raw") / run_uuid).string();
    folder_ = (db.parent_path() / reference_).string();
}

RawCapture::~RawCapture() {
    files_.clear(); // the partial files of a run not kept go first
    std::error_code ignored;
    // The error code overload keeps a folder that is missing or still holds files from throwing
    // out of the destructor.
    fs::remove(folder_, ignored); // only when empty
}

// Empty input creates nothing, so a segment that read no bytes leaves no file or folder. A segment
// index beyond the names throws std::out_of_range.
void RawCapture::write(std::size_t segment, std::string_view bytes) {
    if (keep_ == KeepRaw::none || bytes.empty()) {
        return;
    }
    auto& file = files_.at(segment);
    if (!file) {
        std::error_code error;
        fs::create_directories(folder_, error);
        if (error) {
            throw host_tools::ToolError(
                host_tools::kExitCannotWrite,
                fmt::format("{}: cannot keep the raw stream: {}", folder_, error.message()));
        }
        file = std::make_unique<host_tools::OutputFile>(
            (fs::path(folder_) / names_.at(segment)).string());
    }
    file->write(bytes);
}

std::string RawCapture::finish(Outcome outcome) {
    const bool wanted =
        keep_ == KeepRaw::all || (keep_ == KeepRaw::failed && outcome != Outcome::pass);
    bool kept = false;
    for (auto& file : files_) {
        // A segment without bytes has no file here, so a wanted run that read nothing returns "".
        if (file && wanted) {
            file->commit();
            kept = true;
        }
        file.reset();
    }
    return kept ? reference_ : std::string();
}

} // namespace mictool::station
