// The client model's connect, voice and disconnect actions against a real mumble-server: the
// actions go through the runtime and the real driver, the server's answers come back through
// the update path, and a second plain client sees what the own user's connection did. SuperUser,
// through a plain client, makes the channels a test needs.

#include <chrono>
#include <functional>
#include <optional>

#include "client/actions/connect.hpp"
#include "client/actions/server.hpp"
#include "client/client/classify.hpp"
#include "client/client/update.hpp"
#include "client/native/handle.hpp"
#include "client/voice/voice.hpp"
#include "model_events.hpp"
#include "runtime_fixture.hpp"
#include "session/proto/control.hpp"
#include "session/proto/messages.hpp"
#include "session/proto/wire.hpp"
#include "support/mumble_client.hpp"
#include "support/mumble_server.hpp"

namespace marvek::test {
namespace {

using namespace std::chrono_literals;
namespace model = client::client;
namespace proto = session::proto;
using proto::ControlMessageType;
using Connection = model::ServerEntry::Connection;

// Drives the client model's actions on one bookmarked server and checks both what the model
// records and what other clients are told. SetUp starts the server and runtime and builds the
// model; connect_trusted() then brings entry 0 to a known own user. Actions change the model
// directly, but the server's answers reach it only while until() runs, which feeds it the
// runtime's new events. The visitor reads raw control frames as an outside witness, and the admin
// client exists only to create channels.
constexpr std::uint16_t kUserState = proto::type_number(ControlMessageType::UserState);
constexpr std::uint16_t kUserRemove = proto::type_number(ControlMessageType::UserRemove);
constexpr std::uint16_t kChannelState = proto::type_number(ControlMessageType::ChannelState);
// Set as the server option in SetUp and used again for the login in create_channel(), so both must
// stay the same.
constexpr char kSuperUserPassword[] = "super-secret";

class ActionsPeer : public RuntimeFixture {
 protected:
  // The order matters: the bookmark needs the port of a server already started, and the model's
  // handle is built from client_ after start_runtime().
  void SetUp() override {
    std::string error;
    MumbleServerOptions options;
    options.superuser_password = kSuperUserPassword;
    server_ = MumbleServer::start(options, error);
    ASSERT_TRUE(server_) << error;
    start_runtime();
    core::servers::ServerBookmark bookmark;
    bookmark.id = "server-a";
    bookmark.name = "Test server";
    bookmark.host = "127.0.0.1";
    bookmark.port = server_->port();
    bookmark.username = "model-user";
    model_ = model::new_client_model(native::ClientHandle(client_), {bookmark}, {});
  }

  // The model is a member and would outlive TearDown, so its handle is released first; otherwise
  // it would still hold the client while the base fixture shuts down.
  void TearDown() override {
    model_.handle.reset();
    RuntimeFixture::TearDown();
  }

  // Applies the runtime's new events to the model, as the desktop's loop does, until `done`.
  bool until(const std::function<bool()>& done) {
    return eventually([&] {
      // The position in consumed_ carries over between calls, so an event is applied once, and
      // `done` is asked only after the newest events are in.
      apply_new_events(model_, events(), consumed_);
      return done();
    });
  }

  // Reads the visitor's frames until one satisfies `seen`.
  bool visitor_sees(const std::function<bool(const proto::ControlFrame&)>& seen) {
    // Gives up after 15 s in total. Frames that do not match are discarded, so successive checks
    // must follow the order in which the server sends.
    const auto give_up = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < give_up) {
      auto frame = visitor_->read(500ms);
      if (frame && seen(*frame)) return true;
    }
    return false;
  }
  bool own_state_seen(const std::function<bool(const proto::UserState&)>& wanted) {
    // Needs a known own session and a connected visitor_. The id is copied once, before the
    // reading starts.
    const auto own = *entry().own_session;
    return visitor_sees([&](const proto::ControlFrame& frame) {
      if (frame.type != kUserState) return false;
      auto state = proto::wire::decode<proto::UserState>(frame.body);
      return state && state->session == own && wanted(*state);
    });
  }

  // Connects the entry, trusting the certificate the first attempt meets, until the own user
  // is known.
  void connect_trusted() {
    // With no pin stored, the first attempt stops at the certificate question. Trusting writes the
    // fingerprint into the bookmark and starts a second attempt, hence Connecting twice. A fatal
    // assertion leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    model::connect_server_entry(model_, 0, std::nullopt, false);
    EXPECT_EQ(entry().connection, Connection::Connecting);
    ASSERT_TRUE(until([&] { return entry().certificate_confirmation.has_value(); }))
        << server_->log();
    ASSERT_TRUE(model::trust_server_certificate(model_, 0, false));
    ASSERT_TRUE(entry().bookmark.certificate_sha256);
    EXPECT_EQ(entry().connection, Connection::Connecting);
    ASSERT_TRUE(until([&] { return own_user_known(); })) << server_->log();
  }
  bool own_user_known() {
    // Connected alone is not enough: the session id and the user's own record are required too.
    // The id is tested before it is dereferenced.
    return entry().connection == Connection::Connected && entry().own_session &&
           entry().users.contains(*entry().own_session);
  }

  // A permanent channel under the root, made by SuperUser; its id.
  std::uint32_t create_channel(const std::string& name) {
    // Returns 0 on failure, which cannot be mistaken for a new channel because 0 is the root.
    // ASSERT macros need a void function, hence ADD_FAILURE with a return.
    std::string error;
    admin_ = MumbleClient::connect(server_->port(), error);
    if (!admin_) {
      ADD_FAILURE() << error;
      return 0;
    }
    if (auto login = admin_->login("SuperUser", kSuperUserPassword); !login) {
      ADD_FAILURE() << login.error().message() << "\n" << server_->log();
      return 0;
    }
    proto::ChannelState channel;
    channel.parent = 0;
    channel.name = name;
    EXPECT_TRUE(admin_->send(kChannelState, proto::wire::encode(channel)));
    // States of other channels may arrive first, so up to 50 are searched for the name. The first
    // read that fails or stays silent for 5 s ends the search.
    for (int i = 0; i < 50; ++i) {
      auto frame = admin_->read_until(kChannelState, 5s);
      if (!frame) break;
      auto state = proto::wire::decode<proto::ChannelState>(frame->body);
      if (state && state->name == name && state->channel_id) return *state->channel_id;
    }
    ADD_FAILURE() << "no channel " << name << "\n" << server_->log();
    return 0;
  }

  model::ServerEntry& entry() { return model_.servers[0]; }
  // The pointer leads into the model's list and may dangle once more events are applied; keep the
  // id rather than the pointer across until().
  model::ConversationRecord* channel_conversation(std::uint32_t channel) {
    for (auto& conv : entry().conversations) {
      if (conv.target == model::ConversationTarget::channel(channel)) return &conv;
    }
    return nullptr;
  }

  // Declared before the two clients, so they are destroyed while the server still exists.
  std::unique_ptr<MumbleServer> server_;
  std::unique_ptr<MumbleClient> visitor_;
  std::unique_ptr<MumbleClient> admin_;
  // How many of the runtime's recorded events model_ has already taken in.
  std::size_t consumed_ = 0;
  model::Client model_;
};

TEST_F(ActionsPeer, ConnectVoiceAndDisconnectAsTheServerSeesThem) {
  // The first connect meets an unknown certificate; trusting it pins it and connects again.
  ASSERT_NO_FATAL_FAILURE(connect_trusted());
  EXPECT_EQ(model_.voice_list, (std::vector<std::string>{"server-a"}));
  // A new connection starts muted, so the unmute seen below must come from join_voice().
  EXPECT_TRUE(entry().self_mute);

  std::string error;
  visitor_ = MumbleClient::connect(server_->port(), error);
  ASSERT_TRUE(visitor_) << error;
  ASSERT_TRUE(visitor_->login("visitor").has_value());

  model::join_voice(model_, 0, false);
  EXPECT_EQ(model::voice_state(model_, 0), model::VoiceState::Speaking);
  ASSERT_TRUE(own_state_seen([](const auto& s) { return s.self_mute == false; })) << server_->log();

  // The call turns the own voice off and returns false; the visitor then sees the user deafened.
  EXPECT_FALSE(model::toggle_server_voice(model_, 0, true));
  ASSERT_TRUE(own_state_seen([](const auto& s) { return s.self_deaf == true; })) << server_->log();

  // Two own messages the server never confirmed.
  entry().pending_sends = {{40, 42}};
  // Copied before the disconnect, so the last check does not depend on what the entry keeps
  // afterwards.
  const auto own = *entry().own_session;
  model::disconnect_server(model_, 0);
  // No until() in between: the model must show the disconnect as soon as the call returns, with
  // the two unconfirmed messages counted in its status.
  EXPECT_EQ(entry().connection, Connection::Disconnected);
  EXPECT_EQ(entry().voice_status, "Audio disconnected");
  EXPECT_EQ(entry().status, "2 messages waiting to be sent were not sent.");
  EXPECT_TRUE(visitor_sees([&](const proto::ControlFrame& frame) {
    if (frame.type != kUserRemove) return false;
    auto removed = proto::wire::decode<proto::UserRemove>(frame.body);
    return removed && removed->session == own;
  })) << server_->log();
}

TEST_F(ActionsPeer, AConversationLeftOpenLearnsItsPermissionsAgainAfterAReconnect) {
  // Created before the model connects, so the channel is already there at login.
  const std::uint32_t channel = create_channel("members");
  ASSERT_NE(channel, 0u);
  ASSERT_NO_FATAL_FAILURE(connect_trusted());
  ASSERT_TRUE(until([&] { return channel_conversation(channel) != nullptr; }));
  const std::int32_t conversation = channel_conversation(channel)->id;
  (void)model::open_conversation(model_, 0, conversation);
  ASSERT_TRUE(until([&] { return entry().channel_permissions.contains(channel); }))
      << server_->log();
  const std::uint32_t mask = entry().channel_permissions.at(channel);

  // Reconnecting from the menu with the conversation still open.
  model::disconnect_server(model_, 0);
  // The bookmark now holds the pin, so this connect needs no certificate step.
  model::connect_server_entry(model_, 0, std::nullopt, false);
  ASSERT_TRUE(until([&] { return own_user_known(); })) << server_->log();
  // The conversation is not opened again; its selection has to survive the reconnect and be enough
  // to have the permissions.
  ASSERT_EQ(model_.selected_conversation, conversation);
  ASSERT_TRUE(until([&] { return entry().channel_permissions.contains(channel); }))
      << server_->log();
  // Neither the user nor the channel changed, so the same mask is expected.
  EXPECT_EQ(entry().channel_permissions.at(channel), mask);
}

}  // namespace
}  // namespace marvek::test
