#include "main/run.hpp"

#include <fmt/format.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "assets/assets.hpp"
#include "autostart/autostart.hpp"
#include "base/files.hpp"
#include "base/runtime.hpp"
#include "cli/args.hpp"
#include "core/connect.hpp"
#include "jobs/icon_fetch.hpp"
#include "log/logging.hpp"
#include "main/main_window.hpp"
#include "main/signals.hpp"
#include "main/startup_failure.hpp"
#include "main/startup_profile.hpp"
#include "main/subcommands.hpp"
#include "session/config/files.hpp"
#include "session/config/load.hpp"
#include "session/profile/layout.hpp"
#include "session/workers/transfer.hpp"
#include "transfer/downloads.hpp"
#include "ui-qt/app/qt_application.hpp"

namespace marvek::desktop {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
// Longer than a code's withdrawal (1 s) and shorter than a user minds at the end.
constexpr std::chrono::milliseconds kTransferEndPatience{1'500};

Result<std::variant<std::monostate, ExitStatus>, DesktopError> graphical_start(
    DesktopArgs args, runtime::Runtime& runtime) {
  using Outcome = std::variant<std::monostate, ExitStatus>;
  // 5: the folder as given is opened; its absolute form is what a restart reuses.
  std::optional<std::filesystem::path> absolute;
  if (args.profile_dir) {
    auto made = make_absolute(*args.profile_dir);
    if (!made) return fail(DesktopError::io(made.error()));
    absolute = std::move(*made);
  }
  if (auto recorded = StartupProfile::process().record(absolute); !recorded) {
    return fail(DesktopError::io(recorded.error()));
  }

  auto opened = open_startup_profile(args.profile_dir);
  if (!opened) return fail(DesktopError::io(opened.error()));
  session::layout::Profile profile = std::move(*opened);
  if (auto held = RunningLock::process().take(profile.dirs.config); !held) {
    return fail(DesktopError::io(held.error()));
  }
  if (const std::size_t stale = transfer::remove_stale_staging(profile.dirs.cache); stale > 0) {
    log::info(log::kMarvek, "removed the partial downloads of an earlier run",
              {{"count", std::to_string(stale)}});
  }

  if (!args.profile_dir) {
    if (auto migrated = autostart::migrate_old_entry(); !migrated) {
      log::warn(log::kMarvek, "could not migrate the old login entry",
                {{"error", migrated.error()}});
    }
  }
  for (const std::string& notice : profile.notices->info) log::info(log::kMarvek, notice);

  session::config::LoadedConfiguration configuration = session::config::load_configuration(profile);
  for (const std::string& warning : configuration.warnings) log::warn(log::kMarvek, warning);

  // The URL may carry a password: it is never logged, and the parser's texts are fixed.
  std::optional<core::connect::ConnectTarget> target;
  if (args.url) {
    auto parsed = core::connect::parse_connect_target(*args.url);
    if (!parsed) return fail(DesktopError::text(parsed.error().message()));
    target = std::move(*parsed);
  }

  if (!args.window_decorations) {
    args.window_decorations =
        decorations_from_env([](const char* name) { return std::getenv(name); },
                             [](const std::string& warning) { log::warn(log::kMarvek, warning); });
  }

  std::vector<SignalStream> streams;
  for (int signal : kSignals) {
    auto stream = SignalStream::create(runtime, signal);
    if (!stream) return fail(DesktopError::io(stream.error()));
    streams.push_back(std::move(*stream));
  }

  auto startup_error = std::make_shared<std::optional<std::string>>();
  {
    ui_qt::AppOptions options;
    options.name = "marvek";
    options.assets = assets::asset_source();
    options.quit_when_last_window_closes = false;
    auto created = ui_qt::QtApplication::create(std::move(options));
    if (!created) {
      // Without a platform no window can open; say so the way a failed window does.
      return fail(
          DesktopError::text("could not open the desktop window: " + created.error().message()));
    }
    std::unique_ptr<ui_qt::QtApplication> qt = std::move(*created);
    // Qt has just taken the locale from the environment. The program's texts are English, and a
    // system error's text (strerror) inside them must not come in the user's language.
    std::setlocale(LC_MESSAGES, "C");

    main::StartupItems items;
    items.runtime = &runtime;
    items.signals = std::move(streams);
    items.offers = std::move(args.offers);
    items.profile = std::move(profile);
    items.configuration = std::move(configuration);
    items.connect_target = std::move(target);
    items.startup_error = startup_error;
    items.autostart = args.autostart;
    items.window_decorations = *args.window_decorations;
    auto launch_items = std::make_shared<main::StartupItems>(std::move(items));
    qt->run([launch_items](ui_qt::QtApplication& q) {
      (void)main::open_main_window(std::move(*launch_items), q);
    });
    // The application and its windows go here, so the Desktop's teardown runs while the runtime
    // still exists.
  }
  if (*startup_error) return fail(DesktopError::text(std::move(**startup_error)));
  return Outcome{};
}

}  // namespace

Result<std::variant<std::monostate, ExitStatus>, DesktopError> run(
    std::span<const char* const> argv) {
  using Outcome = std::variant<std::monostate, ExitStatus>;
  auto parsed = parse_desktop_args(argv, session::config::version_text(), stdout, stderr);
  if (auto* exit_now = std::get_if<ExitNow>(&parsed)) return Outcome{ExitStatus{exit_now->status}};
  DesktopArgs args = std::move(std::get<DesktopArgs>(parsed));

  log::install_from_env();

  std::unique_ptr<runtime::Runtime> runtime;
  try {
    runtime = std::make_unique<runtime::Runtime>();
  } catch (const std::system_error& e) {
    return fail(DesktopError::io(IoError::from_error_code(e.code())));
  }
  if (args.command) {
    // Before any profile is touched: a subcommand reads and writes none.
    auto outcome = run_subcommand(std::move(*args.command), *runtime);
    runtime.reset();
    return outcome;
  }
  auto outcome = graphical_start(std::move(args), *runtime);
  if (!outcome) main::show_startup_failure(outcome.error().message());
  // The window is gone, and with it the transfers, which told their workers to stop: an offer's
  // worker gives its code back first, which takes a round trip to its server.
  (void)session::workers::wait_for_transfer_sessions(kTransferEndPatience);
  // Work nobody waits for must not hold the exit.
  services::stop_icon_fetches();
  runtime.reset();
  return outcome;
}

int program_main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  auto result = run(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
  files::close_save_gate();
  if (!result) {
    std::fprintf(stderr, "Error: %s\n", result.error().debug().c_str());
    return 1;
  }
  if (const auto* status = std::get_if<ExitStatus>(&*result)) return status->status;
  return 0;
}

}  // namespace marvek::desktop
