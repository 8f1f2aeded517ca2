#pragma once

namespace korvel::cli {

// The program's exit statuses; when several requests ran, the highest of theirs.
enum ExitStatus : int {
    ExitOk = 0,           // every request accepted
    ExitRefused = 1,      // a terminal refused a request
    ExitLinkFailure = 2,  // no valid reply, after the retries
    ExitPort = 3,         // the port cannot be opened or vanished
    ExitUsage = 64,       // a bad option, command or argument: nothing sent
    ExitData = 65,        // a bad input file, or a collected-log file not ours: nothing sent
    ExitCantCreate = 73,  // the --capture file cannot be created: nothing sent
};

}  // namespace korvel::cli
