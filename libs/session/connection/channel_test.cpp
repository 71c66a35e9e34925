#include "session/connection/channel.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <string>
#include <vector>

namespace marvek::session::connection {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

asio::awaitable<void> yield_once() {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(0));
  co_await timer.async_wait(asio::use_awaitable);
}

// The connection's loop races each receive against its other sources and cancels the losers:
// nothing may be lost, and the channel must keep taking items without waiting.
TEST(ConnectionChannel, ACancelledReceiveLosesNothingAndLeavesRoom) {
  asio::io_context io;
  auto [sender, receiver] = make_channel<std::string>(io.get_executor(), 4);
  std::vector<std::string> got;
  bool ended = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (int round = 0; round < 3; ++round) {
          // The receive loses to the timer and is cancelled.
          auto raced = co_await (receiver.receive() || yield_once());
          if (raced.index() == 0 && std::get<0>(raced)) got.push_back(*std::get<0>(raced));
          // Without waiting, sends still find room; a long text is not moved bitwise.
          EXPECT_TRUE(sender.try_send("item " + std::to_string(round) + std::string(40, 'x')));
          EXPECT_TRUE(sender.try_send("short"));
          while (auto item = receiver.try_receive()) got.push_back(*item);
          if (auto item = co_await receiver.receive()) got.push_back(*item);
          while (auto item = receiver.try_receive()) got.push_back(*item);
        }
        { auto gone = std::move(sender); }
        ended = !(co_await receiver.receive()).has_value();
      },
      asio::detached);
  io.run();
  ASSERT_EQ(got.size(), 6u);
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(got[2 * round], "item " + std::to_string(round) + std::string(40, 'x'));
    EXPECT_EQ(got[2 * round + 1], "short");
  }
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace marvek::session::connection
