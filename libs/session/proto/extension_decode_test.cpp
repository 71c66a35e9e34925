/*
 * Checks how extension frames are decoded and where replies are routed. The decode tests encode a
 * record, or write raw bytes for broken and padded bodies, and compare the result or the error
 * text. The routing tests drive the asynchronous router through a fixture with two io_contexts:
 * one carries each route call to its end, the other runs the identity service only when a test
 * says so, and until then frames wait in the channels. What the service received is read from a
 * log the test can reach.
 */
#include "session/proto/extension_decode.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "session/connection/identity_link.hpp"
#include "session/proto/extension.hpp"
#include "session/proto/extension_routing.hpp"

namespace marvek::session::proto {
namespace {

namespace asio = boost::asio;
using connection::ControlFrame;

ControlFrame frame(std::uint16_t type, ByteView body) {
  return ControlFrame{type, connection::SharedBytes::copy_of(body)};
}
template <class M>
ControlFrame encoded(std::uint16_t type, const M& message) {
  return frame(type, wire::encode(message));
}
std::string protocol_text(const ConnectionError& e) { return e.message(); }

Result<std::optional<ExtensionMessage>, ConnectionError> decode(const ControlFrame& f) {
  return decode_extension_message(f);
}

// A body of exactly `size` bytes that decodes to the defaults: one unknown bytes field.
Bytes padded(std::size_t size) {
  // Tag byte, length varint and payload have to add up to `size`, but the width of the varint
  // depends on the payload. For 1,024 the search starts at 1,022, which gives 1 + 2 + 1,022 =
  // 1,025, and stops at 1,021. `size` must be at least 2, or the unsigned subtraction wraps.
  std::size_t len = size - 2;
  while (1 + wire::varint_size(len) + len > size) --len;
  Bytes body{0x7A};  // field 15, length-delimited
  Bytes length(wire::varint_size(len));
  wire::write_varint(length.data(), len);
  body.insert(body.end(), length.begin(), length.end());
  // Adds the payload as zeros; its length is the one the varint has just announced.
  body.resize(size, 0);
  return body;
}

TEST(ExtensionDecode, EachCapAcceptedAtTheCapAndRefusedOneAbove) {
  // 0x4E40 has no decoder but does have a limit, so an oversized frame of that type is refused
  // rather than ignored.
  const std::vector<std::pair<std::uint16_t, std::size_t>> caps = {
      {0x4E00, 1'024},     {0x4E02, 1'024},     {0x4E05, 2'461'696}, {0x4E07, 4'128},
      {0x4E09, 1'024},     {0x4E0C, 1'024},     {0x4E0D, 1'024},     {0x4E0F, 640},
      {0x4E11, 622'624},   {0x4E13, 1'024},     {0x4E15, 75'776},    {0x4E17, 8'192},
      {0x4E19, 1'572'864}, {0x4E1B, 6'291'456}, {0x4E1D, 6'291'456}, {0x4E1F, 1'024},
      {0x4E21, 1'024},     {0x4E23, 65'728},    {0x4E25, 1'024},     {0x4E27, 2'097'408},
      {0x4E29, 8'388'607}, {0x4E2C, 2'441'472}, {0x4E2D, 1'024},     {0x4E91, 1'024},
      {0x4E40, 1'024},     {0x4E03, 2'099'200}};
  for (const auto& [type, cap] : caps) {
    SCOPED_TRACE(type);
    EXPECT_EQ(extension_body_limit(type), cap);
    // An unknown field leaves the record at its defaults, and a default `ChatEvent`, for one, has
    // no message and is invalid.
    if (type == 0x4E03 || type == 0x4E91) continue;  // their bodies have checks of their own
    const auto at = decode(frame(type, padded(cap)));
    EXPECT_TRUE(at) << (at ? "" : at.error().message());
    // One byte more is still well-formed protobuf, so the size alone causes the refusal.
    const auto over = decode(frame(type, padded(cap + 1)));
    ASSERT_FALSE(over);
    EXPECT_EQ(protocol_text(over.error()), "Mumble protocol: oversized Marvek message");
  }
}

TEST(ExtensionDecode, ErrorDetailIsCleanedAndCut) {
  Error e;
  e.request_id = 3;
  e.code = 5;
  e.detail = "a\r\nb";
  auto d = decode(encoded(0x4E00, e));
  ASSERT_TRUE(d && *d);
  // Each control character becomes one space, so CR LF leaves two.
  EXPECT_EQ(std::get<Error>(**d).detail, "a  b");
  e.detail = std::string(300, 'x');
  d = decode(encoded(0x4E00, e));
  EXPECT_EQ(std::get<Error>(**d).detail.size(), 256u);
  e.detail = std::string(255, 'x') + "\xC3\xA9" + "yy";  // é straddles byte 256
  d = decode(encoded(0x4E00, e));
  // The whole character is dropped, and the letters after it do not move up to fill the free byte.
  EXPECT_EQ(std::get<Error>(**d).detail, std::string(255, 'x'));
}

TEST(ExtensionDecode, InvalidMessagesEndTheConnection) {
  const auto invalid = [](const ControlFrame& f) {
    const auto d = decode(f);
    return !d && d.error().message() == "Mumble protocol: invalid Marvek message";
  };
  // `chat` is changed step by step: each step repairs the previous fault, so that each refusal has
  // a single cause.
  ChatEvent chat;
  chat.conversation = Bytes(15, 1);
  chat.message = Message{};
  EXPECT_TRUE(invalid(encoded(0x4E03, chat)));
  chat.conversation = Bytes(16, 1);
  chat.message.reset();
  EXPECT_TRUE(invalid(encoded(0x4E03, chat)));
  chat.message = Message{};
  chat.message->content = std::string(65'537, 'a');
  EXPECT_TRUE(invalid(encoded(0x4E03, chat)));
  // The text limit depends on the format: the 65,537 bytes just refused with format 0 pass with
  // format 2.
  chat.message->format = 2;
  EXPECT_TRUE(decode(encoded(0x4E03, chat)));
  // Everything else in `chat` has just been accepted, so the 15-byte account is what gets it
  // refused.
  chat.message->author = Author{Bytes(15, 1), 3, "n"};
  EXPECT_TRUE(invalid(encoded(0x4E03, chat)));

  HistoryPage page;
  page.messages.resize(100);
  // The page has no conversation id and still passes, unlike a `ChatEvent`.
  EXPECT_TRUE(decode(encoded(0x4E05, page)));
  page.messages.resize(101);
  EXPECT_TRUE(invalid(encoded(0x4E05, page)));
  page.messages.resize(2);
  // Format 3 does not go with this text. The fault sits in the second message, so a check of the
  // first alone would miss it.
  page.messages[1].format = 3;
  page.messages[1].content = "plain";
  EXPECT_TRUE(invalid(encoded(0x4E05, page)));

  // A largest page of empty messages is refused the same way, and is never held whole.
  Bytes empty_messages;
  // 1A 00 is field 3 with length 0, an empty message in two bytes. 2,461,696 / 2 = 1,230,848 of
  // them fill the body exactly to its limit, so the size check lets it through and the element cap
  // has to act.
  for (std::size_t i = 0; i < extension_body_limit(0x4E05) / 2; ++i) {
    empty_messages.insert(empty_messages.end(), {0x1A, 0x00});
  }
  const auto held = wire::decode<HistoryPage>(empty_messages);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->messages.size(), kMaxPageMessages + 1);
  // A vector that had grown further would keep its larger capacity, so this shows that the surplus
  // was dropped during the read.
  EXPECT_LE(held->messages.capacity(), kMaxPageMessages + 1);
  EXPECT_TRUE(invalid(frame(0x4E05, empty_messages)));

  Subscribed subscribed;
  subscribed.conversations.resize(64);
  EXPECT_TRUE(decode(encoded(0x4E07, subscribed)));
  subscribed.conversations.resize(65);
  EXPECT_TRUE(invalid(encoded(0x4E07, subscribed)));
}

TEST(ExtensionDecode, ShareLinkChecks) {
  ShareLink link;
  link.request_id = 1;
  link.token = Bytes(16, 7);
  link.access_token = "tok-\xC2\xA0";  // U+00A0 is no control
  link.web_host = "chat.example-1.org";
  EXPECT_TRUE(decode(encoded(0x4E91, link)));
  // Each change works on a new copy of the link that has just passed, so faults do not add up.
  const auto invalid_with = [&](auto change) {
    ShareLink l = link;
    change(l);
    const auto d = decode(encoded(0x4E91, l));
    return !d && d.error().message() == "Mumble protocol: invalid Marvek message";
  };
  EXPECT_TRUE(invalid_with([](ShareLink& l) { l.token.pop_back(); }));
  EXPECT_TRUE(invalid_with([](ShareLink& l) { l.access_token = "a\tb"; }));
  EXPECT_TRUE(invalid_with([](ShareLink& l) { l.access_token = "a\x7F"; }));
  // C2 85 is U+0085, a control character outside ASCII. Looking for bytes below 0x20 would not
  // find it.
  EXPECT_TRUE(invalid_with([](ShareLink& l) { l.access_token = "a\xC2\x85"; }));
  EXPECT_TRUE(invalid_with([](ShareLink& l) { l.access_token = std::string(129, 'a'); }));
  EXPECT_TRUE(invalid_with([](ShareLink& l) { l.web_host = "under_score"; }));
  EXPECT_TRUE(invalid_with([](ShareLink& l) { l.web_host = std::string(254, 'a'); }));
  // A single label of 253 letters passes: the limit counts the whole host.
  EXPECT_FALSE(invalid_with([](ShareLink& l) { l.web_host = std::string(253, 'a'); }));
}

TEST(ExtensionDecode, DirectListIsCutTo1024AndNamesTo512Bytes) {
  DirectList list;
  for (int i = 0; i < 1'500; ++i) list.directs.push_back(Direct{Bytes(16, 1), 1, "n", {}, 0, 0});
  list.directs[0].name = std::string(600, 'n');
  auto d = decode(encoded(0x4E11, list));
  ASSERT_TRUE(d && *d);
  const auto& kept = std::get<DirectList>(**d).directs;
  // Surplus entries disappear without an error, while surplus messages of a page or states of a
  // subscription are refused.
  EXPECT_EQ(kept.size(), 1'024u);
  EXPECT_EQ(kept[0].name.size(), 512u);
}

TEST(ExtensionDecode, UnknownTypesYieldNothingAndBadBodiesTheCodecText) {
  const auto unknown = decode(frame(0x4E40, Bytes{0x08, 0x01}));
  ASSERT_TRUE(unknown);
  // Success with an empty optional, so a caller has to test both layers before using the message.
  EXPECT_FALSE(*unknown);
  // 0x12 is field 2, length-delimited, and 0x05 announces five bytes that never follow.
  const auto broken = decode(frame(0x4E02, Bytes{0x12, 0x05}));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with(
      "Mumble protocol: failed to decode Protobuf message: ChatAck"))
      << broken.error().message();
}

// Routing: an io_context per test; the identity service reads nothing until the context runs.
struct RoutingFixture : ::testing::Test {
  // Members are destroyed in reverse order, so the channel ends and the session go before the two
  // contexts. Keep the contexts first.
  asio::io_context io;
  asio::io_context service_io;  // run only when the test lets the service read
  connection::EventSender events;
  std::optional<connection::KeyTransparencySession> session;

  void start(bool e2ee) {
    identity::IdentityRecord record;
    // The test later reads what the service saw through `session->identity.log`.
    record.log = std::make_shared<identity::ServiceLog>();
    connection::CapabilityList caps{"kt/1"};
    if (e2ee) caps.push_back("e2ee/1");
    session = connection::new_kt_session(*connection::pair_kt_inputs(Bytes{'l'}, record), caps,
                                         "Host", 64738, "");
    auto [tx, rx] = connection::make_channel<connection::SessionEvent>(io.get_executor(), 8);
    events = tx;
    event_rx = std::move(rx);
    // Starting the service on `service_io` leaves it idle until a test runs that context, which is
    // how a test can fill a channel up.
    connection::start_identity_service(*session, events, service_io.get_executor());
  }
  Result<std::optional<ControlFrame>, ConnectionError> route(ControlFrame f, bool hello = true) {
    // The coroutine refers to `out`, `f` and `hello` by reference. They outlive it because
    // `io.run()` ends before this function returns.
    std::optional<Result<std::optional<ControlFrame>, ConnectionError>> out;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          out.emplace(
              co_await route_extension_reply(session ? &*session : nullptr, hello, std::move(f)));
        },
        asio::detached);
    // A `run()` that has run out of work leaves the context stopped, and the next one would return
    // at once. Without the restart only the first call of a test would route anything.
    io.restart();
    io.run();
    // Holds a value only if the coroutine finished during that run.
    return std::move(*out);
  }
  connection::EventReceiver event_rx;
};

// The other fields keep their defaults and are not written, so the body is the id alone, or empty
// for id 0.
Bytes error_with_id(std::uint64_t id) {
  Error e;
  e.request_id = id;
  return wire::encode(e);
}

TEST_F(RoutingFixture, RepliesGoByTheTopTwoBitsOfTheRequestId) {
  // Without a running service every frame comes back.
  auto back = route(frame(0x4E00, error_with_id(0x4000000000000001ULL)));
  // No session exists before `start`, so the router gets a null pointer here.
  ASSERT_TRUE(back && *back);
  start(false);
  // The key has the host in lower case with the port; the label keeps the spelling given.
  EXPECT_EQ(session->server_key, "host:64738");
  EXPECT_EQ(session->server_label, "Host");
  // Success without a frame: the router kept it, either for the service or to drop it.
  const auto consumed = [](const auto& r) { return r && !*r; };
  // 0x4 and 0x7 are 0100 and 0111 in binary, so both ids start with the bits 01 that mark the
  // service's requests. 0x8 starts with 10 and a small id with 00, and those frames come back.
  EXPECT_TRUE(consumed(route(frame(0x4E00, error_with_id(0x4000000000000001ULL)))));
  EXPECT_TRUE(consumed(route(frame(0x4E00, error_with_id(0x7FFFFFFFFFFFFFFFULL)))));
  auto own = route(frame(0x4E00, error_with_id(0x8000000000000001ULL)));
  EXPECT_TRUE(own && *own);
  auto desktop = route(frame(0x4E00, error_with_id(1)));
  EXPECT_TRUE(desktop && *desktop);
  // Before the Hello nothing is routed.
  auto early = route(frame(0x4E00, error_with_id(0x4000000000000001ULL)), false);
  EXPECT_TRUE(early && *early);
  // Replies that only the service asks for, whatever their body.
  EXPECT_TRUE(consumed(route(frame(0x4E17, Bytes{0x08, 0x01}))));
  // A body whose field 1 is broken stays on the normal path.
  auto broken = route(frame(0x4E05, Bytes{0x08}));
  // 0x08 announces a varint and the body ends there, so there is no id to route by.
  EXPECT_TRUE(broken && *broken);
  // Oversized, also for the service.
  auto big = route(frame(0x4E1F, Bytes(1'025, 0)));
  // A body of zeros is not a valid message either, but the error names the size: the length is
  // checked first.
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "Mumble protocol: oversized Marvek message");
  // The Mumble range is not subject to the extension caps.
  auto stats = route(frame(22, Bytes(20 * 1024, 0)));
  EXPECT_TRUE(stats && *stats);
  // Without an end-to-end channel, group traffic is dropped and chat stays.
  EXPECT_TRUE(consumed(route(frame(0x4E2D, {}))));
  EXPECT_TRUE(consumed(route(frame(0x4E27, {}))));
  auto chat = route(frame(0x4E03, {}));
  EXPECT_TRUE(chat && *chat);

  // Bounded by time, because a service that waits for further replies would keep `run()` from
  // returning.
  service_io.run_for(std::chrono::milliseconds(50));
  const auto seen = session->identity.log->snapshot();
  EXPECT_TRUE(seen.started);
  // The two errors with the bits 01 and the 0x4E17 frame, in the order sent. The dropped group
  // frames show up in neither list.
  ASSERT_EQ(seen.replies.size(), 3u);
  EXPECT_EQ(seen.replies[2].kind, 0x4E17);
  EXPECT_TRUE(seen.end_to_end.empty());
  connection::stop_identity_service(*session);
  // Lets the service wind down while the session and its channels still exist.
  service_io.run_for(std::chrono::milliseconds(50));
}

TEST_F(RoutingFixture, EndToEndTrafficGoesToItsChannelAndAFullReplyChannelDrops) {
  start(true);
  EXPECT_TRUE(session->e2ee);
  for (int i = 0; i < 3; ++i) {
    // The same chat frame comes back to the caller when the session has no end-to-end channel.
    auto r = route(frame(0x4E03, {}));
    EXPECT_TRUE(r && !*r);
  }
  // Capacity 8: the ninth reply is lost, the connection goes on.
  for (int i = 0; i < 9; ++i) {
    // The ids 1 to 9 start with the bits 00, yet the frames are taken: for this type the id does
    // not decide.
    auto r = route(frame(0x4E25, Bytes{0x08, static_cast<std::uint8_t>(i + 1)}));
    EXPECT_TRUE(r && !*r);
  }
  service_io.run_for(std::chrono::milliseconds(50));
  const auto seen = session->identity.log->snapshot();
  // Eleven frames arrive although the reply channel holds eight, so chat does not use up places
  // meant for replies.
  EXPECT_EQ(seen.end_to_end.size(), 3u);
  EXPECT_EQ(seen.replies.size(), 8u);
  connection::stop_identity_service(*session);
  service_io.run_for(std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace marvek::session::proto
