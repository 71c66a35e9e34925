/*
 * Checks both classifiers against tables of expected results. Index-sequence templates build one
 * default value for each alternative of a variant, the tests move these through
 * classify_session_event or classify_client_event, and outcome or update_kind folds what comes
 * back into one number to compare. Other tests fill in fields to show that they arrive unchanged,
 * and pass a clock to follow the time given to a legacy codec event. The session and extension
 * tables are ordered by variant index, so reordering a variant means reordering its table.
 */
#include "client/client/classify.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "client/native/storage/supervisor.hpp"
#include "core/time.hpp"

namespace marvek::client::client {
namespace {

using session::connection::SessionEvent;
using K = ServerEventKind;
namespace event = session::connection::event;

// Expands to one element per index, each holding that alternative built without arguments. An
// alternative that cannot be built that way stops the test from compiling.
template <std::size_t... I>
std::array<SessionEvent, sizeof...(I)> every_kind(std::index_sequence<I...>) {
  return {SessionEvent(std::in_place_index<I>)...};
}

// What a classification gave: -1 nothing, -2 identity record, -3 end-to-end record, else the
// server event's kind.
int outcome(SessionOutcome o) {
  if (std::holds_alternative<NoOutcome>(o)) return -1;
  if (std::holds_alternative<IdentityRecord>(o)) return -2;
  if (std::holds_alternative<EndToEndRecord>(o)) return -3;
  // With the other three alternatives ruled out, only ClientUpdate is left, so this get cannot
  // throw.
  auto& u = std::get<ClientUpdate>(o);
  // Update kind 2 is the one that wraps a server event. The server id and generation below are
  // fixed, so a caller of this helper must classify with "srv" and 5.
  EXPECT_EQ(u.kind(), 2u);
  auto& s = std::get<update::ServerEventUpdate>(u.value);
  EXPECT_EQ(s.server_id, "srv");
  EXPECT_EQ(s.generation, 5u);
  return static_cast<int>(s.event.kind);
}

TEST(Classification, EverySessionEventKind) {
  constexpr int N = -1;
  // Position is the event's index and value the expected outcome: index 2 gives server event kind
  // 3, index 7 the identity record, index 8 the end-to-end record. The mapping is not one to one,
  // as indexes 12 and 39 both give kind 16.
  const int want[] = {
      N,  0, 3,  4,  5,  13, N,  -2, -3, 6,  7,  8,  16, 17, 18, 19, 15, N,  N,  35,
      34, N, 37, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 38, 39, 16,
  };
  // An event added to the variant fails to compile here until the table has an entry for it.
  static_assert(std::size(want) == session::connection::kSessionEventKinds);
  auto events = every_kind(std::make_index_sequence<session::connection::kSessionEventKinds>{});
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(outcome(classify_session_event("srv", 5, std::move(events[i]), [] { return 0; })),
              want[i])
        << "session event " << i;
  }
}

// The same expansion as every_kind, for the messages carried inside an extension session event.
template <std::size_t... I>
std::array<session::proto::ExtensionMessage, sizeof...(I)> every_extension(
    std::index_sequence<I...>) {
  return {session::proto::ExtensionMessage(std::in_place_index<I>)...};
}

TEST(Classification, ExtensionEvents) {
  constexpr int N = -1;
  // Indexed by the extension message's own alternative, not by the session event that wraps it:
  // index 0 gives kind 13, index 7 gives 14, and indexes 1 to 6 and 11 give nothing.
  const int want[] = {13, N, N, N, N, N, N, 14, 9, 11, 10, N, 12};
  auto messages = every_extension(
      std::make_index_sequence<std::variant_size_v<session::proto::ExtensionMessage>>{});
  static_assert(std::size(want) == std::tuple_size_v<decltype(messages)>);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(
        outcome(classify_session_event("srv", 5, event::ExtensionMessage{std::move(messages[i])})),
        want[i])
        << "extension event " << i;
  }
}

TEST(Classification, FieldsMoveAcrossUnchanged) {
  // A value other than the default makes the comparison below fail if the classifier builds a
  // fresh event instead of moving this one across.
  event::UserRemoved removed;
  removed.session = 42;
  auto o = classify_session_event("srv", 5, removed);
  auto& s = std::get<update::ServerEventUpdate>(std::get<ClientUpdate>(o).value);
  EXPECT_EQ(s.event.kind, K::UserRemoved);
  EXPECT_EQ(std::get<event::UserRemoved>(*s.event.event), removed);

  // Generation 9 rules out the helper outcome, which expects 5, so the record is opened directly.
  // It holds the whole session event, hence the index is still 8.
  auto e2ee = classify_session_event("srv", 9, SessionEvent(std::in_place_index<8>));
  auto& record = std::get<EndToEndRecord>(e2ee);
  EXPECT_EQ(record.server_id, "srv");
  EXPECT_EQ(record.generation, 9u);
  EXPECT_EQ(record.event->index(), 8u);
}

TEST(Classification, LegacyCodecCarriesTheClassificationTime) {
  std::int64_t now = 1'000'000;
  // Captures `now` by reference, so advancing the variable advances the clock: the two calls see
  // 1'000'000 and 1'001'000. A time read once and kept would make the difference 0.
  const WallClock clock = [&now] { return now; };
  auto time_of = [](SessionOutcome o) {
    return std::get<update::ServerEventUpdate>(std::get<ClientUpdate>(o).value).event.time_ms;
  };
  event::LegacyCodecUser legacy;
  legacy.session = 3;
  const auto first = time_of(classify_session_event("srv", 5, legacy, clock));
  now += 1'000;
  const auto second = time_of(classify_session_event("srv", 5, legacy, clock));
  EXPECT_EQ(second - first, 1'000);

  // Without a clock, the wall clock.
  const auto before = core::time::now_unix_ms();
  // The time must lie between a reading before the call and one after it. Both bounds are
  // inclusive because all three readings can fall in the same millisecond.
  const auto real = time_of(classify_session_event("srv", 5, legacy));
  EXPECT_GE(real, before);
  EXPECT_LE(real, core::time::now_unix_ms());
}

template <std::size_t... I>
std::array<ClientUpdate, sizeof...(I)> every_update(std::index_sequence<I...>) {
  return {ClientUpdate{decltype(ClientUpdate::value)(std::in_place_index<I>)}...};
}

// Passing nullopt makes an event that lacks what its kind should carry.
native::ClientEvent client_event(std::uint8_t kind, std::optional<ClientUpdate> update) {
  native::ClientEvent e;
  e.kind = kind;
  e.update = std::move(update);
  return e;
}

// The update kind a classified client event gave, or -1 for anything else.
int update_kind(ClientOutcome o) {
  // Update kinds start at 0, so -1 cannot be mistaken for one.
  if (auto* u = std::get_if<ClientUpdate>(&o)) return static_cast<int>(u->kind());
  return -1;
}

TEST(ClientClassification, EveryClientEventKindCarryingAnUpdate) {
  // Client event kinds 3 to 26 and the update kind each stands for.
  const int want[] = {3,  4,  5,  6,  24, 25, 8,  11, 9,  12, 15, 17,
                      18, 19, 14, 7,  20, 16, 26, 27, 28, 21, 22, 23};
  constexpr std::size_t kUpdates = std::variant_size_v<decltype(ClientUpdate::value)>;
  for (std::size_t i = 0; i < std::size(want); ++i) {
    // The table starts at client event kind 3, so entry i belongs to kind i + 3: entry 4 says that
    // kind 7 stands for update 24, and the last, entry 23, that kind 26 stands for update 23.
    const auto kind = static_cast<std::uint8_t>(i + 3);
    // Built anew for each kind, since the inner loop moves every update out of the array.
    auto updates = every_update(std::make_index_sequence<kUpdates>{});
    for (std::size_t u = 0; u < kUpdates; ++u) {
      // Only its own update kind passes; any other is a fault of the sender and is dropped.
      const int expected = static_cast<int>(u) == want[i] ? want[i] : -1;
      EXPECT_EQ(update_kind(classify_client_event(client_event(kind, std::move(updates[u])))),
                expected)
          << "client event " << int(kind) << " holding update " << u;
    }
    EXPECT_EQ(update_kind(classify_client_event(client_event(kind, std::nullopt))), -1)
        << "client event " << int(kind) << " without its update";
  }
  // Kind 0 passes whatever update it holds.
  auto updates = every_update(std::make_index_sequence<kUpdates>{});
  // Updates 0, 1, 2, 10 and 13 are absent from the table above, so among the kinds tested here
  // only kind 0 lets them through.
  for (std::size_t u = 0; u < kUpdates; ++u) {
    EXPECT_EQ(update_kind(classify_client_event(client_event(0, std::move(updates[u])))),
              static_cast<int>(u));
  }
  EXPECT_EQ(update_kind(classify_client_event(client_event(0, std::nullopt))), -1);
  // A kind past the last is dropped.
  EXPECT_TRUE(std::holds_alternative<NoOutcome>(
      classify_client_event(client_event(28, ClientUpdate{update::SendRefused{}}))));
}

// The local history's failures reach the model, which ends the pending page requests and shows
// them; a stored message says it works again; its other events are not the model's.
TEST(ClientClassification, TheLocalHistorysNoticesBecomeItsFailureAndReturn) {
  // The event goes in the history field and `update` is left unset, so the classifier has to build
  // the resulting update itself.
  const auto history = [](native::storage::HistoryEvent e) {
    native::ClientEvent event;
    event.kind = native::storage::kHistoryEventKind;
    event.history = std::move(e);
    return classify_client_event(std::move(event));
  };
  // Trying both values shows that the flag is copied from the notice and not fixed.
  for (const bool lost : {false, true}) {
    auto failed = history(native::storage::HistoryNotice{"worker failed: gone", lost});
    const auto& update = std::get<update::LocalHistoryFailed>(std::get<ClientUpdate>(failed).value);
    EXPECT_EQ(update.error, "worker failed: gone");
    EXPECT_EQ(update.messages_lost, lost);
  }
  EXPECT_TRUE(std::holds_alternative<update::LocalHistoryRestored>(
      std::get<ClientUpdate>(history(native::storage::LocalHistoryStored{})).value));
  // Search results give nothing, and neither does a kind 27 event that holds an ordinary update
  // but no history event.
  EXPECT_TRUE(std::holds_alternative<NoOutcome>(history(native::storage::LocalSearchResults{})));
  EXPECT_TRUE(std::holds_alternative<NoOutcome>(
      classify_client_event(client_event(27, ClientUpdate{update::SendRefused{}}))));
}

TEST(ClientClassification, UpdatesKeepTheirFields) {
  auto held = classify_client_event(client_event(
      0, ClientUpdate{update::SendRefused{"srv", "Message too long", 7}}));
  const auto& refused = std::get<update::SendRefused>(std::get<ClientUpdate>(held).value);
  EXPECT_EQ(refused.server_id, "srv");
  EXPECT_EQ(refused.text, "Message too long");
  EXPECT_EQ(refused.generation, 7u);

  // The numbers 4, 2 and 3 all differ, so generation, delay and attempt cannot be swapped
  // unnoticed.
  auto lost = classify_client_event(
      client_event(5, ClientUpdate{update::ConnectionLost{"srv", "Connection refused", 4, 2, 3}}));
  const auto& l = std::get<update::ConnectionLost>(std::get<ClientUpdate>(lost).value);
  EXPECT_EQ(l.server_id, "srv");
  EXPECT_EQ(l.text, "Connection refused");
  EXPECT_EQ(l.generation, 4u);
  EXPECT_EQ(l.delay_s, 2u);
  EXPECT_EQ(l.attempt, 3u);

  auto changed = classify_client_event(
      client_event(26, ClientUpdate{update::SessionSetChanged{"srv", 4, 17, 1}}));
  const auto& c = std::get<update::SessionSetChanged>(std::get<ClientUpdate>(changed).value);
  EXPECT_EQ(c.server_id, "srv");
  EXPECT_EQ(c.generation, 4u);
  EXPECT_EQ(c.session, 17u);
  EXPECT_EQ(c.member, 1u);
}

TEST(ClientClassification, PumpRecordsAndSessionEvents) {
  native::ClientEvent pump;
  pump.kind = 1;
  pump.record = native::PumpRecord{"for the pump", std::nullopt};
  auto p = classify_client_event(std::move(pump));
  // ASSERT ends the test here, before the get below could throw or the null check be skipped on
  // the way to reading the text.
  ASSERT_TRUE(std::holds_alternative<PumpEventRecord>(p));
  ASSERT_NE(std::get<PumpEventRecord>(p).record, nullptr);
  EXPECT_EQ(std::get<PumpEventRecord>(p).record->text, "for the pump");
  // Without a record the result is NoOutcome, not a PumpEventRecord with a null pointer, so
  // whoever receives one need not expect null from this case.
  native::ClientEvent empty_pump;
  empty_pump.kind = 1;
  EXPECT_TRUE(std::holds_alternative<NoOutcome>(classify_client_event(std::move(empty_pump))));

  // Uses kind 2 with the server id and generation on the client event, from where they must reach
  // the session event's outcome.
  auto server = [](std::optional<SessionEvent> e) {
    native::ClientEvent c;
    c.kind = 2;
    c.server_id = "srv";
    c.generation = 5;
    c.event = std::move(e);
    return c;
  };
  event::UserRemoved removed;
  removed.session = 42;
  auto r = classify_client_event(server(SessionEvent(removed)));
  const auto& s = std::get<update::ServerEventUpdate>(std::get<ClientUpdate>(r).value);
  EXPECT_EQ(s.server_id, "srv");
  EXPECT_EQ(s.generation, 5u);
  EXPECT_EQ(s.event.kind, K::UserRemoved);
  EXPECT_EQ(std::get<event::UserRemoved>(*s.event.event), removed);

  // Received voice gives nothing; identity and end-to-end events become pump records.
  EXPECT_TRUE(std::holds_alternative<NoOutcome>(
      classify_client_event(server(SessionEvent(std::in_place_index<21>)))));
  auto identity = classify_client_event(server(SessionEvent(std::in_place_index<7>)));
  ASSERT_TRUE(std::holds_alternative<IdentityRecord>(identity));
  EXPECT_EQ(std::get<IdentityRecord>(identity).server_id, "srv");
  EXPECT_EQ(std::get<IdentityRecord>(identity).generation, 5u);
  EXPECT_NE(std::get<IdentityRecord>(identity).report, nullptr);
  auto e2ee = classify_client_event(server(SessionEvent(std::in_place_index<8>)));
  ASSERT_TRUE(std::holds_alternative<EndToEndRecord>(e2ee));
  EXPECT_EQ(std::get<EndToEndRecord>(e2ee).event->index(), 8u);
  EXPECT_TRUE(std::holds_alternative<NoOutcome>(classify_client_event(server(std::nullopt))));

  // The wall clock reaches the session event's classification.
  event::LegacyCodecUser legacy;
  legacy.session = 3;
  auto codec = classify_client_event(server(SessionEvent(legacy)), [] { return 123'456; });
  EXPECT_EQ(
      std::get<update::ServerEventUpdate>(std::get<ClientUpdate>(codec).value).event.time_ms,
      123'456);
}

}  // namespace
}  // namespace marvek::client::client
