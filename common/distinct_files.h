// The files a command line names must be distinct: an output that is one of the inputs would
// destroy the input before it is read, and two outputs that are one file leave only the last
// writer's bytes. Every program checks all of its file options here before it opens any.
#pragma once

#include <string>
#include <vector>

namespace host_tools {

// A file named on a command line: the option that names it ("--out", "FILE") and its path.
// An empty path means the option was not given.
struct NamedFile {
    std::string option;
    std::string path;
};

// Throws ToolError(kExitUsage) naming both options when an output is one of the inputs (the
// same file, through symbolic and hard links) or two outputs are one file (also a path not yet
// created) ("-", standard output, given twice included). Reading standard input while
// writing standard output is fine, and so is any number of outputs to /dev/null.
void require_distinct_files(const std::vector<NamedFile>& outputs,
                            const std::vector<NamedFile>& inputs);

} // namespace host_tools
