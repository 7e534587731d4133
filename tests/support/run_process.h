// Runs a program for a test and collects what it wrote and how it ended.
#pragma once

#include <string>
#include <vector>

namespace test_support {

struct ProcessResult {
    int exit_code = -1; // -1 when killed by a signal
    std::string out;
    std::string err;
};

// Runs argv[0] with the arguments, standard input from /dev/null.
ProcessResult run_process(const std::vector<std::string>& argv);

} // namespace test_support
