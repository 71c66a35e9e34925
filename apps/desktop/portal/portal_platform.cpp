/*
 * Answers file prompts and follows the colour scheme by running portal calls as coroutines on the
 * runtime. Each prompt packs its options into a request, starts a task and returns at once; the
 * result comes later through the sender it was given. A chosen path, a cancelled dialog and a
 * failure each lead to one answer, so the asker is not left waiting. The colour scheme watch hands
 * its task back to the caller instead.
 */
#include "portal/portal_platform.hpp"

#include <memory>
#include <utility>

#include "bus/portal/file_chooser.hpp"
#include "log/logging.hpp"

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace marvek::desktop::portal {

namespace asio = boost::asio;
using bus::portal::PortalError;

namespace {

constexpr std::string_view kTarget = "marvek::portal";

void log_failure(const PortalError& e) {
  log::warn(kTarget, "the file picker portal failed", {log::Field{"error", e.message()}});
}

// The shared pointers are parameters, so the coroutine frame keeps the request and the sender
// alive while the dialog is open.
asio::awaitable<void> open_paths(std::shared_ptr<const bus::portal::OpenFileRequest> request,
                                 std::shared_ptr<ui::PathsSender> answer) {
  auto paths = co_await bus::portal::open_file(*request);
  if (paths) {
    std::move(*answer).send(ui::PickedPaths{std::move(*paths), std::nullopt});
  } else if (paths.error().kind() == PortalError::Kind::Cancelled) {
    // Cancelling is a normal outcome: an empty list without an error text, and nothing in the log.
    std::move(*answer).send(ui::PickedPaths{{}, std::nullopt});
  } else {
    log_failure(paths.error());
    std::move(*answer).send(ui::PickedPaths{{}, bus::portal::chooser_error_text(paths.error())});
  }
}

// Same three outcomes as open_paths, but with a single path, so no choice is an empty optional
// instead of an empty list.
asio::awaitable<void> save_path(std::shared_ptr<const bus::portal::SaveFileRequest> request,
                                std::shared_ptr<ui::PathSender> answer) {
  auto path = co_await bus::portal::save_file(*request);
  if (path) {
    std::move(*answer).send(ui::PickedPath{std::move(*path), std::nullopt});
  } else if (path.error().kind() == PortalError::Kind::Cancelled) {
    std::move(*answer).send(ui::PickedPath{std::nullopt, std::nullopt});
  } else {
    log_failure(path.error());
    std::move(*answer).send(
        ui::PickedPath{std::nullopt, bus::portal::chooser_error_text(path.error())});
  }
}

asio::awaitable<void> watch(
    std::shared_ptr<const std::function<void(ui::WindowAppearance)>> apply) {
  // The await gives back an error and no success value, since the watch only finishes by ending.
  // The shared pointer keeps the callback alive until then.
  PortalError ended = co_await bus::portal::watch_color_scheme(*apply);
  log::debug(kTarget, "the colour scheme is no longer watched",
             {log::Field{"reason", ended.message()}});
}

}  // namespace

// The folder chooser is used only when directories are wanted and files are not. With both set,
// the title is "Choose files" and the directory flag is false.
void PortalPlatform::prompt_for_paths(const ui::OpenPickerOptions& options,
                                      ui::PathsSender answer) {
  auto request = std::make_shared<const bus::portal::OpenFileRequest>(
      options.directories && !options.files ? "Choose a folder" : "Choose files", options.prompt,
      options.multiple, options.directories && !options.files);
  runtime_
      .spawn(open_paths(std::move(request), std::make_shared<ui::PathsSender>(std::move(answer))))
      .detach();
}

void PortalPlatform::prompt_for_new_path(const ui::SavePickerOptions& options,
                                         ui::PathSender answer) {
  auto request = std::make_shared<const bus::portal::SaveFileRequest>(
      "Save file", options.suggested_name, options.directory);
  runtime_.spawn(save_path(std::move(request), std::make_shared<ui::PathSender>(std::move(answer))))
      .detach();
}

// Unlike the prompts, the task is returned and not detached, so the caller decides what becomes of
// it.
runtime::Task<void> watch_appearance(runtime::Runtime& runtime,
                                     std::function<void(ui::WindowAppearance)> apply) {
  return runtime.spawn(
      watch(std::make_shared<const std::function<void(ui::WindowAppearance)>>(std::move(apply))));
}

}  // namespace marvek::desktop::portal
