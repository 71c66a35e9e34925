// Chat through the client model against a real mumble-server: the model sends to the open
// channel, a second plain client receives it, the pending send clears through the connection's
// echo, and the second client's messages land in the channel conversation with their count,
// sound and notification. Everything goes through the runtime's own chat pipeline: the driver,
// the chat render queue, the storage task and the local history supervisor, whose worker cannot
// start here (no sandbox helper), so messages reach the desktop unstored.

#include <algorithm>

#include "client/chat/records.hpp"
#include "client/chat/sending.hpp"
#include "client/client/classify.hpp"
#include "client/client/update.hpp"
#include "client/direct/direct.hpp"
#include "client/native/handle.hpp"
#include "legacy-html/lib.hpp"
#include "model_events.hpp"
#include "model_fixture.hpp"
#include "runtime_fixture.hpp"
#include "sandbox/host.hpp"
#include "session/config/identity_file.hpp"
#include "session/proto/control.hpp"
#include "session/proto/messages.hpp"
#include "session/proto/wire.hpp"
#include "support/mumble_client.hpp"
#include "support/mumble_server.hpp"

namespace marvek::test {
namespace {

using namespace std::chrono_literals;
namespace model = client::client;
namespace chat = client::chat;
namespace proto = session::proto;
namespace upd = client::client::update;
using proto::ControlMessageType;

constexpr std::uint16_t kTextMessage = proto::type_number(ControlMessageType::TextMessage);
constexpr char kOwnName[] = "driver-user";

// A program folder and search path that hold nothing: neither the storage worker nor bwrap is
// found. It outlives every runtime task that may still hold it.
const sandbox::Host& no_sandbox() {
  static const sandbox::OverlayHost* host = [] {
    auto* overlay = new sandbox::OverlayHost();
    overlay->set_program_dir("/nonexistent/marvek-test");
    overlay->set_env("PATH", "/nonexistent/marvek-test");
    return overlay;
  }();
  return *host;
}

class ChatPeer : public ModelFixture {
 protected:
  void SetUp() override {
    std::string error;
    server_ = MumbleServer::start({}, error);
    ASSERT_TRUE(server_) << error;
    std::filesystem::create_directories(profile_.identity);
    std::filesystem::create_directories(profile_.policy_dir);
    native::NativeHooks hooks;
    auto seen = seen_;
    hooks.media_task = [seen](std::unique_ptr<native::MediaInputs> inputs) {
      return record_media(seen, std::move(inputs));
    };
    hooks.storage_task = [](std::unique_ptr<native::StorageInputs> inputs) {
      inputs->options.host = &no_sandbox();
      return native::run_storage_task(std::move(inputs));
    };
    // No content worker: bodies stay unrendered and no sandbox starts.
    hooks.worker_path = [](std::string_view) -> Result<std::filesystem::path, IoError> {
      return fail(IoError(IoErrorKind::NotFound, "no workers here"));
    };
    auto [client, receiver] =
        native::start_native_client(rt_, profile_, settings_, std::move(hooks));
    client_ = std::move(client);
    collector_ = rt_.spawn(record_events(std::move(receiver), seen_));

    ASSERT_NO_FATAL_FAILURE(learn_pin());
    add_entry(bookmark());
    ASSERT_NO_FATAL_FAILURE(connect_entry([&] { return own_user_known() && root() != nullptr; }));
  }

  std::vector<std::uint8_t> cues() {
    std::vector<std::uint8_t> out;
    for (const auto& item : media()) {
      if (item.kind == native::MediaControl::Kind::Sound && item.sound >= 10) {
        out.push_back(item.sound);
      }
    }
    return out;
  }
};

TEST_F(ChatPeer, SendingToTheOpenChannelAndReceivingFromAnotherClient) {
  std::string error;
  auto other = MumbleClient::connect(server_->port(), error);
  ASSERT_TRUE(other) << error;
  ASSERT_TRUE(other->login("other").has_value());
  ASSERT_TRUE(until([&] { return entry().users.contains(other->session()); }));

  model_.selected_server = "server-a";
  model_.selected_conversation = root()->id;
  const std::string text = "have a look at https://example.org/page";
  ASSERT_EQ(chat::send_to_open_conversation(model_, text).kind, chat::SendOutcome::Kind::Sent);
  auto received = other->read_until(kTextMessage, 10s);
  ASSERT_TRUE(received.has_value()) << server_->log();
  const auto message = proto::wire::decode<proto::TextMessage>(received->body);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->message, legacy_html::outgoing_message(text, true));
  // The connection's echo carries the converted text, and still answers the pending send.
  ASSERT_TRUE(until([&] { return !model_.pending_send.has_value(); }));
  // The echo itself is the own row, and counts nothing.
  ASSERT_TRUE(until([&] { return !root()->rows.empty(); }));
  EXPECT_TRUE(root()->rows.back().own);
  EXPECT_EQ(root()->rows.back().text, text);
  EXPECT_EQ(root()->unread, 0u);
  ASSERT_EQ(chat::send_to_open_conversation(model_, "and a second one").kind,
            chat::SendOutcome::Kind::Sent);
  ASSERT_TRUE(other->read_until(kTextMessage, 10s).has_value());
  ASSERT_TRUE(until([&] { return !model_.pending_send.has_value(); }));

  // The other client writes while the window is inactive.
  model_.window_active = false;
  model_.notices.clear();
  proto::TextMessage reply;
  reply.channel_id = {0};
  reply.message = "hello from the other side";
  ASSERT_TRUE(other->send(kTextMessage, proto::wire::encode(reply)));
  ASSERT_TRUE(until([&] { return root()->unread == 1; })) << server_->log();
  EXPECT_EQ(root()->rows.back().text, "hello from the other side");
  EXPECT_EQ(std::ranges::count(model_.notices, model::ConnectionNotice::Kind::DesktopNotification,
                               &model::ConnectionNotice::kind),
            1);
  ASSERT_TRUE(eventually([&] { return cues() == std::vector<std::uint8_t>{10}; }));

  // A mention plays the personal sound.
  reply.message = std::string("hey ") + kOwnName + ", are you there?";
  ASSERT_TRUE(other->send(kTextMessage, proto::wire::encode(reply)));
  ASSERT_TRUE(until([&] { return root()->unread == 2; }));
  ASSERT_TRUE(eventually([&] { return cues() == std::vector<std::uint8_t>{10, 11}; }));
}

TEST_F(ChatPeer, AnOwnMessageToAUserJoinsThatUsersConversation) {
  // A client with a certificate is keyed by its hash, one without by name and session; either
  // way both directions share one conversation, which stays writable.
  const auto other_dir = dir_.path() / "other";
  std::filesystem::create_directories(other_dir);
  const auto other_profile =
      session::layout::profile_paths(session::layout::profile_dir_layout(other_dir));
  std::filesystem::create_directories(other_profile.identity);
  auto identity = session::identity_file::load_or_create(other_profile);
  ASSERT_TRUE(identity) << identity.error().message();
  struct Case {
    const char* name;
    const session::config::ClientIdentity* identity;
  };
  for (const Case& item : {Case{"other", &*identity}, Case{"plain", nullptr}}) {
    SCOPED_TRACE(item.name);
    std::string error;
    auto other = MumbleClient::connect(server_->port(), error, item.identity);
    ASSERT_TRUE(other) << error;
    ASSERT_TRUE(other->login(item.name).has_value());
    const std::uint32_t session = other->session();
    ASSERT_TRUE(until([&] { return entry().users.contains(session); }));

    proto::TextMessage to_me;
    to_me.session = {*entry().own_session};
    to_me.message = "psst";
    ASSERT_TRUE(other->send(kTextMessage, proto::wire::encode(to_me)));
    std::optional<std::int32_t> direct_id;
    ASSERT_TRUE(until([&] {
      for (auto& conv : entry().conversations) {
        if (conv.target == model::ConversationTarget::user(session) && !conv.rows.empty()) {
          direct_id = conv.id;
        }
      }
      return direct_id.has_value();
    })) << server_->log();

    // Opening the user from the list finds that conversation, before and after own messages.
    auto open_user = [&] {
      return client::client::start_direct_conversation(model_, 0, session).second;
    };
    ASSERT_EQ(open_user(), direct_id);
    model_.selected_server = "server-a";
    model_.selected_conversation = *direct_id;
    // Found again after every batch: the model may have grown its conversation list.
    auto conversation = [&]() -> model::ConversationRecord& {
      for (auto& conv : entry().conversations) {
        if (conv.id == *direct_id) return conv;
      }
      return entry().conversations.front();
    };
    for (const std::string text : {"psst back", "and again"}) {
      const chat::SendOutcome sent = chat::send_to_open_conversation(model_, text);
      ASSERT_EQ(sent.kind, chat::SendOutcome::Kind::Sent) << sent.text;
      ASSERT_TRUE(other->read_until(kTextMessage, 10s).has_value()) << server_->log();
      ASSERT_TRUE(until([&] { return !model_.pending_send.has_value(); }));
    }

    ASSERT_TRUE(until([&] { return conversation().rows.size() == 3; }));
    EXPECT_EQ(open_user(), direct_id);
    const auto& rows = conversation().rows;
    EXPECT_EQ(conversation().id, *direct_id);
    EXPECT_FALSE(rows[0].own);
    EXPECT_EQ(rows[0].text, "psst");
    EXPECT_TRUE(rows[1].own);
    EXPECT_EQ(rows[1].text, "psst back");
    EXPECT_TRUE(rows[2].own);
    EXPECT_EQ(rows[2].text, "and again");
    EXPECT_EQ(std::ranges::count_if(entry().conversations,
                                    [&](const auto& conv) {
                                      return conv.target ==
                                             model::ConversationTarget::user(session);
                                    }),
              1);
  }
}

}  // namespace
}  // namespace marvek::test
