// The menu and banner actions against a real mumble-server: "Disconnect" ends the connection
// (the server logs the user leaving), resetting the security record of a server whose record
// demands the marvek protocol removes it from the real policy file and connects, a shout from
// the channel menu goes out, and stopping a whisper after the server went down suspends the
// banner with the error as status.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "actions/channel_actions.hpp"
#include "actions/menu_actions.hpp"
#include "desktop/peer_fixture.hpp"
#include "preferences/setters.hpp"
#include "servers/server_dialog.hpp"
#include "session/policy/store.hpp"
#include "state/desktop.hpp"
#include "view/notices/stack.hpp"

namespace marvek::desktop {
namespace {

constexpr std::string_view kSuperUserPassword = "actions-supw-1";

class ActionsPeer : public testing::DesktopPeerFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start(kSuperUserPassword));
    open_desktop_window();
  }
  // Adds the server, accepts its certificate and waits for the connection.
  void connect_first_time() {
    add_server_as_superuser();
    ASSERT_TRUE(pump_until([&] { return entry().certificate_confirmation.has_value(); }))
        << server_->log();
    run([](auto& d, auto& cx) { state::update_server_bookmark(0, d, cx); });
    ASSERT_TRUE(pump_until([&] { return connected(); })) << server_->log();
  }
  std::filesystem::path policy_file() const {
    return profile_.policy_dir / session::policy::kPolicyFile;
  }
};

TEST_F(ActionsPeer, DisconnectEndsTheConnectionOnTheServer) {
  ASSERT_NO_FATAL_FAILURE(connect_first_time());
  run([](auto& d, auto& cx) { menus::disconnect_item(d, 0, cx); });
  EXPECT_EQ(entry().connection, client::client::ServerEntry::Connection::Disconnected);
  EXPECT_TRUE(pump_until([&] {
    return server_->log().find("Connection closed") != std::string::npos;
  })) << server_->log();
}

TEST_F(ActionsPeer, ResettingTheSecurityRecordRemovesItAndConnects) {
  ASSERT_NO_FATAL_FAILURE(connect_first_time());
  run([](auto& d, auto& cx) {
    menus::disconnect_item(d, 0, cx);
    // The reset connects with no password: a user who needs none.
    d.client.servers[0].bookmark.username = "actions-user";
  });
  // A record that demands the marvek protocol, which this server never speaks.
  session::policy::PolicyRecords records;
  records["127.0.0.1:" + std::to_string(server_->port())] = {true, {}};
  records["other.example:64738"] = {true, {}};
  auto text = session::policy::records_text(records);
  ASSERT_TRUE(text);
  std::ofstream(policy_file()) << *text;

  const std::uint64_t before = entry().generation;
  run([](auto& d, auto& cx) { state::reset_security_record(d, 0, cx); });
  // The reset itself reports nothing (no history worker runs here, which the status line says).
  const auto& status = desktop().status_message;
  EXPECT_FALSE(status && !status->text.starts_with("Local history")) << status->text;
  ASSERT_TRUE(pump_until([&] { return connected() && entry().generation != before; }))
      << server_->log();
  std::ifstream in(policy_file());
  auto left = session::policy::parse_records(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_TRUE(left);
  EXPECT_EQ(left->size(), 1u);
  EXPECT_TRUE(left->contains("other.example:64738"));
}

TEST_F(ActionsPeer, AShoutFromTheChannelMenuGoesOutInsideTheActionsScope) {
  ASSERT_NO_FATAL_FAILURE(connect_first_time());
  const std::string id = entry().id;
  const auto status = entry().status;
  // The connection takes a voice target with records only under the scope of the action that
  // chose it; without one the runtime refused every whisper and shout.
  run([](auto& d, auto& cx) { menus::shout_to_channel(d, 0, 0, "Shouting to #Root", cx); });
  EXPECT_EQ(desktop().notices.servers.at(id).voice_target_label, "Shouting to #Root");
  EXPECT_EQ(entry().status, status);
  run([](auto& d, auto& cx) { menus::shout_to_channel_tree(d, 0, 0, "Shouting to all", cx); });
  EXPECT_EQ(desktop().notices.servers.at(id).voice_target_label, "Shouting to all");
  EXPECT_EQ(entry().status, status);
  // Back to talking normally, which needs no scope.
  run([](auto& d, auto& cx) { state::stop_whisper(d, 0, cx); });
  EXPECT_FALSE(desktop().notices.servers.at(id).voice_target_label);
  EXPECT_TRUE(connected());
}

TEST_F(ActionsPeer, StoppingAWhisperAfterTheServerStoppedSuspendsIt) {
  ASSERT_NO_FATAL_FAILURE(connect_first_time());
  const std::string id = entry().id;
  // Without reconnecting, the connection is gone for good once the server stops (a server
  // being reconnected keeps taking voice intents for its next connection).
  run([&](auto& d, auto& cx) {
    settings::set_auto_reconnect(d, d.settings.auto_reconnect, cx);
    d.notices.servers[id].voice_target_label = "Team";
  });
  ASSERT_FALSE(desktop().settings.auto_reconnect);
  server_->stop();
  // The ended connection shows as the server's status.
  ASSERT_TRUE(pump_until([&] { return entry().status.has_value(); }));
  const std::string ended = *entry().status;
  run([](auto& d, auto& cx) { state::stop_whisper(d, 0, cx); });
  EXPECT_EQ(desktop().notices.servers.at(id).voice_target_label,
            std::string(view::kVoiceSuspended));
  // The send's own error replaced it.
  ASSERT_TRUE(entry().status);
  EXPECT_NE(*entry().status, ended);
  EXPECT_FALSE(entry().status->empty());
}

}  // namespace
}  // namespace marvek::desktop
