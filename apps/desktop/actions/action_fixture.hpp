#pragma once

// The action tests' Desktop fixture (shared with the setters' tests) and the client runtime and
// server entries they give it.

#include "client/native/runtime.hpp"
#include "preferences/profile_fixture.hpp"

namespace marvek::desktop::actions::testing {

inline runtime::Runtime& test_runtime() {
  static runtime::Runtime rt;
  return rt;
}

// A real client runtime whose server tasks end at once: nothing is ever connected.
inline void give_handle(state::Desktop& d) {
  client::native::NativeHooks hooks;
  hooks.server_task =
      [](std::unique_ptr<client::native::ServerTaskInputs>) -> boost::asio::awaitable<void> {
    co_return;
  };
  client::native::ClientHandle handle(
      client::native::start_native_client(test_runtime(), d.profile, d.settings, std::move(hooks))
          .first);
  d.client.handle = handle;
  d.client_handle = handle;
}

// A connected server entry with an id, a generation and one channel conversation.
inline client::client::ServerEntry connected_server(std::string id, std::uint64_t generation) {
  client::client::ServerEntry entry;
  entry.id = id;
  entry.name = std::move(id);
  entry.generation = generation;
  entry.connection = client::client::ServerEntry::Connection::Connected;
  return entry;
}

using ActionTest = desktop::testing::ProfileFixture;

}  // namespace marvek::desktop::actions::testing
