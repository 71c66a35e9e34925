/*
 * Builds a ConnectionInputs around a stream that is never connected and an io_context that is
 * never run, and checks what initial_state takes from it: the clock, the shared drop counter and
 * the pending rejoin.
 */
#include "session/connection/loop.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>

namespace marvek::session::connection {
namespace {

TEST(ConnectionRun, TheStateKeepsTheLoopsClockAndTheConnectTasksDropCounter) {
  boost::asio::io_context io;
  boost::asio::ssl::context tls(boost::asio::ssl::context::tls_client);
  tls::TcpStream stream(io, tls);
  auto frames = make_channel<FrameItem>(io.get_executor(), 1);
  auto commands = make_channel<SessionCommand>(io.get_executor(), 1);
  udp::ReceiveBuffer buffer{};
  bool own_session_known = false;
  std::optional<VersionRequirement> requirement;
  // The test compares shared pointers, not counts: a state that copied the number into a counter
  // of its own would also hold 0 but fail.
  const auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  runtime::ManualClock clock{runtime::Clock::time_point(std::chrono::hours(5))};
  ConnectionInputs inputs{.stream = stream,
                          .frames = frames.second,
                          .commands = commands.second,
                          .events = {},
                          .voice_path = std::nullopt,
                          .buffer = buffer,
                          .own_session_known = own_session_known,
                          .version_requirement = requirement,
                          .plugin_dropped = counter,
                          .login = {},
                          .clock = clock,
                          .pending_rejoin = 7,
                          .carried_sends = {},
                          .last_heard_ms = {}};
  const ConnectionState state = initial_state(inputs);
  // Plug-in data the handlers drop is counted where the frame reader counts its own.
  EXPECT_EQ(state.plugin_dropped, counter);
  EXPECT_EQ(state.pending_rejoin, 7u);
  // Advancing after the state was made shows that both time functions read the clock when called;
  // a time captured in initial_state would now be three seconds behind.
  clock.advance(std::chrono::seconds(3));
  EXPECT_EQ(state.request_now(), clock.now());
  EXPECT_EQ(state.wall_now(), runtime::ManualClock::kWallStart + std::chrono::seconds(3));
}

}  // namespace
}  // namespace marvek::session::connection
