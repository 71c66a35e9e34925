// Frame runs recorded from a real mumble-server 1.3.4 (see model_peer_test.cpp), replayed through
// the server-event handler without a server.

#include <gtest/gtest.h>

#include "build_paths.hpp"
#include "model_frames.hpp"
#include "session/connection/model_test_support.hpp"

namespace marvek::test {
namespace {

namespace conn = session::connection;
namespace event = session::connection::event;

// Feeds one recorded run to a fresh model inside the constructor, so a test only has to inspect
// the outcome: the model's final state, the events gathered over the run, and the error that
// stopped it, if one did.
struct Replay {
  conn::testing::ModelHarness model;
  std::vector<conn::SessionEvent> events;
  std::optional<session::ConnectionError> error;

  explicit Replay(const std::string& name, std::optional<std::uint32_t> rejoin = std::nullopt) {
    // Set before the first frame is fed, so the whole login is handled with the rejoin already
    // pending.
    model.state.pending_rejoin = rejoin;
    const auto frames = read_frames(std::string(MARVEK_MODEL_FIXTURES) + "/" + name + ".frames");
    // A missing or cut-off recording reads as an empty list. Without this check it would look like
    // a run that ended without an error.
    EXPECT_FALSE(frames.empty()) << name;
    for (const auto& f : frames) {
      auto result = model.frame(f.type, f.body);
      EXPECT_TRUE(result) << "the handler waited";
      // The result has two layers: the outer one is empty when the handler did not finish within
      // the call, the inner one carries the error. After an error the remaining frames are not
      // fed, but the events up to it are still collected below.
      if (result && !*result) {
        error = result->error();
        break;
      }
    }
    events = model.events();
  }
  template <class E>
  std::vector<E> of() const {
    std::vector<E> out;
    for (const auto& e : events) {
      if (auto* x = std::get_if<E>(&e)) out.push_back(*x);
    }
    return out;
  }
  // Channel ids are the server's choice, so tests look them up by name. An unknown name gives
  // 0xFFFFFFFF, which the caller has to rule out before using the id with at().
  std::uint32_t channel_named(const std::string& name) const {
    for (const auto& [id, c] : model.state.channels) {
      if (c.name == name) return id;
    }
    return 0xFFFF'FFFF;
  }
};

TEST(ModelFixtures, LoginWithLinkedChannels) {
  Replay r("login-links");
  ASSERT_FALSE(r.error);
  const std::uint32_t alpha = r.channel_named("Alpha"), beta = r.channel_named("Beta");
  ASSERT_TRUE(r.model.state.channels.contains(alpha) && r.model.state.channels.contains(beta));
  EXPECT_EQ(r.model.state.channels.at(alpha).links, (std::set<std::uint32_t>{beta}));
  EXPECT_EQ(r.model.state.channels.at(beta).links, (std::set<std::uint32_t>{alpha}));
  EXPECT_EQ(r.model.state.channels.at(alpha).parent, 0u);
  // The upper half of the version holds major and minor in 16 bits each, so 1.3.4 gives 0x00010003
  // here and the patch number plays no part.
  EXPECT_EQ(r.model.state.server_version >> 32, 0x0001'0003u);
  // The login's events in order: channels, the own user, then the sync group.
  std::vector<std::size_t> kinds;
  for (const auto& e : r.events) kinds.push_back(e.index());
  const auto index = [](const conn::SessionEvent& e) { return e.index(); };
  const std::size_t synced = index(event::ServerSynced{});
  auto at = std::find(kinds.begin(), kinds.end(), synced);
  ASSERT_NE(at, kinds.end());
  // Three channels, then the two link states, the first also reporting its far side.
  EXPECT_EQ(r.of<event::ChannelUpdated>().size(), 3u + 2u);
  const auto far = r.of<event::ChannelLinksChanged>();
  ASSERT_EQ(far.size(), 1u);
  EXPECT_EQ(far[0].linked.size(), 1u);
  EXPECT_TRUE(far[0].unlinked.empty());
  EXPECT_EQ(r.of<event::UserUpdated>().size(), 1u);
  EXPECT_TRUE(r.of<event::ActivityLine>().empty());  // nothing before the sync
  const auto welcome = r.of<event::WelcomeText>();
  ASSERT_EQ(welcome.size(), 1u);
  EXPECT_EQ(welcome[0].text, "Welcome to the test server");
  const auto synced_events = r.of<event::ServerSynced>();
  ASSERT_EQ(synced_events.size(), 1u);
  EXPECT_EQ(r.model.state.own_session, synced_events[0].own_session);
  // With no rejoin pending, the login leaves nothing to send.
  EXPECT_TRUE(r.model.outgoing().empty());

  // The same recording with Alpha pending: now the model queues exactly one message, a UserState
  // (type 9) that moves its own session back to Alpha.
  Replay rejoin("login-links", alpha);
  const auto out = rejoin.model.outgoing();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].type, 9u);
  auto move = session::proto::wire::decode<session::proto::UserState>(out[0].body);
  ASSERT_TRUE(move);
  EXPECT_EQ(move->channel_id, alpha);
  EXPECT_EQ(move->session, rejoin.model.state.own_session);
}

TEST(ModelFixtures, ActivityLinesOfAJoinAMoveAndAMute) {
  Replay r("activity");
  ASSERT_FALSE(r.error);
  std::vector<std::string> texts;
  for (const auto& line : r.of<event::ActivityLine>()) texts.push_back(line.text);
  // The list is compared whole, so SuperUser's own login and the creation of Lobby, which come
  // earlier in the run, must give no line.
  EXPECT_EQ(texts, (std::vector<std::string>{"bob connected", "bob was moved to Lobby by SuperUser",
                                             "bob moved to Root", "bob was muted by SuperUser"}));
}

TEST(ModelFixtures, KickEndsTheConnection) {
  Replay r("kick");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message(), "You were kicked by SuperUser: reason");
  // The model's own removal is reported as the error alone, not as a user leaving.
  EXPECT_TRUE(r.of<event::UserRemoved>().empty());
}

}  // namespace
}  // namespace marvek::test
