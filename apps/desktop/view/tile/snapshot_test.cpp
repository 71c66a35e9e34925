// The rail tiles and the sidebar's user rows drawn by the real renderer on Qt's offscreen
// platform, compared with their committed pictures by ImageMagick's compare
// (MARVEK_UPDATE_GOLDENS=1 rewrites them).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "assets/assets.hpp"
#include "client/chat/checks.hpp"
#include "state/desktop.hpp"
#include "support/temp_dir.hpp"
#include "testing/golden.hpp"
#include "testing/processes.hpp"
#include "ui-qt/render/renderer.hpp"
#include "ui-qt/testing/offscreen.hpp"
#include "ui/kit/kit.hpp"
#include "view/rows/badge.hpp"
#include "view/rows/user_row.hpp"
#include "view/tile/server_tile.hpp"

namespace marvek::desktop::view {
namespace {

namespace fs = std::filesystem;
using client::client::ServerEntry;

// The theme is global to the process, so the scope resets it even when an assertion leaves the
// test early. It goes back to light, not to whatever was set before.
struct TileThemeScope {
  explicit TileThemeScope(bool light) { ui::set_light_theme(light); }
  ~TileThemeScope() { ui::set_light_theme(true); }
};

// Draws the tiles of every server in a 72 px rail and the users of the first in a sidebar.
struct TileHost {
  ui::Entity<state::Desktop> desktop;
  // Picks only the backgrounds drawn by this host. The tiles take their colours from the global
  // theme, so the two have to be set to match.
  bool dark = false;
  ui::AnyElement render(ui::Window& window, ui::Context<TileHost>&) {
    const state::Desktop& d = desktop.read(window.app());
    auto rail = ui::div("rail")
                    .w(ui::px(72))
                    .flex()
                    .flex_col()
                    .padding_top(ui::px(8))
                    .bg(dark ? ui::rgb(20, 24, 32) : ui::rgb(240, 242, 245));
    for (std::size_t row = 0; row < d.client.servers.size(); ++row) {
      // Row 0 is passed as the selected one for every tile, whatever the client has selected.
      rail.child(server_tile(d, std::size_t{0}, row, window, desktop.downgrade()));
    }
    auto side = ui::div("side")
                    .w(ui::px(260))
                    .flex()
                    .flex_col()
                    .padding(ui::px(8))
                    .bg(dark ? ui::rgb(24, 28, 37) : ui::rgb(247, 248, 250));
    if (!d.client.servers.empty()) {
      side.child(section_heading("channels-heading", "VOICE CHANNELS"));
      const ServerEntry& e = d.client.servers[0];
      for (const auto& [session, user] : e.users) {
        // The remainder varies the argument across its three values: session 3 gives 0, session 4
        // gives 1 and session 5 gives 2.
        side.child(user_row(d, 0, user, session % 3, false, window, desktop.downgrade()));
      }
    }
    return ui::div("page")
        .size_full()
        .flex()
        .flex_row()
        .child(std::move(rail))
        .child(std::move(side));
  }
};

// Fills a Desktop through setup, hosts it in an offscreen window and returns the picture with the
// pointer on the second tile.
QImage tile_snapshot(ui::Size size, bool dark, const std::function<void(state::Desktop&)>& setup) {
  // Declared first so that it is destroyed last, after the window and the app whose profile paths
  // lie in it.
  marvek::testing::TempDir root;
  ui_qt::OffscreenApp h(assets::asset_source());
  ui::kit::init(h.app());
  ui_qt::OffscreenWindow w = h.open_window<TileHost>(size, [&](ui::Window&, ui::App& app) {
    auto entity = app.new_entity<state::Desktop>([&](ui::Context<state::Desktop>&) {
      state::Desktop d;
      d.profile = session::layout::profile_paths(session::layout::profile_dir_layout(root.path()));
      setup(d);
      return d;
    });
    return app.new_entity<TileHost>([&](ui::Context<TileHost>&) { return TileHost{entity, dark}; });
  });
  // The tile judges hovering by the bounds of an earlier layout, so frames have to run before the
  // pointer arrives.
  for (int i = 0; i < 3; ++i) w.settle();
  // The pointer rests on the second tile.
  ui::MouseMoveEvent rest;
  // The middle of the 72 px rail, and below the 8 px of padding and one 64 px slot, half a slot
  // further: y = 104.
  rest.position = {36, 8 + 64 + 32};
  w.dispatch(rest);
  // The move has only set the hovered mark; further frames are needed for it to show in the
  // picture.
  for (int i = 0; i < 3; ++i) w.settle();
  return w.render(1);
}

void expect_tile_golden(const QImage& image, const std::string& name) {
  marvek::desktop::testing::expect_matches_golden(image, "view/tile/testdata", name);
}

// The hash is derived from the session, so that settings can be keyed to a person: session 8 has
// "hash-8".
client::client::UserRecord person(std::uint32_t session, std::string name) {
  client::client::UserRecord u;
  u.session = session;
  u.name = std::move(name);
  u.hash = "hash-" + std::to_string(session);
  return u;
}

// Five tiles (selected and speaking with its ring, hovered, disconnected, 99+ unread, listening
// with its ring) and users in every status.
void fill(state::Desktop& d) {
  const ui::Instant long_ago{};
  auto add = [&](std::string id, std::string name, ServerEntry::Connection c) -> ServerEntry& {
    ServerEntry s;
    s.id = std::move(id);
    s.name = std::move(name);
    s.connection = c;
    s.opus_support = 1;
    s.self_mute = false;
    s.own_session = 1;
    s.users[1] = person(1, "me");
    client::client::ConversationRecord lobby;
    s.conversations.push_back(lobby);
    d.client.servers.push_back(std::move(s));
    // The reference can dangle once a later push_back moves the servers. Each caller therefore
    // finishes with it before the next add, and the first server is fetched again further down.
    return d.client.servers.back();
  };
  auto ring = [&](const std::string& id, float live) {
    auto& tile = d.server_tile_animations[id];
    // A start far in the past and equal from and to values hold the animation still, so the
    // picture does not depend on when it is taken.
    for (auto& v : tile.values) v.start = long_ago;
    tile.values[1].from = tile.values[1].to = 1.0f;
    tile.values[2].from = tile.values[2].to = live;
  };
  using C = ServerEntry::Connection;
  ServerEntry& a = add("a", "Tavern", C::Connected);
  a.encryption_status = 3;
  a.marked_sessions = {1, 3};
  d.client.voice_list = {"a"};
  ring("a", 1.0f);
  add("b", "Hovered Hall", C::Disconnected);
  add("c", "Cold Cellar", C::Disconnected);
  ServerEntry& busy = add("d", "Busy", C::Connected);
  // Above the cap, so the badge reads "99+"; has_unread is needed too, or only the pill would
  // show.
  busy.conversations[0].unread = 150;
  busy.conversations[0].has_unread = true;
  add("e", "Ears", C::Connected);
  ring("e", 0.0f);

  ServerEntry& s = d.client.servers[0];
  s.channel_permissions = {{0, client::chat::kMovePermission}};
  auto& talker = s.users[3] = person(3, "Talker");
  (void)talker;
  s.users[4] = person(4, "Muted");
  s.users[4].self_muted = true;
  s.users[5] = person(5, "Server muted");
  s.users[5].muted = true;
  s.users[6] = person(6, "Deafened");
  s.users[6].self_deafened = true;
  s.users[6].deafened = true;
  s.users[7] = person(7, "Quiet");
  s.users[7].suppressed = true;
  s.users[7].muted = true;
  s.users[8] = person(8, "Pal");
  s.users[8].priority_speaker = true;
  s.users[8].recording = true;
  // Keyed by the hash that person() gave to session 8; the nickname below belongs to session 4 in
  // the same way.
  d.settings.friends["hash-8"] = "Old pal";
  d.settings.nicknames["hash-4"] = "Shush";
}

TEST(TileSnapshots, RailTilesAndUserRowsInBothThemes) {
  // Taken without a scope, so it relies on the light theme being active when the test starts.
  expect_tile_golden(tile_snapshot({340, 360}, false, fill), "tiles_rows_light.png");
  // Must be set before the second snapshot is drawn, and lasts until the test ends.
  const TileThemeScope dark(false);
  expect_tile_golden(tile_snapshot({340, 360}, true, fill), "tiles_rows_dark.png");
}

}  // namespace
}  // namespace marvek::desktop::view
