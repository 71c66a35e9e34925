#pragma once

// The program entry's start-up routine: command line, logging, runtime, then the graphical
// start (profile, configuration, URL, decorations, signals, the UI application and its main
// window), each resource released in order before it returns.

#include <span>
#include <variant>

#include "base/result.hpp"
#include "main/desktop_error.hpp"

namespace marvek::desktop {

// The process should end with this status at once (help, version, a refused command line).
struct ExitStatus {
  int status = 0;
};

// Runs the program; an error for main to report.
Result<std::variant<std::monostate, ExitStatus>, DesktopError> run(
    std::span<const char* const> argv);

// main: SIGPIPE ignored, run, the save gate closed, the result reported; the exit status.
int program_main(int argc, char** argv);

}  // namespace marvek::desktop
