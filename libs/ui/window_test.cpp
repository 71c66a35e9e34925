/*
 * Tests of the UI layer run without a display: a test opens a headless window on a closure that
 * builds its element tree, sends input, and checks handler logs, element bounds or the painted
 * primitives. The closures capture the test's locals by reference, so a test changes the tree by
 * writing a local, marking the window with refresh (or notifying the view) and drawing again. That
 * makes declaration order matter: the captured state stands before the window and so outlives it.
 * The expected positions are worked out from the sizes in the tree, with a line of text 20 px high
 * and a glyph 8 px wide.
 */
#include "ui/window.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/headless.hpp"
#include "ui/ui.hpp"

namespace marvek::ui {
namespace {

using ::testing::ElementsAre;

// A root view whose tree each test supplies.
struct Scene {
  // Called anew on each render, long after the test line that made it, so whatever it captures by
  // reference must live as long as the view. Handlers built inside it must not refer to its own
  // locals, which are gone when an event arrives.
  std::function<AnyElement(Window&, Context<Scene>&)> build;
  AnyElement render(Window& w, Context<Scene>& cx) { return build(w, cx); }
};

// Opens a window whose root view is a Scene around the given closure. Tests read results straight
// after this call without drawing, so they count on a first frame having been drawn by then. Pass
// `out` when the test needs the view itself, for instance to notify it.
HeadlessWindow open(HeadlessApp& h, Size size,
                    std::function<AnyElement(Window&, Context<Scene>&)> build,
                    Entity<Scene>* out = nullptr) {
  // The inner closure moves `build` out of this function's parameter, and both closures capture by
  // reference. The root must therefore be made once and before open returns; a second call would
  // find an emptied function.
  return h.open_window<Scene>(size, [&](Window&, App& app) {
    auto e = app.new_entity<Scene>([&](Context<Scene>&) { return Scene{std::move(build)}; });
    if (out != nullptr) *out = e;
    return e;
  });
}

// Counts its live instances and numbers them from 1, so a test can tell a kept state from a
// rebuilt one. The counters are static and outlast a test, which is why serials are compared with
// each other and not with fixed numbers. Hold it by pointer: the implicit copy would repeat the
// serial and skip ++alive, while its destructor still counts down.
struct Tracked {
  static inline int alive = 0;
  static inline int made = 0;
  int serial;
  Tracked() : serial(++made) { ++alive; }
  ~Tracked() { --alive; }
};

// A copy of a style shares its look until one side writes it; neither side sees the other's
// writes (hover and active refinements copy the style they refine).
TEST(StyleTest, LookIsCopiedOnWrite) {
  // No window is involved here, so the test sets up the arena for the elements itself. The scope
  // is declared second and thus ends before the arena it refers to.
  FrameArena arena;
  ArenaScope scope(arena);
  Div d = div().bg(rgb(1, 2, 3)).text_color(rgb(4, 5, 6)).rounded(px(3));
  // A reference into `d`, not a copy: later writes through `d` show up in `original`.
  const Style& original = d.style_ref();
  Style copy = original;
  // Compares addresses, not values, since equal values would also pass if the look had been
  // duplicated at once.
  EXPECT_EQ(&copy.looks(), &original.looks());
  // Both directions are tried: first the copy writes while the look is shared, then the source
  // does. Afterwards `copy` must lack the shadow, and `original` must keep its opacity of 1.
  StyleRefiner(copy).bg(rgb(7, 8, 9)).opacity(0.5f);
  d.bg(rgb(10, 11, 12)).shadow({rgb(0, 0, 0), {0, 1}, 2, 0});
  Style again = copy;
  // Writes a text property where the lines before wrote box properties, so the text part has to be
  // separated from `copy` as well.
  StyleRefiner(again).italic();

  EXPECT_EQ(original.looks().background, rgb(10, 11, 12));
  EXPECT_EQ(original.looks().opacity, 1.0f);
  EXPECT_EQ(original.looks().shadow_count, 1);
  EXPECT_EQ(copy.looks().background, rgb(7, 8, 9));
  EXPECT_EQ(copy.looks().opacity, 0.5f);
  EXPECT_EQ(copy.looks().shadow_count, 0);
  EXPECT_FALSE(copy.text().italic.has_value());
  EXPECT_TRUE(again.text().italic.value_or(false));
  // What was set before the first copy has to survive in the three styles, whichever of them wrote
  // since: separating a look must carry the old values over and not start from defaults.
  for (const Style* s :
       {&original, static_cast<const Style*>(&copy), static_cast<const Style*>(&again)}) {
    EXPECT_TRUE(s->has_text());
    EXPECT_EQ(s->text().color, rgb(4, 5, 6));
    EXPECT_EQ(s->looks().corner_radii, Corners<Length>::all(px(3)));
  }
  // A style has a text part only once a text property is set; a background alone does not bring
  // one about.
  EXPECT_FALSE(default_style().has_text());
  EXPECT_FALSE(div().bg(rgb(1, 2, 3)).style_ref().has_text());
}

// State kept for an element lasts as long as frames go on drawing that element under the same id.
// The alive count shows when the state is destroyed, and the serial shows whether it was made
// again.
TEST(ElementState, LivesWhileTheIdStaysAndIsFreshForANewId) {
  HeadlessApp h;
  std::string key = "row-a";
  bool shown = true;
  int serial = 0;
  Entity<Scene> scene;
  HeadlessWindow w = open(
      h, {200, 100},
      [&](Window&, Context<Scene>&) -> AnyElement {
        if (!shown) return div();
        return div().id("list").child(div()
                                          .id(ElementId::named(key))
                                          .child(canvas(
                                              [&](Bounds, Window& cw, App&) {
                                                // The inner closure makes the state and runs only if
                                                // the element has none yet; on later frames the
                                                // stored object comes back. Copying its serial out
                                                // on each pass lets the test see which object the
                                                // frame used.
                                                serial = cw.own_state<std::unique_ptr<Tracked>>([] {
                                                             return std::make_unique<Tracked>();
                                                           })->serial;
                                              },
                                              [](Bounds, Window&, App&) {})));
      },
      &scene);
  (void)w;
  // The window cannot know that a captured local has changed, so refresh has to mark it before the
  // draw; otherwise the tree need not be rebuilt.
  auto redraw = [&] {
    w.window().refresh();
    w.draw();
  };
  // Taken from the frame that opening the window drew. With no such frame it would still be 0, and
  // the comparison after the redraws would fail, as serials begin at 1.
  const int first = serial;
  redraw();
  redraw();
  EXPECT_EQ(serial, first);
  EXPECT_EQ(Tracked::alive, 1);
  key = "row-b";  // a new id: fresh state, and the old one is dropped
  redraw();
  EXPECT_NE(serial, first);
  // Still 1 and not 2: the state of "row-a" went in the same redraw that made the one for "row-b".
  EXPECT_EQ(Tracked::alive, 1);
  shown = false;
  redraw();
  EXPECT_EQ(Tracked::alive, 0);
}

// The inner box covers 0 to 100 and the outer one 0 to 200 on both axes, so (50, 50) hits both and
// (150, 150) just the outer. Capture listeners run from the outside in, then bubble listeners from
// the inside out.
TEST(Dispatch, MouseEventsCaptureDownwardsAndBubbleUpwards) {
  HeadlessApp h;
  std::vector<std::string> log;
  bool stop_inner = false;
  HeadlessWindow w = open(h, {300, 300}, [&](Window&, Context<Scene>&) -> AnyElement {
    // The label is captured by value because the handler runs after this build call has returned;
    // the log is a local of the test and may be held by reference.
    auto rec = [&](std::string what) {
      return [&log, what](const MouseDownEvent&, Window&, App&) { log.push_back(what); };
    };
    return div()
        .id("outer")
        .size(px(200))
        .capture_any_mouse_down(rec("outer capture"))
        .on_any_mouse_down(rec("outer bubble"))
        .child(div()
                   .id("inner")
                   .size(px(100))
                   .capture_any_mouse_down(rec("inner capture"))
                   .on_any_mouse_down([&](const MouseDownEvent&, Window& win, App&) {
                     log.push_back("inner bubble");
                     if (stop_inner) win.stop_propagation();
                   }));
  });
  w.mouse_down({50, 50});
  EXPECT_THAT(log, ElementsAre("outer capture", "inner capture", "inner bubble", "outer bubble"));
  log.clear();
  w.mouse_down({150, 150});  // outside the inner box
  EXPECT_THAT(log, ElementsAre("outer capture", "outer bubble"));
  log.clear();
  // The capture listeners have already run when the inner bubble listener stops the event, so the
  // outer bubble entry is the one that disappears.
  stop_inner = true;
  w.window().refresh();
  w.mouse_down({50, 50});
  EXPECT_THAT(log, ElementsAre("outer capture", "inner capture", "inner bubble"));
}

// The boxes lie side by side: "a" from x = 0 to 100 and "b" from 100 to 200. The overlay, once
// shown, spans the whole root and takes the mouse before either of them.
TEST(Dispatch, ClicksNeedPressAndReleaseOverTheSameElementAndAnOverlayBlocksWhatIsBeneath) {
  HeadlessApp h;
  std::vector<std::string> clicks;
  bool overlay = false;
  HeadlessWindow w = open(h, {300, 200}, [&](Window&, Context<Scene>&) -> AnyElement {
    auto click = [&](std::string what) {
      return [&clicks, what](const ClickEvent& e, Window&, App&) {
        clicks.push_back(fmt::format("{} x{}", what, e.click_count()));
      };
    };
    return div()
        .relative()
        .size_full()
        .flex()
        .child(div().id("a").size(px(100)).on_click(click("a")))
        .child(div().id("b").size(px(100)).on_click(click("b")))
        .when(overlay,
              [](Div& d) { d.child(div().id("veil").absolute().inset(px(0)).block_mouse()); });
  });
  EXPECT_TRUE(w.click("a"));
  EXPECT_TRUE(w.double_click("b"));
  // A double click calls the handler twice, with counts 1 and then 2. A handler that should act
  // just once per double click has to look at the count.
  EXPECT_THAT(clicks, ElementsAre("a x1", "b x1", "b x2"));
  clicks.clear();
  // Pressed on one, released on the other: no click.
  w.mouse_move({50, 50});
  // The press lands in "a" and the release, at x = 150, in "b". Neither box saw both halves, so
  // neither reports a click.
  w.mouse_down({50, 50});
  w.mouse_move({150, 50});
  w.mouse_up({150, 50});
  EXPECT_TRUE(clicks.empty());
  overlay = true;
  w.window().refresh();
  // True although no handler ran: the result says that an element with this id was found and the
  // input sent, not that the element received it. The empty log is what proves the overlay blocked
  // the click; an unknown id gives false.
  EXPECT_TRUE(w.click("a"));
  EXPECT_TRUE(clicks.empty());
  EXPECT_FALSE(w.click("missing"));
}

// Finds the topmost quad at a point. The list is in paint order, so the search goes on to the end
// and keeps the last match, the one painted over the others. Clips are not taken into account. The
// result is null if no quad covers the point, and it points into the list, so use it before the
// list changes.
const QuadPrim* quad_at(const DisplayList& list, Point p) {
  const QuadPrim* found = nullptr;
  for (const Primitive& prim : list.primitives) {
    if (const auto* q = std::get_if<QuadPrim>(&prim); q && q->bounds.contains(p)) found = q;
  }
  return found;
}

// The button spans x = 0 to 100. The group starts at x = 100 with a 20 px box in its corner, so
// (110, 10) samples that box while (180, 80) is inside the group but off the box.
TEST(Styles, HoverActiveAndGroupHoverChangeThePaintedLook) {
  HeadlessApp h;
  const Hsla idle = rgb(10, 10, 10), hovered = rgb(20, 20, 20), pressed = rgb(30, 30, 30),
             grouped = rgb(40, 40, 40);
  HeadlessWindow w = open(h, {300, 100}, [&](Window&, Context<Scene>&) -> AnyElement {
    return div()
        .flex()
        .child(div()
                   .id("button")
                   .size(px(100))
                   .bg(idle)
                   .cursor_pointer()
                   .hover([&](StyleRefiner& s) { s.bg(hovered); })
                   .active([&](StyleRefiner& s) { s.bg(pressed); }))
        .child(div().group("row").size(px(100)).child(div().size(px(20)).bg(idle).group_hover(
            "row", [&](StyleRefiner& s) { s.bg(grouped); })));
  });
  EXPECT_EQ(quad_at(w.display_list(), {50, 50})->background, idle);
  w.mouse_move({50, 50});
  // No refresh is called here: a pointer move that changes which element is hovered must itself
  // lead to a new look in the list.
  EXPECT_EQ(quad_at(w.display_list(), {50, 50})->background, hovered);
  EXPECT_EQ(w.window().cursor_style(), CursorStyle::PointingHand);
  w.mouse_down({50, 50});
  // The pointer is still over the button, so hover and active both apply, and active has to win.
  // After the release hover applies again.
  EXPECT_EQ(quad_at(w.display_list(), {50, 50})->background, pressed);
  w.mouse_up({50, 50});
  EXPECT_EQ(quad_at(w.display_list(), {50, 50})->background, hovered);
  EXPECT_EQ(quad_at(w.display_list(), {110, 10})->background, idle);
  w.mouse_move({180, 80});  // over the group, not over the small box
  // The box takes its colour from the group's hover state, not from its own. The button has lost
  // the pointer too, so its cursor gives way to the arrow.
  EXPECT_EQ(quad_at(w.display_list(), {110, 10})->background, grouped);
  EXPECT_EQ(w.window().cursor_style(), CursorStyle::Arrow);
}

// Actions without data. The tests see them just through the log entries of their handlers.
struct Zoom {
  static constexpr std::string_view kName = "test::Zoom";
};
struct Confirm {
  static constexpr std::string_view kName = "test::Confirm";
};

// A key first looks for a binding that fits the contexts on the focus path. If one leads to a
// handled action, the key listeners are not called; otherwise the key goes through capture and
// bubble like a mouse event.
TEST(Keys, GoAlongTheFocusPathAndBindingsRespectTheirKeyContext) {
  HeadlessApp h;
  App& app = h.app();
  // This binding names no context and so holds wherever the focus is; the next one holds only if
  // "Menu" lies on the focus path.
  app.keymap().add(*KeyBinding::make("ctrl-=", Zoom{}));
  app.keymap().add(*KeyBinding::make("enter", Confirm{}, "Menu"));
  FocusHandle menu_focus = app.focus_handle();
  FocusHandle other_focus = app.focus_handle();
  std::vector<std::string> log;
  HeadlessWindow w = open(h, {300, 200}, [&](Window&, Context<Scene>&) -> AnyElement {
    return div()
        .id("root")
        .flex()
        .capture_key_down([&](const KeyDownEvent& e, Window&, App&) {
          log.push_back("root capture " + e.keystroke.key);
        })
        .on_key_down([&](const KeyDownEvent& e, Window&, App&) {
          log.push_back("root bubble " + e.keystroke.key);
        })
        .child(div()
                   .id("menu")
                   .size(px(100))
                   .key_context("Menu")
                   .track_focus(menu_focus)
                   .on_action<Confirm>(
                       [&](const Confirm&, Window&, App&) { log.push_back("confirm"); })
                   .on_key_down([&](const KeyDownEvent& e, Window& win, App&) {
                     log.push_back("menu " + e.keystroke.key);
                     if (e.keystroke.key == "space") win.stop_propagation();
                   }))
        .child(div().id("other").size(px(100)).track_focus(other_focus));
  });
  // Registered on the window and outside the build closure, so it is added once, and it catches
  // the action although no element in the tree handles it.
  w.window().on_action<Zoom>([&](const Zoom&, Window&, App&) { log.push_back("zoom"); });

  // The element tracks a focus handle, so clicking it moves the focus there. The key tests that
  // follow depend on this.
  EXPECT_TRUE(w.click("menu"));
  EXPECT_TRUE(menu_focus.is_focused(w.window()));
  EXPECT_TRUE(w.key_down("enter"));  // bound inside "Menu"
  EXPECT_TRUE(w.key_down("space"));
  // The result tells whether the key was consumed. "space" gives true because a listener stopped
  // it; "x" is seen by three listeners, but none stops it, so the answer is false.
  EXPECT_FALSE(w.key_down("x"));
  EXPECT_TRUE(w.key_down("ctrl-="));  // bound everywhere, handled by the window
  // "enter" leaves just "confirm", with no root capture entry before it: the binding took the key
  // before the listeners. "space" has no root bubble entry because the menu stopped it.
  EXPECT_THAT(log, ElementsAre("confirm", "root capture space", "menu space", "root capture x",
                               "menu x", "root bubble x", "zoom"));
  log.clear();
  EXPECT_TRUE(w.click("other"));
  EXPECT_FALSE(w.key_down("enter"));  // no "Menu" on this path
  EXPECT_THAT(log, ElementsAre("root capture enter", "root bubble enter"));
}

// "shift" is bound to an action on purpose, and the root listens for keys: a change of held
// modifiers must set off neither, even when shift is among them.
TEST(Keys, ModifierChangesGoAlongTheFocusPathAndReachNoKeyListenerOrBinding) {
  HeadlessApp h;
  App& app = h.app();
  app.keymap().add(*KeyBinding::make("shift", Zoom{}));
  FocusHandle field_focus = app.focus_handle();
  std::vector<std::string> log;
  // Spells the held modifiers in a fixed order, so control with shift gives "cs" and none held
  // gives an empty string. That is why the log can contain "field " with nothing after the space.
  auto held = [](const Modifiers& m) {
    return std::string(m.control ? "c" : "") + (m.shift ? "s" : "") + (m.alt ? "a" : "") +
           (m.super ? "p" : "");
  };
  HeadlessWindow w = open(h, {300, 200}, [&](Window&, Context<Scene>&) -> AnyElement {
    return div()
        .id("root")
        .flex()
        .on_key_down([&](const KeyDownEvent&, Window&, App&) { log.push_back("root key"); })
        .on_modifiers_changed([&](const ModifiersChangedEvent& e, Window&, App&) {
          log.push_back("root " + held(e.modifiers));
        })
        .child(div()
                   .id("field")
                   .size(px(100))
                   .track_focus(field_focus)
                   .on_modifiers_changed([&](const ModifiersChangedEvent& e, Window& win, App&) {
                     log.push_back("field " + held(e.modifiers));
                     if (e.modifiers.alt) win.stop_propagation();
                   }))
        .child(div().id("other").size(px(100)).on_modifiers_changed(
            [&](const ModifiersChangedEvent&, Window&, App&) { log.push_back("other"); }));
  });
  w.window().on_action<Zoom>([&](const Zoom&, Window&, App&) { log.push_back("zoom"); });

  EXPECT_TRUE(w.click("field"));
  EXPECT_FALSE(w.modifiers_changed({.control = true, .shift = true}));
  EXPECT_TRUE(w.modifiers_changed({.alt = true}));  // stopped by the field
  EXPECT_FALSE(w.modifiers_changed({}));
  // The change travels from the focused field up to the root. With alt held the field stops it, so
  // "root a" is missing. "other" is a sibling off the focus path and never hears of it.
  EXPECT_THAT(log, ElementsAre("field cs", "root cs", "field a", "field ", "root "));
}

// Tab order sorts by tab index, then by place in the tree: b (0) comes first, then a and c, which
// share index 1. Going past the last wraps to the first, and going back from the first wraps to
// the last. The outer handle is not a tab stop and is skipped.
TEST(Focus, ContainsTabOrderAndFocusChanges) {
  HeadlessApp h;
  App& app = h.app();
  FocusHandle outer = app.focus_handle(), a = app.focus_handle(), b = app.focus_handle(),
              c = app.focus_handle();
  a.tab_stop(true).tab_index(1);
  b.tab_stop(true).tab_index(0);
  c.tab_stop(true).tab_index(1);
  int changes = 0;
  HeadlessWindow w = open(h, {300, 100}, [&](Window&, Context<Scene>&) -> AnyElement {
    return div()
        .flex()
        .track_focus(outer)
        .child(div().id("a").size(px(50)).track_focus(a))
        .child(div().id("b").size(px(50)).track_focus(b))
        .child(div().id("c").size(px(50)).track_focus(c));
  });
  w.window().on_focus_changed([&](Window&, App&) { ++changes; });
  w.window().focus_next();
  EXPECT_TRUE(b.is_focused(w.window()));  // lowest tab index first
  w.window().focus_next();
  EXPECT_TRUE(a.is_focused(w.window()));
  w.window().focus_next();
  EXPECT_TRUE(c.is_focused(w.window()));
  w.window().focus_next();
  EXPECT_TRUE(b.is_focused(w.window()));
  w.window().focus_prev();
  EXPECT_TRUE(c.is_focused(w.window()));
  // The outer element counts as containing the focus because its descendant c has it; a is a mere
  // sibling of c and does not.
  EXPECT_TRUE(outer.contains_focused(w.window()));
  EXPECT_FALSE(a.contains_focused(w.window()));
  // One change for each of the five moves: b, a, c, b, c.
  EXPECT_EQ(changes, 5);
}

// A focused element that a frame no longer draws hands the keys to the nearest focus around
// it that is still drawn (the list whose row went), and to the root's when none is.
TEST(Focus, AFocusedElementThatGoesHandsTheKeysToWhatHeldIt) {
  HeadlessApp h;
  App& app = h.app();
  FocusHandle root = app.focus_handle(), list = app.focus_handle(), row = app.focus_handle();
  bool show_row = true, show_list = true;
  HeadlessWindow w = open(h, {300, 100}, [&](Window&, Context<Scene>&) -> AnyElement {
    Div top = div().track_focus(root);
    if (!show_list) return top;
    // This box tracks no focus and sits between the list and the row, so the search for the
    // nearest focus has to pass over it to reach the list.
    Div inner = div().id("gap");
    if (show_row) inner.child(div().id("row").size(px(20)).track_focus(row));
    return std::move(top).child(
        div().id("list").size(px(100)).track_focus(list).child(std::move(inner)));
  });
  for (const bool list_stays : {true, false}) {
    SCOPED_TRACE(list_stays);
    // The pass before left the row out, so the full tree is drawn again first; the row has to be
    // on screen when it gets the focus and then vanish in the next frame.
    show_row = show_list = true;
    w.window().refresh();
    w.draw();
    w.window().focus(row);
    show_row = false;
    show_list = list_stays;
    w.window().refresh();
    w.draw();
    // With the list kept, the focus moves to the list; with the list gone in the same frame as the
    // row, it goes one step further, to the root.
    EXPECT_EQ(w.window().focused(), list_stays ? list.id() : root.id());
  }
}

// The list has 1000 rows of 20 px in a 100 px window, so five rows fit. The builder gets a
// half-open range [begin, end) and makes only those rows.
TEST(UniformList, BuildsOnlyTheRowsInViewAndScrolls) {
  HeadlessApp h;
  ScrollHandle handle;
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  HeadlessWindow w = open(h, {200, 100}, [&](Window&, Context<Scene>&) -> AnyElement {
    return div().size_full().flex().flex_col().child(
        uniform_list("rows", 1000,
                     [&](std::size_t begin, std::size_t end, ListItems& items, Window&, App&) {
                       ranges.push_back({begin, end});
                       for (std::size_t i = begin; i < end; ++i)
                         items.push(
                             div().id(ElementId("row", i)).h(px(20)).child(text_fmt("row {}", i)));
                     })
            .track_scroll(handle)
            .flex_grow()
            .min_h(px(0)));
  });
  ASSERT_FALSE(ranges.empty());
  // Only the last range is checked, so it does not matter how often the builder was called before.
  EXPECT_EQ(ranges.back(), (std::pair<std::size_t, std::size_t>(0, 5)));
  EXPECT_EQ(w.text("row", 4), "row 4");
  EXPECT_FALSE(w.find("row", 5).has_value());
  // The largest scroll distance is the content height less the visible height: 20000 - 100 =
  // 19900.
  EXPECT_EQ(handle.max_offset().height, 1000 * 20 - 100);

  w.scroll({50, 50}, {0, -3}, true);  // three lines of 20 px
  // Offsets are negative once scrolled down. At -60 the view shows content from 60 to 160, which
  // is rows 60 / 20 = 3 up to, not including, 160 / 20 = 8.
  EXPECT_EQ(handle.offset().y, -60);
  EXPECT_EQ(ranges.back(), (std::pair<std::size_t, std::size_t>(3, 8)));
  EXPECT_EQ(w.find("row", 3)->bounds.origin.y, 0);
  // The request is made on the handle and takes effect in a later frame, hence the refresh.
  handle.scroll_to_item(500);
  w.window().refresh();
  EXPECT_TRUE(w.find("row", 500).has_value());
  // Row 500 covers 10000 to 10020 in the content. The smallest scroll that shows it whole puts
  // 10020 at the window's lower edge of 100, so its top lands at 80.
  EXPECT_EQ(w.find("row", 500)->bounds.origin.y, 80);  // brought in at the bottom edge
  w.scroll({50, 50}, {0, 1e6f});
  EXPECT_EQ(handle.offset().y, 0);  // never past the top
}

TEST(Overflow, WheelScrollsTheInnerAreaUntilItsEndAndThenTheOuterOne) {
  HeadlessApp h;
  ScrollHandle outer, inner;
  HeadlessWindow w = open(h, {200, 100}, [&](Window&, Context<Scene>&) -> AnyElement {
    return div()
        .id("outer")
        .size(px(100))
        .overflow_y_scroll()
        .track_scroll(outer)
        .child(div().id("inner").h(px(50)).overflow_y_scroll().track_scroll(inner).child(
            div().h(px(80))))
        .child(div().id("tail").h(px(200)));
  });
  // The inner area shows 50 px of an 80 px child, leaving 30 to scroll. The outer one shows 100 px
  // of 50 + 200 = 250, leaving 150.
  EXPECT_EQ(inner.max_offset().height, 30);
  EXPECT_EQ(outer.max_offset().height, 150);
  w.scroll({10, 10}, {0, -20});
  EXPECT_EQ(inner.offset().y, -20);
  EXPECT_EQ(outer.offset().y, 0);
  w.scroll({10, 10}, {0, -20});
  // Only 10 px were left, so the step of 20 stops at -30. The remainder is dropped rather than
  // passed out: after the next step the outer offset is -20, not -30.
  EXPECT_EQ(inner.offset().y, -30);
  w.scroll({10, 10}, {0, -20});  // the inner area is at its end: the outer one moves
  EXPECT_EQ(outer.offset().y, -20);
  // The tail starts below the inner box at 50, less the 20 px scrolled by the outer area.
  EXPECT_EQ(w.find("tail")->bounds.origin.y, 30);
}

// The menu sits inside a small box that comes before "later" in the tree, and "later" covers 0 to
// 150, hence the whole menu at 10 to 110. In plain tree order "later" would be painted over it and
// take its clicks.
TEST(Deferred, DrawsAboveEverythingAndTakesThePointerFirst) {
  HeadlessApp h;
  std::vector<std::string> clicks;
  HeadlessWindow w = open(h, {200, 200}, [&](Window&, Context<Scene>&) -> AnyElement {
    auto click = [&](std::string what) {
      return [&clicks, what](const ClickEvent&, Window&, App&) { clicks.push_back(what); };
    };
    return div()
        .relative()
        .size_full()
        .overflow_hidden()
        .child(div().relative().size(px(50)).child(deferred(div()
                                                                .id("menu")
                                                                .absolute()
                                                                .top(px(10))
                                                                .left(px(10))
                                                                .size(px(100))
                                                                .bg(rgb(1, 2, 3))
                                                                .block_mouse()
                                                                .on_click(click("menu")))))
        .child(div()
                   .id("later")
                   .absolute()
                   .top(px(0))
                   .left(px(0))
                   .size(px(150))
                   .bg(rgb(9, 9, 9))
                   .on_click(click("later")));
  });
  const auto& prims = w.display_list().primitives;
  ASSERT_FALSE(prims.empty());
  const auto* last = std::get_if<QuadPrim>(&prims.back());
  ASSERT_NE(last, nullptr);
  // The final primitive is the menu's background, so deferral put it after its later sibling.
  EXPECT_EQ(last->background, rgb(1, 2, 3));
  EXPECT_TRUE(w.click("menu"));
  // "later" also lies under the clicked point, but the menu blocks the mouse, so a single entry is
  // logged.
  EXPECT_THAT(clicks, ElementsAre("menu"));
}

TEST(DisplayList, BoxesTextImagesIconsAndClipsInPaintOrder) {
  HeadlessApp h;
  auto image = *Image::from_rgba(4, 2, std::vector<std::uint8_t>(4 * 2 * 4, 255));
  // A 4 by 2 image needs 4 * 2 * 4 = 32 bytes; a buffer of another size yields no image.
  EXPECT_FALSE(Image::from_rgba(4, 2, std::vector<std::uint8_t>(5)).has_value());
  // The theme is set by a free function, not per app or window, so the test must put it back. It
  // is chosen before the window opens because the first frame picks its colours from it.
  set_light_theme(false);
  HeadlessWindow w = open(h, {400, 300}, [&](Window&, Context<Scene>&) -> AnyElement {
    return div()
        .flex()
        .flex_col()
        .padding(px(10))
        .gap(px(10))
        .child(div()
                   .id("box")
                   .w(px(100))
                   .h(px(40))
                   .bg(themed(rgb(255, 255, 255), rgb(28, 33, 43)))
                   .border(px(1))
                   .border_color(rgb(201, 207, 217))
                   .rounded(px(8))
                   .shadow({rgba(0, 0, 0, 0.1f), {0, 4}, 6, -1})
                   .opacity(0.5f))
        .child(div()
                   .id("title")
                   .w(px(64))
                   .truncate()
                   .text_color(rgb(1, 1, 1))
                   .child("Welcome to Marvek"))
        .child(img(image).size(px(40)).rounded_full().object_fit(ObjectFit::Cover))
        .child(icon("alert").size(px(16)).tint(rgb(168, 34, 42)));
  });
  // Restores the light theme for the tests after this one. The frame is already drawn, and the
  // checks below still expect its dark colours.
  set_light_theme(true);
  const auto& p = w.display_list().primitives;
  // In order: shadow, box, clip start, text, clip end, image, icon. The shadow precedes the box so
  // that the box covers it, and the clip pair comes from the truncated title.
  ASSERT_EQ(p.size(), 7u);
  const auto& shadow = std::get<ShadowPrim>(p[0]);
  // The box is at (10, 10) and 100 by 40. The shadow moves 4 down and its spread of -1 pulls in
  // each side by 1: origin (10 + 1, 10 + 4 + 1), size (100 - 2, 40 - 2).
  EXPECT_EQ(shadow.bounds, (Bounds{{11, 15}, {98, 38}}));
  EXPECT_FLOAT_EQ(shadow.color.a, 0.05f);  // faded with the box
  const auto& box = std::get<QuadPrim>(p[1]);
  EXPECT_EQ(box.background, rgb(28, 33, 43).fade(0.5f));  // the dark half of the pair
  EXPECT_EQ(box.radii, Corners<float>::all(8));
  EXPECT_EQ(box.border_widths, Edges<float>::all(1));
  EXPECT_TRUE(std::holds_alternative<PushClipPrim>(p[2]));
  const auto& run = std::get<TextRunPrim>(p[3]);
  EXPECT_EQ(run.text, "Welcome");  // 64 px hold 8 glyphs: seven and "…"
  EXPECT_TRUE(run.ellipsis);
  // Padding 10, box 40 and gap 10 give y = 60. The text line is 20 high, so the image starts at 60
  // + 20 + 10 = 90, and the icon at 90 + 40 + 10 = 140.
  EXPECT_EQ(run.origin, (Point{10, 60}));
  EXPECT_TRUE(std::holds_alternative<PopClipPrim>(p[4]));
  const auto& pic = std::get<ImagePrim>(p[5]);
  EXPECT_EQ(pic.bounds, (Bounds{{10, 90}, {40, 40}}));
  // To cover 40 by 40, the 4 by 2 picture is scaled by 20 to 80 by 40 and centred: x = 10 - (80 -
  // 40) / 2 = -10. The part outside `bounds` is not meant to show.
  EXPECT_EQ(pic.image_bounds, (Bounds{{-10, 90}, {80, 40}}));  // cover keeps the aspect
  // Full rounding is limited to half the side, 40 / 2 = 20.
  EXPECT_EQ(pic.radii, Corners<float>::all(20));
  const auto& ic = std::get<IconPrim>(p[6]);
  EXPECT_EQ(ic.name, "alert");
  EXPECT_EQ(ic.bounds, (Bounds{{10, 140}, {16, 16}}));
}

// A text kept on one line (a name in a fixed-height row) draws its line breaks as spaces, so it
// cannot spill over the rows around it; elsewhere they still break.
TEST(DisplayList, ATextKeptOnOneLineTakesItsLineBreaksForSpaces) {
  // Filled in loop order, so index 0 is the one-line height and index 1 the height with breaks;
  // the last check relies on that.
  std::vector<float> heights;
  for (const bool one_line : {true, false}) {
    SCOPED_TRACE(one_line);
    HeadlessApp h;
    HeadlessWindow w = open(h, {400, 200}, [&](Window&, Context<Scene>&) -> AnyElement {
      auto name = div().id("name").w(px(300)).child(std::string("multi\nline\nname"));
      if (one_line) name = std::move(name).truncate();
      return div().flex().flex_col().child(std::move(name));
    });
    std::vector<std::string> runs;
    for (const auto& p : w.display_list().primitives) {
      if (const auto* run = std::get_if<TextRunPrim>(&p)) runs.emplace_back(run->text);
    }
    if (one_line) {
      EXPECT_THAT(runs, ElementsAre("multi line name"));
    } else {
      EXPECT_THAT(runs, ElementsAre("multi", "line", "name"));
    }
    const auto found = w.find("name");
    ASSERT_TRUE(found);
    heights.push_back(found->bounds.size.height);
  }
  ASSERT_EQ(heights.size(), 2U);
  EXPECT_FLOAT_EQ(heights[1], 3 * heights[0]);
}

// A long word in a cell that may shrink below it (a fingerprint beside its label) overflows as
// CSS does, unless the cell breaks words: then it wraps inside the cell and the cell grows.
TEST(DisplayList, ALongWordBreaksOnlyWhereWordsMayBreak) {
  for (const bool breaking : {false, true}) {
    SCOPED_TRACE(breaking);
    HeadlessApp h;
    HeadlessWindow w = open(h, {100, 200}, [&](Window&, Context<Scene>&) -> AnyElement {
      // A flex item does not shrink below its content by default. The minimum width of 0 lifts
      // that limit, so the cell gets the 50 px left beside the fixed one even though the word is
      // wider.
      auto value = div().id("value").flex_1().min_w(px(0)).child("0123456789abcdef");
      if (breaking) value = std::move(value).break_words();
      return div().flex().flex_row().w(px(100)).child(div().w(px(50)).flex_shrink_0()).child(
          std::move(value));
    });
    const auto found = w.find("value");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->bounds.size.width, 50);
    std::vector<std::string> runs;
    for (const auto& p : w.display_list().primitives) {
      if (const auto* run = std::get_if<TextRunPrim>(&p)) runs.emplace_back(run->text);
    }
    if (breaking) {
      // Six glyphs of 8 px take 48 of the 50 px and a seventh would not fit, so 16 characters
      // split into 6, 6 and 4: three lines of 20 px, 60 in all.
      EXPECT_EQ(runs, (std::vector<std::string>{"012345", "6789ab", "cdef"}));
      EXPECT_EQ(found->bounds.size.height, 60);
    } else {
      EXPECT_EQ(runs, (std::vector<std::string>{"0123456789abcdef"}));
      EXPECT_EQ(found->bounds.size.height, 20);
    }
  }
}

// The click handler queues work for later, asks for a next-frame callback and closes its own
// window. The log shows which of these still happen and in what order.
TEST(Window, NextFrameCallbacksAndDeferredWorkRunInTheirTurn) {
  HeadlessApp h;
  std::vector<std::string> log;
  HeadlessWindow w = open(h, {200, 100}, [&](Window&, Context<Scene>&) -> AnyElement {
    log.push_back("render");
    return div().id("button").size(px(50)).on_click([&](const ClickEvent&, Window& win, App& app) {
      win.defer([&](Window&, App&) { log.push_back("deferred"); });
      win.on_next_frame([&](Window&, App&) { log.push_back("next frame"); });
      log.push_back("click");
      app.close_window(win);  // while dispatching: only once the dispatch has ended
      log.push_back(fmt::format("windows {}", app.windows().size()));
    });
  });
  w.mouse_move({10, 10});
  w.mouse_down({10, 10});
  // Drops the "render" entries of opening and pressing, so that the log starts with the release.
  log.clear();
  w.window().dispatch_event(MouseUpEvent{MouseButton::Left, {10, 10}, {}, 1});
  // "deferred" was queued before "click" was logged, yet comes after the handler has finished. The
  // window is still counted during the dispatch. Neither "next frame" nor "render" appears,
  // because the window closes before another frame.
  EXPECT_THAT(log, ElementsAre("click", "windows 1", "deferred"));
  EXPECT_TRUE(h.app().windows().empty());
}

TEST(Window, ZoomScalesTheWholeWindow) {
  HeadlessApp h;
  HeadlessWindow w = open(h, {400, 200}, [&](Window&, Context<Scene>&) -> AnyElement {
    return div().id("root").size_full().child(div().id("half").w(relative(0.5)).h(rem(1)));
  });
  w.window().set_zoom(2);
  // At zoom 2 the 400 by 200 window is laid out as 200 by 100, and bounds are reported in these
  // layout units. Half the width is 100 and one rem stays 16; the factor itself travels in the
  // display list's scale.
  EXPECT_EQ(w.find("root")->bounds.size, (Size{200, 100}));
  EXPECT_EQ(w.find("half")->bounds.size, (Size{100, 16}));
  EXPECT_EQ(w.display_list().scale, 2);
}

}  // namespace
}  // namespace marvek::ui

namespace marvek::ui {
namespace {

// Entries of a list whose cursor is its own: each asks to be focused or scrolled to through its
// handlers, and the entry under the cursor is marked focused.
TEST(AccessibleActions, HandlersOfTheLastFrameRunAndTheMarkIsRecorded) {
  HeadlessApp h;
  std::vector<std::pair<std::uint64_t, AccessibleAction>> asked;
  bool with_handlers = true;
  Entity<Scene> scene;
  HeadlessWindow w = open(
      h, {200, 200},
      [&](Window&, Context<Scene>&) -> AnyElement {
        auto list = div("list").flex().flex_col();
        for (std::uint64_t i = 0; i < 3; ++i) {
          auto entry = div(ElementId("entry", i)).h(px(20)).role(Role::ListItem).aria_label("e");
          // Entry 0 never gets handlers, which gives the test an element that is drawn but must
          // refuse an action.
          if (with_handlers && i > 0) {
            for (const AccessibleAction a :
                 {AccessibleAction::ScrollIntoView, AccessibleAction::Focus}) {
              // `i` and `a` are loop variables, gone when the handler runs, so they are captured
              // by value.
              entry.on_accessible_action(
                  a, [&asked, i, a](Window&, App&) { asked.emplace_back(i, a); });
            }
          }
          if (i == 1) entry.aria_focus_mark(true);
          list.child(std::move(entry));
        }
        return list;
      },
      &scene);
  w.draw();
  const auto& inspected = w.window().inspected();
  // Returns a copy of the element's record from the last frame, matched by both name and number,
  // as the three entries share the name "entry".
  const auto entry = [&](std::uint64_t i) {
    for (const InspectedElement& e : inspected) {
      if (e.id.name() == "entry" && e.id.number() == i) return e;
    }
    return InspectedElement{};
  };
  EXPECT_TRUE(entry(1).states.focus_mark);
  EXPECT_FALSE(entry(2).states.focus_mark);
  // A bit mask of the actions that have a handler: two handlers set two bits, 1 | 2 = 3.
  EXPECT_EQ(entry(2).actions, 3);
  EXPECT_EQ(entry(0).actions, 0);

  EXPECT_TRUE(w.accessible_action("entry", AccessibleAction::Focus, 2));
  EXPECT_TRUE(w.accessible_action("entry", AccessibleAction::ScrollIntoView, 1));
  EXPECT_FALSE(w.accessible_action("entry", AccessibleAction::Focus, 0));
  EXPECT_THAT(asked, ElementsAre(std::pair{std::uint64_t{2}, AccessibleAction::Focus},
                                 std::pair{std::uint64_t{1}, AccessibleAction::ScrollIntoView}));

  // A frame without the handlers offers none.
  with_handlers = false;
  // Here the view is notified through its entity instead of refreshing the window. `with_handlers`
  // has to be changed first, since the next render reads it.
  scene.update(h.app(), [](Scene&, Context<Scene>& cx) { cx.notify(); });
  w.draw();
  EXPECT_FALSE(w.accessible_action("entry", AccessibleAction::Focus, 2));
  // Still the two requests from before: the refused one did not reach the handler of the earlier
  // frame.
  EXPECT_EQ(asked.size(), 2u);
}

// A slider's value actions: SetValue hands on the number that came with it, the others none, and
// a second handler of an action replaces the first.
TEST(AccessibleActions, ValueActionsCarryTheirNumberAndALaterHandlerReplacesAnEarlierOne) {
  HeadlessApp h;
  std::vector<std::pair<AccessibleAction, std::optional<double>>> asked;
  Entity<Scene> scene;
  HeadlessWindow w = open(
      h, {200, 200},
      [&](Window&, Context<Scene>&) -> AnyElement {
        auto slider = div("slider").h(px(20)).role(Role::Slider).aria_value({40, 0, 100, 1});
        const auto record = [&asked](AccessibleAction a) {
          return [&asked, a](std::optional<double> data, Window&, App&) {
            asked.emplace_back(a, data);
          };
        };
        // Fails the test if it ever runs. The loop below registers Increment again, and that later
        // handler has to take its place rather than join it.
        slider.on_accessible_action(AccessibleAction::Increment,
                                    [](std::optional<double>, Window&, App&) { ADD_FAILURE(); });
        for (const AccessibleAction a : {AccessibleAction::Increment, AccessibleAction::Decrement,
                                         AccessibleAction::SetValue}) {
          slider.on_accessible_action(a, record(a));
        }
        return div("root").child(std::move(slider));
      },
      &scene);
  w.draw();
  for (const InspectedElement& e : w.window().inspected()) {
    if (e.id.name() == "slider") {
      // One bit for each of the three actions; the second registration of Increment adds nothing
      // to the mask.
      EXPECT_EQ(e.actions, 4 | 8 | 16);
    }
  }
  // The number reaches the handler for this action too: sent with 3.0, Increment records 3.0,
  // while Decrement, sent with none, records an empty optional.
  EXPECT_TRUE(w.accessible_action("slider", AccessibleAction::Increment, std::nullopt, 3.0));
  EXPECT_TRUE(w.accessible_action("slider", AccessibleAction::Decrement));
  // 150 arrives as given although the largest number in aria_value is 100, so limiting it is left
  // to the handler.
  EXPECT_TRUE(w.accessible_action("slider", AccessibleAction::SetValue, std::nullopt, 150.0));
  // SetValue without a number is still delivered, so a handler must check the optional before
  // using it.
  EXPECT_TRUE(w.accessible_action("slider", AccessibleAction::SetValue));
  EXPECT_FALSE(w.accessible_action("slider", AccessibleAction::Focus));
  using A = AccessibleAction;
  EXPECT_THAT(asked, ElementsAre(std::pair{A::Increment, std::optional<double>(3.0)},
                                 std::pair{A::Decrement, std::optional<double>()},
                                 std::pair{A::SetValue, std::optional<double>(150.0)},
                                 std::pair{A::SetValue, std::optional<double>()}));
}

}  // namespace
}  // namespace marvek::ui
