/*
 * Tests the checks on Hello, ChannelInfo and plug-in data, the fixed error texts, and the client
 * update policy with its version parser. Small builders make records that sit exactly on the
 * limits, and each test then pushes one or more values over them. Several inputs break two rules
 * at once, which pins the order of the checks as well as the limits. Most bodies come from the
 * encoder, while a few handwritten byte strings cover truncated or unusual input.
 */
#include "session/proto/hello.hpp"

#include <gtest/gtest.h>

#include "session/policy/update_rule.hpp"
#include "session/proto/control.hpp"
#include "session/proto/wire.hpp"

namespace marvek::session::proto {
namespace {

// Joins the two encodings as encode_version_frame does, but without a header or a length check.
Bytes version_body_with(const Hello& hello) {
  Version version;
  version.release = "server";
  Bytes body = wire::encode(version);
  const Bytes extension = wire::encode(VersionExtension{hello});
  body.insert(body.end(), extension.begin(), extension.end());
  return body;
}

// Sits on the length limits, so one more byte in kt_log or client_version breaks it. The repeated
// kt/1 and the unknown future/3 are there for the filter.
Hello valid_hello() {
  Hello hello;
  hello.protocol = 1;
  hello.capabilities = {"kt/1", "future/3", "history/1", "kt/1"};
  hello.kt_log = Bytes(512, 'k');
  hello.client_version = std::string(64, 'v');
  return hello;
}

HelloError::Kind hello_error(const Hello& hello) {
  auto decoded = decode_version_hello(version_body_with(hello));
  EXPECT_FALSE(decoded);
  // The Malformed returned for an unexpected success only avoids calling error() on a value; the
  // expectation above has already failed the test by then.
  return decoded ? HelloError::Kind::Malformed : decoded.error().kind();
}

TEST(Hello, ServerHelloIsCheckedInOrder) {
  Version plain;
  plain.version_v2 = 1;
  auto none = decode_version_hello(wire::encode(plain));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  auto hello = decode_version_hello(version_body_with(valid_hello()));
  ASSERT_TRUE(hello && *hello);
  EXPECT_EQ((*hello)->kt_log.size(), 512u);
  EXPECT_EQ(filter_capabilities(**hello), (std::vector<std::string>{"history/1", "kt/1"}));

  // A zero-length field 7200 is a Hello with protocol 0.
  EXPECT_EQ(decode_version_hello(Bytes{0x82, 0xC2, 0x03, 0x00}).error(),
            HelloError::unsupported_protocol());
  // The length announces one byte and none follows.
  EXPECT_EQ(decode_version_hello(Bytes{0x82, 0xC2, 0x03, 0x01}).error(), HelloError::malformed());

  Hello h = valid_hello();
  // The same token 32 times is accepted, since entries are counted and not distinct tokens.
  h.capabilities.assign(32, "kt/1");
  EXPECT_TRUE(decode_version_hello(version_body_with(h)));
  h.capabilities.assign(33, "kt/1");
  // The wrong protocol is set as well, to show that the capability checks run before it.
  h.protocol = 2;
  EXPECT_EQ(hello_error(h), HelloError::Kind::BadCapabilities);
  h = valid_hello();
  h.capabilities.push_back("KT/1");
  h.protocol = 2;
  EXPECT_EQ(hello_error(h), HelloError::Kind::BadCapabilities);
  h = valid_hello();
  h.protocol = 2;
  h.kt_log.push_back('k');
  EXPECT_EQ(hello_error(h), HelloError::Kind::UnsupportedProtocol);
  // Only the protocol is repaired; kt_log still has 513 bytes, so the next rule in line now
  // answers.
  h.protocol = 1;
  EXPECT_EQ(hello_error(h), HelloError::Kind::Malformed);
  h = valid_hello();
  h.client_version.push_back('v');
  EXPECT_EQ(hello_error(h), HelloError::Kind::Malformed);
  EXPECT_EQ(HelloError::bad_capabilities().message(),
            "the Marvek hello has too many or invalid capabilities");
}

TEST(Hello, CapabilityTokens) {
  for (auto token : {"kt/1", "a-b9/10", "hidden-channels/1"}) EXPECT_TRUE(valid_capability(token));
  // 62 letters, "/1" and "0" make 65 characters. The first 64 form a valid token, so length alone
  // decides.
  const std::string long_token = std::string(62, 'a') + "/1" + "0";
  for (std::string_view token : {"KT/1", "kt/", "/1", "kt/1/2", "kt/v1", "kt", ""}) {
    EXPECT_FALSE(valid_capability(token)) << token;
  }
  EXPECT_EQ(long_token.size(), 65u);
  EXPECT_FALSE(valid_capability(long_token));
  EXPECT_TRUE(valid_capability(std::string_view(long_token).substr(0, 64)));
}

TEST(Hello, ClientVersionFrameCarriesTheHelloInField7200) {
  Version version;
  version.version_v1 = 0x010500;
  version.version_v2 = 0x0001000500000000;
  version.release = "Marvek 0.3.0";
  version.os = "linux";
  Hello hello;
  hello.protocol = 1;
  hello.capabilities.assign(known_capabilities.begin(), known_capabilities.end());
  hello.client_version = "0.3.0";
  hello.relay_only = true;

  auto frame = encode_version_frame(version, hello);
  ASSERT_TRUE(frame);
  const auto header = parse_control_header(std::span<const std::uint8_t, 6>(frame->data(), 6));
  EXPECT_EQ(header.type, 0);
  ASSERT_EQ(header.length, frame->size() - 6);
  const ByteView body = ByteView(*frame).subspan(6);
  // Both decoders read the same body, and each has to pass over the fields that belong to the
  // other.
  EXPECT_EQ(decode_control<Version>(body).value(), version);
  auto back = decode_version_hello(body);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, hello);

  // Without a Hello the body is the Version alone; an empty but set string is written.
  Version empty;
  empty.os_version = "";
  // Two bytes of type, four of length, then the body: 0x22 is field 4 as a length-delimited value
  // (4 * 8 + 2), and 0x00 its empty length.
  EXPECT_EQ(encode_version_frame(empty, std::nullopt), (Bytes{0, 0, 0, 0, 0, 2, 0x22, 0x00}));
  Version huge;
  // The text alone fills the largest body; its tag and length bytes take it over.
  huge.release = std::string(kMaxControlBody, 'x');
  EXPECT_FALSE(encode_version_frame(huge, std::nullopt));
}

TEST(Hello, ChannelInfoNeedsASixteenByteConversation) {
  for (std::size_t size : {15, 16, 17}) {
    ChannelState state;
    state.name = "lobby";
    ChannelInfo info;
    info.conversation = Bytes(size, 0xC1);
    info.rules.resize(2);
    // One rule has user id 0 and the other has none, to prove that a set zero stays apart from an
    // absent value.
    info.rules[1].user_id = 0;
    Bytes body = wire::encode(state);
    const Bytes extension = wire::encode(ChannelStateExtension{info});
    body.insert(body.end(), extension.begin(), extension.end());
    auto decoded = decode_channel_info(body);
    EXPECT_EQ(decoded.has_value(), size == 16) << size;
    if (decoded) {
      EXPECT_EQ(*decoded, info);
      EXPECT_FALSE(decoded->rules[0].user_id);
      EXPECT_EQ(decoded->rules[1].user_id, 0u);
    }
    // The ordinary ChannelState still reads when the marvek part is refused for its conversation
    // size.
    EXPECT_EQ(decode_control<ChannelState>(body).value(), state);
  }
  EXPECT_FALSE(decode_channel_info(Bytes{0x82, 0xC2, 0x03, 0x05}));
}

PluginDataTransmission plugin(std::size_t data, std::size_t id, std::size_t receivers) {
  PluginDataTransmission p;
  p.data = Bytes(data, 1);
  p.data_id = std::string(id, 'i');
  p.receiver_sessions.assign(receivers, 1);
  return p;
}

TEST(PluginData, LimitsApplyInOrder) {
  using Kind = PluginDataError::Kind;
  // Maps success to an empty optional, so every case compares as a single value.
  const auto kind_of = [](const Bytes& body, std::size_t allowed = kPluginReceiversAllowed) {
    auto r = decode_plugin_data(body, allowed);
    return r ? std::optional<Kind>() : std::optional<Kind>(r.error().kind());
  };
  EXPECT_EQ(plugin_data_cap(512), 4'951u);
  EXPECT_EQ(plugin_data_cap(SIZE_MAX), kMaxControlBody);

  EXPECT_EQ(kind_of(wire::encode(plugin(1'000, 100, 512))), std::nullopt);
  EXPECT_EQ(kind_of(wire::encode(plugin(1'001, 100, 0))), Kind::DataTooLarge);
  EXPECT_EQ(kind_of(wire::encode(plugin(1'000, 101, 0))), Kind::IdTooLong);
  // Breaks all three limits while staying under the body cap; the receiver count is checked first.
  EXPECT_EQ(kind_of(wire::encode(plugin(2'000, 200, 513))), Kind::TooManyReceivers);
  PluginDataTransmission missing = plugin(0, 0, 0);
  missing.data_id.reset();
  EXPECT_EQ(kind_of(wire::encode(missing)), Kind::MissingField);
  EXPECT_EQ(kind_of(wire::encode(plugin(0, 0, 0))), std::nullopt);  // empty but present
  EXPECT_EQ(kind_of(Bytes{0x1A, 0x05}), Kind::Malformed);

  // Exactly at the cap is decoded; one byte more is refused unread.
  PluginDataTransmission at_cap = plugin(10, 1, 0);
  // Data takes 12 bytes (tag, length and 10 of content) and the id 3 more for its tag and two-byte
  // length, leaving 4,936 characters to reach 4,951.
  at_cap.data_id = std::string(4'951 - 12 - 3, 'i');
  const Bytes body = wire::encode(at_cap);
  ASSERT_EQ(body.size(), 4'951u);
  EXPECT_EQ(kind_of(body), Kind::IdTooLong);
  Bytes longer = body;
  longer.push_back(0x08);
  EXPECT_EQ(kind_of(longer), Kind::Malformed);

  // Packed receivers are read too.
  auto packed = decode_plugin_data(Bytes{0x12, 0x02, 0x05, 0x06, 0x1A, 0x00, 0x22, 0x00}, 2);
  // The packed list is one field with two elements, and two receivers are allowed.
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed->receiver_sessions, (std::vector<std::uint32_t>{5, 6}));
}

TEST(RequestError, CarriesTheFixedTextOfItsCode) {
  const Error e = request_error(42, ExtensionErrorCode::Busy, 1'000);
  EXPECT_EQ(e.request_id, 42u);
  EXPECT_EQ(e.code, 7);
  EXPECT_EQ(e.detail, "The server is busy; try again later.");
  EXPECT_EQ(e.retry_after_ms, 1'000u);
  EXPECT_EQ(e.epoch, 0u);
  EXPECT_EQ(extension_error_text(ExtensionErrorCode::ConfirmationRequired),
            "This change removes stored messages; confirm it to go ahead.");
}

// Packs a version into 16-bit groups: mumble(0, 3, 1) is 0x0000000300010000. The lowest group is
// free for values that the policy has to ignore.
std::uint64_t mumble(std::uint64_t major, std::uint64_t minor, std::uint64_t patch,
                     std::uint64_t low = 0) {
  return (major << 48) | (minor << 32) | (patch << 16) | low;
}

TEST(UpdatePolicy, MinimumThenRecommended) {
  using policy::ClientUpdateStatus;
  using Kind = ClientUpdateStatus::Kind;
  const auto own = policy::parse_semantic_version("0.3.0");
  const auto pre = policy::parse_semantic_version("0.3.0-rc.1");
  ASSERT_TRUE(own && pre);
  const auto status = [](Policy p, const std::optional<policy::SemanticVersion>& v,
                         std::int64_t now) { return policy::client_update_status(p, v, now); };

  Policy none;
  EXPECT_EQ(status(none, own, 0).kind, Kind::Current);
  EXPECT_EQ(status(none, std::nullopt, 0).kind, Kind::Current);

  Policy p;
  // The low bits are all set, yet own 0.3.0 still meets this minimum.
  p.minimum_client = mumble(0, 3, 0, 0xFFFF);
  p.recommended_client = mumble(0, 3, 0);
  EXPECT_EQ(status(p, own, 0).kind, Kind::Current);
  p.recommended_client = mumble(0, 3, 1);
  auto recommended = status(p, own, 0);
  EXPECT_EQ(recommended.kind, Kind::Recommended);
  EXPECT_EQ(recommended.version.text(), "0.3.1");

  p.minimum_client = mumble(1, 3, 0, 0x1234);
  p.minimum_client_from = 1'000;
  // One step before the start time the minimum is only announced; at 1'000 itself it is in force.
  auto from = status(p, own, 999);
  EXPECT_EQ(from.kind, Kind::RequiredFrom);
  EXPECT_EQ(from.from, 1'000);
  EXPECT_EQ(from.version.text(), "1.3.0");
  EXPECT_EQ(status(p, own, 1'000).kind, Kind::Required);
  // An unknown own version counts as too old once a minimum applies.
  EXPECT_EQ(status(p, std::nullopt, 1'000).kind, Kind::Required);
  p.minimum_client_from = 0;
  // Read as unsigned, -5 would be a huge time and the answer would be Required.
  EXPECT_EQ(status(p, own, -5).kind, Kind::RequiredFrom);  // signed comparison
  EXPECT_EQ(status(p, own, 0).kind, Kind::Required);

  // A pre-release of the minimum itself is below it.
  Policy same;
  same.minimum_client = mumble(0, 3, 0);
  EXPECT_EQ(status(same, own, 0).kind, Kind::Current);
  EXPECT_EQ(status(same, pre, 0).kind, Kind::Required);
}

TEST(UpdatePolicy, SemanticVersionsParseStrictlyAndRankByPrecedence) {
  for (auto text : {"01.2.3", "1.2", "1.2.3.4", "1.2.3-", "1.2.3-01", "1.2.3+", "a.b.c", "1..3"}) {
    EXPECT_FALSE(policy::parse_semantic_version(text)) << text;
  }
  // Each entry must rank below the next. beta.2 before beta.11 shows that numeric parts compare as
  // numbers, and alpha.1 before alpha.beta that numbers rank below words.
  const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                           "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                           "1.0.0-rc.1",  "1.0.0",         "1.0.1"};
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    const auto a = policy::parse_semantic_version(ordered[i]);
    const auto b = policy::parse_semantic_version(ordered[i + 1]);
    ASSERT_TRUE(a && b) << ordered[i];
    EXPECT_TRUE(policy::compare_precedence(*a, *b) < 0) << ordered[i];
  }
  const auto built = policy::parse_semantic_version("1.0.0+build.7");
  ASSERT_TRUE(built);
  // Build metadata takes no part in the ranking, though text() keeps it.
  EXPECT_TRUE(policy::compare_precedence(*built, *policy::parse_semantic_version("1.0.0")) == 0);
  EXPECT_EQ(built->text(), "1.0.0+build.7");
}

}  // namespace
}  // namespace marvek::session::proto
