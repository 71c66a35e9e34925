/*
 * Starts a real client runtime for a test and gathers what it sends out in one mutex-guarded
 * record. start_runtime gives the runtime recording coroutines as its media and storage tasks and
 * spawns one more on the event receiver; each loops until its channel yields nothing more. The
 * test thread reads copies through the accessors and polls with eventually, because the coroutines
 * append in their own time. A test calls start_runtime before it uses client_, and TearDown lets
 * that handle go.
 */
#pragma once

// A client runtime over a temporary profile with the real per-server task and driver; its
// media and storage tasks record what reaches them, and every client event is collected.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/native/delivery.hpp"
#include "client/native/runtime.hpp"
#include "session/profile/layout.hpp"
#include "support/temp_dir.hpp"

namespace marvek::test {

namespace native = client::native;
namespace connection = session::connection;

// Held through a shared_ptr by the fixture and by each recording coroutine, so a coroutine that is
// still winding down has a live record to write to. One mutex covers all four vectors, and each
// vector keeps the order of arrival.
struct Recorded {
  std::mutex mutex;
  std::vector<native::ClientEvent> events;
  std::vector<native::MediaControl> media;
  std::vector<native::PlaybackFrame> playback;
  std::vector<native::StorageRequest> storage;
};

inline boost::asio::awaitable<void> record_events(native::EventReceiver receiver,
                                                  std::shared_ptr<Recorded> seen) {
  for (;;) {
    std::optional<native::ClientEvent> event = co_await receiver.receive();
    if (!event) break;
    // The lock is taken after the await has finished and ends with the iteration, so it is not
    // held while the coroutine is suspended.
    std::lock_guard lock(seen->mutex);
    seen->events.push_back(std::move(*event));
  }
}

inline boost::asio::awaitable<void> record_playback(
    connection::Receiver<native::PlaybackFrame> frames, std::shared_ptr<Recorded> seen) {
  for (;;) {
    std::optional<native::PlaybackFrame> frame = co_await frames.receive();
    if (!frame) break;
    std::lock_guard lock(seen->mutex);
    seen->playback.push_back(std::move(*frame));
  }
}

inline boost::asio::awaitable<void> record_media(std::shared_ptr<Recorded> seen,
                                                 std::unique_ptr<native::MediaInputs> inputs) {
  auto executor = co_await boost::asio::this_coro::executor;
  // Voice packets get a coroutine of their own, because the loop below waits on the control
  // channel and would not take packets while that channel is quiet. Nothing awaits this coroutine;
  // it ends when the packet channel does.
  boost::asio::co_spawn(executor, record_playback(std::move(inputs->voice_packets), seen),
                        boost::asio::detached);
  for (;;) {
    std::optional<native::MediaControl> item = co_await inputs->control.receive();
    if (!item) break;
    std::lock_guard lock(seen->mutex);
    seen->media.push_back(std::move(*item));
  }
}

inline boost::asio::awaitable<void> record_storage(std::shared_ptr<Recorded> seen,
                                                   std::unique_ptr<native::StorageInputs> inputs) {
  for (;;) {
    std::optional<native::StorageRequest> request = co_await inputs->requests.receive();
    if (!request) break;
    std::lock_guard lock(seen->mutex);
    seen->storage.push_back(std::move(*request));
  }
}

class RuntimeFixture : public ::testing::Test {
 protected:
  // The caller's hooks are kept except media_task and storage_task, which are overwritten here.
  void start_runtime(native::NativeHooks hooks = {}) {
    std::filesystem::create_directories(profile_.identity);
    std::filesystem::create_directories(profile_.policy_dir);
    // The lambdas capture this shared pointer by value instead of the fixture, so they do not
    // depend on the fixture's lifetime.
    auto seen = seen_;
    hooks.media_task = [seen](std::unique_ptr<native::MediaInputs> inputs) {
      return record_media(seen, std::move(inputs));
    };
    hooks.storage_task = [seen](std::unique_ptr<native::StorageInputs> inputs) {
      return record_storage(seen, std::move(inputs));
    };
    auto [client, receiver] =
        native::start_native_client(rt_, profile_, settings_, std::move(hooks));
    client_ = std::move(client);
    collector_ = rt_.spawn(record_events(std::move(receiver), seen_));
  }
  // Members are destroyed in reverse order, which would end collector_ before client_. The reset
  // here lets the fixture's handle go first.
  void TearDown() override { client_.reset(); }

  // Calls done on the test thread about every 5 ms. The last call after the loop counts a
  // condition that came true during the final sleep, and it also means that done runs again after
  // it first returned true, so it must be repeatable.
  template <class F>
  bool eventually(F&& done, std::chrono::milliseconds patience = std::chrono::seconds(15)) {
    const auto give_up = std::chrono::steady_clock::now() + patience;
    while (!done() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }
  // Returns a copy made under the lock, so a test can walk it while the coroutines go on
  // appending.
  std::vector<native::ClientEvent> events() {
    std::lock_guard lock(seen_->mutex);
    return seen_->events;
  }
  std::vector<native::MediaControl> media() {
    std::lock_guard lock(seen_->mutex);
    return seen_->media;
  }
  std::vector<native::PlaybackFrame> playback() {
    std::lock_guard lock(seen_->mutex);
    return seen_->playback;
  }
  // The first client event of `kind` from index `from` on.
  std::optional<native::ClientEvent> event_of_kind(std::uint8_t kind, std::size_t from = 0) {
    // Searches one snapshot. Events are only appended, so an index from an earlier snapshot still
    // holds: after three events, from = 3 looks at later ones alone. A start past the end gives
    // nullopt.
    const auto all = events();
    for (std::size_t i = from; i < all.size(); ++i) {
      if (all[i].kind == kind) return all[i];
    }
    return std::nullopt;
  }
  // The forwarded session events of type E.
  template <class E>
  std::vector<E> session_events() {
    std::vector<E> out;
    for (const auto& event : events()) {
      if (event.kind != 2 || !event.event) continue;
      if (const auto* e = std::get_if<E>(&*event.event)) out.push_back(*e);
    }
    return out;
  }

  native::ServerConnectRequest target(std::uint16_t port, std::optional<std::string> pin,
                                      std::string host = "127.0.0.1") {
    native::ServerConnectRequest request;
    request.server_id = "server-a";
    request.host = std::move(host);
    request.port = port;
    request.user_name = "driver-user";
    request.certificate_sha256 = std::move(pin);
    return request;
  }

  // The order of these members matters: profile_ is built from dir_.path(), so dir_ has to come
  // first, and being first it is also destroyed last.
  marvek::testing::TempDir dir_;
  session::layout::Profile profile_ =
      session::layout::profile_paths(session::layout::profile_dir_layout(dir_.path()));
  native::Settings settings_;
  runtime::Runtime rt_;
  std::shared_ptr<Recorded> seen_ = std::make_shared<Recorded>();
  std::shared_ptr<native::ClientRuntime> client_;
  runtime::Task<void> collector_;
};

}  // namespace marvek::test
