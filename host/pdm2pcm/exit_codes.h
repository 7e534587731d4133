// Exit codes of pdm2pcm (sysexits style) and the error that carries one up to main.
#pragma once

#include "tool_error.h"

namespace pdm2pcm {

enum ExitCode : int {
    kExitOk = 0,
    kExitUsage = 64,        // bad command line
    kExitNoInput = 66,      // the input cannot be opened
    kExitCannotCreate = 73, // the output cannot be created or written
    kExitIoError = 74,      // reading the input failed
};

using host_tools::ToolError;

} // namespace pdm2pcm
