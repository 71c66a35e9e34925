#include "ui/platform/recording_platform.hpp"

namespace marvek::ui {

void ManualBackgroundExecutor::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(work));
}

std::size_t ManualBackgroundExecutor::run_pending() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return ran;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
    ++ran;
  }
}

std::size_t ManualBackgroundExecutor::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

bool RecordingPlatform::answer_open_prompt(std::vector<std::filesystem::path> paths) {
  for (OpenPrompt& p : open_prompts_) {
    if (!p.answer) continue;
    std::move(*p.answer).send(PickedPaths{std::move(paths)});
    p.answer.reset();
    return true;
  }
  return false;
}

bool RecordingPlatform::answer_save_prompt(std::optional<std::filesystem::path> path) {
  for (SavePrompt& p : save_prompts_) {
    if (!p.answer) continue;
    std::move(*p.answer).send(PickedPath{std::move(path)});
    p.answer.reset();
    return true;
  }
  return false;
}

bool RecordingPlatform::drop_open_prompt() {
  for (OpenPrompt& p : open_prompts_) {
    if (!p.answer) continue;
    p.answer.reset();
    return true;
  }
  return false;
}

}  // namespace marvek::ui
