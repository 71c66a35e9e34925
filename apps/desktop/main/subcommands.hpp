#pragma once

// The four window-less subcommands. Three start one process in a worker sandbox with the
// program's own standard streams (sandbox-probe, media-sandbox, transfer-sandbox); render sends a
// text through the content worker and prints the document as one line of JSON. None of them
// reads, writes or locks a profile.

#include <variant>

#include "base/result.hpp"
#include "base/runtime.hpp"
#include "cli/args.hpp"
#include "main/desktop_error.hpp"
#include "main/run.hpp"
#include "sandbox/sandbox.hpp"

namespace marvek::desktop {

// The executable and launch request of a sandbox subcommand (render has none).
struct SandboxLaunch {
  std::filesystem::path executable;
  sandbox::SandboxSpec spec;
};
Result<SandboxLaunch, DesktopError> sandbox_launch(const DesktopCommand& command);

// Runs the subcommand, blocking on the runtime. media-sandbox and transfer-sandbox never return
// once their process has run: the program ends at once with its status (1 after a signal).
Result<std::variant<std::monostate, ExitStatus>, DesktopError> run_subcommand(
    DesktopCommand command, runtime::Runtime& runtime);

}  // namespace marvek::desktop
