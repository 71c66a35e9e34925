#pragma once

// The image menu's export tasks: "Copy image" encodes the picture as PNG on the UI framework's
// background executor and puts it on the clipboard; "Save image as…" asks where to save the
// image's own bytes (from its data URL) and writes them on the runtime's blocking pool into the
// chosen file, created with 0666 before the umask or truncated. Both report in the status line.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "panels/panel_state.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::view_tasks {

inline constexpr std::string_view kCannotSaveImage = "This image cannot be saved.";

// The picture as PNG bytes, or the reason it cannot be encoded.
Result<Bytes, std::string> encode_image_png(const ui::Image& image);

// Closes the menu and starts the encoding; its task applies the outcome.
void start_export(state::Desktop& desktop, const panels::ImageSubject& subject,
                  ui::Context<state::Desktop>& cx);
// An encoded image goes on the clipboard; an error becomes "Could not copy image: {}".
void apply_image_copy(state::Desktop& desktop, Result<Bytes, std::string> outcome,
                      ui::Context<state::Desktop>& cx);

// Opens the save dialog with "image.{extension}" in the downloads folder (when it exists) and
// spawns the task that writes the file once a path is chosen.
void save_export(state::Desktop& desktop, const panels::ImageSubject& subject,
                 ui::Context<state::Desktop>& cx);
// A failed write: "Could not save {path}: {error}"; a successful one shows nothing.
void report_image_save(state::Desktop& desktop, const std::filesystem::path& path,
                       const Result<void, std::string>& outcome, ui::Context<state::Desktop>& cx);

// $HOME/Downloads when that folder exists, else $HOME; without HOME, $TMPDIR or /tmp.
std::filesystem::path downloads_folder();

}  // namespace marvek::desktop::view_tasks
