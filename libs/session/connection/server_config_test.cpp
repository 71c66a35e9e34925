/*
 * Feeds control messages and raw frames into the connection's handlers through a ModelHarness,
 * then checks three outcomes: the events reported, the frames queued for the server and the fields
 * of the connection state. Reading the events also empties the queue, so an expectation covers
 * what arrived since the last read, and a bare call to events() discards the noise of a setup
 * step. Steps inside a test share one harness and build on the state left by the steps before, so
 * their order matters. Where a handler may fail, the outer value says that it ran to its end and
 * the inner Result says whether it succeeded.
 */
#include <gtest/gtest.h>

#include "session/connection/model_handlers.hpp"
#include "session/connection/model_test_support.hpp"
#include "session/proto/extension_messages.hpp"

namespace marvek::session::connection {
namespace {

using proto::ControlMessageType;
using testing::ModelHarness;

// A server config is a partial update: a field that is present replaces the stored value and an
// absent one leaves it alone. A message with no fields at all reports nothing.
TEST(ModelServerConfig, MergesAndReportsOnlyWithFields) {
  ModelHarness h;
  proto::ServerConfig config;
  config.message_length = 100;
  config.allow_html = false;
  h.ok(ControlMessageType::ServerConfig, config);
  auto changed = h.events_of<event::ServerConfigChanged>();
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].config.message_length, 100u);
  EXPECT_EQ(changed[0].config.allow_html, false);
  // The message did not carry this field, so the event shows the value the state already held. The
  // event holds the whole merged config, not just the changes.
  EXPECT_EQ(changed[0].config.image_message_length, 131'072u);
  h.ok(ControlMessageType::ServerConfig, proto::ServerConfig{});
  EXPECT_TRUE(h.events().empty());
}

// The older field packs 8 bits per part, so 0x010501 reads 1.5.1, and the newer one 16 bits per
// part, so 0x0002'0001'0003'0000 reads 2.1.3 and wins when both are set. 0x010500 gives no text,
// yet the suggestion is still reported because of its other fields.
TEST(ModelServerConfig, SuggestedVersionText) {
  struct Case {
    std::optional<std::uint32_t> v1;
    std::optional<std::uint64_t> v2;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {0x010500, {}, {}},
      {0x010501, {}, "1.5.1"},
      {0x010402, 0x0002'0001'0003'0000, "2.1.3"},
      {{}, {}, {}},
  };
  // One harness runs through all the cases, so the last one also shows that the text 2.1.3 from
  // the case before it does not linger.
  ModelHarness h;
  for (const Case& c : cases) {
    proto::SuggestConfig s;
    s.version_v1 = c.v1;
    s.version_v2 = c.v2;
    s.push_to_talk = true;
    h.ok(ControlMessageType::SuggestConfig, s);
    auto suggested = h.events_of<event::SuggestedConfig>();
    ASSERT_EQ(suggested.size(), 1u);
    EXPECT_EQ(suggested[0], (event::SuggestedConfig{c.text, std::nullopt, true}));
  }
}

// An unset opus field counts as false. The legacy codec notice comes with each such message,
// unlike texts that go through notice_once, and follows the codec event.
TEST(ModelServerConfig, CodecNoticeEveryTime) {
  ModelHarness h;
  proto::CodecVersion celt;
  for (int i = 0; i < 2; ++i) {
    h.ok(ControlMessageType::CodecVersion, celt);
    auto events = h.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<event::CodecChanged>(events[0]).opus, false);
    EXPECT_EQ(std::get<event::Notice>(events[1]).text, kLegacyCodec);
  }
  // With Opus on, the codec event comes alone, without the notice.
  celt.opus = true;
  h.ok(ControlMessageType::CodecVersion, celt);
  EXPECT_EQ(h.events().size(), 1u);
  EXPECT_TRUE(h.state.opus);
}

// Each field gets its own fill byte, so a check on a single byte shows which field ended up where.
// A key length other than 16 makes a setup that must be refused.
proto::CryptSetup full_setup(std::size_t key_length = 16) {
  proto::CryptSetup s;
  s.key = Bytes(key_length, 0x11);
  s.client_nonce = Bytes(16, 0x22);
  s.server_nonce = Bytes(16, 0x33);
  return s;
}

TEST(ModelCrypt, TheFourCases) {
  ModelHarness h;
  // Without a UDP path, keys are ignored; without keys, a request is ignored.
  h.ok(ControlMessageType::CryptSetup, full_setup());
  h.add_voice_path();
  h.ok(ControlMessageType::CryptSetup, proto::CryptSetup{});
  EXPECT_TRUE(h.outgoing().empty());
  // Still empty after the voice path was added: the keys that came before it were dropped, not
  // kept for later.
  EXPECT_FALSE(h.state.voice_crypt->crypt);

  // Keys installed, stamped with the connection's clock (a day before the real one here).
  const auto connection_now = proto::MonotonicClock::now() - std::chrono::hours(24);
  h.state.request_now = [connection_now] { return connection_now; };
  // Set beforehand so that the check below can see that installing keys clears it.
  h.state.voice_crypt->last_ping = proto::MonotonicClock::now();
  h.ok(ControlMessageType::CryptSetup, full_setup());
  ASSERT_TRUE(h.state.voice_crypt->crypt);
  EXPECT_FALSE(h.state.voice_crypt->last_ping);
  // Holds only if the handler asks request_now for the time. The real clock is 24 hours ahead, so
  // the two cannot match by chance.
  EXPECT_EQ(h.state.voice_crypt->last_good, connection_now);
  // The client nonce starts the encrypting direction, while the server nonce belongs to
  // decryption, as the resync below shows.
  EXPECT_EQ(h.state.voice_crypt->crypt->encrypt_iv[0], 0x22);

  // The server asks for our nonce: only client_nonce, 16 bytes.
  h.ok(ControlMessageType::CryptSetup, proto::CryptSetup{});
  auto out = h.outgoing();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].type, 15u);
  auto answer = proto::wire::decode<proto::CryptSetup>(out[0].body);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->key);
  EXPECT_FALSE(answer->server_nonce);
  // Nothing has been encrypted since the keys were installed, so the current nonce is still the
  // one from the setup.
  EXPECT_EQ(answer->client_nonce, Bytes(16, 0x22));

  // A resync answer: a new server nonce counts a resync; a wrong length or a client nonce is
  // ignored.
  proto::CryptSetup resync;
  // Only the server nonce is set. Neither a key nor a client nonce may come with it for the
  // message to count as a resync.
  resync.server_nonce = Bytes(16, 0x44);
  h.ok(ControlMessageType::CryptSetup, resync);
  EXPECT_EQ(h.state.voice_crypt->crypt->decrypt_iv[0], 0x44);
  EXPECT_EQ(h.state.voice_crypt->crypt->resync, 1u);
  // One byte short, so the nonce in use stays as it is and the handler still succeeds.
  resync.server_nonce = Bytes(15, 0x55);
  h.ok(ControlMessageType::CryptSetup, resync);
  resync.server_nonce = Bytes(16, 0x55);
  // The length is right now, but the extra client nonce without a key fits none of the accepted
  // forms.
  resync.client_nonce = Bytes(16, 0x55);
  h.ok(ControlMessageType::CryptSetup, resync);
  EXPECT_EQ(h.state.voice_crypt->crypt->decrypt_iv[0], 0x44);
  EXPECT_TRUE(h.outgoing().empty());

  // A full setup with a 15-byte key is a protocol error that ends the handler, where the malformed
  // resyncs above were merely ignored.
  auto bad = h.send(ControlMessageType::CryptSetup, full_setup(15));
  ASSERT_TRUE(bad && !*bad);
  EXPECT_EQ(bad->error(), ConnectionError::protocol("invalid UDP key"));
}

TEST(ModelVoice, TunnelledPackets) {
  ModelHarness h;
  // The sender 5 and the sequence 7 checked below are the second and third bytes; the 0x03 after
  // them counts the three payload bytes.
  const Bytes opus{0x80, 0x05, 0x07, 0x03, 0xAA, 0xBB, 0xCC};
  ASSERT_TRUE(h.frame(1, opus) && true);
  auto voice = h.events_of<event::VoiceReceived>();
  ASSERT_EQ(voice.size(), 1u);
  EXPECT_EQ(voice[0].sender, 5u);
  EXPECT_EQ(voice[0].sequence, 7u);
  // While the user is deafened, a voice packet produces no event.
  h.state.self_deafened = true;
  h.frame(1, opus);
  EXPECT_TRUE(h.events().empty());
  // Undone so that the next silence can come only from the e2ee capability, under which this plain
  // packet is not delivered either.
  h.state.self_deafened = false;
  h.state.capabilities = CapabilityList{"e2ee/1"};
  h.frame(1, opus);
  EXPECT_TRUE(h.events().empty());

  // A legacy packet reports its sender once, however many follow. The capability set above stays
  // in force, so these reports do not depend on it.
  const Bytes legacy{0x40, 0x05, 0x07, 0x01, 0xAA};
  h.frame(1, legacy);
  h.frame(1, legacy);
  // The session spans two bytes: the low bits of 0x81 give 1 and the next byte gives 2, so 1 * 256
  // + 2 = 0x102.
  const Bytes two_byte{0x60, 0x81, 0x02, 0x07};  // session 0x102
  h.frame(1, two_byte);
  auto legacy_users = h.events_of<event::LegacyCodecUser>();
  ASSERT_EQ(legacy_users.size(), 2u);
  EXPECT_EQ(legacy_users[0].session, 5u);
  EXPECT_EQ(legacy_users[1].session, 0x102u);
  // An empty tunnel frame is ignored without an event.
  h.frame(1, Bytes{});
  EXPECT_TRUE(h.events().empty());
  // Session 5 leaves and its number comes back for someone else, who is reported again.
  proto::UserRemove gone;
  gone.session = 5;
  h.ok(proto::ControlMessageType::UserRemove, gone);
  proto::UserState next;
  next.session = 5;
  h.ok(proto::ControlMessageType::UserState, next);
  // Discards what the leaving and joining reported, so the next read covers the voice frame alone.
  h.events();
  h.frame(1, legacy);
  legacy_users = h.events_of<event::LegacyCodecUser>();
  ASSERT_EQ(legacy_users.size(), 1u);
  EXPECT_EQ(legacy_users[0].session, 5u);
}

// The payload is the same three bytes each time, so the delivered event can be compared with it.
Bytes plugin_body(std::uint32_t sender, std::string id) {
  proto::PluginDataTransmission p;
  p.sender_session = sender;
  p.data = Bytes{1, 2, 3};
  p.data_id = std::move(id);
  return proto::wire::encode(p);
}

// Plugin data passes several gates: the feature switch, a known sender, the id and the budget. A
// refusal adds one to plugin_dropped, except while the feature is off.
TEST(ModelPluginData, BudgetAndReservedIds) {
  ModelHarness h;
  h.sync(1, "me");
  proto::UserState peer;
  peer.session = 2;
  peer.hash = "cafe";
  h.ok(ControlMessageType::UserState, peer);
  h.events();
  // Off until the desktop enables it.
  h.frame(26, plugin_body(2, "game"));
  EXPECT_TRUE(h.events().empty());
  // Data that arrives while the feature is off is not counted as dropped.
  EXPECT_EQ(h.state.plugin_dropped->load(), 0u);
  h.state.plugin_data_enabled = true;
  // The budget refills with time: hold the clock still so that a slow run refills nothing.
  const auto t0 = proto::MonotonicClock::now();
  h.state.request_now = [t0] { return t0; };

  struct Case {
    std::uint32_t sender;
    const char* id;
    bool delivered;
  };
  // Ids under "marvek/" are reserved, with "marvek/call" let through; the bare word has no slash
  // and passes. Session 9 is unknown and refused, while session 1, synced above, is delivered.
  const std::vector<Case> cases = {{2, "marvek/call", true},
                                   {2, "marvek", true},
                                   {2, "marvek/x", false},
                                   {9, "game", false},
                                   {1, "game", true}};
  for (const Case& c : cases) {
    // A fresh budget for each case, so a refusal comes from the sender or the id and not from what
    // earlier cases used up.
    h.state.plugin_tokens = PluginTokens{64, 65'536, t0};
    const auto dropped = h.state.plugin_dropped->load();
    h.frame(26, plugin_body(c.sender, c.id));
    auto data = h.events_of<event::PluginData>();
    EXPECT_EQ(data.size(), c.delivered ? 1u : 0u) << c.id;
    EXPECT_EQ(h.state.plugin_dropped->load(), dropped + (c.delivered ? 0 : 1)) << c.id;
    if (c.delivered && c.sender == 2) {
      EXPECT_EQ(data[0].sender_hash, "cafe");
      EXPECT_EQ(data[0].payload, (Bytes{1, 2, 3}));
    }
  }

  // A burst: 64 go through, the 65th is counted.
  h.state.plugin_tokens = PluginTokens{64, 65'536, t0};
  const auto before = h.state.plugin_dropped->load();
  const Bytes body = plugin_body(2, "game");
  for (int i = 0; i < 65; ++i) h.frame(26, body);
  EXPECT_EQ(h.events_of<event::PluginData>().size(), 64u);
  EXPECT_EQ(h.state.plugin_dropped->load(), before + 1);

  // A full event channel drops and counts as well.
  ModelHarness tight(1);
  tight.state.synced = true;
  tight.state.users[1] = UserRecord{};
  tight.state.users[1].stamp = next_stamp();
  tight.state.users[1].session = 1;
  tight.state.plugin_data_enabled = true;
  tight.frame(26, plugin_body(1, "a"));
  // The first event has not been read yet, so this one finds no room. It is counted and the
  // handler does not wait for space.
  tight.frame(26, plugin_body(1, "b"));
  EXPECT_EQ(tight.state.plugin_dropped->load(), 1u);
}

TEST(ModelUserStats, Conversions) {
  ModelHarness h;
  proto::UserStats stats;
  stats.session = 3;
  stats.version = proto::Version{0x010402, std::string(300, 'r'), "Linux", "6.1", std::nullopt};
  // Ten zero bytes and two of 0xFF mark an IPv4 address mapped into IPv6, so only the last four
  // bytes are shown, as 10.0.0.7.
  stats.address = Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 0, 0, 7};
  stats.opus = true;
  h.ok(ControlMessageType::UserStats, stats);
  auto report = h.events_of<event::UserStats>().at(0).stats;
  EXPECT_EQ(report.session, 3u);
  EXPECT_EQ(report.version, "1.4.2");
  // The 300-byte release is cut to 256 bytes.
  EXPECT_EQ(report.release->size(), 256u);
  EXPECT_EQ(report.os, "Linux 6.1");
  EXPECT_EQ(report.address, "10.0.0.7");
  EXPECT_EQ(report.opus, true);
  stats.address = Bytes{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  h.ok(ControlMessageType::UserStats, stats);
  EXPECT_EQ(h.events_of<event::UserStats>().at(0).stats.address, "2001:db8::1");
  // Four bytes are not taken for an IPv4 address. The report still comes, without an address.
  stats.address = Bytes{1, 2, 3, 4};
  h.ok(ControlMessageType::UserStats, stats);
  EXPECT_FALSE(h.events_of<event::UserStats>().at(0).stats.address);
  // A system named without its version, as this client logs in.
  stats.version->os_version.reset();
  h.ok(ControlMessageType::UserStats, stats);
  EXPECT_EQ(h.events_of<event::UserStats>().at(0).stats.os, "Linux");
}

TEST(ModelDispatch, IgnoredTypesVersionAndTruncation) {
  ModelHarness h;
  // These types have no handler. The body is not valid for any message, so success shows that it
  // is never decoded.
  for (std::uint16_t type : {2, 17, 19, 23, 27, 300}) {
    auto result = h.frame(type, Bytes{0xFF, 0xFF, 0xFF});
    ASSERT_TRUE(result && *result) << type;
  }
  EXPECT_TRUE(h.events().empty());
  // An extension frame before any Hello is ignored whatever its body.
  auto ext = h.frame(0x4E03, Bytes{0xFF});
  ASSERT_TRUE(ext && *ext);

  proto::Version v;
  // The older form is widened to 16 bits per part: 0x010304 is 1.3.4 and becomes
  // 0x0001'0003'0004'0000.
  v.version_v1 = 0x010304;
  h.ok(ControlMessageType::Version, v);
  EXPECT_EQ(h.state.server_version, 0x0001'0003'0004'0000u);
  // Both fields are set now, and the newer one wins.
  v.version_v2 = 0x0001'0005'0007'0000;
  h.ok(ControlMessageType::Version, v);
  EXPECT_EQ(h.state.server_version, 0x0001'0005'0007'0000u);
  // A message with neither field resets the version to 0; the former value is not kept.
  h.ok(ControlMessageType::Version, proto::Version{});
  EXPECT_EQ(h.state.server_version, 0u);

  proto::Reject reject;
  reject.type = 3;
  reject.reason = "bad name";
  auto rejected = h.send(ControlMessageType::Reject, reject);
  ASSERT_TRUE(rejected && !*rejected);
  EXPECT_EQ(rejected->error().kind(), ConnectionError::Kind::Rejected);

  // 510 + 3 + 87 makes 600 bytes. A cut at 512 would keep two of the three bytes of the character
  // at 510, so the whole character goes.
  std::string name(510, 'n');
  name += "\xE2\x82\xAC";  // bytes 510..512
  name += std::string(87, 'm');
  EXPECT_EQ(truncate_utf8(name, 512).size(), 510u);
  EXPECT_EQ(truncate_utf8("short", 512), "short");

  // Stamps are never reused.
  const std::uint64_t first = next_stamp();
  EXPECT_LT(first, next_stamp());
}

// A channel change must be reported, so a closed event channel makes the handler fail. Plugin data
// on a full channel is only dropped.
TEST(ModelDispatch, AClosedEventChannelEndsTheHandler) {
  ModelHarness h;
  h.close_events();
  proto::ChannelState c;
  c.channel_id = 1;
  auto result = h.send(ControlMessageType::ChannelState, c);
  ASSERT_TRUE(result && !*result);
  EXPECT_EQ(result->error(), event_receiver_closed());
}

}  // namespace
}  // namespace marvek::session::connection
