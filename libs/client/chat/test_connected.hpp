#pragma once

// The start of a client model test over a real runtime: its one server task records the sound
// cues the model plays and hands each command to the test, into a `Seen` of the test's own (with
// a `mutex` and the `cues`); the entry "srv" is connected, with the own session 1.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/client/model.hpp"
#include "client/events/dispatch.hpp"
#include "client/native/handle.hpp"
#include "client/native/test_support.hpp"

namespace marvek::client::client::testing {

template <class Seen>
boost::asio::awaitable<void> read_cues(std::shared_ptr<Seen> seen,
                                       std::shared_ptr<native::ServerTaskInputs> in) {
  for (;;) {
    std::optional<std::uint8_t> cue = co_await in->signals.receive();
    if (!cue) break;
    std::lock_guard lock(seen->mutex);
    seen->cues.push_back(*cue);
  }
}

// `take(seen, command)` runs under the lock.
template <class Seen, class Take>
boost::asio::awaitable<void> seen_server_task(std::shared_ptr<Seen> seen,
                                              std::unique_ptr<native::ServerTaskInputs> inputs,
                                              Take take) {
  std::shared_ptr<native::ServerTaskInputs> in(std::move(inputs));
  boost::asio::co_spawn(co_await boost::asio::this_coro::executor, read_cues(seen, in),
                        boost::asio::detached);
  for (;;) {
    std::optional<native::SessionCommand> command = co_await in->commands.receive();
    if (!command) break;
    std::lock_guard lock(seen->mutex);
    take(*seen, *command);
  }
}

template <class Seen>
class ConnectedClient : public ::testing::Test {
 protected:
  // Starts the runtime, whose server task gives each command to `take`, and connects "srv".
  template <class Take>
  void connect(Take take) {
    native::NativeHooks hooks = native::testing::recording_hooks(observed_);
    hooks.server_task = [seen = seen_, take](std::unique_ptr<native::ServerTaskInputs> in) {
      return seen_server_task(seen, std::move(in), take);
    };
    auto [rt, receiver] = native::start_native_client(rt_, session::layout::Profile{},
                                                      native::Settings{}, std::move(hooks));
    runtime_ = std::move(rt);
    events_ = std::move(receiver);
    auto generation =
        native::connect_server(*runtime_, native::testing::server("srv"), std::nullopt, false);
    ASSERT_TRUE(generation);
    core::servers::ServerBookmark bookmark;
    bookmark.id = "srv";
    bookmark.name = "Server";
    bookmark.host = "127.0.0.1";
    bookmark.port = 64738;
    c_.servers.push_back(conversations_from_saved(bookmark));
    c_.handle.emplace(runtime_);
    auto& e = entry();
    e.generation = *generation;
    e.connection = ServerEntry::Connection::Connected;
    e.own_session = 1;
  }

  // The channels 0, 5 and 6, the last two under the root.
  void add_channels() {
    for (std::uint32_t ch : {0u, 5u, 6u}) {
      session::connection::event::ChannelUpdated state;
      state.channel.id = ch;
      state.channel.name = "ch" + std::to_string(ch);
      if (ch != 0) state.channel.parent = 0;
      dispatch_event(c_, 0, {ServerEventKind::ChannelState, state, 0});
    }
  }

  void TearDown() override {
    c_.handle.reset();
    runtime_.reset();
  }

  ServerEntry& entry() { return c_.servers[0]; }
  std::vector<std::uint8_t> cues() {
    std::lock_guard lock(seen_->mutex);
    return seen_->cues;
  }

  runtime::Runtime rt_;
  std::shared_ptr<native::testing::Observed> observed_ =
      std::make_shared<native::testing::Observed>();
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
  std::shared_ptr<native::ClientRuntime> runtime_;
  std::optional<native::EventReceiver> events_;
  Client c_;
};

}  // namespace marvek::client::client::testing
