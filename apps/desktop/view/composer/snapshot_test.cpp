// The composer column drawn by the real renderer on Qt's offscreen platform while a message is
// being edited, compared with its committed picture (MARVEK_UPDATE_GOLDENS=1 rewrites it).

#include <gtest/gtest.h>

#include <QImage>

#include "assets/assets.hpp"
#include "state/desktop.hpp"
#include "support/temp_dir.hpp"
#include "testing/golden.hpp"
#include "ui-qt/testing/offscreen.hpp"
#include "ui/kit/kit.hpp"
#include "ui/kit/text/text_field.hpp"

namespace marvek::desktop::view {
namespace {

// Builds a Desktop by hand with one server, one conversation, a running edit and a notice, then
// compares only the composer column, so changes elsewhere in the window do not affect the result.
TEST(ComposerSnapshots, EditingAMessage) {
  // Declared first and therefore destroyed last: the profile paths point into this directory while
  // the app and window exist.
  marvek::testing::TempDir root;
  ui_qt::OffscreenApp h(assets::asset_source());
  // Comes before the window is opened, since building its root already creates a kit text field.
  ui::kit::init(h.app());
  ui_qt::OffscreenWindow w =
      h.open_window<state::Desktop>({640, 400}, [&](ui::Window& window, ui::App& app) {
        return app.new_entity<state::Desktop>([&](ui::Context<state::Desktop>& cx) {
          state::Desktop d;
          d.profile =
              session::layout::profile_paths(session::layout::profile_dir_layout(root.path()));
          d.root_focus = cx.focus_handle();
          window.focus(d.root_focus);
          d.composer = app.new_entity<ui::kit::TextField>([](ui::Context<ui::kit::TextField>& f) {
            ui::kit::TextFieldOptions options;
            options.id = "composer";
            options.multi_line = true;
            ui::kit::TextField field(f, std::move(options));
            field.set_text("the corrected text", f);
            return field;
          });
          client::client::ServerEntry s;
          s.id = "tavern";
          s.name = "Tavern";
          client::client::ConversationRecord general;
          general.title = "general";
          s.conversations.push_back(std::move(general));
          d.client.servers.push_back(std::move(s));
          // The selection, the edit and the notice all name the id given to the server above, and
          // the notice's index 0 is its only conversation. A change to one of them needs the
          // others changed too.
          d.client.selected_server = "tavern";
          d.editing.emplace();
          d.editing->server_key = "tavern";
          d.composer_notice = compose::ComposerNotice{"tavern", 0, "Could not read a.png: gone."};
          return d;
        });
      });
  for (int i = 0; i < 5; ++i) w.settle();
  const auto column = w.find("composer-column");
  // Ends the test here when the column was not drawn; the lines below dereference it.
  ASSERT_TRUE(column);
  const QImage frame = w.render(1);
  const ui::Bounds& b = column->bounds;
  // The casts drop fractions, so an origin of 10.6 would crop from pixel 10.
  const QImage image = frame.copy(static_cast<int>(b.origin.x), static_cast<int>(b.origin.y),
                                  static_cast<int>(b.size.width), static_cast<int>(b.size.height));
  desktop::testing::expect_matches_golden(image, "view/composer/testdata", "editing.png");
}

}  // namespace
}  // namespace marvek::desktop::view
