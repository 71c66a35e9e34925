/*
 * Holds back background work and picker answers until a test asks for them. Posted work is run in
 * order on the thread that calls run_pending, and pickers are settled oldest first through the
 * senders stored with them.
 */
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
    // Runs with the mutex released, because the work may post more and std::mutex cannot be locked
    // twice by one thread.
    work();
    ++ran;
  }
}

std::size_t ManualBackgroundExecutor::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

namespace {

template <class Prompts, class Answer>
bool answer_oldest(Prompts& prompts, Answer answer) {
  for (auto& p : prompts) {
    if (!p.answer) continue;
    std::move(*p.answer).send(std::move(answer));
    // Emptying the sender marks the entry as settled, so the next call passes over it.
    p.answer.reset();
    return true;
  }
  return false;
}

}  // namespace

bool RecordingPlatform::answer_open_prompt(std::vector<std::filesystem::path> paths) {
  return answer_oldest(open_prompts_, PickedPaths{std::move(paths), std::nullopt});
}

bool RecordingPlatform::answer_save_prompt(std::optional<std::filesystem::path> path) {
  return answer_oldest(save_prompts_, PickedPath{std::move(path), std::nullopt});
}

bool RecordingPlatform::fail_open_prompt(std::string error) {
  return answer_oldest(open_prompts_, PickedPaths{{}, std::move(error)});
}

bool RecordingPlatform::fail_save_prompt(std::string error) {
  return answer_oldest(save_prompts_, PickedPath{std::nullopt, std::move(error)});
}

bool RecordingPlatform::drop_open_prompt() {
  for (OpenPrompt& p : open_prompts_) {
    if (!p.answer) continue;
    // Destroying the sender unsent is what makes the waiting task read nullopt.
    p.answer.reset();
    return true;
  }
  return false;
}

}  // namespace marvek::ui
