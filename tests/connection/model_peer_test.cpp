// The server model against a real mumble-server: the frames a SuperUser connection and a second
// client read go through the server-event handler, and its events and answers are checked.
//
// With MARVEK_RECORD_DIR set, the frame runs seen here are written there as fixtures (the form of
// tests/connection/fixtures/model, replayed by the model's fixture test).

#include <gtest/gtest.h>

#include <cstdlib>

#include "model_frames.hpp"
#include "session/connection/model_handlers.hpp"
#include "session/connection/model_test_support.hpp"
#include "session/proto/send.hpp"
#include "support/mumble_client.hpp"
#include "support/mumble_server.hpp"

namespace marvek::test {
namespace {

using namespace std::chrono_literals;
using session::proto::ControlFrame;
using session::proto::ControlMessageType;
using session::proto::type_number;
namespace conn = session::connection;
namespace proto = session::proto;
namespace event = session::connection::event;

// Given to the server at start and used again by each SuperUser login, so the two have to match.
constexpr const char* kPassword = "correct horse";

// Does nothing unless the variable is set. The directory must already exist, since opening the
// output file does not create it; "kick" becomes kick.frames there, the name the replay opens.
void record(const std::string& name, const std::vector<ControlFrame>& frames) {
  if (const char* dir = std::getenv("MARVEK_RECORD_DIR")) {
    write_frames(std::string(dir) + "/" + name + ".frames", frames);
  }
}

// One client's view: every frame it reads goes through the handler.
struct Viewer {
  std::unique_ptr<MumbleClient> client;
  conn::testing::ModelHarness model;
  // The frames passed to feed since the login, in order; this is what gets recorded. Frames handed
  // straight to the model are not in it.
  std::vector<ControlFrame> seen;

  // Empty when every frame was handled, otherwise the first error, with the rest left unfed. A
  // frame joins seen before it is handled, so a recording includes the very frame that ends the
  // connection, which the kick run depends on.
  std::optional<session::ConnectionError> feed(const std::vector<ControlFrame>& frames) {
    for (const auto& f : frames) {
      seen.push_back(f);
      auto result = model.frame(f.type, f.body);
      // An unfinished handler is turned into an error too, so callers have a single result to
      // check.
      if (!result) return session::ConnectionError::protocol("handler did not finish");
      if (!*result) return result->error();
    }
    return std::nullopt;
  }
  // Reads up to and including the next frame of `type`, feeding each.
  std::optional<session::ConnectionError> until(ControlMessageType type) {
    std::vector<ControlFrame> before;
    // Frames that arrive ahead of the wanted one are kept and fed first, so the model sees them in
    // the order they were read. If the read fails, its error is returned and none of this batch is
    // fed.
    auto frame = client->read_until(type_number(type), 5s, &before);
    if (!frame) return frame.error();
    before.push_back(std::move(*frame));
    return feed(before);
  }
  void send(ControlMessageType type, const Bytes& body) {
    ASSERT_TRUE(client->send(type_number(type), body));
  }
};

class ModelPeer : public ::testing::Test {
 protected:
  // Runs before each test, so each has a server of its own and no channels or users carry over. A
  // fatal failure here keeps the test body from running.
  void SetUp() override {
    MumbleServerOptions options;
    options.superuser_password = kPassword;
    std::string error;
    server_ = MumbleServer::start(options, error);
    ASSERT_TRUE(server_) << error;
  }

  // Connects, logs in and feeds the login's frames to the new viewer's model. Gives null when
  // connecting or logging in fails, so callers check before use. A handler error only marks the
  // test as failed, and the viewer is still returned.
  std::unique_ptr<Viewer> join(const std::string& name, const std::string& password = {}) {
    auto viewer = std::make_unique<Viewer>();
    std::string error;
    viewer->client = MumbleClient::connect(server_->port(), error);
    EXPECT_TRUE(viewer->client) << error;
    if (!viewer->client) return nullptr;
    auto frames = viewer->client->login(name, password);
    EXPECT_TRUE(frames) << frames.error().message() << "\n" << server_->log();
    if (!frames) return nullptr;
    auto failed = viewer->feed(*frames);
    EXPECT_FALSE(failed) << failed->message();
    return viewer;
  }

  // A permanent channel under the root, made by the SuperUser viewer; its id.
  std::uint32_t make_channel(Viewer& su, const std::string& name) {
    // The channel id stays unset, which asks the server to create a channel. The new id is then
    // learned from the ChannelState it sends back.
    proto::ChannelState create;
    create.parent = 0;
    create.name = name;
    su.send(ControlMessageType::ChannelState, proto::encode_channel_state(create));
    // Each round takes in one ChannelState and searches the model by name, so an unrelated update
    // ahead of the new channel does no harm. A read or handler error ends the loop early.
    for (int i = 0; i < 10; ++i) {
      if (su.until(ControlMessageType::ChannelState)) break;
      for (const auto& [id, channel] : su.model.state.channels) {
        if (channel.name == name) return id;
      }
    }
    ADD_FAILURE() << "channel " << name << " not created";
    // Zero is the root's id, so the caller goes on with a real channel, but the test has already
    // failed.
    return 0;
  }

  // Outlives the viewers, which are locals of the test bodies, so clients disconnect before their
  // server goes away.
  std::unique_ptr<MumbleServer> server_;
};

TEST_F(ModelPeer, LinkedChannelsShowTheirLinksOnBothSidesAfterAReconnect) {
  auto su = join("SuperUser", kPassword);
  ASSERT_TRUE(su);
  const std::uint32_t a = make_channel(*su, "Alpha");
  const std::uint32_t b = make_channel(*su, "Beta");
  proto::ChannelState link;
  link.channel_id = a;
  link.links_add = {b};
  su->send(ControlMessageType::ChannelState, proto::encode_channel_state(link));
  ASSERT_FALSE(su->until(ControlMessageType::ChannelState));
  // The request named only Alpha as the channel to change, yet Beta must show the link as well.
  EXPECT_EQ(su->model.state.channels.at(b).links, (std::set<std::uint32_t>{a}));
  // Drops the first connection, so the links checked next can only come from the second login's
  // frames. The new viewer also starts with an empty seen, which keeps the recording to that
  // login.
  su.reset();

  auto again = join("SuperUser", kPassword);
  ASSERT_TRUE(again);
  record("login-links", again->seen);
  const auto& channels = again->model.state.channels;
  ASSERT_TRUE(channels.contains(a) && channels.contains(b));
  EXPECT_EQ(channels.at(a).links, (std::set<std::uint32_t>{b}));
  EXPECT_EQ(channels.at(b).links, (std::set<std::uint32_t>{a}));
  EXPECT_EQ(channels.at(a).name, "Alpha");
  EXPECT_EQ(channels.at(0).name, "Root");
  EXPECT_TRUE(again->model.state.synced);
  EXPECT_NE(again->model.state.server_version, 0u);
}

TEST_F(ModelPeer, JoinMoveAndMuteGiveActivityLines) {
  auto su = join("SuperUser", kPassword);
  ASSERT_TRUE(su);
  const std::uint32_t lobby = make_channel(*su, "Lobby");
  // Takes out the events so far, so the count of lines below starts with bob's arrival. The frames
  // in seen stay, because a replay needs the login and Lobby's creation to name them.
  su->model.events();

  auto bob = join("bob");
  ASSERT_TRUE(bob);
  const std::uint32_t bob_session = bob->client->session();
  // Each change is awaited before the next is made. The wait stops at the first UserState, so a
  // skipped one would make every later wait match the change before it.
  ASSERT_FALSE(su->until(ControlMessageType::UserState));

  proto::UserState move;
  move.session = bob_session;
  move.channel_id = lobby;
  su->send(ControlMessageType::UserState, proto::encode_user_state(move));
  ASSERT_FALSE(su->until(ControlMessageType::UserState));

  proto::UserState back;
  back.session = bob_session;
  back.channel_id = 0;
  // Bob sends this one himself, so the line reads "moved to Root" with no "by", unlike the move
  // made by SuperUser.
  bob->send(ControlMessageType::UserState, proto::encode_user_state(back));
  ASSERT_FALSE(su->until(ControlMessageType::UserState));

  proto::UserState mute;
  mute.session = bob_session;
  mute.mute = true;
  su->send(ControlMessageType::UserState, proto::encode_user_state(mute));
  ASSERT_FALSE(su->until(ControlMessageType::UserState));
  record("activity", su->seen);

  const auto lines = su->model.events_of<event::ActivityLine>();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].text, "bob connected");
  EXPECT_EQ(lines[0].kind, conn::ActivityKind::Connected);
  EXPECT_EQ(lines[1].text, "bob was moved to Lobby by SuperUser");
  // The channel left comes first, then the one entered: bob started in the root, 0.
  EXPECT_EQ(lines[1].channels, (std::vector<std::uint32_t>{0, lobby}));
  EXPECT_EQ(lines[2].text, "bob moved to Root");
  EXPECT_EQ(lines[3].text, "bob was muted by SuperUser");
  ASSERT_EQ(lines[1].mentions.size(), 2u);
  // Mentions are half-open ranges into the text. "bob" is 0 to 3; "SuperUser" has 9 letters and
  // closes the 35-character line, so it is 26 to 35.
  EXPECT_EQ(lines[1].mentions[0].start, 0u);
  EXPECT_EQ(lines[1].mentions[0].end, 3u);
  EXPECT_EQ(lines[1].mentions[1].start, lines[1].text.size() - 9);
  EXPECT_EQ(lines[1].mentions[1].end, lines[1].text.size());
  // The server names each user's certificate hash; bob's is his mention's.
  EXPECT_EQ(lines[3].mentions[0].hash, su->model.state.users.at(bob_session).hash);
}

TEST_F(ModelPeer, AKickEndsTheKickedConnection) {
  auto su = join("SuperUser", kPassword);
  auto bob = join("bob");
  ASSERT_TRUE(su && bob);
  ASSERT_FALSE(su->until(ControlMessageType::UserState));
  proto::UserRemove kick;
  kick.session = bob->client->session();
  kick.reason = "reason";
  su->send(ControlMessageType::UserRemove, Bytes(proto::wire::encode(kick)));
  auto ended = bob->until(ControlMessageType::UserRemove);
  // Here an error is the expected outcome, the reverse of the other waits. A failed read would
  // also get past this line, so the kind and message below tell the kick apart.
  ASSERT_TRUE(ended);
  record("kick", bob->seen);
  EXPECT_EQ(ended->kind(), session::ConnectionError::Kind::Disconnected);
  EXPECT_EQ(ended->message(), "You were kicked by SuperUser: reason");
}

TEST_F(ModelPeer, PermissionDeniedSentences) {
  auto su = join("SuperUser", kPassword);
  auto bob = join("bob");
  ASSERT_TRUE(su && bob);
  proto::ChannelState create;
  create.parent = 0;
  create.name = "Forbidden";
  bob->send(ControlMessageType::ChannelState, proto::encode_channel_state(create));
  ASSERT_FALSE(bob->until(ControlMessageType::PermissionDenied));
  // The same request from SuperUser, who may create channels, so the refusal is about the name and
  // not about rights. Neither refusal ends the connection.
  create.name = "bad/name";
  su->send(ControlMessageType::ChannelState, proto::encode_channel_state(create));
  ASSERT_FALSE(su->until(ControlMessageType::PermissionDenied));
  const auto denied = bob->model.events_of<event::PermissionDenied>();
  ASSERT_EQ(denied.size(), 1u);
  EXPECT_EQ(denied[0].text, "Permission denied: Make channel");
  const auto bad_name = su->model.events_of<event::PermissionDenied>();
  ASSERT_EQ(bad_name.size(), 1u);
  EXPECT_EQ(bad_name[0].text, "That channel name is not allowed.");
}

TEST_F(ModelPeer, CryptSetupResync) {
  // Built by hand instead of through join, which feeds the login's frames at once and would leave
  // no moment to add the voice path first.
  auto viewer = std::make_unique<Viewer>();
  viewer->model.add_voice_path();  // a UDP path, so the login's keys are installed
  std::string error;
  viewer->client = MumbleClient::connect(server_->port(), error);
  ASSERT_TRUE(viewer->client) << error;
  auto frames = viewer->client->login("carol");
  ASSERT_TRUE(frames);
  ASSERT_FALSE(viewer->feed(*frames));
  auto& slot = *viewer->model.state.voice_crypt;
  ASSERT_TRUE(slot.crypt);

  // Our resync request: the server answers with a new server nonce.
  viewer->send(ControlMessageType::CryptSetup, Bytes{});
  ASSERT_FALSE(viewer->until(ControlMessageType::CryptSetup));
  // The full key set from the login did not count as a resync; only the lone server nonce did.
  EXPECT_EQ(slot.crypt->resync, 1u);

  // The server's empty CryptSetup asks for our nonce; the answer carries only it, and the server
  // counts a resync of what it receives from us.
  auto asked = viewer->model.frame(type_number(ControlMessageType::CryptSetup), Bytes{});
  // Handed directly to the model as if the server had sent it, so the answer waits in the outgoing
  // queue, where it can be inspected before it is sent.
  ASSERT_TRUE(asked && *asked);
  ASSERT_EQ(viewer->model.state.outgoing.size(), 1u);
  auto answer = proto::wire::decode<proto::CryptSetup>(viewer->model.state.outgoing.front().body);
  ASSERT_TRUE(answer && answer->client_nonce && !answer->key && !answer->server_nonce);
  EXPECT_EQ(answer->client_nonce->size(), 16u);
  // Now the nonce really goes to the server. The query follows on the same connection, so the
  // server handles the nonce first and its count already includes it.
  ASSERT_TRUE(viewer->client->flush(viewer->model.state.outgoing));
  proto::UserStats query;
  query.session = viewer->client->session();
  query.stats_only = true;
  viewer->send(ControlMessageType::UserStats, proto::wire::encode(query));
  ASSERT_FALSE(viewer->until(ControlMessageType::UserStats));
  const auto stats = viewer->model.events_of<event::UserStats>();
  ASSERT_EQ(stats.size(), 1u);
  // The server's counts for what comes from the client.
  ASSERT_TRUE(stats[0].stats.from_client);
  // A missing count reads as 0 and fails the comparison instead of throwing.
  EXPECT_EQ(stats[0].stats.from_client->resync.value_or(0), 1u);
}

}  // namespace
}  // namespace marvek::test
