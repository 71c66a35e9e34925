// The main window's root view drawn by the real renderer on Qt's offscreen platform, compared
// with its committed pictures by ImageMagick's compare (MARVEK_UPDATE_GOLDENS=1 rewrites them).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <type_traits>

#include "assets/assets.hpp"
#include "compose/records.hpp"
#include "handlers/dialog_openers.hpp"
#include "state/desktop.hpp"
#include "support/temp_dir.hpp"
#include "testing/golden.hpp"
#include "testing/processes.hpp"
#include "ui-qt/render/renderer.hpp"
#include "ui-qt/testing/offscreen.hpp"
#include "ui/kit/kit.hpp"
#include "view/sidebar/test_tree.hpp"

namespace marvek::desktop::view {
namespace {

namespace fs = std::filesystem;

// Restores the light theme after a dark picture.
struct RootThemeScope {
  // The theme is one setting for the whole process, so drawing depends on which scope is alive at
  // that moment.
  explicit RootThemeScope(bool light) { ui::set_light_theme(light); }
  // Light is set outright instead of what was found before. Each test may therefore count on
  // starting in the light theme, but scopes must not be nested: the end of an inner one would
  // leave an outer dark one light.
  ~RootThemeScope() { ui::set_light_theme(true); }
};

// The frame drawn after `setup` (given the Desktop, and the app when it takes one); `inspect`,
// when given, looks at the window and the frame.
template <class Setup>
QImage root_snapshot(
    ui::Size size, bool maximized, const Setup& setup,
    const std::function<void(ui_qt::OffscreenWindow&, const QImage&)>& inspect = {}) {
  // Declared first, so it is destroyed last: the window and the app, whose Desktop holds paths
  // into this directory, go before it.
  marvek::testing::TempDir root;
  ui_qt::OffscreenApp h(assets::asset_source());
  ui::kit::init(h.app());
  ui_qt::OffscreenWindow w =
      h.open_window<state::Desktop>(size, [&](ui::Window& window, ui::App& app) {
        return app.new_entity<state::Desktop>([&](ui::Context<state::Desktop>& cx) {
          state::Desktop d;
          d.profile =
              session::layout::profile_paths(session::layout::profile_dir_layout(root.path()));
          // Only the controls needed for drawing are filled in; the action hooks stay at their
          // defaults because no picture clicks a button.
          d.controls.client_side = true;
          // The flag is captured by value because the hook stays in the Desktop and is called from
          // later draws, after this builder has returned.
          d.controls.maximized = [maximized] { return maximized; };
          d.root_focus = cx.focus_handle();
          window.focus(d.root_focus);
          // With if constexpr the branch not taken is not compiled for this Setup, so a lambda
          // with only a Desktop parameter is accepted. The channel editor test uses the
          // two-parameter form, since its dialog opener needs the App.
          if constexpr (std::is_invocable_v<const Setup&, state::Desktop&, ui::App&>) {
            setup(d, app);
          } else {
            setup(d);
          }
          return d;
        });
      });
  // The picture is taken only after a fixed number of settling rounds, so that work left over from
  // the first frame does not show in it.
  for (int i = 0; i < 5; ++i) w.settle();
  QImage image = w.render(1);
  // The check runs here and not in the caller because the window ends with this function; only the
  // image outlives it. Element bounds must be read inside the callback.
  if (inspect) inspect(w, image);
  return image;
}

// The name is a bare file name, looked up in this view's own testdata directory.
void expect_root_golden(const QImage& image, const std::string& name) {
  marvek::desktop::testing::expect_matches_golden(image, "view/root/testdata", name);
}

// Yields a minimal server whose id and name are the same text, so one string serves for selecting
// it and for recognising it in a picture.
client::client::ServerEntry snapshot_server(std::string id) {
  client::client::ServerEntry s;
  // The id is copied before the string is moved into the name; in the reverse order the id would
  // be read from a moved-from string.
  s.id = id;
  s.name = std::move(id);
  client::client::ConversationRecord lobby;
  lobby.title = "Lobby";
  s.conversations.push_back(std::move(lobby));
  return s;
}

TEST(RootSnapshots, TheEmptyWindowInBothThemes) {
  // The light picture has to be drawn before the dark scope below begins, as the scope lasts to
  // the end of the test.
  expect_root_golden(root_snapshot({640, 400}, false, [](state::Desktop&) {}), "empty_light.png");
  const RootThemeScope dark(false);
  expect_root_golden(root_snapshot({640, 400}, false, [](state::Desktop&) {}), "empty_dark.png");
}

TEST(RootSnapshots, AMaximizedWindowWithAServerAndTheDownloadBar) {
  expect_root_golden(root_snapshot({640, 400}, true,
                                   [](state::Desktop& d) {
                                     d.client.servers.push_back(snapshot_server("Tavern"));
                                     // The selection refers to the server pushed just before by
                                     // its text, not by its position in the list.
                                     d.client.selected_server = "Tavern";
                                     d.update_status = state::update_status::Downloading{512, 2048};
                                   }),
                     "maximized_downloading.png");
}

TEST(RootSnapshots, TheServerViewInTheDarkTheme) {
  // Must stand before the call that draws: the theme is read while drawing, and the finished image
  // no longer depends on it.
  const RootThemeScope dark(false);
  expect_root_golden(root_snapshot({640, 400}, false,
                                   [](state::Desktop& d) {
                                     d.client.servers.push_back(snapshot_server("Tavern"));
                                     d.client.selected_server = "Tavern";
                                     d.update_status = state::AvailableUpdate{};
                                   }),
                     "server_dark.png");
}

TEST(RootSnapshots, TheShellWithAConnectedServersTree) {
  expect_root_golden(root_snapshot({720, 460}, false,
                                   [](state::Desktop& d) {
                                     // The entry is completed as a local value and moved into the
                                     // list at the end, so no later step needs a reference into
                                     // the list.
                                     client::client::ServerEntry e = testing::tree_server("Tavern");
                                     e.statistics = {23.6f, 1, 0, 0, true, false};
                                     e.opus_support = 1;
                                     // Session 1 is the user added next as Robin, in channel 1.
                                     // This makes Robin the own user of the tree.
                                     e.own_session = 1;
                                     testing::add_user(e, 1, "Robin", 1);
                                     testing::add_user(e, 2, "Ann", 3);
                                     testing::add_user(e, 3, "Bob", 0, {1});
                                     // Users are looked up by session, so this mutes Robin.
                                     // Conversations are a list, so the 4 below is a position, the
                                     // fifth entry, and the tree must have at least that many.
                                     e.users[1].self_muted = true;
                                     e.conversations[4].unread = 4;  // Go, hidden under Games
                                     e.conversations[4].linked_channels = {1};
                                     d.client.servers.push_back(std::move(e));
                                     d.client.servers.push_back(snapshot_server("Attic"));
                                     // Holds server ids. Only Tavern is a voice target here, which
                                     // leaves Attic as the contrasting case in the same picture.
                                     d.client.voice_list = {"Tavern"};
                                     d.client.selected_server = "Tavern";
                                     d.client.selected_conversation = 1;
                                   }),
                     "shell_tree.png");
}

// A dialog's footer reaches the panel's edge: the body's scrollbar track, in the panel's own
// colour, is left out while nothing scrolls, so it does not cover the footer's end.
TEST(RootSnapshots, ADialogFooterMeetsThePanelEdge) {
  (void)root_snapshot(
      {640, 400}, false,
      [](state::Desktop& d) {
        // The prompt is put straight into the state, so the dialog is drawn without a message or a
        // click having to lead to it.
        d.delete_prompt = compose::DeletePrompt{"key", 3, false, "Delete this message?", "Sure?"};
      },
      [](ui_qt::OffscreenWindow& w, const QImage& image) {
        const auto footer = w.find("prompt-footer");
        const auto frame = w.find("prompt-dialog-frame");
        // A fatal assertion needs a function that returns nothing, which this callback is and
        // root_snapshot is not. It also guards the dereferences below.
        ASSERT_TRUE(footer && frame);
        // Window coordinates serve directly as pixel coordinates here. That holds only while the
        // image has one pixel for each window unit; another render scale would need them
        // multiplied.
        const int y = static_cast<int>(footer->bounds.center().y);
        // Two columns close to the right edge are sampled. With the frame's right edge at 500,
        // they would be x = 496 and x = 491.
        for (const float inset : {4.0f, 9.0f}) {
          const int x = static_cast<int>(frame->bounds.right() - inset);
          // The expected colour belongs to the light theme, so this check fails if a dark theme is
          // still set when the test starts.
          EXPECT_EQ(QColor(image.pixel(x, y)), QColor(242, 243, 246)) << inset;
        }
      });
}

// The channel editor's longer caption takes two lines at the dialog's width (real text
// metrics); the position and maximum-users inputs still end level.
TEST(RootSnapshots, TheChannelEditorsNumberInputsShareALine) {
  (void)root_snapshot(
      {640, 480}, false,
      [](state::Desktop& d, ui::App& app) {
        client::client::ServerEntry s = testing::tree_server("Tavern");
        s.own_session = 1;
        testing::add_user(s, 1, "Robin", 1);
        d.client.servers.push_back(std::move(s));
        d.client.selected_server = "Tavern";
        // Row 0 is the server pushed above, so the push has to come before the opener is called.
        marvek::desktop::menus::open_channel_edit(d, 0, 4, app);
      },
      [](ui_qt::OffscreenWindow& w, const QImage&) {
        const auto position = w.find("channel-position-field");
        const auto max_users = w.find("channel-max-users-field");
        ASSERT_TRUE(position && max_users);
        // Shows that the longer caption really wrapped. Were both fields equally tall, level
        // bottoms would follow from level tops and the next check would prove nothing.
        EXPECT_GT(max_users->bounds.size.height, position->bounds.size.height);
        EXPECT_EQ(max_users->bounds.bottom(), position->bounds.bottom());
      });
}

}  // namespace
}  // namespace marvek::desktop::view
