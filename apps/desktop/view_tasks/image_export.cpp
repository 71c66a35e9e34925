/*
 * Takes a picture from the image menu either to the clipboard as PNG or to a file the user picks.
 * Both exports start on the UI side, close the menu first and hand a detached task moved or shared
 * values, so that nothing depends on the subject once the call returns. The task waits for the
 * slow part to finish elsewhere, then comes back through a weak handle to touch the clipboard or
 * the status line. Errors travel as plain text in a Result until a reporting function puts its
 * "Could not …" in front.
 */
#include "view_tasks/image_export.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

#include "attachments/attach.hpp"
#include "base/fd.hpp"
#include "base/files.hpp"
#include "base/runtime.hpp"
#include "core/message_text.hpp"
#include "ui-qt/render/renderer.hpp"
#include "ui/async/wait.hpp"

namespace marvek::desktop::view_tasks {
namespace {

using SaveOutcome = Result<void, std::string>;

// No picture, no pixels, or a side outside 1 to 4,096.
constexpr std::string_view kInvalidDimensions = "the displayed image has invalid dimensions";

// Drops the menu's state and its layer flag together, so that the two stay in step.
void close_menu(state::Desktop& desktop) {
  desktop.messages.menu.reset();
  desktop.root_view.layers.menu_request = false;
}

// The parameters are taken by value because the coroutine outlives the call that starts it.
ui::Task<void> copy_image_task(ui::WeakEntity<state::Desktop> desktop, ui::AsyncApp app,
                               ui::Task<std::optional<Result<Bytes, std::string>>> encoding) {
  std::optional<Result<Bytes, std::string>> encoded = co_await std::move(encoding);
  // No value means that the encoding ended without a result. It becomes an ordinary error, so that
  // apply_image_copy handles it like the others: "Could not copy image: stopped".
  Result<Bytes, std::string> outcome =
      encoded ? std::move(*encoded) : Result<Bytes, std::string>(fail(std::string("stopped")));
  (void)app.update(desktop, [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    apply_image_copy(d, std::move(outcome), cx);
  });
}

// The file the user chose, made as any program makes a file in their folders (0666 before the
// umask, not a private profile file); one that exists is truncated in place, so its own mode,
// owner and links stay. The save gate is only asked whether the program is quitting: a chosen
// place on a stalled network folder must not hold every profile save behind it. A pipe or a
// device is refused without waiting for a reader.
Result<void, IoError> write_chosen_file(const std::filesystem::path& path, ByteView bytes) {
  // What the gate hands out lives only as long as this if statement, so it is gone before the file
  // is opened.
  if (auto held = files::save_gate(); !held) return fail(std::move(held).error());
  MARVEK_TRY_VOID(files::check_name(path));
  // With O_NONBLOCK, opening a pipe that has no reader fails at once instead of waiting for one;
  // O_NOCTTY keeps a terminal from becoming the program's controlling one.
  UniqueFd file(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666));
  if (!file) return fail(IoError::last_os_error());
  // The open descriptor is examined, not the path, so the file checked is the file written. A pipe
  // that does have a reader gets past the open and is refused here.
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return fail(IoError::last_os_error());
  if (!S_ISREG(st.st_mode)) return fail(IoError(IoErrorKind::InvalidInput, "not a regular file"));
  // Only the open needed O_NONBLOCK; the writes that follow should wait for the disk as usual.
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return fail(IoError::last_os_error());
  }
  MARVEK_TRY_VOID(write_all(file.get(), bytes));
  // Some folders (a network share over its quota) report a lost write only when it is closed.
  if (::close(file.release()) != 0 && errno != EINTR) return fail(IoError::last_os_error());
  return {};
}

// Boxed across the wait: GCC 12 moves by-value coroutine parameters bitwise.
boost::asio::awaitable<SaveOutcome> write_on_pool(runtime::Runtime& runtime,
                                                  std::shared_ptr<const std::filesystem::path> path,
                                                  std::shared_ptr<const Bytes> bytes) {
  // The closure holds its own references, so the path and the bytes live until the pool is done
  // with them, even if the waiting coroutine goes away first.
  auto writing = runtime.run_blocking([path, bytes]() -> SaveOutcome {
    auto written = write_chosen_file(*path, *bytes);
    if (!written) return fail(written.error().message());
    return {};
  });
  SaveOutcome outcome = co_await std::move(writing);
  co_return outcome;
}

// Continues save_export once the dialog is answered. `runtime` is borrowed and used only after
// that wait, so it must outlive the dialog.
ui::Task<void> save_image_task(ui::WeakEntity<state::Desktop> desktop, ui::AsyncApp app,
                               ui::PathReceiver answer, std::shared_ptr<const Bytes> bytes,
                               runtime::Runtime* runtime) {
  std::optional<ui::PickedPath> picked = co_await std::move(answer);
  // Tested before the missing path, since an error would otherwise pass for a cancelled dialog and
  // end silently.
  if (picked && picked->error) {
    (void)app.update(desktop, [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
      d.status_message =
          state::StatusMessage{std::string(attachments::kPickerFailed) + *picked->error};
      cx.notify();
    });
    co_return;
  }
  if (!picked || !picked->path) co_return;  // cancelled, or the dialog went away
  auto path = std::make_shared<const std::filesystem::path>(*picked->path);
  // Stands unless a write finishes: it is what the user reads when there is no runtime or the
  // joined task brings back no outcome.
  SaveOutcome outcome = fail(std::string("Marvek is quitting"));
  if (runtime != nullptr) {
    auto remote = runtime::spawn_on_runtime(*runtime, write_on_pool(*runtime, path, bytes));
    auto done = co_await ui::join(std::move(remote));
    if (done && *done) outcome = std::move(**done);
  }
  (void)app.update(desktop, [&](state::Desktop& d, ui::Context<state::Desktop>& cx) {
    report_image_save(d, *path, outcome, cx);
  });
}

}  // namespace

// The order of the checks picks the message: a width of 3,000,000,000 is an "invalid image width",
// while 4,097 has "invalid dimensions".
Result<Bytes, std::string> encode_image_png(const ui::Image& image) {
  constexpr std::uint32_t kMaxSide = 4096;  // larger pictures are not put on the clipboard
  constexpr std::uint32_t kMaxDimension = 2'147'483'647;
  if (image.width > kMaxDimension) return fail(std::string("invalid image width"));
  if (image.height > kMaxDimension) return fail(std::string("invalid image height"));
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
    return fail(std::string(kInvalidDimensions));
  }
  // Four bytes a pixel, so a 2x1 picture needs exactly 8. With both sides at most 4,096 the
  // product stays within 67,108,864.
  const std::size_t needed = std::size_t{image.width} * image.height * 4;
  if (image.rgba.size() != needed) {
    return fail(std::string("the displayed image has incomplete pixels"));
  }
  // QImage borrows these pixels without copying or checking their length, which is why the size
  // had to match and `image` must outlive `view`.
  const QImage view(image.rgba.data(), static_cast<int>(image.width),
                    static_cast<int>(image.height), static_cast<qsizetype>(image.width) * 4,
                    QImage::Format_RGBA8888);
  Bytes png = ui_qt::encode_png(view);
  if (png.empty()) return fail(std::string("the image could not be encoded"));
  return png;
}

void start_export(state::Desktop& desktop, const panels::ImageSubject& subject,
                  ui::Context<state::Desktop>& cx) {
  close_menu(desktop);
  std::shared_ptr<const ui::Image> image = subject.image;
  // Reported through the same function as a failed encoding, without starting a task.
  if (!image) {
    apply_image_copy(desktop, fail(std::string(kInvalidDimensions)), cx);
    return;
  }
  // The closure shares ownership of the picture, so closing the viewer meanwhile does not free the
  // pixels being encoded.
  auto encoding = cx.app().background_spawn([image] { return encode_image_png(*image); });
  ui::spawn(cx.app().executor(),
            copy_image_task(cx.weak_entity(), ui::AsyncApp(cx.app()), std::move(encoding)))
      .detach();
}

void apply_image_copy(state::Desktop& desktop, Result<Bytes, std::string> outcome,
                      ui::Context<state::Desktop>& cx) {
  if (outcome) {
    cx.app().write_to_clipboard(ui::ClipboardItem::image(std::move(*outcome)));
  } else {
    desktop.status_message = state::StatusMessage{"Could not copy image: " + outcome.error()};
  }
  cx.notify();
}

void save_export(state::Desktop& desktop, const panels::ImageSubject& subject,
                 ui::Context<state::Desktop>& cx) {
  close_menu(desktop);
  std::optional<core::message_text::DataUrlImage> data;
  // A picture without a source, such as a rendered formula, and a source that does not decode both
  // end in the same message, before any dialog opens.
  if (subject.source) data = core::message_text::decode_image_data_url(*subject.source);
  if (!data) {
    desktop.status_message = state::StatusMessage{std::string(kCannotSaveImage)};
    cx.notify();
    return;
  }
  ui::SavePickerOptions options{downloads_folder(), "image." + data->extension};
  ui::PathReceiver answer = cx.app().prompt_for_new_path(options);
  // Moved out only after the extension was used above; shared because the task and the pool's
  // closure both hold the bytes.
  auto bytes = std::make_shared<const Bytes>(std::move(data->bytes));
  runtime::Runtime* runtime = desktop.runtime;
  // Mutable because the receiver is moved on into the task, so this closure can serve a single
  // call.
  cx.spawn([answer = std::move(answer), bytes, runtime](ui::WeakEntity<state::Desktop> weak,
                                                        ui::AsyncApp app) mutable {
      return save_image_task(std::move(weak), app, std::move(answer), bytes, runtime);
    }).detach();
  cx.notify();
}

void report_image_save(state::Desktop& desktop, const std::filesystem::path& path,
                       const Result<void, std::string>& outcome, ui::Context<state::Desktop>& cx) {
  // A saved file is confirmation enough; only a failure is told.
  if (!outcome) {
    desktop.status_message =
        state::StatusMessage{fmt::format("Could not save {}: {}", path.string(), outcome.error())};
  }
  cx.notify();
}

std::filesystem::path downloads_folder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) {
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr ? std::filesystem::path(tmp) : std::filesystem::path("/tmp");
  }
  std::filesystem::path folder = std::filesystem::path(home) / "Downloads";
  std::error_code ec;
  // The error_code form does not throw: a folder that cannot be examined counts as absent.
  if (!std::filesystem::is_directory(folder, ec)) return std::filesystem::path(home);
  return folder;
}

}  // namespace marvek::desktop::view_tasks
