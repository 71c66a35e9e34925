// A timeline drawn by the real renderer on Qt's offscreen platform, light and dark: the welcome
// block, grouped messages, a collapsed and an expanded run, and the jump pill.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "assets/assets.hpp"
#include "testing/golden.hpp"
#include "ui-qt/testing/offscreen.hpp"
#include "ui/kit/kit.hpp"
#include "view/pane/conversation_pane.hpp"

namespace marvek::desktop::view {
namespace {

// The theme is set through a free function, so it outlives the window of the test that chose it.
// The destructor puts light back rather than the theme found on entry, so an inner scope would
// leave light behind for the outer one.
struct TimelineThemeScope {
  explicit TimelineThemeScope(bool light) { ui::set_light_theme(light); }
  ~TimelineThemeScope() { ui::set_light_theme(true); }
};

struct TimelineHost {
  ui::Entity<state::Desktop> desktop;
  ui::AnyElement render(ui::Window& window, ui::Context<TimelineHost>& cx) {
    // The root view's text colour, which the pane inherits in the window.
    return ui::div("host")
        .size_full()
        .flex()
        .flex_col()
        .text_color(ui::ThemedColor{ui::rgb(27, 33, 48), ui::rgb(232, 235, 242)})
        .child(desktop.update(cx.app(), [&](state::Desktop& d, ui::Context<state::Desktop>& dcx) {
          // The layout is a new LayoutRecord on each render, so nothing kept in it carries over
          // from one frame to the next.
          return conversation_pane(d, 0, 0, LayoutRecord{}, window, dcx);
        }));
  }
};

// 2024-01-02 at hh:mm UTC, in ms.
std::int64_t at(int hour, int minute) {
  // The constant is midnight, so at(9, 40) adds 580 minutes, or 34'800'000 ms. The LL on the
  // factor makes the product 64-bit.
  return 1'704'153'600'000LL + (hour * 60 + minute) * 60'000LL;
}

// Messages and notices are separate lists and meet only through their times. 09:14 and 09:20 fall
// between messages 2 and 3 and make one run; 09:40 and 09:42 fall between 3 and 4 and make
// another. A changed time can split or join the runs and alter both pictures.
state::Desktop timeline_desktop() {
  state::Desktop d;
  client::client::ServerEntry server;
  server.id = "s1";
  client::client::ConversationRecord c;
  c.id = 3;
  c.title = "general";
  c.history_start_reached = true;
  c.new_below = 12;
  const auto add = [&](std::uint64_t id, const char* author, std::int64_t time, const char* text) {
    client::timeline::MessageRow row;
    row.author = author;
    row.local_id = id;
    row.message_id = static_cast<std::int64_t>(id);
    row.timestamp = time;
    row.text = text;
    c.rows.push_back(row);
  };
  add(1, "ann", at(9, 0), "Good morning");
  add(2, "ann", at(9, 1), "Anyone around?");
  c.notices.push_back({"bob joined the channel", 11, at(9, 14), false});
  c.notices.push_back({"cid joined the channel", 12, at(9, 20), false});
  add(3, "bob", at(9, 30), "Here");
  c.notices.push_back({"cid left the channel", 13, at(9, 40), false});
  c.notices.push_back({"dee joined the channel", 14, at(9, 42), false});
  add(4, "dee", at(9, 50), "Hello all");
  server.conversations.push_back(std::move(c));
  d.client.servers.push_back(std::move(server));
  d.client.selected_server = "s1";
  d.client.selected_conversation = 3;
  // A run is known by the conversation's id and the time of its first notice. This must stay equal
  // to the 09:40 of the notice added above, or the second run is drawn collapsed like the first.
  d.server_extras["s1"].expanded_runs[3] = {static_cast<std::uint64_t>(at(9, 40))};
  // The jump pill is hidden while the view follows the latest message, whatever the count in
  // new_below.
  d.conversation_pane.follow_latest = false;
  return d;
}

ui_qt::OffscreenWindow open_timeline(ui_qt::OffscreenApp& h, state::Desktop d) {
  ui::Entity<state::Desktop> desktop;
  ui_qt::OffscreenWindow w =
      h.open_window<TimelineHost>({420, 640}, [&](ui::Window&, ui::App& app) {
        desktop = app.new_entity<state::Desktop>(
            [&](ui::Context<state::Desktop>&) { return std::move(d); });
        return app.new_entity<TimelineHost>(
            [&](ui::Context<TimelineHost>&) { return TimelineHost{desktop}; });
      });
  // The timeline places itself by metrics recorded when an earlier frame was painted, so several
  // passes run before anything is read from the window.
  for (int i = 0; i < 5; ++i) w.settle();
  return w;
}

QImage timeline_snapshot(bool light) {
  // Declared first and so destroyed last: the window has been drawn and torn down before the theme
  // goes back to light.
  TimelineThemeScope theme(light);
  ui_qt::OffscreenApp h(assets::asset_source());
  ui::kit::init(h.app());
  ui::Entity<state::Desktop> desktop;
  ui_qt::OffscreenWindow w = h.open_window<TimelineHost>({420, 640}, [&](ui::Window&,
                                                                         ui::App& app) {
    desktop = app.new_entity<state::Desktop>(
        [](ui::Context<state::Desktop>&) { return timeline_desktop(); });
    return app.new_entity<TimelineHost>(
        [&](ui::Context<TimelineHost>&) { return TimelineHost{desktop}; });
  });
  for (int i = 0; i < 5; ++i) w.settle();
  return w.render(1);
}

// The drawn times depend on the local zone, so TZ is fixed and read again by tzset before the
// first window opens.
TEST(TimelineSnapshots, LightAndDark) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  desktop::testing::expect_matches_golden(timeline_snapshot(true), "view/timeline/testdata",
                                          "timeline_light.png");
  desktop::testing::expect_matches_golden(timeline_snapshot(false), "view/timeline/testdata",
                                          "timeline_dark.png");
}

// A notice that names a user whose name is one long word breaks it, and its time keeps a place
// of its own.
TEST(TimelineNotices, ALongNameBreaksBeforeItReachesTheTime) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  ui_qt::OffscreenApp h(assets::asset_source());
  ui::kit::init(h.app());
  state::Desktop d = timeline_desktop();
  const std::string name(120, 'B');
  // At 09:55 this notice comes after the last message, and no other entry has that time, so the
  // search below can find its time by the text alone.
  d.client.servers[0].conversations[0].notices.push_back(
      {name + " moved to Group 28", 15, at(9, 55), false});
  ui_qt::OffscreenWindow w = open_timeline(h, std::move(d));
  std::vector<const ui::TextRunPrim*> words;
  const ui::TextRunPrim* time = nullptr;
  for (const ui::Primitive& p : w.display_list().primitives) {
    const auto* run = std::get_if<ui::TextRunPrim>(&p);
    if (!run) continue;
    if (run->text.find("BBBB") != std::string_view::npos) words.push_back(run);
    // The time is taken only once a piece of the name has been seen, which relies on the name
    // being drawn first.
    if (!words.empty() && run->text.find("09:55") != std::string_view::npos) time = run;
  }
  ASSERT_GT(words.size(), 1u);  // broken over lines
  ASSERT_TRUE(time);
  for (const ui::TextRunPrim* run : words) {
    EXPECT_LE(run->origin.x + run->width, 420.5F);
    // A piece passes if it ends left of the time or shares no height with it. The half pixel
    // allows for rounding.
    const bool beside = run->origin.x + run->width <= time->origin.x + 0.5F;
    const bool apart = run->origin.y + run->line_height <= time->origin.y + 0.5F ||
                       time->origin.y + time->line_height <= run->origin.y + 0.5F;
    EXPECT_TRUE(beside || apart) << run->text;
  }
}

}  // namespace
}  // namespace marvek::desktop::view
