/*
 * Writes the saved-server list to disk, at once, after a delay or at exit, and paces the settings
 * flush. Each save draws the next number from `servers_save_generation` on the Desktop and ends in
 * write_servers_file, which compares it with the last completed one under a shared lock. So saves
 * may finish in any order on different threads without an older list replacing a newer one.
 */
#include "state/saves.hpp"

#include <mutex>
#include <utility>

#include "client/order/order.hpp"
#include "log/logging.hpp"
#include "session/config/servers.hpp"
#include "state/lifecycle.hpp"

namespace marvek::desktop::state {

std::vector<core::servers::ServerBookmark> saved_servers_snapshot(
    const client::client::Client& client) {
  // The entries keep creation order; the file keeps the rail's. Every entry is taken, so one
  // missing from the order is still saved, last.
  std::vector<core::servers::ServerBookmark> list;
  list.reserve(client.servers.size());
  for (const client::client::ServerEntry& entry : client.servers) list.push_back(entry.bookmark);
  return client::order::bookmarks_in_saved_order(client, std::move(list));
}

Result<void, IoError> write_servers_file(SavedGeneration& saved,
                                         const session::layout::Profile& profile,
                                         std::uint64_t generation,
                                         const std::vector<core::servers::ServerBookmark>& list) {
  // Held across the write as well: if it covered only the check, an older save could pass it and
  // then overwrite a newer list.
  std::lock_guard lock(saved.mutex);
  if (saved.value >= generation) return {};  // a newer list is already on disk
  std::optional<IoError> cache_failure;
  // A failure returns here and leaves `saved.value` behind, which is how save_servers_on_exit
  // learns that a write is still owed.
  MARVEK_TRY_VOID(session::config::write_servers(profile, list, &cache_failure));
  saved.value = generation;
  if (cache_failure) {
    log::warn(log::kState, kCacheSaveFailed, {{"error", cache_failure->message()}});
  }
  return {};
}

// Uses nothing but the job, so it can run away from the UI thread.
Result<void, IoError> save_servers_closure(const ServersSaveJob& job) {
  return write_servers_file(*job.saved, job.profile, job.generation, job.bookmarks);
}

ui::Task<std::optional<Result<void, IoError>>> save_servers_job(ui::App& app, ServersSaveJob job) {
  return app.background_spawn(
      [job = std::move(job)]() -> Result<void, IoError> { return save_servers_closure(job); });
}

Result<void, IoError> save_servers(Desktop& desktop,
                                   std::vector<core::servers::ServerBookmark> bookmarks) {
  // Leaves `servers_dirty` alone: a deferred save already waiting still runs, under a later
  // generation.
  const std::uint64_t generation = ++desktop.servers_save_generation;
  return write_servers_file(
      *desktop.servers_saved_generation, desktop.profile, generation,
      client::order::bookmarks_in_saved_order(desktop.client, std::move(bookmarks)));
}

void schedule_servers_save(Desktop& desktop, ui::Context<Desktop>& cx) {
  if (std::exchange(desktop.servers_dirty, true)) return;
  cx.spawn(save_servers_task).detach();
}

std::optional<ServersSaveJob> take_servers_save(Desktop& desktop) {
  // The mark is cleared in the same step that takes the snapshot, so a change made during the
  // write sets it again and starts a new deferred save.
  if (!std::exchange(desktop.servers_dirty, false)) return std::nullopt;
  ServersSaveJob job;
  job.profile = desktop.profile;
  job.bookmarks = state::saved_servers_snapshot(desktop.client);
  job.generation = ++desktop.servers_save_generation;
  job.saved = desktop.servers_saved_generation;
  return job;
}

ui::Task<void> save_servers_task(ui::WeakEntity<Desktop> desktop, ui::AsyncApp app) {
  co_await ui::sleep_for(kServersSaveDelay);
  auto taken =
      app.update(desktop, [](Desktop& d, ui::Context<Desktop>&) { return take_servers_save(d); });
  // The outer optional is the update's own result; the inner one is empty when the mark was
  // already cleared, for example by the exit save.
  if (!taken || !*taken) co_return;
  ui::App* a = app.app();
  if (a == nullptr) co_return;
  auto write = save_servers_job(*a, std::move(**taken));
  std::optional<Result<void, IoError>> written = co_await std::move(write);
  if (!written || *written) co_return;
  std::string text = written->error().message();
  // Not retried: the next change saves the list again, and the exit save writes it because the
  // last completed generation stays behind. A retry each second would also put the failure back
  // in the status line as soon as the user dismissed it.
  (void)app.update(desktop, [&](Desktop& d, ui::Context<Desktop>& cx) {
    d.status_message = StatusMessage{std::move(text)};
    cx.notify();
  });
}

void save_servers_on_exit(Desktop& desktop) {
  bool due = desktop.servers_dirty;
  if (!due) {
    // Catches a write that failed or has not finished: with 4 drawn and 3 completed, the list is
    // written again as 5, and a job 4 that comes later is skipped. The scope ends before
    // save_servers_closure, which takes the same lock.
    std::lock_guard lock(desktop.servers_saved_generation->mutex);
    due = desktop.servers_saved_generation->value < desktop.servers_save_generation;
  }
  if (!due) return;
  desktop.servers_dirty = false;
  ServersSaveJob job;
  job.profile = desktop.profile;
  job.bookmarks = state::saved_servers_snapshot(desktop.client);
  job.generation = ++desktop.servers_save_generation;
  job.saved = desktop.servers_saved_generation;
  Result<void, IoError> written = save_servers_closure(job);
  if (!written) {
    log::warn(log::kState, kExitSaveFailed, {{"error", written.error().message()}});
  }
}

void spawn_settings_task(Desktop& desktop, ui::Context<Desktop>& cx) {
  if (std::exchange(desktop.settings_pacer_running, true)) return;
  cx.spawn(pace_settings_task).detach();
}

ui::Task<void> pace_settings_task(ui::WeakEntity<Desktop> desktop, ui::AsyncApp app) {
  for (;;) {
    co_await ui::sleep_for(kSettingsPaceStep);
    auto pending = app.update(desktop, [](Desktop& d, ui::Context<Desktop>& cx) {
      // Copied before the step so that the view is notified only when the text changed, not every
      // 100 ms.
      const std::optional<StatusMessage> status = d.status_message;
      const bool more = d.calls.pace_settings_publish ? d.calls.pace_settings_publish(d, cx)
                                                      : settings_flush_step(d, cx.app().now());
      // Cleared in the same update that decides to stop, so a later spawn_settings_task starts a
      // new loop instead of relying on one about to end.
      d.settings_pacer_running = more;
      if (d.status_message != status) cx.notify();  // a failed save shows its text
      return more;
    });
    if (!pending || !*pending) co_return;
  }
}

}  // namespace marvek::desktop::state
