/*
 * Renders the pane in a headless window and checks its controls column: the tint while the group
 * holds the focus, and the certificate prompt fitting in whole. Both tests fill a Desktop through
 * open_server, show it through the same host view, and then read element bounds by id or the
 * painted quads.
 */
#include "view/pane/conversation_pane.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <variant>

#include "ui/headless.hpp"
#include "ui/ui.hpp"
#include "view/root/layout.hpp"

namespace marvek::desktop::view {
namespace {

// The pane of the Desktop's first conversation with the controls column shown.
LayoutRecord tall_layout() {
  LayoutRecord layout;
  // The pane builds its controls column only in a layout that is not compact, so both tests depend
  // on this being false.
  layout.compact = false;
  layout.top_space = 200;
  layout.top_limit = 200;
  layout.sidebar_shown = true;
  layout.sidebar_width = 200;
  return layout;
}

// The root view of the test windows. The pane needs a context of the Desktop and not of the host,
// so render enters the Desktop's update and builds the pane with the context it gets there.
struct Host {
  ui::Entity<state::Desktop> desktop;
  LayoutRecord layout = tall_layout();
  ui::AnyElement render(ui::Window& window, ui::Context<Host>& cx) {
    return ui::div("host").size_full().flex().flex_col().child(
        desktop.update(cx.app(), [&](state::Desktop& d, ui::Context<state::Desktop>& dcx) {
          return conversation_pane(d, 0, 0, layout, window, dcx);
        }));
  }
};

// One server with one conversation, open.
void open_server(state::Desktop& d,
                 std::optional<client::client::CertificateConfirmation> certificate) {
  client::client::ServerEntry server;
  server.id = "s1";
  server.bookmark.host = "127.0.0.1";
  client::client::ConversationRecord c;
  c.id = 3;
  c.title = "general";
  server.conversations.push_back(std::move(c));
  server.certificate_confirmation = std::move(certificate);
  d.client.servers.push_back(std::move(server));
  d.client.selected_server = "s1";
  d.client.selected_conversation = 3;
  // The subscript creates the extras with default values; the pane itself only looks them up.
  d.server_extras["s1"];
}

TEST(ConversationPane, TheControlsGroupIsTintedWhileItHoldsTheFocus) {
  ui::HeadlessApp h;
  auto desktop = h.app().new_entity<state::Desktop>(
      [](ui::Context<state::Desktop>&) { return state::Desktop{}; });
  // The Desktop is filled before the window opens, because the pane takes server 0 and
  // conversation 0 without checking that they exist.
  desktop.update(h.app(),
                 [](state::Desktop& d, ui::Context<state::Desktop>&) { open_server(d, {}); });
  ui::HeadlessWindow w = h.open_window<Host>({800, 600}, [&](ui::Window&, ui::App& app) {
    return app.new_entity<Host>([&](ui::Context<Host>&) { return Host{desktop}; });
  });
  // The same pair of colours that the pane uses for the focused group; the two places have to
  // change together.
  const ui::Hsla tint = ui::rgba_u32(ui::light_theme() ? 0xE6E9EEFF : 0x232A36FF);
  const auto tinted = [&] {
    // The pane reads the focus while it is built, so it must be rendered and painted anew before
    // the display list can show a change.
    w.window().refresh();
    w.draw();
    const std::optional<ui::FoundElement> column = w.find("conversation-context");
    if (!column) {
      ADD_FAILURE() << "no controls column";
      return false;
    }
    for (const ui::Primitive& p : w.display_list().primitives) {
      // The quad also has to cover the centre of the column, so the same colour painted elsewhere
      // does not pass for the tint.
      if (const auto* q = std::get_if<ui::QuadPrim>(&p);
          q && q->background == tint && q->bounds.contains(column->bounds.center()))
        return true;
    }
    return false;
  };
  EXPECT_FALSE(tinted());
  // A press on its plain text focuses the group, which has no control there.
  ASSERT_TRUE(w.click("channel-heading"));
  EXPECT_TRUE(tinted());
  // A fresh handle that belongs to no element of the pane: focusing it does nothing but take the
  // focus from the group.
  const ui::FocusHandle elsewhere = h.app().focus_handle();
  w.window().focus(elsewhere);
  EXPECT_FALSE(tinted());
}

// The certificate prompt stops the connection until it is answered: in a window of the usual
// size it is shown whole, button and all, and the header stays above it.
TEST(ConversationPane, TheCertificatePromptIsShownWholeInAWindowOfTheUsualSize) {
  // Two widths at the same height, so the prompt's text is laid out at a wide and at a narrow
  // measure.
  for (const ui::Size size : {ui::Size{1100, 740}, ui::Size{640, 740}}) {
    ui::HeadlessApp h;
    auto desktop = h.app().new_entity<state::Desktop>(
        [](ui::Context<state::Desktop>&) { return state::Desktop{}; });
    desktop.update(h.app(), [](state::Desktop& d, ui::Context<state::Desktop>&) {
      open_server(d, client::client::CertificateConfirmation{
                         "server certificate requires confirmation: invalid peer certificate: "
                         "self-signed certificate",
                         std::string(64, 'a'), "127.0.0.1", 64738, 0});
    });
    const float line = 20;
    ui::HeadlessWindow w = h.open_window<Host>(size, [&](ui::Window&, ui::App& app) {
      return app.new_entity<Host>([&](ui::Context<Host>&) {
        return Host{desktop, layout_record({size.width, size.height, line, 0, 248})};
      });
    });
    const auto column = w.find("conversation-context");
    const auto heading = w.find("channel-heading");
    const auto button = w.find("trust-certificate");
    ASSERT_TRUE(column && heading && button) << size.width;
    // Half a pixel allows for rounding in the layout. A button further down would be cut off by
    // the column and reachable only by scrolling.
    EXPECT_LE(button->bounds.bottom(), column->bounds.bottom() + 0.5f) << size.width;
    EXPECT_GE(heading->bounds.top(), column->bounds.top() - 0.5f) << size.width;
  }
}

}  // namespace
}  // namespace marvek::desktop::view
