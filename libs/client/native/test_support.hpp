#pragma once

// A client runtime on a real two-thread runtime for tests, with per-server and media tasks that
// record what they get.

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/native/runtime.hpp"

namespace marvek::client::native::testing {

template <class F>
bool eventually(F&& done) {
  for (int i = 0; i < 4000 && !done(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// What the test tasks saw.
struct Observed {
  std::atomic<int> server_tasks_started{0};
  std::atomic<int> server_tasks_alive{0};
  std::atomic<bool> read_commands{true};
  std::atomic<bool> read_storage{true};
  std::mutex mutex;
  std::vector<MediaControl> media;
  std::vector<SessionCommand> commands;
  std::vector<std::string> passwords;  // as each server task received it
  std::vector<StorageRequest> storage;

  std::vector<MediaControl> media_items() {
    std::lock_guard lock(mutex);
    return media;
  }
};

struct AliveMark {
  explicit AliveMark(Observed& o) : observed(o) {
    ++observed.server_tasks_started;
    ++observed.server_tasks_alive;
  }
  ~AliveMark() { --observed.server_tasks_alive; }
  Observed& observed;
};

// Free coroutines, not capturing lambdas: a task may outlive the hooks that started it.
inline boost::asio::awaitable<void> recording_server_task(
    std::shared_ptr<Observed> observed, std::unique_ptr<ServerTaskInputs> inputs) {
  AliveMark alive(*observed);
  if (inputs->password) {
    const auto bytes = inputs->password->view();
    std::lock_guard lock(observed->mutex);
    observed->passwords.emplace_back(bytes.begin(), bytes.end());
  }
  if (!observed->read_commands) {
    // Never takes a command; ends when the entry's senders go or the task is aborted.
    for (;;) {
      std::optional<std::uint8_t> signal = co_await inputs->signals.receive();
      if (!signal) co_return;
    }
  }
  for (;;) {
    std::optional<SessionCommand> command = co_await inputs->commands.receive();
    if (!command) break;
    std::lock_guard lock(observed->mutex);
    observed->commands.push_back(std::move(*command));
  }
}

inline boost::asio::awaitable<void> recording_media_task(std::shared_ptr<Observed> observed,
                                                         std::unique_ptr<MediaInputs> inputs) {
  // Only the control items are recorded; the watches are let go so they count no reader.
  { SlotReader<Settings> unused(std::move(inputs->settings)); }
  { SlotReader<VoiceShortcutState> unused(std::move(inputs->voice_keys)); }
  for (;;) {
    std::optional<MediaControl> item = co_await inputs->control.receive();
    if (!item) break;
    std::lock_guard lock(observed->mutex);
    observed->media.push_back(std::move(*item));
  }
}

inline boost::asio::awaitable<void> recording_storage_task(std::shared_ptr<Observed> observed,
                                                           std::unique_ptr<StorageInputs> inputs) {
  if (!observed->read_storage) {
    // Holds its requests unread until the runtime ends the task.
    boost::asio::steady_timer never(co_await boost::asio::this_coro::executor,
                                    boost::asio::steady_timer::time_point::max());
    (void)co_await never.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return;
  }
  for (;;) {
    std::optional<StorageRequest> request = co_await inputs->requests.receive();
    if (!request) break;
    std::lock_guard lock(observed->mutex);
    observed->storage.push_back(std::move(*request));
  }
}

inline NativeHooks recording_hooks(const std::shared_ptr<Observed>& observed) {
  NativeHooks hooks;
  hooks.server_task = [observed](std::unique_ptr<ServerTaskInputs> inputs) {
    return recording_server_task(observed, std::move(inputs));
  };
  hooks.media_task = [observed](std::unique_ptr<MediaInputs> inputs) {
    return recording_media_task(observed, std::move(inputs));
  };
  hooks.storage_task = [observed](std::unique_ptr<StorageInputs> inputs) {
    return recording_storage_task(observed, std::move(inputs));
  };
  return hooks;
}

inline ServerConnectRequest server(std::string id) {
  ServerConnectRequest request;
  request.server_id = std::move(id);
  request.host = "127.0.0.1";
  request.port = 64738;
  request.user_name = "tester";
  return request;
}

}  // namespace marvek::client::native::testing
