#include "selection/link_target.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "state/desktop.hpp"

namespace marvek::desktop::document_links {
namespace {

namespace model = client::client;
using Connection = model::ServerEntry::Connection;

model::ConversationRecord channel_conversation(std::int32_t id, std::uint32_t channel) {
  model::ConversationRecord c;
  c.id = id;
  c.target = model::ConversationTarget::channel(channel);
  return c;
}

// One connected server "s" (generation 3) with its root (conversation 0) and channel 7
// (conversation 5) and user 42, channel 7 selected; the tokens the drawn elements registered.
struct World {
  state::Desktop desktop;
  LinkTokens tokens;
  World() {
    model::ServerEntry s;
    s.id = "s";
    s.generation = 3;
    s.connection = Connection::Connected;
    s.conversations = {channel_conversation(0, 0), channel_conversation(5, 7)};
    s.users[42] = model::UserRecord{};
    desktop.client.servers.push_back(std::move(s));
    desktop.client.selected_server = "s";
    desktop.client.selected_conversation = 5;
    tokens.server = std::make_shared<int>(0);
    tokens.channels[7] = std::make_shared<int>(7);
    tokens.users[42] = std::make_shared<int>(42);
  }
  state::DocumentLinkTarget link(std::uint8_t kind, std::uint32_t id) const {
    state::DocumentLinkTarget t{"s", 3, kind, id, {}};
    if (kind == 0) t.token = tokens.server;
    if (kind == 1) t.token = tokens.channels.at(id);
    if (kind == 2) t.token = tokens.users.at(id);
    return t;
  }
};

TEST(LinkTarget, ALinkActsOnlyWhileItsElementIsCurrentAndShown) {
  const auto user_dialog = [](std::uint32_t session) {
    return [session](World& w, state::DocumentLinkTarget&) {
      w.desktop.dialog = state::Dialog{{}, state::dialog::UserInfo{0, session}};
    };
  };
  struct Case {
    const char* name;
    std::uint8_t kind;
    std::uint32_t id;
    std::function<void(World&, state::DocumentLinkTarget&)> change;
    bool acts;
  };
  const Case cases[] = {
      {"the shown channel", 1, 7, [](World&, auto&) {}, true},
      {"its element drawn again", 1, 7,
       [](World& w, auto&) { w.tokens.channels[7] = std::make_shared<int>(8); }, false},
      {"another connection", 1, 7, [](World&, auto& t) { t.generation = 4; }, false},
      {"a server still connecting", 1, 7,
       [](World& w, auto&) { w.desktop.client.servers[0].connection = Connection::Connecting; },
       false},
      {"the settings open", 1, 7, [](World& w, auto&) { w.desktop.settings_open = true; }, false},
      {"a dialog open", 1, 7, user_dialog(42), false},
      {"another channel selected", 1, 7,
       [](World& w, auto&) { w.desktop.client.selected_conversation = 0; }, false},
      {"the server itself on its root", 0, 0,
       [](World& w, auto&) { w.desktop.client.selected_conversation = 0; }, true},
      {"the server itself elsewhere", 0, 0, [](World&, auto&) {}, false},
      {"a user in their information", 2, 42, user_dialog(42), true},
      {"a user without the dialog", 2, 42, [](World&, auto&) {}, false},
      {"a user in another user's dialog", 2, 42, user_dialog(43), false},
      {"a user who left", 2, 42, [](World& w, auto&) { w.desktop.client.servers[0].users.clear(); },
       false},
      {"an unknown kind", 1, 7, [](World&, auto& t) { t.kind = 3; }, false},
  };
  for (const Case& c : cases) {
    World w;
    state::DocumentLinkTarget target = w.link(c.kind, c.id);
    c.change(w, target);
    EXPECT_EQ(resolve_link_target(target, w.desktop, w.tokens), c.acts) << c.name;
  }
  // A token whose element is gone never acts, even when the table still names it.
  World w;
  state::DocumentLinkTarget target = w.link(1, 7);
  w.tokens.channels.clear();
  EXPECT_FALSE(resolve_link_target(target, w.desktop, w.tokens));
  EXPECT_TRUE(target.token.expired());
}

TEST(LinkTarget, TheServersExtrasHoldTheTokensTheDesktopChecks) {
  World w;
  const state::DocumentLinkTarget target = w.link(1, 7);
  // No entry for the server: nothing is current.
  EXPECT_FALSE(resolve_link_target(target, w.desktop));
  w.desktop.server_extras["s"].link_tokens = w.tokens;
  EXPECT_TRUE(resolve_link_target(target, w.desktop));
  // The channel drawn again with a new token: the old link is stale.
  w.desktop.server_extras["s"].link_tokens.channels[7] = std::make_shared<int>(9);
  EXPECT_FALSE(resolve_link_target(target, w.desktop));
  // Another server's tokens never stand in.
  w.desktop.server_extras.clear();
  w.desktop.server_extras["t"].link_tokens = w.tokens;
  EXPECT_FALSE(resolve_link_target(target, w.desktop));
}

}  // namespace
}  // namespace marvek::desktop::document_links
