/*
 * Runs the certificate export and import around file pickers that answer later. Each start
 * function opens a picker and spawns a detached coroutine that awaits the answer and then updates
 * the Desktop through a weak handle. The export ends by writing the file; the import ends by
 * asking for a password, and the file is read only in a separate, later call. Outcomes and picker
 * errors reach the user through the one certificate notice, so the latest replaces the one before.
 */
#include "certificates/tasks.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <span>
#include <system_error>
#include <utility>

#include "attachments/attach.hpp"
#include "base/files.hpp"
#include "certificates/export.hpp"
#include "session/config/identity_file.hpp"

namespace marvek::menus {

namespace fs = std::filesystem;

Environment process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    // An unset variable gives nullopt and one set to nothing gives an empty string; the folder
    // search skips both.
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

fs::path export_directory(const Environment& env) {
  for (const char* name : {"HOME", "TMPDIR"}) {
    auto value = env(name);
    if (!value || value->empty()) continue;
    std::error_code ec;
    // With the error code overload, a path that is missing or can't be examined counts as no
    // folder instead of throwing, so the search goes on to the next variable.
    if (fs::is_directory(*value, ec)) return fs::path(*value);
  }
  return "/tmp";
}

namespace {

// The chooser could not be shown: the certificate notice says why.
void report_picker_failure(const ui::WeakEntity<state::Desktop>& desktop, ui::AsyncApp app,
                           std::string_view error) {
  (void)app.update(desktop, [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    d.certificate_notice =
        std::string(::marvek::desktop::attachments::kPickerFailed) + std::string(error);
    cx.notify();
  });
}

}  // namespace

ui::Task<void> certificate_export_task(ui::WeakEntity<state::Desktop> desktop, ui::AsyncApp app,
                                       ui::PathReceiver answer, SecretBytes password) {
  // The answer has two layers: no value at all means the picker went away, while a value holds an
  // error, a path, or neither when the user cancelled.
  std::optional<ui::PickedPath> picked = co_await std::move(answer);
  if (picked && picked->error) {
    report_picker_failure(desktop, app, *picked->error);
    co_return;
  }
  if (!picked || !picked->path) co_return;  // cancelled, or the picker went away
  (void)app.update(desktop, [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    finish_certificate_export(d, *picked->path, password, cx);
  });
}

void start_certificate_export(state::Desktop&, SecretBytes password,
                              ui::Context<state::Desktop>& cx, const Environment& env) {
  ui::SavePickerOptions options{export_directory(env), std::string(kCertificateFileName)};
  ui::PathReceiver answer = cx.app().prompt_for_new_path(options);
  cx.spawn([answer = std::move(answer), password = std::move(password)](
               ui::WeakEntity<state::Desktop> weak, ui::AsyncApp app) mutable {
      // The coroutine takes its arguments by value, so its frame owns the answer and the password
      // while it waits, after the starting call has returned.
      return certificate_export_task(std::move(weak), app, std::move(answer), std::move(password));
    }).detach();
}

ui::Task<void> certificate_import_task(ui::WeakEntity<state::Desktop> desktop, ui::AsyncApp app,
                                       ui::PathsReceiver answer) {
  std::optional<ui::PickedPaths> picked = co_await std::move(answer);
  if (picked && picked->error) {
    report_picker_failure(desktop, app, *picked->error);
    co_return;
  }
  if (!picked || picked->paths.empty()) co_return;
  (void)app.update(desktop, [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    // Only the first path is used; any others chosen are dropped.
    ask_certificate_password(d, std::move(picked->paths.front()), cx);
  });
}

void pick_certificate_file(state::Desktop&, ui::Context<state::Desktop>& cx) {
  ui::OpenPickerOptions options{std::string(kImportPickerPrompt), true, false, false};
  ui::PathsReceiver answer = cx.app().prompt_for_paths(options);
  cx.spawn([answer = std::move(answer)](ui::WeakEntity<state::Desktop> weak,
                                        ui::AsyncApp app) mutable {
      return certificate_import_task(std::move(weak), app, std::move(answer));
    }).detach();
}

void ask_certificate_password(state::Desktop& desktop, fs::path file,
                              ui::Context<state::Desktop>& cx) {
  // The prompt is a callback that may be unset; then the file is dropped and only the notification
  // happens.
  if (desktop.calls.ask_certificate_password) {
    desktop.calls.ask_certificate_password(desktop, std::move(file), cx);
  }
  cx.notify();
}

namespace {

// Gives the notice text for every outcome. The import comes after all the checks, so an early
// return leaves the profile untouched.
std::string import_outcome(const session::layout::Profile& profile, const fs::path& file,
                           const SecretBytes& password) {
  std::error_code ec;
  const auto status = fs::status(file, ec);
  // A missing file also ends here, with the system's message such as "No such file or directory".
  if (ec) return ec.message();
  // Only a regular file has a dependable size to check up front. The read below gets the same
  // limit, for other kinds of file and for one that grows in between.
  if (fs::is_regular_file(status)) {
    const auto size = fs::file_size(file, ec);
    if (ec) return ec.message();
    // A file of exactly 262144 bytes passes; 262145 is refused.
    if (size > kMaxCertificateFileBytes) return "The certificate file is too large.";
  }
  auto bytes = files::read_limited(file, kMaxCertificateFileBytes);
  if (!bytes) return bytes.error().message();
  const auto secret = password.view();
  const std::string_view text(reinterpret_cast<const char*>(secret.data()), secret.size());
  auto imported = session::identity_file::import_certificate(profile, *bytes, text);
  if (!imported) return imported.error();
  return fmt::format("Imported certificate {}. Reconnect to servers to use it.",
                     session::identity_file::sha1_fingerprint(*imported));
}

}  // namespace

void import_certificate_file(state::Desktop& desktop, const fs::path& file,
                             const SecretBytes& password, ui::Context<state::Desktop>& cx) {
  desktop.certificate_notice = import_outcome(desktop.profile, file, password);
  cx.notify();
}

}  // namespace marvek::menus
