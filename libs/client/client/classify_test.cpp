#include "client/client/classify.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "core/time.hpp"

namespace marvek::client::client {
namespace {

using session::connection::SessionEvent;
using K = ServerEventKind;
namespace event = session::connection::event;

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
  auto& u = std::get<ClientUpdate>(o);
  EXPECT_EQ(u.kind(), 2u);
  auto& s = std::get<update::ServerEventUpdate>(u.value);
  EXPECT_EQ(s.server_id, "srv");
  EXPECT_EQ(s.generation, 5u);
  return static_cast<int>(s.event.kind);
}

TEST(Classification, EverySessionEventKind) {
  constexpr int N = -1;
  const int want[] = {
      N,  0, 3,  4,  5,  13, N,  -2, -3, 6,  7,  8,  16, 17, 18, 19, 15, N,  N,  35,
      34, N, 37, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 38, 39,
  };
  static_assert(std::size(want) == session::connection::kSessionEventKinds);
  auto events = every_kind(std::make_index_sequence<session::connection::kSessionEventKinds>{});
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(outcome(classify_session_event("srv", 5, std::move(events[i]), [] { return 0; })),
              want[i])
        << "session event " << i;
  }
}

template <std::size_t... I>
std::array<session::proto::ExtensionMessage, sizeof...(I)> every_extension(
    std::index_sequence<I...>) {
  return {session::proto::ExtensionMessage(std::in_place_index<I>)...};
}

TEST(Classification, ExtensionEvents) {
  constexpr int N = -1;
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
  event::UserRemoved removed;
  removed.session = 42;
  auto o = classify_session_event("srv", 5, removed);
  auto& s = std::get<update::ServerEventUpdate>(std::get<ClientUpdate>(o).value);
  EXPECT_EQ(s.event.kind, K::UserRemoved);
  EXPECT_EQ(std::get<event::UserRemoved>(*s.event.event), removed);

  auto e2ee = classify_session_event("srv", 9, SessionEvent(std::in_place_index<8>));
  auto& record = std::get<EndToEndRecord>(e2ee);
  EXPECT_EQ(record.server_id, "srv");
  EXPECT_EQ(record.generation, 9u);
  EXPECT_EQ(record.event->index(), 8u);
}

TEST(Classification, LegacyCodecCarriesTheClassificationTime) {
  std::int64_t now = 1'000'000;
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
  const auto real = time_of(classify_session_event("srv", 5, legacy));
  EXPECT_GE(real, before);
  EXPECT_LE(real, core::time::now_unix_ms());
}

}  // namespace
}  // namespace marvek::client::client
