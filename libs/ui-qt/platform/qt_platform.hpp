#pragma once

// The desktop services of the UI layer over QtGui: the clipboard (text, and an image as
// image/png), the primary selection where the platform has one, opening links, and a thread
// pool for background work.
//
// QtGui has no file dialogs (they live in Qt Widgets, which the backend does not use): a picker
// is answered with nothing, as when the user closed it, until a portal-based picker supplies
// one. Likewise it has no colour-scheme query: appearance() is unknown.

#include <QThreadPool>
#include <QUrl>
#include <optional>
#include <string>

#include "ui/platform/platform.hpp"
#include "ui/window.hpp"

namespace marvek::ui_qt {

class QtBackgroundExecutor final : public ui::BackgroundExecutor {
 public:
  QtBackgroundExecutor();
  // Drops the work that has not started and waits for the running work.
  ~QtBackgroundExecutor() override;
  void post(std::function<void()> work) override;

 private:
  QThreadPool pool_;
};

// The URL as handed to the system. Links in messages hold characters that are not allowed as
// written ("|", braces, "^", a "%" that starts no escape, ...), which browsers take and encode:
// they are percent-encoded here too, and the escapes already written stay as they are. None when
// the text does not parse as a URL or has no scheme.
std::optional<QUrl> url_to_open(std::string_view url);

class QtPlatform final : public ui::Platform {
 public:
  void write_clipboard(ui::ClipboardItem item) override;
  std::optional<ui::ClipboardItem> read_clipboard() override;
  // Dropped where the platform has no primary selection.
  void write_primary(std::string text) override;
  std::optional<std::string> read_primary() override;
  bool has_primary_selection() const;

  void prompt_for_paths(const ui::OpenPickerOptions& options, ui::PathsSender answer) override;
  void prompt_for_new_path(const ui::SavePickerOptions& options, ui::PathSender answer) override;

  // False for a URL that url_to_open refuses, or when the system could not open it.
  bool open_url(std::string_view url) override;

  ui::BackgroundExecutor& background_executor() override { return background_; }

  // The desktop's light or dark preference; nothing while it is unknown.
  std::optional<ui::WindowAppearance> appearance() const { return std::nullopt; }

 private:
  QtBackgroundExecutor background_;
};

}  // namespace marvek::ui_qt
