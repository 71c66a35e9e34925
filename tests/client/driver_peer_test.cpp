// The per-server task and its driver against a real mumble-server, through the runtime's
// registry: the forwarded events of a login, a text to a second plain client, voice both ways
// with the driver's checks, the talking timeout and a silent end on disconnect.

#include <algorithm>

#include "client/native/server/voice_rules.hpp"
#include "runtime_fixture.hpp"
#include "session/proto/control.hpp"
#include "session/proto/messages.hpp"
#include "session/proto/wire.hpp"
#include "session/udp/voice_packet.hpp"
#include "support/mumble_client.hpp"
#include "support/mumble_server.hpp"

namespace marvek::test {
namespace {

using namespace std::chrono_literals;
namespace ev = connection::event;
namespace cmd = connection::command;
namespace upd = client::client::update;
using session::udp::Audio;

// Connects the runtime's driver to a real server and judges it by what the fixture recorded
// (events, media controls, playback) and by what a second client receives. SetUp makes a first
// contact just to learn the certificate's fingerprint; connect_synced() then connects with that
// pin and keeps the generation and own session id that the tests compare against. Voice to be sent
// is pushed into the link from the Register control, as the media task would do. Most waits poll
// the recordings, because the driver works on the runtime's own threads.
constexpr std::uint16_t kUdpTunnel = 1;
constexpr std::uint16_t kTextMessage = 11;
// murmurd 1.3.4 in the version_v2 form: the legacy voice layout.
constexpr std::uint64_t kServerVersion =
    (std::uint64_t{1} << 48) | (std::uint64_t{3} << 32) | (std::uint64_t{4} << 16);

class DriverPeer : public RuntimeFixture {
 protected:
  void SetUp() override {
    std::string error;
    server_ = MumbleServer::start({}, error);
    ASSERT_TRUE(server_) << error;
    // Must be set before start_runtime(), so the runtime starts with the wanted transport.
    settings_.force_tcp = force_tcp_;
    start_runtime();
    // First contact asks for the certificate; its fingerprint then pins.
    ASSERT_TRUE(native::connect_server(*client_, target(server_->port(), std::nullopt),
                                       std::nullopt, false));
    // Kind 3 is the event that carries the certificate question; its fingerprint becomes the pin.
    ASSERT_TRUE(eventually([&] { return event_of_kind(3).has_value(); })) << server_->log();
    const auto confirm = event_of_kind(3);
    pin_ = std::get<upd::CertificateConfirmationNeeded>(confirm->update->value)
               .confirmation.fingerprint;
    ASSERT_FALSE(pin_.empty());
  }

  // Connects with the pin and waits for the own user after ServerSync.
  void connect_synced() {
    auto generation =
        native::connect_server(*client_, target(server_->port(), pin_), std::nullopt, false);
    ASSERT_TRUE(generation);
    // The generation tells this connection apart from the first contact, which used the same
    // server id.
    generation_ = *generation;
    ASSERT_TRUE(eventually([&] { return !session_events<ev::ServerSynced>().empty(); }))
        << server_->log();
    // The first contact ended at the certificate question, so the first ServerSynced belongs to
    // this connection.
    own_ = session_events<ev::ServerSynced>()[0].own_session;
  }

  // Returns null when connecting fails, so callers must check the pointer. A failed login is
  // recorded as a failure but still returns the client.
  std::unique_ptr<MumbleClient> second(const std::string& name) {
    std::string error;
    auto peer = MumbleClient::connect(server_->port(), error);
    EXPECT_TRUE(peer) << error;
    if (!peer) return peer;
    EXPECT_TRUE(peer->login(name).has_value());
    return peer;
  }

  // The voice packets of `from` the client reads within `span`.
  static std::vector<Audio> voice_of(MumbleClient& peer, std::uint32_t from,
                                     std::chrono::milliseconds span) {
    // Listens for the whole span rather than stopping at the first packet, so that a frame which
    // should not have come is caught too. Only voice tunnelled through the control connection is
    // seen here.
    std::vector<Audio> out;
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
      auto frame = peer.read(50ms);
      if (!frame || frame->type != kUdpTunnel) continue;
      auto packet = session::udp::classify_voice_packet(frame->body);
      if (auto* audio = std::get_if<Audio>(&packet); audio && audio->sender_session == from) {
        out.push_back(*audio);
      }
    }
    return out;
  }

  // Searches from the back, so the most recent control of that kind wins. The result is a copy and
  // stays valid after the snapshot is gone.
  std::optional<native::MediaControl> last_media(native::MediaControl::Kind kind) {
    const auto all = media();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if (it->kind == kind) return *it;
    }
    return std::nullopt;
  }

  // Read once, in SetUp; a derived fixture has to change it before calling the base version.
  bool force_tcp_ = false;
  std::unique_ptr<MumbleServer> server_;
  std::string pin_;
  std::uint64_t generation_ = 0;
  std::uint32_t own_ = 0;
};

TEST_F(DriverPeer, LoginEventsReachTheDesktopWithTheirConnection) {
  connect_synced();
  ASSERT_TRUE(eventually([&] {
    const auto users = session_events<ev::UserUpdated>();
    return std::any_of(users.begin(), users.end(),
                       [&](const ev::UserUpdated& u) { return u.user.session == own_; });
  }));
  std::size_t connected = 0;
  for (const auto& event : events()) {
    // Kind 2 events carry session events. Each one must bear the current generation, which also
    // means the first contact may not have left any behind.
    if (event.kind != 2) continue;
    EXPECT_EQ(event.server_id, "server-a");
    EXPECT_EQ(event.generation, generation_);
    if (std::holds_alternative<ev::Connected>(*event.event)) ++connected;
  }
  EXPECT_EQ(connected, 1u);
  // The synchronised server registers its voice link with the media task.
  const auto registered = last_media(native::MediaControl::Kind::Register);
  ASSERT_TRUE(registered);
  EXPECT_EQ(registered->generation, generation_);
  // The limit is worked out with the driver's own rule instead of being written as a fixed number.
  EXPECT_EQ(registered->bitrate, native::effective_bitrate(128'000, 72'000));
  EXPECT_TRUE(registered->self_mute);
}

TEST_F(DriverPeer, TextReachesASecondClient) {
  connect_synced();
  auto peer = second("listener");
  ASSERT_TRUE(peer);
  // Channel 0 is the root, where both users are after login, so the peer is among those who
  // receive the text.
  ASSERT_TRUE(native::send_server_command(
      *client_, "server-a",
      cmd::SendTextMessage{std::nullopt, "hello from the driver", connection::ChannelTarget{0}}));
  auto frame = peer->read_until(kTextMessage, 10s);
  ASSERT_TRUE(frame.has_value()) << frame.error().debug();
  auto text = session::proto::wire::decode<session::proto::TextMessage>(frame->body);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->message, "hello from the driver");
}

class DriverPeerTcp : public DriverPeer {
 protected:
  // Forces voice through the control connection, where voice_of() can read it. The flag comes
  // first because the base SetUp copies it into the settings and starts the runtime.
  void SetUp() override {
    force_tcp_ = true;
    DriverPeer::SetUp();
  }
};

TEST_F(DriverPeerTcp, VoiceLeavesOnlyUnderTheCurrentRevisionAndFrameSize) {
  connect_synced();
  auto peer = second("voice-listener");
  ASSERT_TRUE(peer);
  // The user starts muted. The Update that follows the unmute also supplies the revision and
  // bitrate for the packets below.
  ASSERT_TRUE(
      native::send_server_command(*client_, "server-a", cmd::SetSelfMuteDeaf{false, false}));
  ASSERT_TRUE(eventually([&] {
    const auto update = last_media(native::MediaControl::Kind::Update);
    return update && !update->self_mute;
  }));
  // The server has applied the unmute before any frame may leave.
  ASSERT_TRUE(eventually([&] {
    const auto users = session_events<ev::UserUpdated>();
    return std::any_of(users.begin(), users.end(), [&](const ev::UserUpdated& u) {
      return u.user.session == own_ && !u.user.self_muted;
    });
  }));
  const auto update = *last_media(native::MediaControl::Kind::Update);
  // The link comes from the Register control, while revision and bitrate come from the later
  // Update.
  auto link = *last_media(native::MediaControl::Kind::Register)->link;
  // A 20 ms frame at 48,000 bit/s has 960 bits, or 120 bytes: `fits` is exactly at the limit and
  // the 121-byte packet one byte over it.
  ASSERT_EQ(update.bitrate, 48'000u);  // 120-byte frames at most
  const Bytes fits(120, 0x11);
  // One 20 ms frame after another, as the media task hands them over. The server lets the
  // first frames of a transmission go unheard, so three warm-up frames lead.
  const native::VoicePacket packets[] = {
      {Bytes(50, 0x10), update.revision, false},     {Bytes(50, 0x10), update.revision, false},
      {Bytes(50, 0x10), update.revision, false},     {fits, update.revision, false},
      {Bytes(60, 0x22), update.revision - 1, false}, {Bytes(121, 0x33), update.revision, false},
      {Bytes(80, 0x44), update.revision, true}};
  for (const auto& packet : packets) {
    // The link accepts all seven packets, including the outdated revision and the oversized one.
    // Those two are refused later, on the driver's side, so success here does not mean a packet
    // was sent.
    ASSERT_TRUE(link.try_send(packet));
    std::this_thread::sleep_for(20ms);
  }

  const auto heard = voice_of(*peer, own_, 2s);
  // Stops the test before the index size() - 2 below could wrap around.
  ASSERT_GE(heard.size(), 2u);
  // The last two heard are the full-size frame and the terminator. Between them lay the two
  // refused packets: had those been numbered, the gap would be 6 instead of 2, since each 20 ms
  // frame advances the number by 2.
  const auto& last = heard[heard.size() - 1];
  const auto& before = heard[heard.size() - 2];
  EXPECT_EQ(before.opus_data, fits);
  EXPECT_EQ(last.opus_data, Bytes(80, 0x44));
  EXPECT_TRUE(last.is_terminator);
  // Frames are numbered by what left: the two refused packets took no number.
  EXPECT_EQ(last.frame_number, before.frame_number + 2);
  // Each payload is filled with one byte value, so its first byte is enough to recognise a refused
  // packet anywhere in the transmission.
  for (const auto& h : heard) {
    EXPECT_NE(h.opus_data.front(), 0x22);
    EXPECT_NE(h.opus_data.front(), 0x33);
  }
}

TEST_F(DriverPeer, ReceivedVoicePlaysAndTalkingEndsAfterItsTimeout) {
  connect_synced();
  auto peer = second("speaker");
  ASSERT_TRUE(peer);
  const std::uint32_t speaker = peer->session();
  std::chrono::steady_clock::time_point last_sent;
  // Frames 0, 2 and 4 go out without a terminator, so talking can end only through the timeout.
  for (std::uint64_t frame = 0; frame < 3; ++frame) {
    auto packet =
        session::udp::encode_audio(kServerVersion, 0, {Bytes(30, 0x55), frame * 2, false});
    ASSERT_TRUE(packet);
    ASSERT_TRUE(peer->send(kUdpTunnel, *packet));
    last_sent = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(20ms);
  }
  // Gives the position of the speaker's first change to the wanted state, 1 for talking and 0 for
  // silent. Returning the index lets the order of the two be compared afterwards.
  auto talking = [&](std::uint8_t member) -> std::optional<std::size_t> {
    const auto all = events();
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].kind != 26) continue;
      const auto& change = std::get<upd::SessionSetChanged>(all[i].update->value);
      if (change.session == speaker && change.member == member) return i;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(eventually([&] { return talking(1).has_value(); })) << server_->log();
  ASSERT_TRUE(eventually([&] { return talking(0).has_value(); }, 3s));
  // Taken once polling has noticed the end, so it can be later than the event itself but not
  // earlier; the upper bound leaves room for that delay.
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_GE(ended - last_sent, 281ms);
  EXPECT_LT(ended - last_sent, 1s);
  EXPECT_LT(*talking(1), *talking(0));
  // The first frame played must carry the speaker, this connection's generation and the 30 bytes
  // unchanged.
  const auto frames = playback();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0].session, speaker);
  EXPECT_EQ(frames[0].generation, generation_);
  EXPECT_EQ(frames[0].opus, Bytes(30, 0x55));
}

TEST_F(DriverPeer, DisconnectingEndsTheTaskWithoutAnEvent) {
  connect_synced();
  // Only events recorded after this point are judged; the certificate question from SetUp, itself
  // of kind 3, lies before it.
  const std::size_t before = events().size();
  native::disconnect_server(*client_, "server-a");
  // An event that stays away cannot be polled for, so the test waits a fixed time.
  std::this_thread::sleep_for(500ms);
  const auto after = events();
  for (std::size_t i = before; i < after.size(); ++i) {
    const auto& event = after[i];
    EXPECT_FALSE(event.kind == 3 || event.kind == 4 || event.kind == 5 || event.kind == 18)
        << static_cast<int>(event.kind);
  }
  // The media task hears that the server ended.
  EXPECT_TRUE(eventually([&] {
    // Matching the generation ties the end to this connection and not to the first contact.
    const auto ended = last_media(native::MediaControl::Kind::ServerEnded);
    return ended && ended->generation == generation_;
  }));
}

}  // namespace
}  // namespace marvek::test
