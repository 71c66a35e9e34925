#pragma once

// The file pickers and the colour scheme that QtGui alone does not offer, through the desktop
// portals: a Platform that forwards everything to the toolkit's and answers the pickers with
// the FileChooser portal, and a watch of the Settings portal's colour scheme.

#include <functional>

#include "base/runtime.hpp"
#include "ui/platform/platform.hpp"
#include "ui/window.hpp"

namespace marvek::desktop::portal {

class PortalPlatform final : public ui::Platform {
 public:
  // Both must outlive this.
  PortalPlatform(ui::Platform& inner, runtime::Runtime& runtime)
      : inner_(inner), runtime_(runtime) {}

  void write_clipboard(ui::ClipboardItem item) override { inner_.write_clipboard(std::move(item)); }
  std::optional<ui::ClipboardItem> read_clipboard() override { return inner_.read_clipboard(); }
  void write_primary(std::string text) override { inner_.write_primary(std::move(text)); }
  std::optional<std::string> read_primary() override { return inner_.read_primary(); }
  bool open_url(std::string_view url) override { return inner_.open_url(url); }
  ui::BackgroundExecutor& background_executor() override { return inner_.background_executor(); }

  // The chosen paths; an empty answer when the user cancelled or closed the picker, the
  // portal's error (also logged) when it failed.
  void prompt_for_paths(const ui::OpenPickerOptions& options, ui::PathsSender answer) override;
  void prompt_for_new_path(const ui::SavePickerOptions& options, ui::PathSender answer) override;

 private:
  ui::Platform& inner_;
  runtime::Runtime& runtime_;
};

// Reads and watches the colour scheme on the runtime; `apply` gets each appearance on a runtime
// thread. The task ends when the portal goes (logged at debug level).
runtime::Task<void> watch_appearance(runtime::Runtime& runtime,
                                     std::function<void(ui::WindowAppearance)> apply);

}  // namespace marvek::desktop::portal
