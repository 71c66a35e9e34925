/*
 * Checks the two link listeners against a headless window whose Desktop has stub operations: one
 * answers whether a target is current, the other records opened links. The first test flips that
 * answer between calls; the second releases the Desktop first and then calls the listeners through
 * the weak handle left over.
 */
#include "state/access.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "state/desktop.hpp"
#include "ui/headless.hpp"

namespace marvek::desktop::state {
namespace {

// A bare Desktop as the window's root, with recording link operations.
struct Links {
  ui::HeadlessApp h;
  std::optional<ui::HeadlessWindow> w;
  ui::Entity<Desktop> desktop;
  std::vector<std::string> opened;
  // The resolver reads this at each call, so a test can make targets stale after the Desktop is
  // built.
  bool current = true;

  // The callbacks stored in the Desktop capture this object's address, so it has to stay where it
  // was constructed for as long as they can run.
  Links() {
    w.emplace(h.open_window<Desktop>({800, 600}, [this](ui::Window&, ui::App& app) {
      desktop = app.new_entity<Desktop>([this](ui::Context<Desktop>&) {
        Desktop d;
        d.calls.resolve_link_target = [this](const DocumentLinkTarget&, const Desktop&) {
          return current;
        };
        d.calls.open_link = [this](Desktop&, std::string_view link, ui::Window&,
                                   ui::Context<Desktop>&) { opened.emplace_back(link); };
        return d;
      });
      // The window's root and the member are the same entity, so both hold it alive.
      return desktop;
    }));
  }
};

LinkData channel_link() {
  return LinkData{"mumble://voice.example/Lobby", DocumentLinkTarget{"s", 1, 1, 7, {}}};
}

TEST(DocumentLinks, ACurrentTargetOpensAndTakesTheFocusAStaleOneDoesNeither) {
  Links l;
  ui::FocusHandle focus = l.h.app().focus_handle();
  update_desktop_entity(l.desktop.downgrade(), channel_link(), l.w->window(), l.h.app());
  update_desktop_entity_with(l.desktop.downgrade(), focus, channel_link(), l.w->window(),
                             l.h.app());
  EXPECT_THAT(l.opened, ::testing::ElementsAre("mumble://voice.example/Lobby"));
  EXPECT_EQ(l.w->window().focused(), focus.id());

  l.current = false;
  // The focus from the first half would still be on the handle and make the last check of this
  // half fail.
  l.w->window().blur();
  update_desktop_entity(l.desktop.downgrade(), channel_link(), l.w->window(), l.h.app());
  update_desktop_entity_with(l.desktop.downgrade(), focus, channel_link(), l.w->window(),
                             l.h.app());
  // Still the one link opened while the target was current.
  EXPECT_EQ(l.opened.size(), 1U);
  EXPECT_NE(l.w->window().focused(), focus.id());

  // A link that targets no element has nothing to go stale.
  update_desktop_entity(l.desktop.downgrade(), LinkData{"https://example.org", std::nullopt},
                        l.w->window(), l.h.app());
  EXPECT_THAT(l.opened,
              ::testing::ElementsAre("mumble://voice.example/Lobby", "https://example.org"));
}

TEST(DocumentLinks, AfterTheDesktopIsGoneAListenerDoesNothing) {
  Links l;
  ui::WeakEntity<Desktop> weak = l.desktop.downgrade();
  ui::FocusHandle focus = l.h.app().focus_handle();
  ui::Window& window = l.w->window();
  // The fixture's handle goes first, then the window that has the Desktop as its root. The upgrade
  // checked below fails only when no strong handle is left, which is what makes the rest of the
  // test meaningful.
  l.desktop = {};
  l.h.app().close_window(window);
  l.h.run_until_parked();
  ASSERT_FALSE(weak.upgrade());
  // The window is gone too; the wrappers must not reach it.
  ui::HeadlessApp other;
  std::optional<ui::HeadlessWindow> spare;
  spare.emplace(other.open_window<Desktop>({100, 100}, [](ui::Window&, ui::App& app) {
    return app.new_entity<Desktop>([](ui::Context<Desktop>&) { return Desktop{}; });
  }));
  // The window passed belongs to the second application, so a listener that did act would have a
  // live window to focus and the checks below would see it.
  update_desktop_entity(weak, channel_link(), spare->window(), l.h.app());
  update_desktop_entity_with(weak, focus, channel_link(), spare->window(), l.h.app());
  EXPECT_TRUE(l.opened.empty());
  EXPECT_NE(spare->window().focused(), focus.id());
}

}  // namespace
}  // namespace marvek::desktop::state
