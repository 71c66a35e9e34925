/*
 * Starts the installation of an available update and restarts the program by spawning a new copy
 * of its executable before this one quits. install_update_actions binds both steps to the
 * Desktop's calls, and a restart that fails leaves its reason in update_status. The restart passes
 * the recorded startup profile on and hands over the running lock, so its steps depend on their
 * order. Callers can supply their own spawner or RestartSystem in place of the real ones.
 */
#include "actions/update_actions.hpp"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <system_error>
#include <utility>
#include <variant>

#include "services/services.hpp"

// POSIX leaves this declaration to the program. start_detached passes it on, so the new process
// inherits the current environment.
extern char** environ;

namespace marvek::desktop::actions {

namespace {

inline constexpr std::string_view kProfileNotRecorded = "the startup profile was not recorded";

void fail_update(state::Desktop& desktop, std::string text) {
  desktop.update_status = state::update_status::Failed{std::move(text)};
}

// posix_spawn's attributes for a program of its own: every signal at its default and none
// blocked, whatever this process ignores or masks.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    ok_ = ::posix_spawnattr_init(&attributes_) == 0;
    if (!ok_) return;
    sigset_t all;
    sigset_t none;
    ::sigfillset(&all);
    ::sigemptyset(&none);
    // The chain stops at the first failure, so ok() is true only when every step worked. The flags
    // are required: without them posix_spawn ignores both signal sets.
    ok_ = ::posix_spawnattr_setsigdefault(&attributes_, &all) == 0 &&
          ::posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
          ::posix_spawnattr_setflags(&attributes_,
                                     POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0;
  }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  // A copy would lead to the same attributes being destroyed twice.
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  bool ok() const { return ok_; }
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
  bool ok_ = false;
};

}  // namespace

// Acts only while update_status holds an AvailableUpdate. A second call finds Downloading there
// and does no more than notify.
void start_install(state::Desktop& desktop, ui::Context<state::Desktop>& cx,
                   const InstallSpawner& spawn) {
  cx.notify();
  const auto* available = std::get_if<state::AvailableUpdate>(&desktop.update_status);
  if (available == nullptr) return;
  // available points into update_status, which the last line overwrites, so the installer gets a
  // copy of its own.
  state::AvailableUpdate copy = *available;
  if (spawn) {
    spawn(desktop, std::move(copy));
  } else if (desktop.runtime != nullptr && desktop.desktop_events) {
    services::ServiceContext context;
    context.runtime = desktop.runtime;
    desktop.runtime
        ->spawn(services::run_update_install(std::move(context), std::move(copy),
                                             *desktop.desktop_events))
        .detach();
  }
  desktop.update_status = state::update_status::Downloading{0, 0};
}

// Holds a pointer to the process-wide startup profile, so what was recorded is read when the
// restart happens and not when this value is built.
RestartSystem RestartSystem::process(std::function<void()> quit) {
  return {running_executable, &StartupProfile::process(), std::move(quit), start_detached};
}

// On Linux this link names the file the process is running, independent of the working directory
// and of argv[0].
Result<std::filesystem::path, IoError> running_executable() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(IoError::from_error_code(error));
  return path;
}

// argv holds pointers into file and owned, so both must stay alive and unchanged until posix_spawn
// returns. Two arguments need four slots: the program, the two arguments and the closing null.
Result<pid_t, IoError> start_detached(const std::filesystem::path& program,
                                      const std::vector<std::string>& arguments) {
  std::string file = program.string();
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(file.data());
  std::vector<std::string> owned = arguments;
  for (std::string& argument : owned) argv.push_back(argument.data());
  argv.push_back(nullptr);
  SpawnAttributes attributes;
  if (!attributes.ok()) return fail(IoError(IoErrorKind::Other, "cannot prepare the new process"));
  pid_t pid = 0;
  // posix_spawn returns the error number instead of setting errno, and it takes the path as given,
  // without a search through PATH.
  const int error =
      ::posix_spawn(&pid, file.c_str(), nullptr, attributes.get(), argv.data(), environ);
  if (error != 0) return fail(IoError::from_errno(error));
  return pid;
}

// The flag and the folder are separate arguments and no shell is involved, so a path with spaces
// needs no quoting.
std::vector<std::string> restart_arguments(const std::optional<std::filesystem::path>& folder) {
  if (!folder) return {};
  return {"--profile-dir", folder->string()};
}

// The executable and the profile are settled before the lock is released, so a failure in either
// leaves the lock untouched.
void restart_program(state::Desktop& desktop, ui::Context<state::Desktop>& cx,
                     const RestartSystem& system) {
  cx.notify();
  auto executable = system.executable_path ? system.executable_path() : running_executable();
  if (!executable) return fail_update(desktop, executable.error().message());
  // The two optionals differ in meaning: an empty outer one says nothing was recorded and stops
  // the restart, while an empty inner one is a recorded start without a folder and gives no
  // arguments.
  const auto recorded = system.startup != nullptr
                            ? system.startup->recorded()
                            : std::optional<std::optional<std::filesystem::path>>{};
  if (!recorded) return fail_update(desktop, std::string(kProfileNotRecorded));
  const auto arguments = restart_arguments(*recorded);
  // The new copy takes the profile's running lock while this one is still quitting.
  RunningLock::process().release();
  auto started =
      system.start ? system.start(*executable, arguments) : start_detached(*executable, arguments);
  // No new copy is running, so this process carries on and asks for the lock again before
  // reporting the failure.
  if (!started) {
    (void)RunningLock::process().take_again();
    return fail_update(desktop, started.error().message());
  }
  // The child is left to run on; it outlives this process, which quits now.
  if (system.quit) system.quit();
}

void install_update_actions(state::DesktopCalls& calls, std::function<void()> quit) {
  calls.start_install = [](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    start_install(d, cx);
  };
  // The lambda keeps quit and copies it for each call, so a restart can be tried again after a
  // failed one.
  calls.restart_program = [quit = std::move(quit)](state::Desktop& d,
                                                   ui::Context<state::Desktop>& cx) {
    restart_program(d, cx, RestartSystem::process(quit));
  };
}

}  // namespace marvek::desktop::actions
