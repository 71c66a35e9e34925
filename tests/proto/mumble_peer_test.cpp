// The control codecs against a real mumble-server on a free loopback port: its login traffic,
// an ACL query as SuperUser, a text message between two connections, and paced messages that
// its own rate limiter lets through.
//
// With MARVEK_RECORD_DIR set, the first frame of each type seen here is written to that folder
// as a fixture (2-byte big-endian type, then the body), the form of tests/proto/fixtures/recorded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "session/connection/state.hpp"
#include "session/proto/control.hpp"
#include "session/proto/hello.hpp"
#include "session/proto/send.hpp"
#include "session/proto/wire.hpp"
#include "support/mumble_client.hpp"
#include "support/mumble_server.hpp"

namespace marvek::session::proto {
namespace {

using namespace std::chrono_literals;
using test::MumbleClient;
using test::MumbleServer;
using test::MumbleServerOptions;

// The fixture owns one server per test, and the clients that connect to it log in, exchange frames
// and decode the bodies. For the login frames and the ACL reply the decoded message is also
// encoded again and compared with the received bytes, which catches a field that was lost or
// reordered. Outgoing messages are either sent directly or queued in a ConnectionState, which also
// holds the send rate, and then flushed through a client. Frames worth keeping pass through
// `record`, which returns at once without its environment variable and otherwise writes one frame
// per type in each call.
void record(const std::vector<ControlFrame>& frames) {
  const char* dir = std::getenv("MARVEK_RECORD_DIR");
  if (!dir) return;
  std::set<std::uint16_t> written;
  for (const auto& frame : frames) {
    if (!written.insert(frame.type).second) continue;
    std::ofstream out(std::string(dir) + "/type-" + std::to_string(frame.type) + ".bin",
                      std::ios::binary);
    // Type 20, for example, becomes the bytes 00 14.
    const char type[2] = {static_cast<char>(frame.type >> 8), static_cast<char>(frame.type)};
    out.write(type, 2);
    out.write(reinterpret_cast<const char*>(frame.body.data()),
              static_cast<std::streamsize>(frame.body.size()));
  }
}

class MumblePeer : public ::testing::Test {
 protected:
  void start(MumbleServerOptions options = {}) {
    std::string error;
    server_ = MumbleServer::start(options, error);
    ASSERT_TRUE(server_) << error;
  }

  // Needs a started server, whose port it reads. A failed connection is recorded here and returned
  // as null, so callers assert on the pointer before using it.
  std::unique_ptr<MumbleClient> connect() {
    std::string error;
    auto client = MumbleClient::connect(server_->port(), error);
    EXPECT_TRUE(client) << error;
    return client;
  }

  // GoogleTest builds a new fixture for each test, so no server state carries over. The clients
  // are locals of the test body and are gone before the server is.
  std::unique_ptr<MumbleServer> server_;
};

TEST_F(MumblePeer, LoginDecodesEveryFrameUpToServerSync) {
  MumbleServerOptions options;
  options.welcome_text = "Hello <b>marvek</b>";
  start(options);
  auto client = connect();
  ASSERT_TRUE(client);
  auto frames = client->login("alice");
  ASSERT_TRUE(frames) << frames.error().message() << "\n" << server_->log();
  record(*frames);

  std::map<std::uint16_t, int> seen;
  for (const auto& frame : *frames) {
    ASSERT_EQ(receipt_of(frame.type, false), Receipt::Decoded) << frame.type;
    auto decoded = decode_server_message(frame.type, frame.body);
    // Two layers are checked: the outer one says that decoding did not fail, the inner one that it
    // produced a message.
    ASSERT_TRUE(decoded && *decoded) << frame.type << ": " << decoded.error().message();
    ++seen[frame.type];
    // What we decode re-encodes to the server's bytes: the server writes fields in order too.
    const Bytes again = std::visit([](const auto& m) { return wire::encode(m); }, **decoded);
    EXPECT_EQ(again, frame.body) << "type " << frame.type;

    if (auto* version = std::get_if<Version>(&**decoded)) {
      EXPECT_EQ(version->version_v1, 0x010304u);
      EXPECT_TRUE(version->release);
      auto hello = decode_version_hello(frame.body);
      ASSERT_TRUE(hello);
      EXPECT_FALSE(*hello);  // a plain Mumble server
    } else if (auto* crypt = std::get_if<CryptSetup>(&**decoded)) {
      ASSERT_TRUE(crypt->key && crypt->client_nonce && crypt->server_nonce);
      EXPECT_EQ(crypt->key->size(), 16u);
      EXPECT_EQ(crypt->server_nonce->size(), 16u);
    } else if (auto* channel = std::get_if<ChannelState>(&**decoded)) {
      EXPECT_EQ(channel->channel_id, 0u);
      EXPECT_EQ(channel->name, "Root");
      EXPECT_FALSE(decode_channel_info(frame.body));
    } else if (auto* user = std::get_if<UserState>(&**decoded)) {
      EXPECT_EQ(user->name, "alice");
      // An absent channel id counts as 0, the root channel.
      EXPECT_EQ(user->channel_id.value_or(0), 0u);
    } else if (auto* sync = std::get_if<ServerSync>(&**decoded)) {
      EXPECT_EQ(sync->session, client->session());
      EXPECT_EQ(sync->welcome_text, "Hello <b>marvek</b>");
      EXPECT_TRUE(sync->permissions);
    }
  }
  // The loop above judges only the frames that came; this one requires each of these types to have
  // come. `count` on a map is 1 however often a type was seen, so repeated frames pass.
  for (auto type : {ControlMessageType::Version, ControlMessageType::CryptSetup,
                    ControlMessageType::CodecVersion, ControlMessageType::ChannelState,
                    ControlMessageType::PermissionQuery, ControlMessageType::UserState,
                    ControlMessageType::ServerSync}) {
    EXPECT_EQ(seen.count(type_number(type)), 1u) << type_number(type);
  }

  // After ServerSync the server sends its configuration.
  auto config = client->read_until(type_number(ControlMessageType::ServerConfig), 5s);
  ASSERT_TRUE(config) << config.error().message();
  record({*config});
  auto decoded = decode_control<ServerConfig>(config->body);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->allow_html);
  EXPECT_TRUE(decoded->message_length);
}

TEST_F(MumblePeer, SuperUserAclQueryDecodes) {
  MumbleServerOptions options;
  options.superuser_password = "correct horse";
  start(options);
  auto client = connect();
  ASSERT_TRUE(client);
  auto frames = client->login("SuperUser", "correct horse");
  ASSERT_TRUE(frames) << frames.error().message() << "\n" << server_->log();

  // No connection stands behind this state; it serves as the outgoing queue and the rate counter,
  // and the client's flush does the sending.
  ConnectionState state;
  Acl query;
  query.channel_id = 0;
  query.query = true;
  send_acl(state, query, state.request_now());
  // The query counts against the send rate like other traffic: one message on a fresh state gives
  // a level of 1.
  EXPECT_EQ(state.send_rate.level, 1.0);
  ASSERT_TRUE(client->flush(state.outgoing));
  auto reply = client->read_until(type_number(ControlMessageType::ACL), 5s);
  ASSERT_TRUE(reply) << reply.error().message();
  record({*reply});
  auto acl = decode_control<Acl>(reply->body);
  ASSERT_TRUE(acl) << acl.error().message();
  EXPECT_EQ(acl->channel_id, 0u);
  std::set<std::string> groups;
  // Collected as a set, so the order in which the server lists its groups does not matter.
  for (const auto& g : acl->groups) groups.insert(g.name);
  EXPECT_TRUE(groups.count("admin")) << "groups: " << groups.size();
  ASSERT_FALSE(acl->acls.empty());
  EXPECT_TRUE(acl->acls[0].grant);
  EXPECT_EQ(wire::encode(*acl), reply->body);
}

TEST_F(MumblePeer, TextMessageTravelsBetweenTwoConnections) {
  start();
  auto alice = connect();
  auto bob = connect();
  ASSERT_TRUE(alice && bob);
  ASSERT_TRUE(alice->login("alice"));
  ASSERT_TRUE(bob->login("bob"));

  TextMessage message;
  // Addresses the message by the session id that the server gave bob at login, so both logins have
  // to come first.
  message.session = {bob->session()};
  message.message = "hello <b>bob</b> — é 😀";
  ASSERT_TRUE(alice->send(type_number(ControlMessageType::TextMessage), wire::encode(message)));
  auto received = bob->read_until(type_number(ControlMessageType::TextMessage), 5s);
  ASSERT_TRUE(received) << received.error().message();
  record({*received});
  auto decoded = decode_control<TextMessage>(received->body);
  ASSERT_TRUE(decoded);
  // The sender left `actor` unset; the server fills in who sent the message.
  EXPECT_EQ(decoded->actor, alice->session());
  EXPECT_EQ(decoded->message, message.message);
  EXPECT_EQ(decoded->session, (std::vector<std::uint32_t>{bob->session()}));

  // The server relays a text that is not UTF-8 as it came; it decodes with U+FFFD in place of
  // the bad bytes instead of failing the frame (which would end the receiver's connection).
  message.message = "bad \xFF\xFE\xC3\x28 end";
  ASSERT_TRUE(alice->send(type_number(ControlMessageType::TextMessage), wire::encode(message)));
  received = bob->read_until(type_number(ControlMessageType::TextMessage), 5s);
  ASSERT_TRUE(received) << received.error().message();
  decoded = decode_control<TextMessage>(received->body);
  ASSERT_TRUE(decoded) << decoded.error().message();
  // FF and FE can never occur in UTF-8 and are replaced one by one. C3 opens a two-byte sequence,
  // but 28 does not continue it, so C3 alone is replaced and 28 stays as "(". That makes three
  // replacement characters.
  EXPECT_EQ(decoded->message, "bad \uFFFD\uFFFD\uFFFD( end");
}

// Sending runs on its own thread, so bob reads while alice is still pacing. The thread uses only
// alice and a copy of bob's session id taken beforehand; bob himself stays with the main thread.
TEST_F(MumblePeer, PacedTextMessagesAllArrive) {
  start();
  auto alice = connect();
  auto bob = connect();
  ASSERT_TRUE(alice && bob);
  ASSERT_TRUE(alice->login("alice"));
  ASSERT_TRUE(bob->login("bob"));

  constexpr int kMessages = 10;
  const std::uint32_t to = bob->session();
  std::thread sender([&] {
    ConnectionState state;
    for (int i = 0; i < kMessages; ++i) {
      // Asks the gate again after each sleep, so a message goes out only once the gate agrees. The
      // update that follows counts the message before the next round consults the gate.
      while (!state.send_rate.gate(MonotonicClock::now())) {
        std::this_thread::sleep_until(state.send_rate.next_permitted());
      }
      TextMessage message;
      message.session = {to};
      message.message = "paced " + std::to_string(i);
      state.send_rate.update(MonotonicClock::now());
      state.outgoing.push_back(
          {type_number(ControlMessageType::TextMessage), wire::encode(message)});
      if (!alice->flush(state.outgoing)) return;
    }
  });
  std::vector<std::string> texts;
  for (int i = 0; i < kMessages; ++i) {
    auto received = bob->read_until(type_number(ControlMessageType::TextMessage), 5s);
    if (!received) {
      ADD_FAILURE() << "message " << i << ": " << received.error().message();
      // Leaves the loop instead of the test, because the sender still has to be joined: destroying
      // a joinable std::thread terminates the program.
      break;
    }
    texts.push_back(decode_control<TextMessage>(received->body).value().message);
  }
  sender.join();
  ASSERT_EQ(texts.size(), static_cast<std::size_t>(kMessages));
  for (int i = 0; i < kMessages; ++i) EXPECT_EQ(texts[i], "paced " + std::to_string(i));
}

}  // namespace
}  // namespace marvek::session::proto
