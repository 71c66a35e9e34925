// The TLS connect against a real mumble-server: first contact asks for confirmation of its
// self-signed certificate, the confirmed pin then connects, and the frame reader takes the
// server's first frames from the stream.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "connect_fixture.hpp"
#include "session/connection/frame_reader.hpp"
#include "support/mumble_server.hpp"

namespace marvek::test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using session::ConnectionError;
using session::connection::FrameItem;

using MumbleServerConnect = ConnectFixture;

TEST_F(MumbleServerConnect, ConfirmThenPin) {
  std::string error;
  auto server = MumbleServer::start({}, error);
  ASSERT_TRUE(server) << error;

  auto& first = connect(target("127.0.0.1", server->port()));
  ASSERT_FALSE(first.has_value());
  ASSERT_EQ(first.error().kind(), ConnectionError::Kind::CertificateConfirmation)
      << first.error().debug();
  EXPECT_FALSE(first.error().changed());
  const std::string fingerprint = first.error().fingerprint();
  EXPECT_EQ(fingerprint.size(), 64U);

  auto& pinned = connect(target("127.0.0.1", server->port(), fingerprint));
  ASSERT_TRUE(pinned.has_value()) << pinned.error().debug();
  EXPECT_EQ(pinned->fingerprint, fingerprint);
  EXPECT_FALSE(pinned->extension_protocol) << "a plain Mumble server";

  // The server speaks first: its Version.
  auto [sender, receiver] = session::connection::make_channel<FrameItem>(io_.get_executor(), 32);
  auto skipped = std::make_shared<std::atomic<std::uint64_t>>(0);
  asio::co_spawn(
      pinned->stream->get_executor(),
      session::connection::read_control_frames(*pinned->stream, skipped, std::move(sender)),
      asio::detached);
  std::optional<FrameItem> item;
  asio::co_spawn(
      io_, [&]() -> asio::awaitable<void> { item = co_await receiver.receive(); }, asio::detached);
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!item && std::chrono::steady_clock::now() < give_up) {
    io_.restart();
    io_.run_for(2ms);
  }
  ASSERT_TRUE(item && item->has_value()) << server->log();
  EXPECT_EQ((*item)->kind, 0) << "Version";
}

}  // namespace
}  // namespace marvek::test
