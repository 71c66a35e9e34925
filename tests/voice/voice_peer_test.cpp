// The voice crypt and packet forms against a real mumble-server on loopback: encrypted pings
// come back and authenticate both ways, voice from one session reaches a second over UDP and a
// third (which never sent UDP) through the TLS tunnel, and the server's counts of our packets
// match what our own window computes for the same sequence.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "session/proto/messages.hpp"
#include "session/proto/wire.hpp"
#include "session/udp/voice_crypt.hpp"
#include "session/udp/voice_packet.hpp"
#include "support/mumble_client.hpp"
#include "support/mumble_server.hpp"
#include "udp_client.hpp"

namespace marvek::test {
namespace {

using namespace std::chrono_literals;
using session::udp::Audio;
using session::udp::VoiceCryptState;

constexpr std::uint16_t kVersion = 0;
constexpr std::uint16_t kUdpTunnel = 1;
constexpr std::uint16_t kPing = 3;
constexpr std::uint16_t kCryptSetup = 15;

class VoicePeer : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string why;
    server_ = MumbleServer::start({}, why).release();
    if (server_ == nullptr) start_error_ = why;
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(server_, nullptr) << start_error_; }

  // What the login told one client: its session, the server's version and the voice keys.
  struct Control {
    std::unique_ptr<MumbleClient> client;
    std::uint64_t server_version = 0;  // the version_v2 form
    session::proto::CryptSetup crypt;
  };

  struct Peer {
    std::optional<Control> control;
    std::optional<VoiceCryptState> crypt;
    std::optional<UdpClient> udp;

    // Seals and sends one plaintext datagram.
    void send(ByteView plaintext) {
      Bytes packet(plaintext.size() + session::udp::kCryptOverhead);
      ASSERT_TRUE(session::udp::encrypt_voice(*crypt, plaintext, packet).ok);
      ASSERT_TRUE(udp->send(packet));
    }
    // The next datagram that opens, or nothing when none comes in time.
    std::optional<Bytes> receive(std::chrono::milliseconds timeout) {
      auto packet = udp->receive(timeout);
      if (!packet) return std::nullopt;
      Bytes plaintext(packet->size());
      const auto result = session::udp::decrypt_voice(*crypt, *packet, plaintext);
      EXPECT_TRUE(result.ok) << "a datagram from the server did not authenticate";
      if (!result.ok) return std::nullopt;
      plaintext.resize(result.length);
      return plaintext;
    }
    session::udp::VoicePacket ping(std::uint64_t timestamp) {
      send(session::udp::encode_ping(control->server_version, timestamp));
      auto reply = receive(2s);
      if (!reply) return session::udp::Invalid{};
      return session::udp::classify_voice_packet(*reply);
    }
  };

  static Peer join(const std::string& name) {
    Peer peer;
    std::string why;
    auto client = MumbleClient::connect(server_->port(), why);
    EXPECT_NE(client, nullptr) << why;
    if (!client) return peer;
    auto frames = client->login(name);
    EXPECT_TRUE(frames.has_value()) << (frames ? "" : frames.error().debug());
    if (!frames) return peer;
    Control control{std::move(client), 0, {}};
    for (const auto& frame : *frames) {
      if (frame.type == kVersion) {
        const auto version = session::proto::wire::decode<session::proto::Version>(frame.body);
        if (version && version->version_v1) {
          const std::uint64_t v1 = *version->version_v1;
          control.server_version = (v1 >> 16) << 48 | ((v1 >> 8) & 0xFF) << 32 | (v1 & 0xFF) << 16;
        }
      } else if (frame.type == kCryptSetup) {
        auto setup = session::proto::wire::decode<session::proto::CryptSetup>(frame.body);
        if (setup) control.crypt = std::move(*setup);
      }
    }
    peer.control.emplace(std::move(control));
    auto crypt = session::udp::new_crypt_state(peer.control->crypt.key.value_or(Bytes{}),
                                               peer.control->crypt.client_nonce.value_or(Bytes{}),
                                               peer.control->crypt.server_nonce.value_or(Bytes{}));
    EXPECT_TRUE(crypt.has_value()) << crypt.error().debug();
    if (crypt) peer.crypt.emplace(std::move(*crypt));
    peer.udp = UdpClient::open(server_->port());
    EXPECT_TRUE(peer.udp.has_value());
    return peer;
  }

  static MumbleServer* server_;
  static std::string start_error_;
};

MumbleServer* VoicePeer::server_ = nullptr;
std::string VoicePeer::start_error_;

TEST_F(VoicePeer, EncryptedPingsAreEchoedAndAuthenticateBothWays) {
  Peer alice = join("ping-alice");
  ASSERT_TRUE(alice.crypt && alice.udp);
  // The server speaks the legacy forms before 1.5.0.
  ASSERT_LT(alice.control->server_version, session::udp::kProtobufVoiceVersion);
  for (std::uint64_t ts : {1ull, 300ull, 0x12345678ull, 0x100000000ull})
    EXPECT_EQ(alice.ping(ts), session::udp::VoicePacket(session::udp::Ping{ts}));
  // The good ping after the changed one skips a nonce, which the server refuses while byte 1
  // of its nonce is 0 and its history fresh; in-order pings first carry byte 1 past 0.
  std::uint32_t fillers = 0;
  while (alice.crypt->encrypt_iv[1] == 0) {
    ASSERT_EQ(alice.ping(1000 + fillers),
              session::udp::VoicePacket(session::udp::Ping{1000 + fillers}));
    ++fillers;
  }

  // A ping with one changed ciphertext bit gets no answer; the next good one does.
  Bytes packet(session::udp::encode_ping(0, 99).size() + 4);
  ASSERT_TRUE(
      session::udp::encrypt_voice(*alice.crypt, session::udp::encode_ping(0, 99), packet).ok);
  packet.back() ^= 1;
  ASSERT_TRUE(alice.udp->send(packet));
  EXPECT_FALSE(alice.udp->receive(500ms).has_value());
  EXPECT_EQ(alice.ping(7), session::udp::VoicePacket(session::udp::Ping{7}));
  EXPECT_EQ(alice.crypt->good, 5u + fillers);
  EXPECT_EQ(alice.crypt->late + alice.crypt->lost, 0u);
}

TEST_F(VoicePeer, VoiceReachesUdpAndTunnelListeners) {
  Peer speaker = join("voice-speaker");
  Peer udp_listener = join("voice-udp");
  Peer tunnel_listener = join("voice-tunnel");
  ASSERT_TRUE(speaker.crypt && udp_listener.crypt && tunnel_listener.control);
  // The server sends voice over UDP only to those it has heard on UDP.
  ASSERT_TRUE(std::holds_alternative<session::udp::Ping>(speaker.ping(1)));
  ASSERT_TRUE(std::holds_alternative<session::udp::Ping>(udp_listener.ping(1)));

  std::vector<Audio> sent;
  for (std::uint64_t frame = 0; frame < 6; ++frame) {
    Bytes opus(40 + frame, static_cast<std::uint8_t>(0xA0 + frame));
    const bool last = frame == 5;
    auto packet =
        session::udp::encode_audio(speaker.control->server_version, 0, {opus, frame * 2, last});
    ASSERT_TRUE(packet.has_value());
    speaker.send(*packet);
    sent.push_back(Audio{opus, frame * 2, speaker.control->client->session(), 1.0f, last});
    std::this_thread::sleep_for(20ms);
  }

  std::vector<Audio> over_udp;
  while (over_udp.size() < sent.size()) {
    auto plaintext = udp_listener.receive(2s);
    ASSERT_TRUE(plaintext.has_value()) << "voice over UDP: " << over_udp.size() << " arrived";
    auto packet = session::udp::classify_voice_packet(*plaintext);
    if (auto* audio = std::get_if<Audio>(&packet)) over_udp.push_back(*audio);
  }
  EXPECT_EQ(over_udp, sent);

  std::vector<Audio> tunnelled;
  while (tunnelled.size() < sent.size()) {
    auto frame = tunnel_listener.control->client->read(2s);
    ASSERT_TRUE(frame.has_value()) << "voice through the tunnel: " << tunnelled.size();
    if (frame->type != kUdpTunnel) continue;
    auto packet = session::udp::classify_voice_packet(frame->body);
    ASSERT_TRUE(std::holds_alternative<Audio>(packet));
    tunnelled.push_back(std::get<Audio>(packet));
  }
  EXPECT_EQ(tunnelled, sent);
}

// Our packets go out of order, with gaps and one replay; a local state that starts from the
// same nonce reads them in the same order, and the server's Ping reply must report its counts.
TEST_F(VoicePeer, ServerCountsMatchOurWindow) {
  Peer peer = join("counts");
  ASSERT_TRUE(peer.crypt && peer.udp);
  auto mirror = session::udp::new_crypt_state(peer.control->crypt.key.value_or(Bytes{}), Bytes(16),
                                              peer.control->crypt.client_nonce.value_or(Bytes{}));
  ASSERT_TRUE(mirror.has_value());

  // The late and lost counts below hold while the first nonce byte does not wrap inside the
  // twelve packets, and while byte 1 is not 0: with a fresh history the server then takes every
  // packet that skips ahead for a replay. In-order pings first carry the nonce past both.
  Bytes scratch(16);
  std::uint32_t fillers = 0;
  while (peer.crypt->encrypt_iv[0] > 255 - 12 || peer.crypt->encrypt_iv[1] == 0) {
    const Bytes ping = session::udp::encode_ping(peer.control->server_version, 100 + fillers);
    Bytes packet(ping.size() + 4);
    ASSERT_TRUE(session::udp::encrypt_voice(*peer.crypt, ping, packet).ok);
    ASSERT_TRUE(session::udp::decrypt_voice(*mirror, packet, scratch).ok);
    ASSERT_TRUE(peer.udp->send(packet));
    ASSERT_TRUE(peer.receive(2s).has_value());
    ++fillers;
  }

  std::vector<Bytes> sealed;
  for (std::uint64_t i = 1; i <= 12; ++i) {
    const Bytes ping = session::udp::encode_ping(peer.control->server_version, i);
    Bytes packet(ping.size() + 4);
    ASSERT_TRUE(session::udp::encrypt_voice(*peer.crypt, ping, packet).ok);
    sealed.push_back(std::move(packet));
  }
  for (int n : {1, 2, 3, 5, 6, 4, 9, 10, 8, 12, 5}) {
    const Bytes& packet = sealed[static_cast<std::size_t>(n - 1)];
    const bool accepted = session::udp::decrypt_voice(*mirror, packet, scratch).ok;
    ASSERT_TRUE(peer.udp->send(packet));
    // Every accepted ping is echoed; wait for it so the server has counted it.
    auto echo = peer.receive(accepted ? 2s : 300ms);
    EXPECT_EQ(echo.has_value(), accepted) << "packet " << n;
  }
  EXPECT_EQ(mirror->good, 10u + fillers);
  EXPECT_EQ(mirror->late, 2u);
  EXPECT_EQ(mirror->lost, 2u);

  session::proto::Ping ping;
  ping.timestamp = 4242;
  ping.good = peer.crypt->good;
  ping.late = peer.crypt->late;
  ping.lost = peer.crypt->lost;
  ping.resync = peer.crypt->resync;
  ASSERT_TRUE(peer.control->client->send(kPing, session::proto::wire::encode(ping)));
  for (;;) {
    auto frame = peer.control->client->read(5s);
    ASSERT_TRUE(frame.has_value()) << "no Ping reply";
    if (frame->type != kPing) continue;
    const auto reply = session::proto::wire::decode<session::proto::Ping>(frame->body);
    ASSERT_TRUE(reply.has_value());
    if (reply->timestamp != 4242u) continue;
    EXPECT_EQ(reply->good, mirror->good);
    EXPECT_EQ(reply->late, mirror->late);
    EXPECT_EQ(reply->lost, mirror->lost);
    break;
  }
}

}  // namespace
}  // namespace marvek::test
