#pragma once

// A client model over a real runtime whose one server task records the commands and sound cues
// the model sends it; the entry is connected, with the own user "me" in channel 5.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/chat/records.hpp"
#include "client/chat/test_connected.hpp"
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

// The variant index of each command's effective form, the text of each text message and each
// message sent with a card.
inline void take_command(Seen& seen, const native::SessionCommand& command) {
  const auto& value = command.effective().value;
  seen.commands.push_back(value.index());
  if (const auto* text = std::get_if<session::connection::command::SendTextMessage>(&value)) {
    seen.texts.push_back(text->text);
  }
  if (const auto* preview = std::get_if<session::connection::command::SendPreviewMessage>(&value)) {
    seen.previews.emplace_back(preview->body, preview->local_id);
    seen.preview_commands.push_back(*preview);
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

class ChatFixture : public client::testing::ConnectedClient<Seen> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(connect(take_command));
    add_channels();
    entry().users[1] = user(1, 5, "me");
    c_.notices.clear();
  }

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
};

}  // namespace marvek::client::chat::testing
