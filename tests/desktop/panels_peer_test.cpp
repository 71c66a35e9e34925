// The registered-user and ban-list removals against a real mumble-server: the Desktop is
// connected as SuperUser, adds two bans and registers a visitor (who presents a certificate made
// at test time), loads both lists and removes entries through the panel actions, then asks the
// server for its lists again.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "client/native/delivery.hpp"
#include "client/native/runtime.hpp"
#include "desktop/peer_fixture.hpp"
#include "panels/lists.hpp"
#include "servers/server_dialog.hpp"
#include "support/mumble_client.hpp"
#include "support/test_certificate.hpp"

namespace marvek::desktop {
namespace {

namespace proto = session::proto;
namespace cmd = session::connection::command;

constexpr std::string_view kSuperUserPassword = "panels-supw-1";

proto::BanEntry ban(std::uint8_t last, std::string reason) {
  proto::BanEntry b;
  b.address = Bytes(16, 0);
  b.address[10] = b.address[11] = 0xff;
  b.address[12] = 10;
  b.address[15] = last;
  b.mask = 128;
  b.reason = std::move(reason);
  b.duration = 3600;
  return b;
}

bool has_reason(const std::vector<proto::BanEntry>& bans, std::string_view reason) {
  return std::ranges::any_of(bans, [&](const auto& b) { return b.reason == reason; });
}

class PanelsPeer : public testing::DesktopPeerFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start(kSuperUserPassword));
    open_desktop_window();
    add_server_as_superuser();
    ASSERT_TRUE(pump_until([&] { return entry().certificate_confirmation.has_value(); }))
        << server_->log();
    run([](auto& d, auto& cx) { state::update_server_bookmark(0, d, cx); });
    ASSERT_TRUE(pump_until([&] { return connected(); })) << server_->log();
  }
  void send(session::connection::SessionCommand command) {
    const std::string id = entry().id;
    run([&](state::Desktop& d, auto&) {
      auto sent =
          client::native::send_server_command(*d.client_handle->runtime(), id, std::move(command));
      ASSERT_TRUE(sent) << sent.error().message();
    });
  }
  state::ActionOrigin origin() { return state::capture_origin(entry()); }
  // Asks the server for its ban list and waits for the answer.
  std::vector<proto::BanEntry> server_bans() {
    run([](state::Desktop& d, auto&) { d.client.servers[0].ban_list.reset(); });
    send(cmd::QueryBanList{});
    EXPECT_TRUE(pump_until([&] { return entry().ban_list.has_value(); })) << server_->log();
    return entry().ban_list.value_or(std::vector<proto::BanEntry>{});
  }
  void remove(const panels::RemoveBan& action) {
    run([&](state::Desktop& d, auto& cx) { EXPECT_EQ(panels::remove_ban(action, d, cx), 0u); });
  }
};

TEST_F(PanelsPeer, BanRemovalsKeepWhatTheDialogDidNotShow) {
  send(cmd::UpdateBanList{{ban(1, "spam"), ban(2, "abuse")}});

  // No list loaded yet: nothing is sent, so the server keeps both.
  ASSERT_FALSE(entry().ban_list);
  remove({origin(), 0, ban(1, "spam")});
  std::vector<proto::BanEntry> shown = server_bans();
  ASSERT_EQ(shown.size(), 2u);

  // The dialog shows the list and its row for "spam"; meanwhile another admin adds a ban and the
  // list is loaded again, so that row's index may name another ban now.
  const auto spam = std::ranges::find_if(shown, [](const auto& b) { return b.reason == "spam"; });
  ASSERT_NE(spam, shown.end());
  const panels::RemoveBan action{origin(), static_cast<std::size_t>(spam - shown.begin()), *spam};
  std::vector<proto::BanEntry> with_third = shown;
  with_third.insert(with_third.begin(), ban(3, "added elsewhere"));
  send(cmd::UpdateBanList{with_third});
  ASSERT_EQ(server_bans().size(), 3u);

  remove(action);
  EXPECT_EQ(entry().ban_list->size(), 2u);
  const std::vector<proto::BanEntry> after = server_bans();
  EXPECT_EQ(after.size(), 2u);
  EXPECT_TRUE(has_reason(after, "added elsewhere"));
  EXPECT_TRUE(has_reason(after, "abuse"));
  EXPECT_FALSE(has_reason(after, "spam"));

  // The connection is gone before the model hears of it: the update is refused and the local
  // list stays as it was.
  const std::vector<proto::BanEntry> before = *entry().ban_list;
  const state::ActionOrigin current = origin();
  run([&](state::Desktop& d, auto& cx) {
    client::native::disconnect_server(*d.client_handle->runtime(), current.server_id);
    EXPECT_EQ(panels::remove_ban({current, 0, before[0]}, d, cx), 0u);
  });
  EXPECT_EQ(*entry().ban_list, before);
  // Sent inside the dialog's scope, whose connection the runtime no longer has.
  EXPECT_EQ(entry().status, "This action belongs to an older connection.");
}

TEST_F(PanelsPeer, ARegisteredVisitorIsUnregistered) {
  const auto certificate = test::TestCertificate::generate({"visitor", {}, {}});
  const auto identity = certificate.identity();
  std::string error;
  auto visitor = test::MumbleClient::connect(server_->port(), error, &identity);
  ASSERT_TRUE(visitor) << error;
  ASSERT_TRUE(visitor->login("visitor").has_value());
  const std::uint32_t session = visitor->session();
  ASSERT_TRUE(pump_until([&] { return entry().users.contains(session); }));
  send(cmd::UserAction{std::nullopt, session::connection::user_action::Register{}, session});

  const auto registered = [&](std::string_view name) -> std::optional<std::uint32_t> {
    run([](state::Desktop& d, auto&) { d.client.servers[0].registered_users.reset(); });
    send(cmd::QueryRegisteredUsers{});
    EXPECT_TRUE(pump_until([&] { return entry().registered_users.has_value(); }));
    for (const auto& u : entry().registered_users.value_or(std::vector<proto::User>{})) {
      if (u.name == name) return u.user_id;
    }
    return std::nullopt;
  };
  std::optional<std::uint32_t> id;
  ASSERT_TRUE(pump_until([&] { return (id = registered("visitor")).has_value(); }))
      << server_->log();

  const state::ActionOrigin current = origin();
  run([&](state::Desktop& d, auto& cx) {
    EXPECT_EQ(panels::remove_registered_user({current, *id}, d, cx), 0u);
  });
  EXPECT_FALSE(registered("visitor"));
}

}  // namespace
}  // namespace marvek::desktop
