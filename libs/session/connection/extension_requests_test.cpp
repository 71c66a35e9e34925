/*
 * Exercises the command handlers against a bare ConnectionState, with no socket or server. Each
 * test sets the capabilities, users or version it needs, runs a handler, then inspects the frames
 * left in state.outgoing and the events drained from the channel. Coroutine handlers go through
 * run(), which drives a private io_context to completion; the plain ones are called directly. The
 * last test adds a second io_context to hold an identity service still while its queue fills.
 */
#include "session/connection/extension_requests.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "session/proto/extension_decode.hpp"
#include "session/proto/wire.hpp"

namespace marvek::session::connection {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

struct RequestHandler : ::testing::Test {
  asio::io_context io;
  ConnectionState state;
  EventReceiver events;
  std::atomic<std::uint64_t> dropped{0};

  RequestHandler() {
    // Room for 64 events, well above what a test emits before draining, so emitting does not have
    // to wait for a reader.
    auto [tx, rx] = make_channel<SessionEvent>(io.get_executor(), 64);
    state.events = std::move(tx);
    events = std::move(rx);
  }
  // Runs one handler to its end and requires success. A handler that stayed suspended would leave
  // the result empty and fail the assertion.
  void run(asio::awaitable<Result<void, ConnectionError>> step) {
    std::optional<Result<void, ConnectionError>> out;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { out = co_await std::move(step); }, asio::detached);
    // An io_context that ran out of work stays stopped, so without this the second run() in a test
    // would return at once and the handler would never start.
    io.restart();
    io.run();
    ASSERT_TRUE(out && *out);
  }
  // Empties the channel without waiting, so each call sees only the events since the one before.
  std::vector<SessionEvent> drain() {
    std::vector<SessionEvent> out;
    while (auto e = events.try_receive()) out.push_back(std::move(*e));
    return out;
  }
  void request(proto::ExtensionRequest r) { run(handle_extension_request(state, std::move(r))); }
  bool refused_with_code_1(std::uint64_t id) {
    const auto seen = drain();
    // Exactly one event must have come since the last drain, so a stray extra event fails the
    // check too.
    if (seen.size() != 1) return false;
    const auto& m = std::get<event::ExtensionMessage>(seen[0]).message;
    const auto& e = std::get<proto::Error>(m);
    return e.request_id == id && e.code == 1 &&
           e.detail == "This server does not support that request.";
  }
};

TEST_F(RequestHandler, ExtensionRequestsNeedTheirCapability) {
  request(proto::SetTyping{Bytes(16, 1), 3});
  EXPECT_TRUE(refused_with_code_1(0));  // no Hello at all
  state.capabilities = CapabilityList{"history/1"};
  request(proto::SetTyping{Bytes(16, 1), 3});
  EXPECT_TRUE(refused_with_code_1(0));
  // history/1 opens this request. The expected body is protobuf field 1 as a varint: tag 0x08,
  // then the id 44.
  request(proto::ListDirects{44});
  ASSERT_EQ(state.outgoing.size(), 1u);
  EXPECT_EQ(state.outgoing[0], (OutgoingFrame{0x4E10, Bytes{0x08, 44}}));
  request(proto::OpenShareLink{45, Bytes(16, 2)});
  EXPECT_TRUE(refused_with_code_1(45));
  // With typing/1 granted, the refusal that follows can only come from the end-to-end rule.
  state.capabilities->push_back("typing/1");
  state.capabilities->push_back("e2ee/1");
  // Plain chat, its changes and typing never reach an end-to-end server.
  request(proto::SetTyping{Bytes(16, 1), 3});
  EXPECT_TRUE(refused_with_code_1(0));
  request(proto::SendChat{46, Bytes(16, 1), Bytes(16, 2), 1, Bytes{'x'}, 0});
  EXPECT_TRUE(refused_with_code_1(46));
  // Still just the ListDirects frame: the refused requests wrote nothing.
  EXPECT_EQ(state.outgoing.size(), 1u);
}

TEST_F(RequestHandler, ChatSendsChargeTheSendBucket) {
  state.capabilities = CapabilityList{"history/1"};
  // Fetching history is written but leaves the bucket at zero, while the deletion below is
  // charged.
  request(proto::FetchHistory{1, Bytes(16, 1), std::nullopt, 20});
  EXPECT_EQ(state.send_rate.level, 0.0);
  request(proto::DeleteMessage{2, Bytes(16, 1), 4});
  EXPECT_GT(state.send_rate.level, 0.9);
  EXPECT_EQ(state.outgoing.size(), 2u);
  // A request that is written produces no event of its own.
  EXPECT_TRUE(drain().empty());
}

TEST_F(RequestHandler, MarkChannelReadAndRelayOnly) {
  state.channel_conversations[4] = ConversationId{};
  handle_mark_channel_read(state, command::MarkChannelRead{0, 4});
  EXPECT_TRUE(state.outgoing.empty());  // no history
  state.capabilities = CapabilityList{"history/1"};
  handle_mark_channel_read(state, command::MarkChannelRead{0, 5});
  EXPECT_TRUE(state.outgoing.empty());  // no conversation
  handle_mark_channel_read(state, command::MarkChannelRead{0, 4});
  ASSERT_EQ(state.outgoing.size(), 1u);
  // Field 1 as bytes: tag 0x0A, length 0x10, then sixteen zero bytes, 18 in all. The read position
  // is zero and so takes no bytes on the wire.
  Bytes only_id{0x0A, 0x10};
  only_id.resize(18, 0);
  EXPECT_EQ(state.outgoing[0], (OutgoingFrame{0x4E0C, only_id}));
  state.outgoing.clear();

  // Without privacy/1, switching off gives neither a frame nor a notice.
  run(handle_set_relay_only(state, false));
  EXPECT_TRUE(state.outgoing.empty());
  EXPECT_TRUE(drain().empty());
  run(handle_set_relay_only(state, true));
  auto seen = drain();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(std::get<event::Notice>(seen[0]).text, kRelayOnlyNotPromised);
  state.capabilities->push_back("privacy/1");
  run(handle_set_relay_only(state, true));
  run(handle_set_relay_only(state, false));
  ASSERT_EQ(state.outgoing.size(), 2u);
  EXPECT_EQ(state.outgoing[0], (OutgoingFrame{0x4E36, Bytes{0x08, 0x01}}));
  // False is the proto3 default and is not encoded, so switching off is an empty body rather than
  // a missing frame.
  EXPECT_EQ(state.outgoing[1], (OutgoingFrame{0x4E36, Bytes{}}));
}

// One row of the admission table; an empty expected value means the data is admitted.
struct PluginCase {
  std::string name;
  std::string data_id;
  std::uint64_t version;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> receivers;
  bool e2ee;
  std::optional<event::PluginDataFailure> expected;
};

TEST_F(RequestHandler, PluginDataAdmissionCodes) {
  using Code = event::PluginDataErrorCode;
  // Versions are packed with the major number from bit 48, the minor from bit 32 and the patch
  // from bit 16, so comparing them as integers orders them correctly.
  constexpr std::uint64_t v140 = (1ULL << 48) | (4ULL << 32);
  constexpr std::uint64_t v135 = (1ULL << 48) | (3ULL << 32) | (5ULL << 16);
  const std::vector<std::pair<std::uint32_t, std::uint64_t>> present = {{2, 20}};
  // The same receiver 129 times: the limit applies to the list's length, although the duplicates
  // would collapse to one session.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> many(129, {2, 20});
  const std::vector<PluginCase> cases = {
      {"end to end", "x", v140, present, true, event::PluginDataFailure{Code::EndToEnd, {}}},
      {"reserved id", "marvek/callx", v140, present, false,
       event::PluginDataFailure{Code::ReservedId, {}}},
      {"other reserved id", "marvek/x", v140, present, false,
       event::PluginDataFailure{Code::ReservedId, {}}},
      {"the call id", "marvek/call", v140, present, false, std::nullopt},
      {"the bare word", "marvek", v140, present, false, std::nullopt},
      {"Mumble 1.3", "x", v135, present, false, event::PluginDataFailure{Code::ServerTooOld, {}}},
      {"no receivers", "x", v140, {}, false, event::PluginDataFailure{Code::ReceiverCount, 128}},
      {"129 receivers", "x", v140, many, false, event::PluginDataFailure{Code::ReceiverCount, 128}},
      {"128 receivers", "x", v140, {many.begin(), many.begin() + 128}, false, std::nullopt},
      {"stale stamp",
       "x",
       v140,
       {{2, 21}},
       false,
       event::PluginDataFailure{Code::ReceiverGone, {}}},
      {"absent", "x", v140, {{3, 20}}, false, event::PluginDataFailure{Code::ReceiverGone, {}}},
  };
  UserRecord user;
  user.session = 2;
  user.stamp = 20;
  for (const PluginCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new state for each row keeps the bucket and the outgoing frames of one case from affecting
    // the next.
    ConnectionState s;
    s.users[2] = user;
    s.server_version = c.version;
    s.capabilities = c.e2ee ? CapabilityList{"e2ee/1"} : CapabilityList{};
    const auto result = admit_plugin_data(s, c.receivers, c.data_id, Bytes{1}, Clock::now());
    EXPECT_EQ(result, c.expected);
    // A refusal must leave no frame behind, and an admission exactly one.
    EXPECT_EQ(s.outgoing.size(), c.expected ? 0u : 1u);
  }
}

TEST_F(RequestHandler, PluginDataIsAnsweredAndRateLimited) {
  UserRecord user;
  user.session = 2;
  user.stamp = 20;
  state.users[2] = user;
  state.server_version = 1ULL << 48 | 4ULL << 32;
  // The receiver is listed twice to show that the frame names it once.
  command::SendPluginData send{{{2, 20}, {2, 20}}, "game", Bytes{9}, 77};
  // Refused before the bucket is reached, so the ten sends below still find it empty.
  handle_send_plugin_data(state, send, dropped, Clock::now());  // not synced
  state.synced = true;
  state.own_session = 1;
  // One fixed time for the whole loop, so nothing drains between sends: ten fit and the eleventh
  // is refused however slowly the test runs.
  const auto now = Clock::now();
  for (int i = 0; i < 11; ++i) handle_send_plugin_data(state, send, dropped, now);
  const auto seen = drain();
  // One answer for the early send and eleven for the loop: refused sends are answered too.
  ASSERT_EQ(seen.size(), 12u);
  const auto result = [&](std::size_t i) { return std::get<event::PluginDataResult>(seen[i]); };
  EXPECT_EQ(result(0).failure,
            (event::PluginDataFailure{event::PluginDataErrorCode::NotSynced, {}}));
  for (std::size_t i = 1; i <= 10; ++i) EXPECT_FALSE(result(i).failure) << i;
  ASSERT_TRUE(result(11).failure);
  EXPECT_EQ(result(11).failure->code, event::PluginDataErrorCode::RateLimited);
  EXPECT_GE(result(11).failure->number.value_or(0), 1u);
  EXPECT_EQ(result(11).request, 77u);
  ASSERT_EQ(state.outgoing.size(), 10u);
  const auto sent = proto::wire::decode<proto::PluginDataTransmission>(state.outgoing[0].body);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->sender_session, 1u);
  EXPECT_EQ(sent->receiver_sessions, std::vector<std::uint32_t>{2});  // duplicates collapse
  EXPECT_EQ(sent->data_id, "game");
  // Half a second later one more fits.
  handle_send_plugin_data(state, send, dropped, now + std::chrono::milliseconds(500));
  // Half a second drains one unit, from 10 to 9, and the send brings it back to 10, which is still
  // within the burst.
  EXPECT_FALSE(std::get<event::PluginDataResult>(*events.try_receive()).failure);
}

TEST(PluginSendBucket, DrainsTwoPerSecond) {
  const auto t0 = Clock::now();
  PluginSendBucket bucket{0.0, t0};
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(charge_plugin_send_bucket(bucket, t0));
  // A full bucket is over by one whole send, which takes 500 ms to drain at two per second.
  EXPECT_EQ(charge_plugin_send_bucket(bucket, t0), 500u);
  // The refused call before it added nothing. A quarter second drains 0.5, leaving 9.5, so the
  // wait is half as long.
  EXPECT_EQ(charge_plugin_send_bucket(bucket, t0 + std::chrono::milliseconds(250)), 250u);
  // A clock that went backwards drains nothing.
  EXPECT_TRUE(charge_plugin_send_bucket(bucket, t0 - std::chrono::seconds(1)));
}

TEST_F(RequestHandler, IdentityAndEndToEndRequestsWithoutAService) {
  handle_identity_request(state, identity::IdentityRequest{});
  run(handle_end_to_end_request(state, identity::EndToEndRequest{}));
  const auto seen = drain();
  // The single event belongs to the end-to-end request; the identity request was dropped without
  // one.
  ASSERT_EQ(seen.size(), 1u);
  const auto& notice = std::get<event::e2ee::E2eeNotice>(std::get<event::E2ee>(seen[0]).inner);
  EXPECT_EQ(notice.text, "This server is not end-to-end encrypted (it is a compatible server).");
  EXPECT_EQ(e2ee_inner_value(std::get<event::E2ee>(seen[0]).inner), 19u);
}

TEST_F(RequestHandler, TheThirtyThirdIdentityRequestIsDropped) {
  // Kept apart from the fixture's io, because run() would otherwise also drive the service and
  // empty its queue.
  asio::io_context service_io;  // never run: the service is busy
  identity::IdentityRecord record;
  // The log is shared, so the test can read through its own record what the service wrote.
  record.log = std::make_shared<identity::ServiceLog>();
  state.kt_session =
      new_kt_session(*pair_kt_inputs(Bytes{'l'}, record), CapabilityList{"kt/1"}, "h", 1, "label");
  // Empty bytes or a missing record give no inputs, and so no session could be built from them.
  EXPECT_FALSE(pair_kt_inputs({}, record));
  EXPECT_FALSE(pair_kt_inputs(Bytes{'l'}, std::nullopt));
  start_identity_service(*state.kt_session, state.events, service_io.get_executor());
  std::size_t delivered = 0;
  for (int i = 0; i < 33; ++i) {
    delivered += offer_identity_request(&*state.kt_session, identity::IdentityRequest{}) ? 1 : 0;
  }
  // The service has not run yet, so the queue fills at 32 and the last offer is turned away
  // instead of waiting.
  EXPECT_EQ(delivered, 32u);
  handle_identity_request(state, identity::IdentityRequest{});  // dropped silently
  // No end-to-end channel without "e2ee/1".
  run(handle_end_to_end_request(state, identity::EndToEndRequest{}));
  // The one event is the end-to-end notice: a running identity service alone does not provide that
  // channel.
  EXPECT_EQ(drain().size(), 1u);
  service_io.run_for(std::chrono::milliseconds(50));
  // Once it runs, the service sees exactly the 32 accepted requests; the two turned away never
  // reach it.
  EXPECT_EQ(record.log->snapshot().identity_requests.size(), 32u);
  stop_identity_service(*state.kt_session);
  EXPECT_FALSE(state.kt_session->started());
  service_io.restart();
  service_io.run_for(std::chrono::milliseconds(200));
  // run_for leaves the context stopped only when it runs out of work; a service still waiting on a
  // timer or a channel would let the time expire and make this false.
  EXPECT_TRUE(service_io.stopped());  // the service ended: nothing is left to run
}

}  // namespace
}  // namespace marvek::session::connection
