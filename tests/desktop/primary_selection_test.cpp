// Message text selected by a pointer drag on a real X server (Xvfb): the selected text becomes
// the PRIMARY selection, read back by xclip, and the CLIPBOARD is left alone.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "testing/processes.hpp"
#include "ui-qt/platform/qt_platform.hpp"
#include "ui-qt/testing/offscreen.hpp"
#include "ui-qt/text/qt_text_system.hpp"
#include "ui/kit/kit.hpp"
#include "view/message/render_cache.hpp"
#include "view/message/row.hpp"
#include "view/message/selectable_text.hpp"
#include "view/message/test_documents.hpp"
#include "view/message/test_host.hpp"
#include "view/root/test_desktop.hpp"
#include "x_session.hpp"

namespace marvek::desktop {
namespace {

using testing::xclip_read;
using testing::XclipRead;
using testing::XSession;

// Sends pointer events to a window on the Qt platform and asks a separate process what the X
// server's selections hold. The window shows two one-line messages from a Desktop built in place,
// with no server behind it. `at` turns a character index into a pixel position, the drag runs
// between two such positions, and `settle` handles the work after each step. The app and platform
// live in an inner scope, which must stay open while xclip reads and must close before the Qt
// application goes.
TEST(PrimarySelectionOnX, ADragPutsExactlyTheSelectedTextIntoPrimaryAndNotTheClipboard) {
  XSession x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not report its display";
  const std::string display = x.display();
  auto gui = x.start_qt("desktop_primary_selection_test");
  {
    auto platform = std::make_shared<ui_qt::QtPlatform>();
    // Checked first, because without a primary selection on this platform the drag would have
    // nowhere to put its text.
    ASSERT_TRUE(platform->has_primary_selection());
    auto text_system = std::make_shared<ui_qt::QtTextSystem>();
    // Queued work runs only when `settle` calls run_until_parked, so each step of the drag
    // finishes before the next begins.
    ui::ManualExecutor executor;
    ui::App app(executor, text_system, platform);
    ui::kit::init(app);
    ui::Entity<state::Desktop> desktop;
    ui::Window& window = app.open_window<view::testing::Host>(
        ui::WindowOptions{{640, 400}, 1}, [&](ui::Window&, ui::App& a) {
          desktop = a.new_entity<state::Desktop>([](ui::Context<state::Desktop>& cx) {
            state::Desktop d;
            d.timeline_focus = cx.focus_handle();
            d.client.servers.push_back(view::testing::server("alpha"));
            d.client.selected_server = "alpha";
            d.client.selected_conversation = 0;
            auto& conversation = d.client.servers[0].conversations[0];
            const char* texts[] = {"hello world", "second line"};
            for (std::uint64_t i = 0; i < 2; ++i) {
              auto row = view::testing::message(i + 1, static_cast<std::int64_t>(i + 1) * 1000);
              row.parts[0].text = texts[i];
              conversation.rows.push_back(row);
            }
            // Comes after both rows are in the conversation, so that the cache is refreshed from
            // their final texts before the first draw.
            view::refresh_message_cache(d, conversation, clock::unix_ms(clock::wall_now()));
            return d;
          });
          view::testing::Build build = [](const state::Desktop& d, ui::Window& w, ui::App& ap,
                                          const ui::WeakEntity<state::Desktop>& handle) {
            ui::Div list = ui::div("list").w(ui::px(600)).flex().flex_col();
            const auto& server = d.client.servers[0];
            const auto& conversation = server.conversations[0];
            for (std::size_t i = 0; i < conversation.rows.size(); ++i)
              list.child(
                  view::message_row(d, server, conversation, i, nullptr, false, w, ap, handle));
            // The listeners sit beside the list and not inside a row, since the drag starts in one
            // message and ends in the other.
            return ui::AnyElement(ui::div()
                                      .size_full()
                                      .child(std::move(list))
                                      .child(view::selection_list_listeners(handle)));
          };
          return a.new_entity<view::testing::Host>([&](ui::Context<view::testing::Host>& cx) {
            view::testing::Host host{desktop, std::move(build), {}};
            // Redraws the host when the Desktop changes; `settle` draws only a window that asks
            // for it.
            host.watch =
                cx.observe(desktop, [](view::testing::Host&, const auto&,
                                       ui::Context<view::testing::Host>& c) { c.notify(); });
            return host;
          });
        });
    // Running tasks can call for a draw, and a draw can queue more tasks, hence several rounds.
    // The limit of five ends the loop even if the window keeps asking.
    const auto settle = [&] {
      for (int i = 0; i < 5; ++i) {
        executor.run_until_parked();
        if (window.needs_draw()) window.draw();
      }
    };
    settle();
    // Where the n-th character of a drawn text starts, by the real shaping.
    const auto at = [&](std::string_view text, std::uint32_t n) {
      for (const ui::Primitive& p : window.display_list().primitives) {
        if (const auto* run = std::get_if<ui::TextRunPrim>(&p); run && run->text == text) {
          return ui::Point{run->origin.x + text_system->x_for_index(run->font, text, n) + 0.5F,
                           run->origin.y + run->line_height / 2};
        }
      }
      ADD_FAILURE() << "no run " << text;
      return ui::Point{};
    };
    // "hello " and "second" are six characters each, so the drag starts before the "w" of "world"
    // and ends right after "second". That selects "world", the line break and "second".
    const ui::Point from = at("hello world", 6);
    const ui::Point to = at("second line", 6);
    window.dispatch_event(ui::MouseMoveEvent{from, false, ui::MouseButton::Left, {}});
    window.dispatch_event(ui::MouseDownEvent{ui::MouseButton::Left, from, {}, 1});
    settle();
    // `true` marks the button as held, which makes this move a drag, unlike the one before the
    // press.
    window.dispatch_event(ui::MouseMoveEvent{to, true, ui::MouseButton::Left, {}});
    settle();
    window.dispatch_event(ui::MouseUpEvent{ui::MouseButton::Left, to, {}, 1});
    settle();

    // On X the owner of a selection hands out its text on request, so the platform must still be
    // alive here.
    const XclipRead primary = xclip_read(display, "primary");
    EXPECT_EQ(primary.code, 0);
    EXPECT_EQ(primary.out, "world\nsecond");
    const XclipRead clipboard = xclip_read(display, "clipboard");
    EXPECT_NE(clipboard.code, 0);  // nobody owns it
    EXPECT_EQ(clipboard.out, "");
  }
  // The window, app and platform are gone by now; `x` was declared first and outlives the Qt
  // application.
  gui.reset();
}

}  // namespace
}  // namespace marvek::desktop
