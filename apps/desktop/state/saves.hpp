#pragma once

// Saving the server list: one writer under one lock with generations (a write that is not newer
// than the last completed one writes nothing), the deferred save one second after a change, the
// synchronous exit save, and the settings pacer.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/io_error.hpp"
#include "base/result.hpp"
#include "core/servers.hpp"
#include "session/profile/layout.hpp"
#include "state/desktop.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::state {

inline constexpr auto kServersSaveDelay = std::chrono::seconds(1);
inline constexpr auto kSettingsPaceStep = std::chrono::milliseconds(100);
inline constexpr std::string_view kExitSaveFailed = "could not save the servers on exit";
// The list was saved; the channel, icon and last-channel caches beside it were not.
inline constexpr std::string_view kCacheSaveFailed = "could not save the server caches";

// What a save writes: a copy of the profile, the bookmarks in saved order, the generation drawn
// for it and the shared record of the last completed one.
struct ServersSaveJob {
  session::layout::Profile profile;
  std::vector<core::servers::ServerBookmark> bookmarks;
  std::uint64_t generation = 0;
  std::shared_ptr<SavedGeneration> saved;
};

// The bookmarks of the model's servers, in their saved order.
std::vector<core::servers::ServerBookmark> saved_servers_snapshot(
    const client::client::Client& client);

// Under the shared lock: writes the list when `generation` is newer than the last completed
// write and records it; an older or equal one writes nothing and succeeds.
Result<void, IoError> write_servers_file(SavedGeneration& saved,
                                         const session::layout::Profile& profile,
                                         std::uint64_t generation,
                                         const std::vector<core::servers::ServerBookmark>& list);

// Runs a job (on whatever thread calls it).
Result<void, IoError> save_servers_closure(const ServersSaveJob& job);

// The one-shot background job of a save: the closure on the background executor, its result
// (none when the executor dropped it) handed to the awaiting UI task.
ui::Task<std::optional<Result<void, IoError>>> save_servers_job(ui::App& app, ServersSaveJob job);

// A synchronous save of `bookmarks` under the next generation (UI thread).
Result<void, IoError> save_servers(Desktop& desktop,
                                   std::vector<core::servers::ServerBookmark> bookmarks);

// Marks the list as changed; the first change starts the deferred save, later ones before it
// runs are saved with it.
void schedule_servers_save(Desktop& desktop, ui::Context<Desktop>& cx);

// Clears the mark and builds the job under the next generation; nothing when no save is due.
std::optional<ServersSaveJob> take_servers_save(Desktop& desktop);

// Waits a second, takes the save, writes it on the background executor, and puts a failure in
// the status line; a failed list is not retried (the next change or the exit save writes it).
ui::Task<void> save_servers_task(ui::WeakEntity<Desktop> desktop, ui::AsyncApp app);

// The last save, at teardown: when the mark is set or the last completed generation lags, the
// list is written once more, synchronously; a failure is logged.
void save_servers_on_exit(Desktop& desktop);

// Starts the settings flush task unless one runs.
void spawn_settings_task(Desktop& desktop, ui::Context<Desktop>& cx);
// Every 100 ms, the settings flush step (state/lifecycle; the `pace_settings_publish` hook in its
// place when set), until nothing is left to publish or save and no slider is held.
ui::Task<void> pace_settings_task(ui::WeakEntity<Desktop> desktop, ui::AsyncApp app);

}  // namespace marvek::desktop::state
