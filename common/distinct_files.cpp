/*
 * Checks output paths against the inputs and against each other, and throws a usage error at the
 * first clash. Each path is reduced to an Identity, which same_file compares by inode where it can
 * and by resolved path otherwise. Empty paths are skipped, and "-" clashes only with another "-"
 * among the outputs.
 */
#include "distinct_files.h"

#include <filesystem>
#include <optional>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "output_file.h"
#include "tool_error.h"

namespace host_tools {
namespace {

namespace fs = std::filesystem;

// What makes a file itself: its device and inode when it exists, else the absolute path it
// will be created under (links resolved as far as they go).
struct Identity {
    std::optional<std::pair<dev_t, ino_t>> inode;
    std::string path;
    bool discards = false; // /dev/null: any number of writers is harmless
};

Identity identity_of(const std::string& path) {
    Identity id;
    const std::string target = file_behind_links(path);
    std::error_code error;
    // The part of the path that exists is resolved and the rest only normalised, so "out.wav" and
    // "./out.wav" compare equal before either is created.
    id.path = fs::weakly_canonical(fs::absolute(target, error), error).string();
    if (error) {
        id.path = target;
    }
    struct stat info {};
    // stat follows links, so hard links to one file give the same device and inode under different
    // paths.
    if (::stat(target.c_str(), &info) == 0) {
        id.inode = std::make_pair(info.st_dev, info.st_ino);
        id.discards = S_ISCHR(info.st_mode) && info.st_rdev == makedev(1, 3);
    }
    return id;
}

bool same_file(const Identity& a, const Identity& b) {
    if (a.discards || b.discards) {
        return false;
    }
    // Inodes decide only when both files exist; if either is missing, the paths are all there is
    // to compare.
    if (a.inode && b.inode) {
        return *a.inode == *b.inode;
    }
    return a.path == b.path;
}

[[noreturn]] void refuse(const NamedFile& output, const char* is, const NamedFile& other) {
    throw ToolError(kExitUsage, output.option + " " + output.path + " is " + is + " " +
                                    other.option + ": not overwritten");
}

} // namespace

void require_distinct_files(const std::vector<NamedFile>& outputs,
                            const std::vector<NamedFile>& inputs) {
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const NamedFile& out = outputs[i];
        if (out.path.empty()) {
            continue;
        }
        if (out.path == "-") {
            // Only earlier outputs are looked at, here and in the last loop, so each pair is
            // tested once and the message opens with the later option.
            for (std::size_t j = 0; j < i; ++j) {
                if (outputs[j].path == "-") {
                    refuse(out, "standard output, as is", outputs[j]);
                }
            }
            continue;
        }
        const Identity out_id = identity_of(out.path);
        for (const NamedFile& in : inputs) {
            if (in.path.empty() || in.path == "-") {
                continue;
            }
            // Worked out again for each output, so the comparison uses the file system's state at
            // that moment.
            const Identity in_id = identity_of(in.path);
            // A missing input is the reader's to report; it cannot be destroyed.
            if (in_id.inode && same_file(out_id, in_id)) {
                refuse(out, "the input", in);
            }
        }
        for (std::size_t j = 0; j < i; ++j) {
            const NamedFile& earlier = outputs[j];
            if (!earlier.path.empty() && earlier.path != "-" &&
                same_file(out_id, identity_of(earlier.path))) {
                refuse(out, "the same file as", earlier);
            }
        }
    }
}

} // namespace host_tools
