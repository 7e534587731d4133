// Exit codes of pdm2pcm: the host programs' one table, and the error that carries one up to main.
#pragma once

#include "exit_status.h"
#include "tool_error.h"

namespace pdm2pcm {

using host_tools::kExitCannotWrite;
using host_tools::kExitIoError;
using host_tools::kExitNoInput;
using host_tools::kExitOk;
using host_tools::kExitUsage;
using host_tools::ToolError;

} // namespace pdm2pcm
