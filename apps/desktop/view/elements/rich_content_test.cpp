/*
 * Checks the code font lookup and the derived size as plain functions, then the building of a
 * whole body in a headless window. The Body view renders its parts through a recording builder, so
 * the test can see which indices were built, what the context said and whether the held object was
 * released.
 */
#include "view/elements/rich_content.hpp"

#include <gtest/gtest.h>

#include "ui/headless.hpp"
#include "ui/ui.hpp"

namespace marvek::desktop::view {
namespace {

namespace rec = ipc::records;

TEST(RichContent, CodeFontAliasesInstalledSpellingsAndTheFallback) {
  int scans = 0;
  const auto installed = [&scans] {
    // Counts how often the installed list is asked for, which shows whether an answer came from
    // the alias list or the stored entry.
    ++scans;
    return std::vector<std::string>{"DejaVu Sans", "DejaVu Sans Mono", "Fira Code", "fira code"};
  };
  struct Case {
    std::string_view requested;
    std::string_view family;
    int scans;
  };
  const Case cases[] = {
      {"MONOSPACE", "monospace", 0},       {"Mono", "mono", 0},
      {"UI-Monospace", "ui-monospace", 0}, {"dejavu sans mono", "DejaVu Sans Mono", 1},
      {"fira code", "fira code", 1},  // byte for byte first
      {"FIRA CODE", "Fira Code", 1},  // then the first spelling ignoring case
      {"No Such Font", "monospace", 1},
  };
  // The names differ byte for byte from one case to the next, so each one replaces the stored
  // entry and starts with a fresh lookup. Reordering is fine, but the same name twice in a row
  // would give no scan.
  for (const Case& c : cases) {
    scans = 0;
    EXPECT_EQ(resolve_code_font(c.requested, installed), c.family) << c.requested;
    EXPECT_EQ(scans, c.scans) << c.requested;
    // The same setting again is answered from the one-entry cache.
    EXPECT_EQ(resolve_code_font(c.requested, installed), c.family);
    EXPECT_EQ(scans, c.scans);
  }
  EXPECT_EQ(resolve_code_font("Anything", [] { return std::vector<std::string>{}; }), "monospace");
}

TEST(RichContent, DerivedSizes) {
  EXPECT_EQ(derived_text_size(15), 24);
  EXPECT_EQ(derived_text_size(13), 21);
  EXPECT_EQ(derived_text_size(14.5f), 23);
}

struct Body {
  state::Desktop* desktop = nullptr;
  std::vector<rec::Block> parts;
  std::vector<std::size_t> built;
  // Starts at a value this test cannot produce, so a builder that was never called would show.
  std::size_t last_part = 99;
  ui::AnyElement render(ui::Window&, ui::Context<Body>& cx) {
    std::vector<ui::AnyElement> out;
    const PartBuilder build = [this](const RichContentContext& c, std::size_t i,
                                     const rec::Block& part) {
      built.push_back(i);
      last_part = c.last_part;
      return document_part_element(c, i, part);
    };
    auto held = std::make_shared<int>(1);
    // The weak pointer watches the object while the only owning pointer is moved into the call; if
    // it has expired afterwards, the function let go of it.
    held_alive = held;
    rich_content_element(out, *desktop, {}, parts, cx.app(), build, std::move(held));
    EXPECT_EQ(out.size(), parts.size());
    return ui::div("body").flex().flex_col().children(out);
  }
  std::weak_ptr<int> held_alive;
};

TEST(RichContent, OneElementPerPartAndOneCacheWhoseFlagFollowsThePreference) {
  // Declared before the app and the view, so it outlives the view's raw pointer to it.
  state::Desktop desktop;
  ui::HeadlessApp h;
  ui::Entity<Body> view;
  ui::HeadlessWindow w = h.open_window<Body>({300, 300}, [&](ui::Window&, ui::App& app) {
    view = app.new_entity<Body>([&](ui::Context<Body>&) {
      Body b;
      b.desktop = &desktop;
      b.parts = {rec::block::Text{"hello", {}, {}}, rec::block::Math{"x^2", "x^2"},
                 rec::block::Break{2}, rec::block::Text{"bye", {}, {}}};
      return b;
    });
    return view;
  });
  const auto state = [&] {
    // Empties the list of built indices, so the next call reports only later renders.
    return view.update(h.app(), [](Body& b, ui::Context<Body>&) {
      return std::tuple(std::exchange(b.built, {}), b.last_part, b.held_alive.expired());
    });
  };
  EXPECT_EQ(state(), std::tuple(std::vector<std::size_t>{0, 1, 2, 3}, std::size_t{3}, true));
  EXPECT_EQ(w.text("message-part", 0), "hello");
  EXPECT_EQ(w.text("message-part", 3), "bye");
  // The address is kept to show later that the second render reused this cache instead of making
  // another.
  math::Cache* cache = h.app().try_global<math::Cache>();
  ASSERT_NE(cache, nullptr);
  EXPECT_TRUE(cache->enabled);
  EXPECT_TRUE(cache->entries.empty());
  EXPECT_EQ(cache->clock, 0u);
  EXPECT_EQ(cache->scale, 1.0f);

  desktop.settings.appearance.render_math = false;
  // The changed preference reaches the cache only through a render, so the view is notified and
  // drawn before the flag is checked. Clearing the parts also shows that the flag is updated when
  // there is nothing to build.
  view.update(h.app(), [](Body& b, ui::Context<Body>& cx) {
    b.parts.clear();
    cx.notify();
  });
  w.draw();
  EXPECT_EQ(h.app().try_global<math::Cache>(), cache);  // the same cache
  EXPECT_FALSE(cache->enabled);
  EXPECT_TRUE(std::get<0>(state()).empty());  // no parts: no elements
}

}  // namespace
}  // namespace marvek::desktop::view
