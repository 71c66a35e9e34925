/*
 * Runs both ways of emitting against a channel with room for one event, so that the second event
 * already meets a full channel. The io_context is polled by hand, which lets a test look at the
 * state while an emission is still suspended.
 */
#include "session/connection/emit.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace marvek::session::connection {
namespace {

namespace asio = boost::asio;

TEST(EmitEvent, WaitsForRoomAndFailsOnceTheReceiverIsGone) {
  asio::io_context io;
  auto channel = make_channel<SessionEvent>(io.get_executor(), 1);
  auto& sender = channel.first;
  auto& receiver = channel.second;
  std::vector<Result<void, ConnectionError>> results;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        const std::vector<std::string> texts{"one", "two", "three"};
        for (const auto& text : texts) {
          // The second waits for room; before the third the driver goes away.
          if (results.size() == 2) receiver.close();
          event::Notice notice{text};  // named: see emit.hpp on temporaries in co_await
          auto result = co_await emit_event(sender, std::move(notice));
          results.push_back(std::move(result));
        }
      },
      asio::detached);
  io.poll();
  // Only "one" is through; the emission of "two" is suspended on the full channel and has pushed
  // no result.
  ASSERT_EQ(results.size(), 1u);
  std::optional<SessionEvent> first;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { first = co_await receiver.receive(); }, asio::detached);
  // poll() may have stopped the context for want of work, and a stopped context runs nothing until
  // restarted.
  io.restart();
  io.poll();
  // Receiving "one" made room for "two"; the loop then saw two results, closed the receiver, and
  // "three" failed.
  ASSERT_EQ(results.size(), 3u);
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<event::Notice>(*first).text, "one");
  EXPECT_TRUE(results[0] && results[1]);
  ASSERT_FALSE(results[2]);
  EXPECT_EQ(results[2].error(), event_receiver_closed());
}

TEST(EmitEvent, PluginDataIsDroppedAndCountedWhenFull) {
  asio::io_context io;
  auto [sender, receiver] = make_channel<SessionEvent>(io.get_executor(), 1);
  std::atomic<std::uint64_t> dropped{0};
  EXPECT_TRUE(try_emit_counted(sender, event::PluginDataResult{}, dropped));
  EXPECT_FALSE(try_emit_counted(sender, event::PluginDataResult{}, dropped));
  receiver.close();
  EXPECT_FALSE(try_emit_counted(sender, event::PluginDataResult{}, dropped));
  // One drop for the full channel and one for the closed one; the queued first event is not
  // counted.
  EXPECT_EQ(dropped.load(), 2u);
}

}  // namespace
}  // namespace marvek::session::connection
