// The request handler against a real mumble-server: its frames are written by a test client
// standing in for the connection loop, and a second client watches what the server delivers.

#include <gtest/gtest.h>

#include <thread>

#include "session/connection/admission.hpp"
#include "session/connection/outgoing_text.hpp"
#include "session/connection/request_test_support.hpp"
#include "session/connection/voice_intents.hpp"
#include "session/proto/control.hpp"
#include "support/mumble_client.hpp"
#include "support/mumble_server.hpp"

namespace marvek::test {
namespace {

using namespace std::chrono_literals;
using session::connection::RequestClock;
using session::connection::SessionCommand;
namespace command = session::connection::command;
namespace proto = session::proto;
using Type = proto::ControlMessageType;

// Runs session commands and voice admission on a connection state held in the test, and carries
// the frames they leave in `outgoing` to a real server through a logged-in client. No loop runs
// here, so the tests flush and pump by hand and judge the result by what a client reads back, in
// places also by the state itself. bind() has to follow the logins, because it takes the session
// ids from the clients, and precede the first command, because it clears users and channels. The
// server is started afresh for each test.
constexpr std::uint64_t kServerVersion = 0x0001'0003'0004'0000ULL;  // 1.3.4

// A connection state bound to a logged-in client, paced by the real clock.
class Peer : public ::testing::Test, public session::connection::testing::RequestFixture {
 protected:
  void SetUp() override {
    std::string error;
    server_ = MumbleServer::start({"secret-super", "Welcome"}, error);
    ASSERT_TRUE(server_) << error;
  }

  // A failed connect gives null, which callers have to test. A refused login marks the test as
  // failed but still hands back the client, so a non-null result proves the connection and not the
  // login.
  std::unique_ptr<MumbleClient> login(const std::string& name, const std::string& password = {}) {
    std::string error;
    auto client = MumbleClient::connect(server_->port(), error);
    EXPECT_TRUE(client) << error;
    if (!client) return nullptr;
    auto frames = client->login(name, password);
    EXPECT_TRUE(frames) << frames.error().debug() << server_->log();
    return client;
  }

  // The state as the model would have it after ServerSync: the own user, the peers, the root.
  void bind(const MumbleClient& own, std::initializer_list<const MumbleClient*> others) {
    auto& s = state();
    s.users.clear();
    s.channels.clear();
    // drain_send_queue really sleeps until the wake-up times, so the state has to read the real
    // clock as well.
    s.request_now = [] { return RequestClock::now(); };
    s.send_rate = proto::SendRateEstimate::created_at(RequestClock::now());
    s.send_rate.level = 2.0;  // what the login leaves
    s.own_session = own.session();
    s.server_version = kServerVersion;
    s.opus = true;
    // The offset gives each user a value of its own, as session ids are unique on a server:
    // session 3 becomes 1003. It also stays clear of the channel's 999.
    add_user(own.session(), "own", 1'000 + own.session(), 0);
    for (const auto* other : others) {
      add_user(other->session(), "other", 1'000 + other->session(), 0);
    }
    add_channel(0, 999);
  }

  // What the loop does between commands: write the outgoing frames, and pump the send queue
  // when its wake-up comes.
  void drain_send_queue(MumbleClient& client) {
    // This first flush sends what the commands put out at once. After that each round sleeps,
    // pumps and flushes, until the state names no further wake-up. A failed ASSERT leaves this
    // helper and not the calling test.
    ASSERT_TRUE(client.flush(state().outgoing));
    while (auto wake = session::connection::send_queue_wakeup(state())) {
      std::this_thread::sleep_until(*wake);
      run_awaitable([this] { return session::connection::pump_send_queue(state()); });
      ASSERT_TRUE(client.flush(state().outgoing));
    }
  }

  std::size_t count_texts(MumbleClient& receiver, std::chrono::milliseconds quiet) {
    // Each read gets the full quiet time, so texts that trickle in are counted as long as the gaps
    // between them stay shorter than that. The last, unanswered read ends the count.
    std::size_t n = 0;
    while (receiver.read_until(proto::type_number(Type::TextMessage), quiet)) ++n;
    return n;
  }

  std::unique_ptr<MumbleServer> server_;
};

// The same number of texts goes to one receiver twice, first through the command path and then
// written straight to a connection. The burst has a login of its own, so the paced texts do not
// count against its rate.
TEST_F(Peer, PacedTextsAllArriveWhereAnUnpacedBurstLosesSome) {
  auto sender = login("sender");
  auto receiver = login("receiver");
  auto burster = login("burster");
  ASSERT_TRUE(sender && receiver && burster);
  bind(*sender, {receiver.get()});
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(
        run(command::SendTextMessage{std::nullopt, "paced " + std::to_string(i),
                                     session::connection::UserTarget{receiver->session()}}));
  }
  // Texts held back by the pacing leave the state when it is pumped, so this has to finish before
  // the count starts.
  drain_send_queue(*sender);
  // Counting up to a quiet gap also empties the receiver, so no paced text can be counted with the
  // burst below.
  EXPECT_EQ(count_texts(*receiver, 1500ms), 12u) << server_->log();

  proto::TextMessage burst;
  burst.session = {receiver->session()};
  burst.message = "burst";
  const Bytes body = proto::wire::encode(burst);
  for (int i = 0; i < 12; ++i) {
    // Each send has to succeed: the loss to be shown happens at the server, not on the way to it.
    ASSERT_TRUE(burster->send(proto::type_number(Type::TextMessage), body));
  }
  EXPECT_LT(count_texts(*receiver, 1500ms), 12u) << "the server's limiter drops an unpaced burst";
}

// The command puts out a Ping stamped with the lookup's barrier, and the name query follows once
// the echo of that Ping is back.
TEST_F(Peer, AccountLookupRunsBehindItsBarrier) {
  auto client = login("admin");
  ASSERT_TRUE(client);
  bind(*client, {});
  // The model's part of the lookup (the echo, then the name) is played here.
  const auto lookup = [&](std::string name) -> std::optional<proto::QueryUsers> {
    // The lambda returns a value, which rules out ASSERT, so each EXPECT that guards a dereference
    // is followed by an early return.
    EXPECT_TRUE(run(command::LookupAccount{std::move(name), 7, 0}));
    EXPECT_TRUE(state().pending_lookup);
    if (!state().pending_lookup) return std::nullopt;
    EXPECT_TRUE(client->flush(state().outgoing));
    auto echo = client->read_until(proto::type_number(Type::Ping), 5s);
    EXPECT_TRUE(echo);
    if (!echo) return std::nullopt;
    auto ping = proto::decode_control<proto::Ping>(echo->body);
    // The echo repeats the timestamp it was sent with, so equality with the barrier ties it to
    // this lookup.
    EXPECT_TRUE(ping && ping->timestamp == state().pending_lookup->barrier);
    proto::QueryUsers query;
    // The name comes from the state, not from the argument, so the query carries the form the
    // command stored: the first lookup is given blanks around the name and must still find its
    // account. It has to be read before the reset, which also leaves nothing pending for the next
    // lookup.
    query.names = {state().pending_lookup->name};
    state().pending_lookup.reset();
    EXPECT_TRUE(client->send(proto::type_number(Type::QueryUsers), proto::wire::encode(query)));
    auto reply = client->read_until(proto::type_number(Type::QueryUsers), 5s);
    EXPECT_TRUE(reply);
    if (!reply) return std::nullopt;
    auto decoded = proto::decode_control<proto::QueryUsers>(reply->body);
    EXPECT_TRUE(decoded);
    return decoded ? std::optional(*decoded) : std::nullopt;
  };
  const auto super = lookup("  SuperUser ");
  ASSERT_TRUE(super);
  ASSERT_EQ(super->ids.size(), 1u);
  // Mumble reserves id 0 for SuperUser.
  EXPECT_EQ(super->ids[0], 0u);
  const auto unknown = lookup("nobody-by-this-name");
  ASSERT_TRUE(unknown);
  // An empty list passes too; an id that does come back must be the all-ones value.
  for (const auto id : unknown->ids) EXPECT_EQ(id, 0xFFFF'FFFFu) << "no account matches";
}

TEST_F(Peer, TrackedAclQueryAsSuperUserGetsTheAcl) {
  auto admin = login("SuperUser", "secret-super");
  ASSERT_TRUE(admin);
  bind(*admin, {});
  // Only the query flag's form goes out: an ACL without it would replace the server's.
  ASSERT_TRUE(run(command::QueryAclTracked{5, 0}));
  ASSERT_EQ(state().outgoing.size(), 1u);
  const auto sent = proto::decode_control<proto::Acl>(state().outgoing.front().body);
  ASSERT_TRUE(sent && sent->query == true);
  ASSERT_TRUE(admin->flush(state().outgoing));
  auto reply = admin->read_until(proto::type_number(Type::ACL), 5s);
  ASSERT_TRUE(reply) << server_->log();
  const auto acl = proto::decode_control<proto::Acl>(reply->body);
  ASSERT_TRUE(acl);
  EXPECT_EQ(acl->channel_id, 0u);
  EXPECT_FALSE(acl->groups.empty()) << "the root's default groups";
  // Nothing here feeds the reply back into the state, so the entry is still present, under channel
  // 0 and with the command's query number 5.
  ASSERT_TRUE(state().acl_requests.contains(0));
  EXPECT_EQ(state().acl_requests.at(0).query, 5u);
}

TEST_F(Peer, AWhisperTargetReachesItsUserAsTargetTwo) {
  auto sender = login("talker");
  auto receiver = login("listener");
  ASSERT_TRUE(sender && receiver);
  bind(*sender, {receiver.get()});
  session::connection::VoiceTargetEntry entry;
  entry.sessions = {receiver->session()};
  // Admission is called by hand, and what it returns is the command that run() gets.
  auto admitted =
      session::connection::admit_command(state(), command::SubmitVoiceTarget{{entry}, 0, 2});
  ASSERT_TRUE(admitted);
  ASSERT_TRUE(run(std::move(*admitted), false));
  ASSERT_EQ(state().voice.transmit_target, 2u);
  ASSERT_TRUE(sender->flush(state().outgoing));
  std::this_thread::sleep_for(200ms);  // let the server register the target first
  const Bytes opus{0xF8, 0xFF, 0xFE};
  for (std::uint64_t frame = 0; frame < 3; ++frame) {
    auto packet = session::connection::admit_voice_frame(state(), 0, opus, frame * 2, frame == 2);
    ASSERT_TRUE(packet);
    // The voice is tunnelled through the TCP connection, so the test needs no UDP path.
    ASSERT_TRUE(sender->send(proto::type_number(Type::UDPTunnel), *packet));
  }
  auto heard = receiver->read_until(proto::type_number(Type::UDPTunnel), 5s);
  ASSERT_TRUE(heard) << server_->log();
  ASSERT_FALSE(heard->body.empty());
  // The first byte holds the packet type in its upper three bits and the target in the lower five:
  // 0x82 gives 4 and 2. In a packet from the server the target tells how the voice was addressed,
  // with 2 for a direct whisper; it is not the sender's target number, which happens to be 2 as
  // well.
  EXPECT_EQ(heard->body[0] >> 5, 4) << "Opus";
  EXPECT_EQ(heard->body[0] & 0x1F, 2) << "a whisper to the user";
}

// The server sends only the hash of a long comment; a blob request brings the comment itself.
TEST_F(Peer, ALongCommentAnnouncedByItsHashArrivesWhenAskedFor) {
  auto own = login("reader");
  auto other = login("writer");
  ASSERT_TRUE(own && other);
  bind(*own, {other.get()});
  std::string comment = "Long comment start.";
  // 19 characters plus 60 times 5 make 319, long enough for the server to announce the hash.
  for (int i = 0; i < 60; ++i) comment += " word";
  proto::UserState set;
  set.session = other->session();
  set.comment = comment;
  ASSERT_TRUE(other->send(proto::type_number(Type::UserState), proto::wire::encode(set)));
  std::optional<proto::UserState> hashed;
  // Other UserState messages may arrive first and are passed over. A comment in full ends the loop
  // as well, so it shows up as a failed check below and not as a timeout.
  while (!hashed) {
    auto announced = own->read_until(proto::type_number(Type::UserState), 5s);
    ASSERT_TRUE(announced) << server_->log();
    auto state = proto::decode_control<proto::UserState>(announced->body);
    ASSERT_TRUE(state);
    if (state->session == other->session() && (state->comment || state->comment_hash))
      hashed = *state;
  }
  ASSERT_TRUE(hashed->comment_hash) << "a long comment comes as its hash";
  EXPECT_FALSE(hashed->comment);

  // The middle list takes the sessions whose comments are wanted; the other two stay empty.
  ASSERT_TRUE(run(command::RequestBlobs{{}, {other->session()}, {}}));
  ASSERT_TRUE(own->flush(state().outgoing));
  auto answer = own->read_until(proto::type_number(Type::UserState), 5s);
  ASSERT_TRUE(answer) << server_->log();
  auto full = proto::decode_control<proto::UserState>(answer->body);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->session, other->session());
  EXPECT_EQ(full->comment, comment);
}

}  // namespace
}  // namespace marvek::test
