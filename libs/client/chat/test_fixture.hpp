#pragma once

// A client model over a real runtime whose one server task records the commands and sound cues
// the model sends it; the entry is connected, with the own user "me" in channel 5.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/chat/records.hpp"
#include "client/client/model.hpp"
#include "client/events/dispatch.hpp"
#include "client/native/handle.hpp"
#include "client/native/test_support.hpp"

namespace marvek::client::chat::testing {

namespace ev = session::connection::event;
using client::ConversationRecord;
using client::ServerEntry;

struct Seen {
  std::mutex mutex;
  // The variant index of each command's effective form, and the text of each text message.
  std::vector<std::size_t> commands;
  std::vector<std::string> texts;
  std::vector<std::uint8_t> cues;
  // Each message sent with its card: the card's body and the message's local id.
  std::vector<std::pair<std::string, std::uint64_t>> previews;
  std::vector<session::connection::command::SendPreviewMessage> preview_commands;
};

inline boost::asio::awaitable<void> read_cues(std::shared_ptr<Seen> seen,
                                              std::shared_ptr<native::ServerTaskInputs> in) {
  for (;;) {
    std::optional<std::uint8_t> cue = co_await in->signals.receive();
    if (!cue) break;
    std::lock_guard lock(seen->mutex);
    seen->cues.push_back(*cue);
  }
}

inline boost::asio::awaitable<void> server_task(std::shared_ptr<Seen> seen,
                                                std::unique_ptr<native::ServerTaskInputs> inputs) {
  std::shared_ptr<native::ServerTaskInputs> in(std::move(inputs));
  boost::asio::co_spawn(co_await boost::asio::this_coro::executor, read_cues(seen, in),
                        boost::asio::detached);
  for (;;) {
    std::optional<native::SessionCommand> command = co_await in->commands.receive();
    if (!command) break;
    std::lock_guard lock(seen->mutex);
    const auto& value = command->effective().value;
    seen->commands.push_back(value.index());
    if (const auto* text = std::get_if<session::connection::command::SendTextMessage>(&value)) {
      seen->texts.push_back(text->text);
    }
    if (const auto* preview =
            std::get_if<session::connection::command::SendPreviewMessage>(&value)) {
      seen->previews.emplace_back(preview->body, preview->local_id);
      seen->preview_commands.push_back(*preview);
    }
  }
}

inline UserRecord user(std::uint32_t session, std::uint32_t channel, std::string name) {
  UserRecord u;
  u.session = session;
  u.channel = channel;
  u.name = std::move(name);
  u.stamp = 100 + session;
  return u;
}

inline ConversationId id_of(std::uint8_t b) {
  ConversationId id{};
  id.fill(b);
  return id;
}

class ChatFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    native::NativeHooks hooks = native::testing::recording_hooks(observed_);
    hooks.server_task = [seen = seen_](std::unique_ptr<native::ServerTaskInputs> in) {
      return server_task(seen, std::move(in));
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
    c_.servers.push_back(client::conversations_from_saved(bookmark));
    c_.handle.emplace(runtime_);
    auto& e = entry();
    e.generation = *generation;
    e.connection = ServerEntry::Connection::Connected;
    e.own_session = 1;
    for (std::uint32_t ch : {0u, 5u, 6u}) {
      ev::ChannelUpdated state;
      state.channel.id = ch;
      state.channel.name = "ch" + std::to_string(ch);
      if (ch != 0) state.channel.parent = 0;
      client::dispatch_event(c_, 0, {client::ServerEventKind::ChannelState, state, 0});
    }
    e.users[1] = user(1, 5, "me");
    c_.notices.clear();
  }

  void TearDown() override {
    c_.handle.reset();
    runtime_.reset();
  }

  ServerEntry& entry() { return c_.servers[0]; }
  std::size_t channel_position(std::uint32_t id) {
    for (std::size_t i = 0; i < entry().conversations.size(); ++i) {
      const auto& conv = entry().conversations[i];
      if (conv.target.kind == client::ConversationTarget::Kind::Channel && conv.target.id == id) {
        return i;
      }
    }
    throw std::logic_error("no channel conversation");
  }
  ConversationRecord& channel(std::uint32_t id) {
    return entry().conversations[channel_position(id)];
  }
  void open(std::int32_t conversation) {
    c_.selected_server = "srv";
    c_.selected_conversation = conversation;
  }
  std::vector<std::uint8_t> cues() {
    std::lock_guard lock(seen_->mutex);
    return seen_->cues;
  }
  std::vector<std::size_t> commands() {
    std::lock_guard lock(seen_->mutex);
    return seen_->commands;
  }
  std::vector<std::string> texts() {
    std::lock_guard lock(seen_->mutex);
    return seen_->texts;
  }
  std::vector<std::pair<std::string, std::uint64_t>> previews() {
    std::lock_guard lock(seen_->mutex);
    return seen_->previews;
  }
  std::vector<session::connection::command::SendPreviewMessage> preview_commands() {
    std::lock_guard lock(seen_->mutex);
    return seen_->preview_commands;
  }
  // Waits until the server task has taken `n` commands.
  bool commands_reach(std::size_t n) {
    return native::testing::eventually([&] { return commands().size() >= n; });
  }
  std::size_t notices(client::ConnectionNotice::Kind kind) const {
    return static_cast<std::size_t>(
        std::ranges::count(c_.notices, kind, &client::ConnectionNotice::kind));
  }

  runtime::Runtime rt_;
  std::shared_ptr<native::testing::Observed> observed_ =
      std::make_shared<native::testing::Observed>();
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
  std::shared_ptr<native::ClientRuntime> runtime_;
  std::optional<native::EventReceiver> events_;
  client::Client c_;
};

}  // namespace marvek::client::chat::testing
