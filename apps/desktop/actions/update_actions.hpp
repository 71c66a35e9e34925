#pragma once

// The update bar's two actions: handing the offered update to the installation task, and
// starting a fresh instance on the same profile before this one quits. Both run inside an
// update of the Desktop and ask for a new frame.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/io_error.hpp"
#include "base/result.hpp"
#include "main/startup_profile.hpp"
#include "state/desktop.hpp"

namespace marvek::desktop::actions {

// Starts the installation of the available update on the runtime (detached) and shows the
// download at 0 of 0; in any other state it only re-renders, so a second click does nothing.
// `spawn` replaces the task's start (tests count it); empty: run_update_install on the
// Desktop's runtime with a clone of its event sender.
using InstallSpawner = std::function<void(state::Desktop&, state::AvailableUpdate)>;
void start_install(state::Desktop& desktop, ui::Context<state::Desktop>& cx,
                   const InstallSpawner& spawn = {});

// What a restart needs of the process; the defaults are the real ones.
struct RestartSystem {
  std::function<Result<std::filesystem::path, IoError>()> executable_path;
  const StartupProfile* startup = nullptr;
  std::function<void()> quit;
  // Starts the new instance; empty: start_detached.
  using Start = std::function<Result<pid_t, IoError>(const std::filesystem::path&,
                                                     const std::vector<std::string>&)>;
  Start start;
  static RestartSystem process(std::function<void()> quit);
};

// The running program's own file, read from /proc/self/exe.
Result<std::filesystem::path, IoError> running_executable();

// Starts `program` with `arguments` as a new process that inherits the standard descriptors,
// the environment and the working directory; the child is never waited for. Answers its pid.
Result<pid_t, IoError> start_detached(const std::filesystem::path& program,
                                      const std::vector<std::string>& arguments);

// The arguments a restart passes: "--profile-dir" and the folder when one was recorded, else
// none.
std::vector<std::string> restart_arguments(const std::optional<std::filesystem::path>& folder);

// Relaunches the program with the recorded profile folder and quits; any failure leaves the
// program running with the update status failed and its text.
void restart_program(state::Desktop& desktop, ui::Context<state::Desktop>& cx,
                     const RestartSystem& system);

// Puts both actions into the Desktop's calls; `quit` ends the application.
void install_update_actions(state::DesktopCalls& calls, std::function<void()> quit);

}  // namespace marvek::desktop::actions
