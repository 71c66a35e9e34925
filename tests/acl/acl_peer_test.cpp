// The ACL editor's model against a real mumble-server on a free loopback port: a channel's ACL
// fetched as SuperUser loads into a draft, is set to a simple mode, passes the save check, is
// sent, and the verify query confirms what the server stored; a change made on the server in
// between is caught by the save check.
#include <gtest/gtest.h>

#include <thread>

#include "core/admin.hpp"
#include "session/connection/acl.hpp"
#include "session/connection/state.hpp"
#include "session/connection/versions.hpp"
#include "session/proto/control.hpp"
#include "session/proto/send.hpp"
#include "session/proto/wire.hpp"
#include "support/mumble_client.hpp"
#include "support/mumble_server.hpp"

namespace marvek {
namespace {

using namespace std::chrono_literals;
using core::admin::AccessMode;
using core::admin::AclRequestMode;
using core::admin::AclSnapshot;
using session::proto::ControlMessageType;
using session::proto::type_number;

constexpr const char* kPassword = "acl test password";

std::vector<core::admin::AclRule> local_rules(const AclSnapshot& acl) {
  std::vector<core::admin::AclRule> rules;
  for (const auto& r : acl.acls) {
    if (!r.inherited) rules.push_back(r);
  }
  return rules;
}

class AclPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    test::MumbleServerOptions options;
    options.superuser_password = kPassword;
    server_ = test::MumbleServer::start(options, error);
    ASSERT_TRUE(server_) << error;
    client_ = test::MumbleClient::connect(server_->port(), error);
    ASSERT_TRUE(client_) << error;
    auto frames = client_->login("SuperUser", kPassword);
    ASSERT_TRUE(frames) << frames.error().message() << "\n" << server_->log();
    for (const auto& frame : *frames) {
      if (frame.type != type_number(ControlMessageType::Version)) continue;
      auto version = session::proto::decode_control<session::proto::Version>(frame.body);
      ASSERT_TRUE(version);
      // Channel listeners, and with them the Listen permission, came with Mumble 1.4.
      server_version_ = version->version_v2.value_or(
          session::connection::version_from_v1(version->version_v1.value_or(0)));
      server_knows_listen_ = server_version_ >= session::connection::kVersion140;
    }
  }

  // The server drops ACL and channel messages beyond its rate limit; the connection paces them
  // by the same estimate its senders keep.
  void pace() {
    while (!state_.send_rate.gate(session::proto::MonotonicClock::now())) {
      std::this_thread::sleep_until(state_.send_rate.next_permitted());
    }
  }

  // Creates a channel under the root and returns its id.
  std::uint32_t create_channel(const std::string& name) {
    session::proto::ChannelState channel;
    channel.parent = 0;
    channel.name = name;
    pace();
    session::proto::send_channel_state(state_, channel, state_.request_now());
    EXPECT_TRUE(client_->flush(state_.outgoing));
    for (int i = 0; i < 50; ++i) {
      auto frame = client_->read_until(type_number(ControlMessageType::ChannelState), 5s);
      if (!frame) {
        ADD_FAILURE() << frame.error().message() << "\n" << server_->log();
        return 0;
      }
      auto state = session::proto::decode_control<session::proto::ChannelState>(frame->body);
      if (state && state->name == name && state->channel_id) return *state->channel_id;
    }
    ADD_FAILURE() << "no ChannelState for " << name;
    return 0;
  }

  // Asks for the channel's ACL and returns the reply as the connection delivers it.
  core::admin::AclReply query(std::uint64_t request_id, std::uint32_t channel_id) {
    pace();
    session::proto::send_acl(state_, session::connection::acl_query(channel_id),
                             state_.request_now());
    EXPECT_TRUE(client_->flush(state_.outgoing));
    auto frame = client_->read_until(type_number(ControlMessageType::ACL), 5s);
    if (!frame) return {request_id, frame.error().message()};
    auto acl = session::proto::decode_control<session::proto::Acl>(frame->body);
    if (!acl) return {request_id, acl.error().message()};
    return {request_id, session::connection::acl_snapshot(
                            *acl, session::connection::held_permissions(server_version_))};
  }

  void send(const AclSnapshot& snapshot) {
    pace();
    session::proto::send_acl(state_, session::connection::acl_message(snapshot),
                             state_.request_now());
    ASSERT_TRUE(client_->flush(state_.outgoing));
  }

  struct Saved;
  Saved save_with_mode(std::uint32_t channel, AccessMode mode);

  AccessMode reopened_mode(std::uint32_t channel) {
    core::admin::AclEditorModel model;
    model.channel_id = channel;
    EXPECT_TRUE(core::admin::begin_request(model, 100, AclRequestMode::Load));
    core::admin::accept_reply(model, query(100, channel));
    EXPECT_TRUE(model.draft) << model.status;
    return model.draft ? core::admin::current_access_mode(*model.draft) : AccessMode::Custom;
  }

  std::unique_ptr<test::MumbleServer> server_;
  std::unique_ptr<test::MumbleClient> client_;
  bool server_knows_listen_ = false;
  std::uint64_t server_version_ = 0;
  session::connection::ConnectionState state_;
};

struct AclPeer::Saved {
  core::admin::AclEditorModel model;
  AclSnapshot loaded;
  AclSnapshot read_back;
};

// Loads the channel's ACL into a new editor, applies the mode, saves it through the save check
// and answers the editor's verify query; returns the editor and what the server read back.
AclPeer::Saved AclPeer::save_with_mode(std::uint32_t channel, AccessMode mode) {
  Saved out;
  core::admin::AclEditorModel& model = out.model;
  model.channel_id = channel;
  EXPECT_TRUE(core::admin::begin_request(model, 1, AclRequestMode::Load));
  EXPECT_FALSE(core::admin::accept_reply(model, query(1, channel)));
  if (!model.draft) {
    ADD_FAILURE() << model.status;
    return out;
  }
  EXPECT_FALSE(model.status_is_error) << model.status;
  out.loaded = model.draft->base;
  EXPECT_FALSE(out.loaded.acls.empty());  // the root's rules reach the new channel
  EXPECT_TRUE(local_rules(out.loaded).empty());
  EXPECT_EQ(core::admin::current_access_mode(*model.draft), AccessMode::Open);

  EXPECT_TRUE(core::admin::set_access_mode(*model.draft, mode, ""));
  EXPECT_TRUE(core::admin::is_modified(*model.draft));
  EXPECT_TRUE(core::admin::begin_request(model, 2, AclRequestMode::SaveCheck));
  const std::optional<AclSnapshot> outgoing = core::admin::accept_reply(model, query(2, channel));
  if (!outgoing) {
    ADD_FAILURE() << model.status;
    return out;
  }
  EXPECT_EQ(model.status, "Sending permissions\u2026");
  send(*outgoing);

  EXPECT_TRUE(core::admin::begin_request(model, 3, AclRequestMode::Verify));
  core::admin::AclReply reply = query(3, channel);
  if (const AclSnapshot* acl = std::get_if<AclSnapshot>(&reply.acl)) {
    out.read_back = *acl;
  } else {
    ADD_FAILURE() << std::get<std::string>(reply.acl) << "\n" << server_->log();
  }
  EXPECT_FALSE(core::admin::accept_reply(model, std::move(reply)));
  return out;
}

TEST_F(AclPeer, AnnouncementsIsSavedConfirmedAndRecognised) {
  const std::uint32_t channel = create_channel("news");
  ASSERT_NE(channel, 0u);
  const Saved saved = save_with_mode(channel, AccessMode::Announcements);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(local_rules(saved.read_back),
            (std::vector<core::admin::AclRule>{core::admin::group_rule("all", 0, 0x108),
                                               core::admin::group_rule("admin", 0x108, 0)}));
  // The inherited rules came through unchanged and were not stored as the channel's own.
  EXPECT_EQ(saved.read_back.acls.size(), saved.loaded.acls.size() + 2);
  EXPECT_EQ(saved.model.status, "Permissions saved and confirmed by the server.");
  EXPECT_FALSE(saved.model.status_is_error);
  EXPECT_FALSE(core::admin::is_modified(*saved.model.draft));
  EXPECT_EQ(core::admin::current_access_mode(*saved.model.draft), AccessMode::Announcements);
  EXPECT_EQ(reopened_mode(channel), AccessMode::Announcements);
}

// A server older than 1.4 has no Listen permission (0x800): the modes leave it out there, so
// that what the server stores is what was sent, and the stored rules are the mode again.
TEST_F(AclPeer, MembersOnlyAndPrivateAreSavedConfirmedAndRecognised) {
  const std::uint32_t listen = server_knows_listen_ ? 0x800 : 0;
  struct Case {
    AccessMode mode;
    const char* channel;
    std::vector<core::admin::AclRule> rules;
  };
  const Case cases[] = {
      {AccessMode::MembersOnly,
       "members",
       {core::admin::group_rule("all", 0, 0x30C | listen),
        core::admin::group_rule("auth", 0x30E | listen, 0)}},
      {AccessMode::Private,
       "private",
       {core::admin::group_rule("all", 0, 0x30E | listen),
        core::admin::group_rule("admin", 0x30E | listen, 0)}},
  };
  for (const Case& c : cases) {
    const std::uint32_t channel = create_channel(c.channel);
    ASSERT_NE(channel, 0u);
    const Saved saved = save_with_mode(channel, c.mode);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(local_rules(saved.read_back), c.rules) << c.channel;
    EXPECT_EQ(saved.model.status, "Permissions saved and confirmed by the server.") << c.channel;
    EXPECT_FALSE(saved.model.status_is_error);
    EXPECT_FALSE(core::admin::is_modified(*saved.model.draft));
    EXPECT_EQ(core::admin::current_access_mode(*saved.model.draft), c.mode);
    EXPECT_EQ(reopened_mode(channel), c.mode) << c.channel;
  }
}

TEST_F(AclPeer, ServerChangeBeforeSavingIsAConflict) {
  const std::uint32_t channel = create_channel("contested");
  ASSERT_NE(channel, 0u);
  core::admin::AclEditorModel model;
  model.channel_id = channel;
  ASSERT_TRUE(core::admin::begin_request(model, 1, AclRequestMode::Load));
  core::admin::accept_reply(model, query(1, channel));
  ASSERT_TRUE(model.draft) << model.status;
  ASSERT_TRUE(core::admin::set_access_mode(*model.draft, AccessMode::Private, ""));

  // Someone else makes the channel private with a password first.
  const auto other = core::admin::new_channel_acl(AccessMode::Password, "letmein");
  ASSERT_TRUE(other);
  AclSnapshot theirs = *other;
  theirs.channel_id = channel;
  send(theirs);

  ASSERT_TRUE(core::admin::begin_request(model, 2, AclRequestMode::SaveCheck));
  EXPECT_FALSE(core::admin::accept_reply(model, query(2, channel)));
  EXPECT_EQ(model.status,
            "Permissions changed on the server. Your draft is retained; reload before saving.");
  EXPECT_TRUE(model.status_is_error);
  EXPECT_EQ(core::admin::current_access_mode(*model.draft), AccessMode::Private);

  ASSERT_TRUE(core::admin::begin_request(model, 3, AclRequestMode::Reload));
  core::admin::accept_reply(model, query(3, channel));
  EXPECT_EQ(core::admin::current_access_mode(*model.draft), AccessMode::Password);
  EXPECT_FALSE(core::admin::is_modified(*model.draft));
}

}  // namespace
}  // namespace marvek
