/*
 * Gives tests a client model whose runtime is real but whose server tasks only record. SetUp
 * installs taking_task as the server task, so a command the model sends travels through the
 * runtime and lands in the shared Taken record. Tests fill the model with add() and read the
 * record back with taken(), starts() or voice_slot(). The tasks run beside the test, so a test
 * waits with taken_reach() before it reads commands it has just caused. Taken is guarded by its
 * mutex and held by shared_ptr, which lets a task outlive the fixture's own reference.
 */
#pragma once

// A client model over a real runtime whose server tasks record, per server, the commands they
// take and the password they were started with. Entries are added disconnected, connecting or
// connected (the own user "me" present, session 1).

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/client/model.hpp"
#include "client/native/handle.hpp"
#include "client/native/test_support.hpp"

namespace marvek::client::client::testing {

namespace cmd = session::connection::command;
using Connection = ServerEntry::Connection;

struct Taken {
  std::mutex mutex;
  std::vector<std::pair<std::string, native::SessionCommand>> commands;    // server id, command
  std::vector<std::pair<std::string, std::optional<std::string>>> starts;  // server, password
};

inline boost::asio::awaitable<void> taking_task(std::shared_ptr<Taken> taken,
                                                std::unique_ptr<native::ServerTaskInputs> in) {
  // Copied out once, because every recorded command is labelled with it.
  const std::string id = in->server_id;
  {
    // The inner block frees the mutex before the first co_await; a lock held across a suspension
    // could block readers or be released on another thread.
    std::lock_guard lock(taken->mutex);
    std::optional<std::string> password;
    if (in->password) password.emplace(in->password->view().begin(), in->password->view().end());
    taken->starts.emplace_back(id, std::move(password));
  }
  for (;;) {
    std::optional<native::SessionCommand> command = co_await in->commands.receive();
    // An empty result means that no more commands will come, and it ends the task.
    if (!command) break;
    std::lock_guard lock(taken->mutex);
    taken->commands.emplace_back(id, std::move(*command));
  }
}

inline UserRecord user(std::uint32_t session, std::string name, std::uint32_t channel = 0) {
  UserRecord u;
  u.session = session;
  u.channel = channel;
  u.name = std::move(name);
  // Gives each session its own nonzero stamp: session 2 gets 102. Call code treats stamp 0 as no
  // authority, so these users can receive cards.
  u.stamp = 100 + session;
  return u;
}

class ModelFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto hooks = native::testing::recording_hooks(observed_);
    // The lambda is no coroutine itself: it passes its capture by value to taking_task, whose
    // frame then owns it.
    hooks.server_task = [taken = taken_](std::unique_ptr<native::ServerTaskInputs> in) {
      return taking_task(taken, std::move(in));
    };
    auto [rt, receiver] = native::start_native_client(rt_, session::layout::Profile{},
                                                      native::Settings{}, std::move(hooks));
    runtime_ = std::move(rt);
    events_ = std::move(receiver);
    c_.handle.emplace(runtime_);
  }
  void TearDown() override {
    // The handle was built from runtime_, so it goes first and the fixture's runtime reference
    // after it.
    c_.handle.reset();
    runtime_.reset();
  }

  static core::servers::ServerBookmark bookmark(const std::string& id) {
    core::servers::ServerBookmark b;
    b.id = id;
    b.name = "Server " + id;
    b.host = "127.0.0.1";
    b.port = 64738;
    b.username = "tester";
    return b;
  }

  // Appends an entry; a connecting or connected one has a live connection in the runtime.
  ServerEntry& add(const std::string& id, Connection state = Connection::Connected) {
    c_.servers.push_back(conversations_from_saved(bookmark(id)));
    auto& e = c_.servers.back();
    e.connection = state;
    if (state != Connection::Disconnected) {
      auto generation =
          native::connect_server(*runtime_, native::testing::server(id), std::nullopt, false);
      // A failed connect is reported without stopping the test, since a fatal assertion cannot be
      // used in a function that returns a value; the generation is then 0.
      EXPECT_TRUE(generation);
      e.generation = generation.value_or(0);
    }
    if (state == Connection::Connected) {
      e.own_session = 1;
      e.users[1] = user(1, "me");
      e.server_config.emplace();
    }
    return e;
  }

  ServerEntry& at(std::size_t row) { return c_.servers[row]; }

  // Commands of type C from all servers, in the order they were recorded. The result is a copy, so
  // the lock is not held while a test examines it.
  template <class C>
  std::vector<std::pair<std::string, C>> taken() {
    std::lock_guard lock(taken_->mutex);
    std::vector<std::pair<std::string, C>> out;
    for (const auto& [id, command] : taken_->commands) {
      if (const auto* c = std::get_if<C>(&command.effective().value)) out.emplace_back(id, *c);
    }
    return out;
  }
  template <class C>
  bool taken_reach(std::size_t n) {
    // Passes at n or more, so a test that forbids extra commands must also check the exact size.
    return native::testing::eventually([&] { return taken<C>().size() >= n; });
  }
  // The voice state the runtime holds for the server's connection (what mute commands set).
  std::optional<native::VoiceState> voice_slot(const std::string& id) {
    std::lock_guard lock(runtime_->registry.mutex);
    auto it = runtime_->registry.entries.find(id);
    // No registry entry gives nullopt.
    if (it == runtime_->registry.entries.end()) return std::nullopt;
    return it->second.voice_state.get();
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> starts() {
    std::lock_guard lock(taken_->mutex);
    return taken_->starts;
  }

  // Declared first and therefore destroyed last, after the members that were started on it.
  runtime::Runtime rt_;
  std::shared_ptr<native::testing::Observed> observed_ =
      std::make_shared<native::testing::Observed>();
  std::shared_ptr<Taken> taken_ = std::make_shared<Taken>();
  std::shared_ptr<native::ClientRuntime> runtime_;
  std::optional<native::EventReceiver> events_;
  Client c_;
};

}  // namespace marvek::client::client::testing
