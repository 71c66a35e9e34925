#pragma once

// What the application asks of the desktop it runs on, apart from windows: the clipboards,
// file pickers, opening links and a pool for computations. The backend implements it over the
// toolkit; RecordingPlatform (ui/platform/recording_platform.hpp) keeps everything in memory
// for tests and headless runs.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/task.hpp"

namespace marvek::ui {

// One clipboard item: text, an image as PNG bytes, or both.
struct ClipboardItem {
  std::optional<std::string> text;
  std::optional<std::vector<std::uint8_t>> png;

  static ClipboardItem plain(std::string t) { return {std::move(t), std::nullopt}; }
  static ClipboardItem image(std::vector<std::uint8_t> bytes) {
    return {std::nullopt, std::move(bytes)};
  }
  friend bool operator==(const ClipboardItem&, const ClipboardItem&) = default;
};

struct OpenPickerOptions {
  std::string prompt;  // the accept button's label, e.g. "Attach"
  bool files = true;
  bool directories = false;
  bool multiple = false;
  friend bool operator==(const OpenPickerOptions&, const OpenPickerOptions&) = default;
};

struct SavePickerOptions {
  std::filesystem::path directory;  // empty: the picker's own choice
  std::string suggested_name;
  friend bool operator==(const SavePickerOptions&, const SavePickerOptions&) = default;
};

// The user's answer to a picker; an empty list (or no path) when the user cancelled, and the
// reason when the picker could not be shown. A picker that goes away without answering drops
// its sender, and the waiting task reads nullopt.
struct PickedPaths {
  std::vector<std::filesystem::path> paths;
  std::optional<std::string> error;
};
struct PickedPath {
  std::optional<std::filesystem::path> path;
  std::optional<std::string> error;
};
using PathsSender = Oneshot<PickedPaths>::Sender;
using PathsReceiver = Oneshot<PickedPaths>::Receiver;
using PathSender = Oneshot<PickedPath>::Sender;
using PathReceiver = Oneshot<PickedPath>::Receiver;

// Runs computations off the UI thread. Work may run on any thread, in any order.
class BackgroundExecutor {
 public:
  virtual ~BackgroundExecutor() = default;
  virtual void post(std::function<void()> work) = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // The system clipboard and, where the desktop has one, the primary selection (the text last
  // selected, pasted with the middle button). Reading gives nothing when they hold neither
  // text nor an image.
  virtual void write_clipboard(ClipboardItem item) = 0;
  virtual std::optional<ClipboardItem> read_clipboard() = 0;
  virtual void write_primary(std::string text) = 0;
  virtual std::optional<std::string> read_primary() = 0;

  // Asks the user for files or folders to open, or for a path to save to; the answer comes
  // through `answer` on any thread, later.
  virtual void prompt_for_paths(const OpenPickerOptions& options, PathsSender answer) = 0;
  virtual void prompt_for_new_path(const SavePickerOptions& options, PathSender answer) = 0;

  // Opens a link in the user's browser (or the handler of its scheme); false when it could not
  // be handed on (a link that does not parse, or no handler started).
  virtual bool open_url(std::string_view url) = 0;

  virtual BackgroundExecutor& background_executor() = 0;
};

}  // namespace marvek::ui
