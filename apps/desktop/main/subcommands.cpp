/*
 * Runs the window-less commands. run_subcommand sends render to the content worker and hands the
 * rest to run_in_sandbox, which asks sandbox_launch what to start, builds and spawns that process,
 * then blocks until it ends. Failures from the sandbox, the worker and the system are turned into
 * DesktopError on the way, so the caller handles one error type.
 */
#include "main/subcommands.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "document/document_json.hpp"
#include "ipc/host/content_host.hpp"
#include "sandbox/process.hpp"
#include "services/content_worker.hpp"

namespace marvek::desktop {
namespace {

using Outcome = std::variant<std::monostate, ExitStatus>;

constexpr std::uint64_t kProbeCpuSeconds = 5;

// Finds a worker's executable by name and turns a failed lookup into a DesktopError, so both
// worker commands report it alike.
Result<std::filesystem::path, DesktopError> worker(std::string_view name) {
  auto path = sandbox::worker_path(name);
  if (!path) return fail(DesktopError::io(std::move(path).error()));
  return std::move(*path);
}

Result<Outcome, DesktopError> run_in_sandbox(const DesktopCommand& command,
                                             runtime::Runtime& runtime) {
  auto launch = sandbox_launch(command);
  if (!launch) return fail(std::move(launch).error());
  auto built = sandbox::build_command(launch->executable, launch->spec);
  if (!built) return fail(DesktopError::text(built.error().message()));

  auto child = sandbox::spawn_process(*built, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO);
  if (!child) return fail(DesktopError::io(std::move(child).error()));
  const sandbox::ExitStatus status = runtime.block_on(child->wait());
  // Has to come before the status is used: a lost status is neither a success nor an exit code,
  // and would otherwise end the program with 1 as if a signal had killed the child.
  if (!status.known()) {
    return fail(DesktopError::io(IoError(IoErrorKind::Other, "the child's exit status was lost")));
  }

  // The probe judges only success or failure and returns normally, so its child's exact exit code
  // is not passed on.
  if (std::holds_alternative<SandboxProbeCommand>(command)) {
    if (!status.success()) return fail(DesktopError::text("sandbox probe failed"));
    return Outcome{};
  }
  // The worker's status is the program's. The runtime's threads are still running, so the
  // process ends here without unwinding anything: only the streams are flushed.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status.exited() ? status.code() : 1);
}

Result<Outcome, DesktopError> render(const RenderCommand& command, runtime::Runtime& runtime) {
  const auto& location = services::content_worker_location();
  if (!location) return fail(DesktopError::text("cannot locate the content worker"));
  auto rendered = runtime.block_on(ipc::host::render(*location, command.text));
  if (!rendered) return fail(DesktopError::text(rendered.error().message()));
  std::string line = render::write_document_json(rendered->blocks);
  line += '\n';
  // fwrite may merely fill the buffer, so a write error can first appear in fflush; both are
  // checked. After a short write the flush is skipped, which leaves errno as the failed write set
  // it.
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) {
    // A closed pipe, say: an error (SIGPIPE is ignored), never a crash.
    return fail(DesktopError::io(IoError::last_os_error()));
  }
  return Outcome{};
}

}  // namespace

Result<SandboxLaunch, DesktopError> sandbox_launch(const DesktopCommand& command) {
  if (const auto* probe = std::get_if<SandboxProbeCommand>(&command)) {
    // The probe runs the executable named on the command line, with its arguments, under the
    // content worker's kind of sandbox and a CPU limit of 5 seconds.
    return SandboxLaunch{probe->executable,
                         sandbox::spec::Content{kProbeCpuSeconds, probe->arguments}};
  }
  if (const auto* media = std::get_if<MediaSandboxCommand>(&command)) {
    auto path = worker(sandbox::workers::kMedia);
    if (!path) return fail(std::move(path).error());
    sandbox::SandboxSpec spec = sandbox::spec::Media{};
    // Call audio uses the same media executable; only the sandbox spec differs.
    if (media->call_audio) spec = sandbox::spec::CallAudio{};
    return SandboxLaunch{std::move(*path), std::move(spec)};
  }
  if (const auto* transfer = std::get_if<TransferSandboxCommand>(&command)) {
    auto path = worker(sandbox::workers::kTransfer);
    if (!path) return fail(std::move(path).error());
    return SandboxLaunch{std::move(*path), sandbox::spec::Transfer{transfer->file}};
  }
  return fail(DesktopError::text("render starts no sandbox of its own"));
}

Result<Outcome, DesktopError> run_subcommand(DesktopCommand command, runtime::Runtime& runtime) {
  // Render has to be picked out first, since sandbox_launch answers it with an error.
  if (const auto* r = std::get_if<RenderCommand>(&command)) return render(*r, runtime);
  return run_in_sandbox(command, runtime);
}

}  // namespace marvek::desktop
