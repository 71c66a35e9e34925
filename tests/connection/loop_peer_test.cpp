// The whole connection against a real mumble-server: login to synced, the tick's TCP pings and
// their statistics, UDP after the first ping reply, force_tcp, and the orderly end when the
// driver drops its command sender.

#include <algorithm>

#include "loop_fixture.hpp"
#include "support/mumble_server.hpp"

namespace marvek::test {
namespace {

using namespace std::chrono_literals;
using session::ConnectionError;
using session::connection::event::PingStats;

class LoopPeer : public LoopFixture {
 protected:
  void SetUp() override {
    std::string error;
    server_ = MumbleServer::start({}, error);
    ASSERT_TRUE(server_) << error;
    // First contact: the self-signed certificate asks for confirmation; its fingerprint pins.
    start("127.0.0.1", server_->port(), std::nullopt, login());
    auto& first = finish();
    ASSERT_FALSE(first.has_value());
    ASSERT_EQ(first.error().kind(), ConnectionError::Kind::CertificateConfirmation);
    pin_ = first.error().fingerprint();
  }

  // Drops the command sender and expects a clean end within 2 s.
  void end_cleanly() {
    commands_.reset();
    const auto dropped = std::chrono::steady_clock::now();
    ASSERT_TRUE(run_until([&] { return outcome_.has_value(); }, 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - dropped, 2s);
    EXPECT_TRUE(outcome_->has_value()) << outcome_->error().debug();
  }

  std::unique_ptr<MumbleServer> server_;
  std::string pin_;
};

TEST_F(LoopPeer, UdpBecomesUsableWithTheFirstPingReply) {
  start("127.0.0.1", server_->port(), pin_, login());
  // The liveness change is reported as soon as the reply arrives, before the next TCP Ping.
  ASSERT_TRUE(run_until(
      [&] {
        for (const auto& stats : events_of<PingStats>()) {
          if (stats.udp_alive) return true;
        }
        return false;
      },
      15s))
      << server_->log();
  const auto stats = events_of<PingStats>();
  const auto alive =
      std::find_if(stats.begin(), stats.end(), [](const auto& s) { return s.udp_alive; });
  EXPECT_GE(alive->udp_packets, 1u);
  EXPECT_GE(alive->good, 1u);
  EXPECT_FALSE(alive->udp_unusable);
  end_cleanly();
}

TEST_F(LoopPeer, TheUserNameOfTheBookmarkLogsIn) {
  // Only the bookmark carries the name: the login inputs leave it empty.
  start("127.0.0.1", server_->port(), pin_, login("bookmark-only"));
  using session::connection::event::ServerSynced;
  using session::connection::event::UserUpdated;
  run_until([&] { return !events_of<ServerSynced>().empty() || outcome_; }, 15s);
  ASSERT_FALSE(events_of<ServerSynced>().empty())
      << (outcome_ && !*outcome_ ? outcome_->error().debug() : server_->log());
  const auto own = events_of<ServerSynced>()[0].own_session;
  const auto users = events_of<UserUpdated>();
  EXPECT_TRUE(std::any_of(users.begin(), users.end(), [&](const UserUpdated& u) {
    return u.user.session == own && u.user.name == "bookmark-only";
  }));
  end_cleanly();
}

TEST_F(LoopPeer, ForceTcpKeepsUdpUnusable) {
  start("127.0.0.1", server_->port(), pin_, login(), /*force_tcp=*/true);
  ASSERT_TRUE(run_until([&] { return !events_of<PingStats>().empty(); }, 15s)) << server_->log();
  for (const auto& stats : events_of<PingStats>()) {
    EXPECT_FALSE(stats.udp_alive);
    EXPECT_TRUE(stats.udp_unusable);
    EXPECT_EQ(stats.udp_packets, 0u);
  }
  ASSERT_FALSE(outcome_) << outcome_->error().debug();
  end_cleanly();
}

// A server that wants a password: a wrong one is refused, the right one (not ASCII) logs in.
using LoopPasswordPeer = LoopFixture;

TEST_F(LoopPasswordPeer, TheServerPasswordArrivesAsGiven) {
  const std::string password = "s\xC3\xA9same-42";
  MumbleServerOptions options;
  options.extra_ini = "serverpassword=" + password + "\n";
  std::string error;
  auto server = MumbleServer::start(options, error);
  ASSERT_TRUE(server) << error;
  start("127.0.0.1", server->port(), std::nullopt, login());
  auto& first = finish();
  ASSERT_FALSE(first.has_value());
  ASSERT_EQ(first.error().kind(), ConnectionError::Kind::CertificateConfirmation);
  const std::string pin = first.error().fingerprint();
  const auto with_password = [&](std::string_view text) {
    auto inputs = login();
    inputs.password =
        SecretBytes(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    return inputs;
  };

  start("127.0.0.1", server->port(), pin, with_password("s\xC3\xA9same-43"));
  auto& wrong = finish();
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind(), ConnectionError::Kind::Rejected) << wrong.error().debug();
  EXPECT_EQ(wrong.error().reject_type(), 4u);  // wrong server password

  using session::connection::event::ServerSynced;
  start("127.0.0.1", server->port(), pin, with_password(password));
  run_until([&] { return !events_of<ServerSynced>().empty() || outcome_; }, 15s);
  ASSERT_FALSE(events_of<ServerSynced>().empty())
      << (outcome_ && !*outcome_ ? outcome_->error().debug() : server->log());
  commands_.reset();
  auto& ended = finish(5s);
  EXPECT_TRUE(ended.has_value()) << ended.error().debug();
}

}  // namespace
}  // namespace marvek::test
