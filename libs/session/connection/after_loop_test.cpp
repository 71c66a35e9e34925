/*
 * Checks which error survives the end of a connection, first for the late Reject search and then
 * for the version rewrite. The search tests go through searched(), which queues prepared frames,
 * runs await_rejection on its own io_context and returns the resulting error. With a manual clock
 * the 100 ms pass without real waiting; one test uses the steady clock to measure the real delay.
 * The rewrite test calls plain functions and needs no context.
 */
#include "session/connection/after_loop.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "session/proto/messages.hpp"
#include "session/proto/wire.hpp"

namespace marvek::session::connection {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// An Io error, the one kind for which await_rejection looks at the queue at all.
const ConnectionError kClosed =
    ConnectionError::io(IoError(IoErrorKind::UnexpectedEnd, "early eof"));

ControlFrame frame(std::uint16_t kind, ByteView body = {}) {
  return {kind, SharedBytes::copy_of(body)};
}
// Kind 4 has to equal the type number of Reject, and the body is encoded for real, so search()
// also runs its decoding.
ControlFrame reject(std::int32_t type, std::string reason) {
  proto::Reject r;
  r.type = type;
  r.reason = std::move(reason);
  return frame(4, proto::wire::encode(r));
}

// Runs the search over the given items; `keep_open` leaves the reader's side open.
ConnectionError searched(ConnectionError error, bool own_session_known,
                         std::vector<FrameItem> items, runtime::Clock& clock,
                         bool keep_open = false) {
  asio::io_context io;
  // The capacity must hold the longest case, 33 items, because try_send does not wait for room.
  auto [sender, receiver] = make_channel<FrameItem>(io.get_executor(), 64);
  for (auto& item : items) EXPECT_TRUE(sender.try_send(std::move(item)));
  std::optional<Sender<FrameItem>> held;
  if (keep_open) held = std::move(sender);
  std::optional<ConnectionError> out;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        out = co_await await_rejection(error, own_session_known, receiver, clock);
      },
      asio::detached);
  // Null for the steady clock. The loop below then lets real time pass and does not advance the
  // clock itself.
  auto* manual = dynamic_cast<runtime::ManualClock*>(&clock);
  // Five seconds of real time bound the loop, so a search that hangs becomes a failed expectation
  // and does not block the test run.
  const auto give_up = std::chrono::steady_clock::now() + 5s;
  while (!out && std::chrono::steady_clock::now() < give_up) {
    // An io_context that ran out of work stays stopped, and a later poll or run_for would return
    // at once without this restart.
    io.restart();
    if (!manual) {
      io.run_for(1ms);
      continue;
    }
    // Only once every ready step has run may the search's time pass.
    if (io.poll() == 0 && manual->sleepers() == 1) manual->advance(kRejectSearch);
  }
  EXPECT_TRUE(out.has_value());
  // The stand-by error equals none of the expected results, so an unfinished search fails the
  // caller's comparison too.
  return out.value_or(ConnectionError::message_text("unfinished"));
}

TEST(LateReject, AReceivedRejectReplacesTheLoopsError) {
  runtime::ManualClock clock;
  const auto rejected = ConnectionError::rejected(3, "bad password");
  struct Case {
    const char* name;
    ConnectionError error;
    bool own_session_known;
    std::vector<FrameItem> items;
    ConnectionError result;
  };
  // Thirty-two harmless frames use up kRejectSearchFrames, which leaves the Reject in 33rd place
  // unread.
  std::vector<FrameItem> many;
  for (int i = 0; i < 32; ++i) many.emplace_back(frame(7));
  many.emplace_back(reject(3, "bad password"));
  std::vector<Case> cases;
  cases.push_back({"reject after other frames", kClosed, false, {}, rejected});
  cases.back().items.emplace_back(frame(7));
  cases.back().items.emplace_back(reject(3, "bad password"));
  cases.push_back({"sync first", kClosed, false, {}, kClosed});
  cases.back().items.emplace_back(frame(5));
  cases.back().items.emplace_back(reject(3, "bad password"));
  cases.push_back({"undecodable reject", kClosed, false, {}, kClosed});
  // The last byte has its continuation bit set and nothing follows, so the varint is cut short and
  // the body does not decode.
  cases.back().items.emplace_back(frame(4, Bytes{0x08, 0xFF}));
  cases.push_back({"beyond 32 frames", kClosed, false, std::move(many), kClosed});
  cases.push_back({"a reader error ends the search", kClosed, false, {}, kClosed});
  // The Reject queued behind the reader's error must stay unread, as the search stops at the first
  // item without a value.
  cases.back().items.emplace_back(fail(ConnectionError::timeout("reading control frame")));
  cases.back().items.emplace_back(reject(3, "bad password"));
  cases.push_back({"not an I/O error",
                   ConnectionError::timeout("writing control frame"),
                   false,
                   {},
                   ConnectionError::timeout("writing control frame")});
  cases.back().items.emplace_back(reject(3, "bad password"));
  cases.push_back({"own session known", kClosed, true, {}, kClosed});
  cases.back().items.emplace_back(reject(3, "bad password"));
  // The cases are not const because their items are moved into the channel. One manual clock
  // serves them in turn and is not reset between them.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(searched(c.error, c.own_session_known, std::move(c.items), clock), c.result);
  }
  // Nothing within 100 ms: the error stands.
  EXPECT_EQ(searched(kClosed, false, {}, clock, true), kClosed);
}

TEST(LateReject, TheSearchEndsAfterAHundredMillisecondsInRealTime) {
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(searched(kClosed, false, {}, runtime::steady_clock(), true), kClosed);
  const auto took = std::chrono::steady_clock::now() - started;
  // The lower bound shows that the search did wait, and the wide upper bound leaves room for a
  // slow machine.
  EXPECT_GE(took, 95ms);
  EXPECT_LT(took, 2s);
}

TEST(VersionRewrite, TooOldClientsSeeTheVersionError) {
  const VersionRequirement now{{0, 4, 0, "rc.1", ""}, std::nullopt};
  // In force from second 2000. The table below runs at 1000, so an Io error stays as it is while
  // the Reject of type 1 is rewritten.
  const VersionRequirement later{{0, 4, 0, {}, {}}, 2'000};
  const auto required_now = ConnectionError::version_required("0.4.0-rc.1", "0.3.0");
  const auto required_later = ConnectionError::version_required("0.4.0", "0.3.0");
  struct Case {
    ConnectionError error;
    std::optional<VersionRequirement> requirement;
    ConnectionError result;
  };
  const std::vector<Case> cases = {
      {kClosed, std::nullopt, kClosed},
      {kClosed, now, required_now},
      {ConnectionError::timeout("waiting for Mumble login"), now, required_now},
      {ConnectionError::protocol("connection reader stopped"), now, required_now},
      {kClosed, later, kClosed},
      {ConnectionError::rejected(1, "old"), later, required_later},
      {ConnectionError::rejected(4, "password"), now, ConnectionError::rejected(4, "password")},
      {ConnectionError::tls("x"), now, ConnectionError::tls("x")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(apply_version_requirement(c.error, c.requirement, 1'000), c.result)
        << c.error.debug();
  }
  // The bound is inclusive: at exactly 2000 the requirement already applies.
  EXPECT_EQ(apply_version_requirement(kClosed, later, 2'000), required_later);
  // Ties the test to kOwnVersion. When that constant changes, the two expected errors above must
  // change with it.
  EXPECT_EQ(own_version_text(), "0.3.0");
}

}  // namespace
}  // namespace marvek::session::connection
