// The one table of exit codes of every host program (sysexits style).
#pragma once

namespace host_tools {

enum ExitCode : int {
    kExitOk = 0,
    kExitLimitFailed = 1,   // mictool: a measured value is outside its limit
    kExitUsage = 64,        // bad command line, or an output that is one of the inputs
    kExitNoData = 65,       // mictool: the input held no valid block, or a calibrator tone unfit
    kExitNoInput = 66,      // an input is missing or unreadable, or an image cannot be trusted
    kExitStopped = 69,      // mictool: the golden device must be measured first (due, or failed)
    kExitSoftware = 70,     // the guest faulted or stalled; an internal error
    kExitOsError = 71,      // the system refused a resource (memory, a pseudo-terminal)
    kExitCannotWrite = 73,  // an output cannot be created or written, or its reader went away
    kExitIoError = 74,      // reading an input failed, or the port went away
    kExitAborted = 75,      // mictool test: the station, not the device, stopped the run
    kExitPermission = 77,   // no permission on the serial port
    kExitInterrupted = 130, // mictool: Ctrl-C or SIGTERM cut a test short; nothing is recorded
};

} // namespace host_tools
