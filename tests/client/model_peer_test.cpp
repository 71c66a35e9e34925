// The client model fed by the runtime against a real mumble-server: the runtime's events are
// classified and applied to a server entry, whose channels, users, cached channels and last
// channel follow the server, and whose sound cues reach the driver for a second client joining
// and leaving the own channel.

#include <fmt/format.h>
#include <signal.h>

#include <algorithm>

#include "client/client/classify.hpp"
#include "client/client/update.hpp"
#include "client/native/handle.hpp"
#include "model_events.hpp"
#include "model_fixture.hpp"
#include "runtime_fixture.hpp"
#include "session/proto/control.hpp"
#include "session/proto/messages.hpp"
#include "session/proto/wire.hpp"
#include "support/mumble_client.hpp"
#include "support/mumble_server.hpp"

// GCC 12 takes the optional events' fields for uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace marvek::test {
namespace {

using namespace std::chrono_literals;
namespace model = client::client;
namespace proto = session::proto;
namespace cmd = connection::command;
namespace upd = client::client::update;
using proto::ControlMessageType;

constexpr std::uint16_t kChannelState = proto::type_number(ControlMessageType::ChannelState);
constexpr std::uint16_t kUserState = proto::type_number(ControlMessageType::UserState);
constexpr char kSuperUser[] = "su-secret";

class ModelPeer : public ModelFixture {
 protected:
  void SetUp() override {
    std::string error;
    MumbleServerOptions options;
    options.superuser_password = kSuperUser;
    server_ = MumbleServer::start(options, error);
    ASSERT_TRUE(server_) << error;
    // A second channel, made by SuperUser before anyone else comes.
    {
      auto admin = MumbleClient::connect(server_->port(), error);
      ASSERT_TRUE(admin) << error;
      ASSERT_TRUE(admin->login("SuperUser", kSuperUser).has_value());
      proto::ChannelState side;
      side.parent = 0;
      side.name = "Side";
      ASSERT_TRUE(admin->send(kChannelState, proto::wire::encode(side)));
      auto made = admin->read_until(kChannelState, 10s);
      ASSERT_TRUE(made.has_value()) << server_->log();
      side_ = proto::wire::decode<proto::ChannelState>(made->body)->channel_id.value();
    }
    start_runtime();
    ASSERT_NO_FATAL_FAILURE(learn_pin());
    auto saved = bookmark();
    // The root as the server reports it and a channel the server no longer has.
    saved.cached_channels = {{0, std::nullopt, "Root", 0}, {99, 0, "Gone", 0}};
    add_entry(saved);
  }

  // Connects the entry and applies events until its own user is known.
  void connect() {
    connect_entry([&] { return own_user_known(); });
  }

  std::vector<std::uint8_t> cues() {
    std::vector<std::uint8_t> out;
    for (const auto& item : media()) {
      if (item.kind == native::MediaControl::Kind::Sound && item.sound != 0) {
        out.push_back(item.sound);
      }
    }
    return out;
  }

  std::size_t notices(model::ConnectionNotice::Kind kind) {
    return static_cast<std::size_t>(
        std::ranges::count(model_.notices, kind, &model::ConnectionNotice::kind));
  }

  std::uint32_t side_ = 0;
};

TEST_F(ModelPeer, ChannelsUsersCuesAndTheLastChannelFollowTheServer) {
  connect();
  ASSERT_TRUE(until([&] { return entry().channel_ids.size() == 2; }));
  std::vector<std::uint32_t> channels;
  for (const auto& conv : entry().conversations) {
    if (conv.target.kind == model::ConversationTarget::Kind::Channel) {
      channels.push_back(conv.target.id);
    }
  }
  std::ranges::sort(channels);
  EXPECT_EQ(channels, (std::vector<std::uint32_t>{0, side_}));
  const auto& cached = entry().bookmark.cached_channels;
  ASSERT_EQ(cached.size(), 2u);
  EXPECT_TRUE(std::ranges::any_of(cached, [&](const auto& c) { return c.id == side_; }));
  EXPECT_FALSE(std::ranges::any_of(cached, [&](const auto& c) { return c.id == 99; }));
  // Side was added once, Gone dropped once at synchronisation.
  EXPECT_EQ(notices(model::ConnectionNotice::Kind::SavedServersChanged), 2u);
  EXPECT_FALSE(entry().bookmark.last_channel);
  model_.notices.clear();

  // A second client comes into the own channel, then moves away.
  std::string error;
  auto visitor = MumbleClient::connect(server_->port(), error);
  ASSERT_TRUE(visitor) << error;
  ASSERT_TRUE(visitor->login("visitor").has_value());
  ASSERT_TRUE(until([&] { return entry().users.contains(visitor->session()); }));
  ASSERT_TRUE(eventually([&] { return cues() == std::vector<std::uint8_t>{2}; }));
  proto::UserState move;
  move.session = visitor->session();
  move.channel_id = side_;
  ASSERT_TRUE(visitor->send(kUserState, proto::wire::encode(move)));
  ASSERT_TRUE(until([&] { return entry().users.at(visitor->session()).channel == side_; }));
  ASSERT_TRUE(eventually([&] { return cues() == std::vector<std::uint8_t>{2, 3}; }));

  // The own user follows into Side and returns to Root.
  ASSERT_TRUE(
      model_.handle->send_client_command("server-a", native::client_command::JoinChannel{side_}));
  ASSERT_TRUE(until([&] { return entry().bookmark.last_channel == side_; }));
  EXPECT_EQ(notices(model::ConnectionNotice::Kind::SavedServersChanged), 1u);
  ASSERT_TRUE(
      model_.handle->send_client_command("server-a", native::client_command::JoinChannel{0}));
  ASSERT_TRUE(until([&] { return !entry().bookmark.last_channel; }));
  EXPECT_EQ(notices(model::ConnectionNotice::Kind::SavedServersChanged), 2u);
  EXPECT_EQ(model_.last_location, (std::pair<std::string, std::uint32_t>{"server-a", 0}));
  // Moving in and out of the visitor's channel is the own user's doing: no cue for it.
  EXPECT_EQ(cues(), (std::vector<std::uint8_t>{2, 3}));

  visitor.reset();
  ASSERT_TRUE(until([&] { return entry().users.size() == 1; }));
}

// The server dies under a connected client: the entry counts down to its first reconnect with
// its users gone, its voice muted and the history coordinator on a new epoch; what the older
// connection still reports changes nothing.
TEST_F(ModelPeer, ALostServerEmptiesTheEntryAndCountsDown) {
  std::vector<std::uint64_t> epochs;
  model_.calls.mark_history_current = [&](model::Client&, std::string_view id, std::uint64_t n) {
    epochs.push_back(n);
    model_.handle->mark_history_current(id, n);
  };
  const std::uint64_t old_generation = event_of_kind(3)->generation;
  connect();
  const std::uint64_t generation = entry().generation;
  ASSERT_NE(generation, old_generation);
  entry().self_mute = false;
  const std::size_t before = events().size();

  ASSERT_EQ(::kill(server_->pid(), SIGKILL), 0);
  server_->stop();  // reaps it
  ASSERT_TRUE(eventually([&] { return event_of_kind(5, before).has_value(); }));
  // Only up to the first loss: the next attempt finds no server and counts on.
  const auto all = events();
  for (; consumed_ < all.size(); ++consumed_) {
    const bool lost = all[consumed_].kind == 5;
    auto outcome = model::classify_client_event(all[consumed_]);
    if (auto* update = std::get_if<model::ClientUpdate>(&outcome)) {
      model::apply_message_update(model_, std::move(*update));
    }
    if (lost) {
      ++consumed_;
      break;
    }
  }
  model::finish_event_batch(model_);
  const std::optional<native::ClientEvent> lost_event = event_of_kind(5, before);
  ASSERT_TRUE(lost_event && lost_event->update);
  const upd::ConnectionLost lost = std::get<upd::ConnectionLost>(lost_event->update->value);
  EXPECT_EQ(lost.attempt, 1u);
  EXPECT_EQ(lost.delay_s, 1u);
  EXPECT_FALSE(lost.text.empty());
  EXPECT_EQ(entry().reconnect_text,
            fmt::format("Connection lost: {}. Reconnecting in 1 s (attempt 1)\u2026", lost.text));
  EXPECT_EQ(entry().connection, model::ServerEntry::Connection::Connecting);
  EXPECT_TRUE(entry().users.empty());
  EXPECT_FALSE(entry().own_session);
  EXPECT_TRUE(entry().self_mute);
  EXPECT_EQ(entry().recovery_counter, 1u);
  EXPECT_EQ(epochs, (std::vector<std::uint64_t>{1}));
  EXPECT_TRUE(client_->history->is_current_session("server-a", generation, 1));
  EXPECT_FALSE(client_->history->is_current_session("server-a", generation, 0));

  // Late events of the first, unconfirmed connection.
  const auto text = entry().reconnect_text;
  native::ClientEvent late;
  late.kind = 2;
  late.server_id = "server-a";
  late.generation = old_generation;
  connection::UserRecord ghost;
  ghost.session = 77;
  ghost.name = "ghost";
  late.event = connection::event::UserUpdated{ghost};
  native::ClientEvent late_loss;
  late_loss.kind = 5;
  late_loss.server_id = "server-a";
  late_loss.generation = old_generation;
  late_loss.update =
      model::ClientUpdate{upd::ConnectionLost{"server-a", "old", old_generation, 2, 2}};
  std::vector<native::ClientEvent> late_events{late, late_loss};
  for (native::ClientEvent& event : late_events) {
    auto outcome = model::classify_client_event(std::move(event));
    if (auto* update = std::get_if<model::ClientUpdate>(&outcome)) {
      model::apply_message_update(model_, std::move(*update));
    }
  }
  model::finish_event_batch(model_);
  EXPECT_TRUE(entry().users.empty());
  EXPECT_EQ(entry().reconnect_text, text);
  EXPECT_EQ(entry().recovery_counter, 1u);
  EXPECT_EQ(entry().generation, generation);
}

}  // namespace
}  // namespace marvek::test
