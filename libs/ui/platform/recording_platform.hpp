#pragma once

// A platform that keeps everything in memory, for tests and headless runs: the clipboard and
// the primary selection are two separate slots, pickers wait until the test answers them,
// opened links are listed, and background work waits until the test runs it.

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ui/platform/platform.hpp"

namespace marvek::ui {

// Holds posted work until run_pending(); safe to post from any thread.
class ManualBackgroundExecutor final : public BackgroundExecutor {
 public:
  void post(std::function<void()> work) override;
  // Runs what was posted, including what that work posts; returns how much ran.
  std::size_t run_pending();
  std::size_t pending() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

class RecordingPlatform final : public Platform {
 public:
  struct OpenPrompt {
    OpenPickerOptions options;
    std::optional<PathsSender> answer;
  };
  struct SavePrompt {
    SavePickerOptions options;
    std::optional<PathSender> answer;
  };

  void write_clipboard(ClipboardItem item) override { clipboard_ = std::move(item); }
  std::optional<ClipboardItem> read_clipboard() override { return clipboard_; }
  void write_primary(std::string text) override { primary_ = std::move(text); }
  std::optional<std::string> read_primary() override { return primary_; }

  void prompt_for_paths(const OpenPickerOptions& options, PathsSender answer) override {
    open_prompts_.push_back({options, std::move(answer)});
  }
  void prompt_for_new_path(const SavePickerOptions& options, PathSender answer) override {
    save_prompts_.push_back({options, std::move(answer)});
  }
  bool open_url(std::string_view url) override {
    if (refuse_urls_) return false;
    opened_urls_.emplace_back(url);
    return true;
  }
  ManualBackgroundExecutor& background_executor() override { return background_; }

  // --- for tests
  const std::optional<ClipboardItem>& clipboard() const { return clipboard_; }
  const std::optional<std::string>& primary() const { return primary_; }
  void clear_clipboards() {
    clipboard_.reset();
    primary_.reset();
  }
  // Pickers in the order they were opened; answering or dropping one leaves its entry with an
  // empty sender.
  std::vector<OpenPrompt>& open_prompts() { return open_prompts_; }
  std::vector<SavePrompt>& save_prompts() { return save_prompts_; }
  // Answers the oldest open picker still waiting; false when none is.
  bool answer_open_prompt(std::vector<std::filesystem::path> paths);
  bool answer_save_prompt(std::optional<std::filesystem::path> path);
  // Answers the oldest waiting picker of either kind as one that could not be shown.
  bool fail_open_prompt(std::string error);
  bool fail_save_prompt(std::string error);
  // Closes the oldest waiting open picker without an answer.
  bool drop_open_prompt();
  const std::vector<std::string>& opened_urls() const { return opened_urls_; }
  // While set, links are refused (and not listed), as by a system that cannot open them.
  void refuse_urls(bool refuse) { refuse_urls_ = refuse; }

 private:
  std::optional<ClipboardItem> clipboard_;
  std::optional<std::string> primary_;
  std::vector<OpenPrompt> open_prompts_;
  std::vector<SavePrompt> save_prompts_;
  std::vector<std::string> opened_urls_;
  bool refuse_urls_ = false;
  ManualBackgroundExecutor background_;
};

}  // namespace marvek::ui
