/*
 * Opens real windows on the offscreen platform, drives them only through Qt's accessibility
 * interfaces and checks what the bridge shows, reports and does. `Shown` owns one window: it turns
 * accessibility on before the window opens, records the events the bridge sends and finds objects
 * by role and name. The small view structs draw a layout whose sizes decide where a press lands,
 * and their handlers count or record what reached them. A test acts on an object or updates the
 * view, calls `settle()` so that a new frame rebuilds the objects, and only then reads the view's
 * counters, the objects and the events. Object pointers are kept across frames on purpose, since
 * an object whose ids stay has to stay the same one.
 */
#include "ui-qt/accessibility/bridge.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ui-qt/app/qt_application.hpp"
#include "ui-qt/testing/accessible_form.hpp"
#include "ui-qt/testing/offscreen.hpp"
#include "ui-qt/window/window_host.hpp"
#include "ui/kit/scroll/scroll_area.hpp"
#include "ui/kit/text/text_field.hpp"

namespace marvek::ui_qt::accessibility {
namespace {

using testing::AccessibleForm;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// A window of `View` on the offscreen platform with accessibility on, and its objects.
template <class View>
struct Shown {
  template <class Make>
  Shown(const std::string& title, ui::Size size, Make make) {
    QtApplication& qt = offscreen_qt_application();
    // Has to come before the window opens: the window inspects its elements only while
    // accessibility is active, and the objects come from that inspection, so the first frame would
    // otherwise show nothing to find.
    QAccessible::setActive(true);
    // The observer holds `this`, so a `Shown` must stay at its address until its destructor takes
    // the observer away. Only the type is stored, as the event is lent for the length of the call;
    // a test that needs more copies it out in `on_event`.
    observe_events([this](const QAccessibleEvent& e) {
      events.push_back(e.type());
      if (on_event) on_event(e);
    });
    ui::kit::init(qt.app());
    HostOptions options;
    options.size = size;
    options.title = title;
    // The entity handed to the window is kept in `view` as well, so a test reads and updates the
    // same state the window draws.
    host = &qt.open_window<View>(options, [&](ui::Window&, ui::App& app) {
      view = make(app);
      return view;
    });
    // The window's objects stem from a drawn frame, so nothing may be looked up earlier. This is
    // an EXPECT because an ASSERT, which returns from the function, cannot be used in a
    // constructor; after a failure the construction goes on.
    EXPECT_TRUE(spin_until([&] { return host->frames_presented() > 0; }));
    window = QAccessible::queryAccessibleInterface(host);
  }
  ~Shown() {
    // Goes first: closing the window can send further events, and the observer must not outlive
    // the members it writes to.
    observe_events(nullptr);
    host->close_window();
    // The predicate never holds, so this runs the event loop for the whole limit and lets the
    // close be worked off before accessibility is turned off for the next test.
    spin_until([] { return false; }, 50);
    QAccessible::setActive(false);
  }
  ui::App& app() { return offscreen_qt_application().app(); }
  // Waits for a frame later than the ones drawn at the time of the call, and until no further one
  // is due. The result is not checked: where an action causes no redraw, this returns once the
  // limit runs out, which also gives an unwanted late effect time to show. Call it after the
  // change, since a frame drawn before the call does not count.
  void settle() {
    const std::uint64_t drawn = host->window()->frame_count();
    spin_until(
        [&] { return host->window()->frame_count() > drawn && !host->window()->needs_draw(); },
        2000);
  }
  // Every object under the window, depth first.
  std::vector<QAccessibleInterface*> all() {
    std::vector<QAccessibleInterface*> out;
    // A std::function rather than `auto`, because the lambda calls itself by name.
    std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* i) {
      for (int k = 0; k < i->childCount(); ++k) {
        QAccessibleInterface* c = i->child(k);
        // Checks the links both ways at each step down: the child names this object as its parent,
        // and the parent finds the child at the index it was fetched from. As `find()` goes
        // through here, each lookup in a test also checks the whole tree.
        EXPECT_EQ(c->parent(), i);
        EXPECT_EQ(i->indexOfChild(c), k);
        out.push_back(c);
        walk(c);
      }
    };
    walk(window);
    return out;
  }
  // Gives the first match in depth-first order, or null when there is none, which tests also use
  // to show that an object does not exist. The name must match in full, so a changed text makes
  // the old name unfindable.
  QAccessibleInterface* find(QAccessible::Role role, const QString& name) {
    for (QAccessibleInterface* i : all()) {
      if (i->role() == role && i->text(QAccessible::Name) == name) return i;
    }
    return nullptr;
  }

  // Types of the events since the window opened, in order. A test that wants to tie an event to
  // one action clears this just before it.
  std::vector<QAccessible::Event> events;
  // Empty unless a test sets it. The handlers set here refer to locals of the test, so each test
  // that sets one clears it again before those locals go.
  std::function<void(const QAccessibleEvent&)> on_event;
  WindowHost* host = nullptr;
  ui::Entity<View> view;
  QAccessibleInterface* window = nullptr;
};

struct Fixture : Shown<AccessibleForm> {
  Fixture() : Shown("Accessible form", testing::kFormSize, &AccessibleForm::make), form(view) {}
  // Another name for the base's `view`, which is already built when this is bound, since bases are
  // constructed before members.
  ui::Entity<AccessibleForm>& form;
};

TEST(AccessibilityBridge, TheWindowShowsTheFormsRolesNamesAndStates) {
  Fixture f;
  ASSERT_NE(f.window, nullptr);
  EXPECT_EQ(f.window->role(), QAccessible::Window);
  EXPECT_EQ(f.window->text(QAccessible::Name), QStringLiteral("Accessible form"));
  // The window hangs below Qt's object for the application, so a client that walks up from any
  // element ends there.
  EXPECT_EQ(f.window->parent(), QAccessible::queryAccessibleInterface(qApp));
  EXPECT_NE(f.find(QAccessible::Heading, "Add a server"), nullptr);
  EXPECT_NE(f.find(QAccessible::StatusBar, "Nothing added"), nullptr);
  // Asserted before use, here and below: ASSERT leaves the test where the next line would go
  // through a null pointer, while EXPECT lets the remaining checks run.
  QAccessibleInterface* add = f.find(QAccessible::Button, "Add server");
  ASSERT_NE(add, nullptr);
  EXPECT_TRUE(add->state().focusable);
  EXPECT_FALSE(add->state().focused);
  EXPECT_TRUE(add->rect().isValid());
  QAccessibleInterface* name = f.find(QAccessible::EditableText, "Server name");
  ASSERT_NE(name, nullptr);
  EXPECT_TRUE(name->state().editable);
  EXPECT_FALSE(name->state().passwordEdit);
  EXPECT_EQ(name->text(QAccessible::Description), QStringLiteral("example.org"));
  QAccessibleInterface* password = f.find(QAccessible::EditableText, "Password");
  ASSERT_NE(password, nullptr);
  EXPECT_TRUE(password->state().passwordEdit);
  QAccessibleInterface* remember = f.find(QAccessible::CheckBox, "Remember the password");
  ASSERT_NE(remember, nullptr);
  EXPECT_TRUE(remember->state().checkable);
  EXPECT_TRUE(remember->state().checked);
  QAccessibleInterface* volume = f.find(QAccessible::Slider, "Volume");
  ASSERT_NE(volume, nullptr);
  ASSERT_NE(volume->valueInterface(), nullptr);
  EXPECT_EQ(volume->valueInterface()->currentValue().toDouble(), 40);
  EXPECT_EQ(volume->valueInterface()->maximumValue().toDouble(), 100);
  // Elements with neither a role nor a label pass their children on.
  EXPECT_EQ(f.find(QAccessible::Client, ""), nullptr);
  EXPECT_EQ(add->parent(), f.window);
}

TEST(AccessibilityBridge, PressRunsTheClickHandlerAndObjectsStayAcrossFrames) {
  Fixture f;
  QAccessibleInterface* add = f.find(QAccessible::Button, "Add server");
  QAccessibleInterface* remember = f.find(QAccessible::CheckBox, "Remember the password");
  ASSERT_NE(add, nullptr);
  ASSERT_NE(add->actionInterface(), nullptr);
  EXPECT_THAT(add->actionInterface()->actionNames(),
              Contains(QAccessibleActionInterface::pressAction()));
  add->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  f.settle();
  // One press gives exactly one click: a press delivered twice would make this 2.
  EXPECT_EQ(f.form.read(f.app()).added, 1);
  // The redraw kept the ids: the same objects, with the new status and state.
  EXPECT_EQ(f.find(QAccessible::Button, "Add server"), add);
  EXPECT_NE(f.find(QAccessible::StatusBar, "Added a server"), nullptr);
  remember->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  f.settle();
  EXPECT_EQ(f.find(QAccessible::CheckBox, "Remember the password"), remember);
  EXPECT_FALSE(remember->state().checked);
  // The status going from "Nothing added" to "Added a server" is a change of name, and the
  // checkbox losing its check a change of state. Both objects live on, so the changes have to be
  // told as events on them.
  EXPECT_THAT(f.events, Contains(QAccessible::NameChanged));
  EXPECT_THAT(f.events, Contains(QAccessible::StateChanged));
}

// A zoomed window: the press still lands on the element, not where its content coordinates
// would be read as window pixels.
TEST(AccessibilityBridge, PressActsOnTheElementInAZoomedWindow) {
  Fixture f;
  // At 1.25 a point 100 into the content lies at 125 in the window, so a press that left out the
  // factor would fall a fifth short of its target. The lookup waits for the frame drawn with the
  // new zoom.
  f.host->window()->set_zoom(1.25f);
  f.settle();
  QAccessibleInterface* add = f.find(QAccessible::Button, "Add server");
  ASSERT_NE(add, nullptr);
  add->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  f.settle();
  EXPECT_EQ(f.form.read(f.app()).added, 1);
}

// A window with a button and, while `modal` is set, a dialog over the whole window with a
// button of its own where the first one lies.
struct Covered {
  bool modal = true;
  // One counter for each button, so a test can tell a press that was dropped (both stay) from one
  // that landed on the wrong button (`confirmed` rises instead).
  int behind = 0;
  int confirmed = 0;
  ui::AnyElement render(ui::Window&, ui::Context<Covered>& cx) {
    using namespace ui;
    // `relative()` makes the root the box that the absolute backdrop fills, so `inset(0)` covers
    // the whole window.
    auto root = div("covered").relative().size_full().child(
        div("behind")
            .role(Role::Button)
            .w(px(120))
            .h(px(40))
            .on_click(
                cx.listener([](Covered& c, const ClickEvent&, Context<Covered>&) { ++c.behind; }))
            .child("Delete everything"));
    if (!modal) return root;
    // Deferred content is drawn after the rest, which puts the backdrop on top. Both buttons are
    // 120 by 40 in the same corner, so both have their centre at (60, 20): a click sent there for
    // the covered one would reach `confirm`.
    return std::move(root).child(
        deferred(div("backdrop")
                     .absolute()
                     .inset(px(0))
                     .block_mouse()
                     .role(Role::Dialog)
                     .child(div("confirm")
                                .role(Role::Button)
                                .w(px(120))
                                .h(px(40))
                                .on_click(cx.listener([](Covered& c, const ClickEvent&,
                                                         Context<Covered>&) { ++c.confirmed; }))
                                .child("Confirm"))));
  }
};

TEST(AccessibilityBridge, APressBehindADialogDoesNothingAndTheDialogsOwnButtonsWork) {
  Shown<Covered> f("Covered", {480, 360}, [](ui::App& app) {
    return app.new_entity<Covered>([](ui::Context<Covered>&) { return Covered{}; });
  });
  QAccessibleInterface* behind = f.find(QAccessible::Button, "Delete everything");
  QAccessibleInterface* confirm = f.find(QAccessible::Button, "Confirm");
  ASSERT_NE(behind, nullptr);
  ASSERT_NE(confirm, nullptr);
  // What shows at a point is the topmost object there.
  const QPoint centre = behind->rect().center();
  // `childAt` takes screen coordinates and is asked level by level: the window answers with the
  // dialog, and the dialog with its button. The covered button has the same point inside it and
  // must not be the answer.
  QAccessibleInterface* shown = f.window->childAt(centre.x(), centre.y());
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->role(), QAccessible::Dialog);
  EXPECT_EQ(shown->childAt(centre.x(), centre.y()), confirm);
  // The click at its centre would land on the dialog's button instead.
  behind->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  f.settle();
  EXPECT_EQ(f.view.read(f.app()).behind, 0);
  // Tells a dropped press from one that went through to whatever lies on top.
  EXPECT_EQ(f.view.read(f.app()).confirmed, 0);
  confirm->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  f.settle();
  EXPECT_EQ(f.view.read(f.app()).confirmed, 1);

  // The same button must work again once the dialog is gone, so the block depends on what the last
  // frame shows and is not kept with the object. `notify()` asks for the frame that leaves the
  // dialog out.
  f.view.update(f.app(), [](Covered& c, ui::Context<Covered>& cx) {
    c.modal = false;
    cx.notify();
  });
  f.settle();
  behind = f.find(QAccessible::Button, "Delete everything");
  ASSERT_NE(behind, nullptr);
  behind->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  f.settle();
  EXPECT_EQ(f.view.read(f.app()).behind, 1);
}

// A button in the corner and, while `open`, a backdrop over the whole window that closes on a
// press, holding the dialog's panel (which keeps presses to itself) with a button of its own.
struct Backdropped {
  bool open = true;
  int sent = 0;
  int confirmed = 0;
  ui::AnyElement render(ui::Window&, ui::Context<Backdropped>& cx) {
    using namespace ui;
    auto root = div("backdropped")
                    .relative()
                    .size_full()
                    .child(div("send")
                               .role(Role::Button)
                               .w(px(80))
                               .h(px(30))
                               .on_click(cx.listener([](Backdropped& b, const ClickEvent&,
                                                        Context<Backdropped>&) { ++b.sent; }))
                               .child("Send"));
    if (!open) return root;
    // The panel is 160 by 80 and centred in a window of 480 by 360, so it spans 160 to 320 across
    // and 140 to 220 down. Its mouse-down handler stops the event there; without that, a press on
    // OK would go on to the backdrop and close the dialog.
    auto panel = div("panel")
                     .role(Role::Dialog)
                     .aria_label("Confirm")
                     .w(px(160))
                     .h(px(80))
                     .on_mouse_down(MouseButton::Left, [](const MouseDownEvent&, Window& w,
                                                          App&) { w.stop_propagation(); })
                     .child(div("ok")
                                .role(Role::Button)
                                .w(px(60))
                                .h(px(30))
                                .on_click(cx.listener([](Backdropped& b, const ClickEvent&,
                                                         Context<Backdropped>&) { ++b.confirmed; }))
                                .child("OK"));
    // Unlike the backdrop in `Covered`, this one has no role, so the dialog object is only the
    // panel. The centre of "Send", (40, 15), lies outside the panel's bounds and yet under the
    // backdrop: looking only at whether the dialog covers the point would let the press through.
    return std::move(root).child(deferred(
        div("backdrop")
            .absolute()
            .inset(px(0))
            .flex()
            .items_center()
            .justify_center()
            .block_mouse()
            .on_mouse_down(MouseButton::Left, cx.listener([](Backdropped& b, const MouseDownEvent&,
                                                             Context<Backdropped>& c) {
              // Runs on mouse down, so a click sent to this point closes the dialog even if no
              // button ever gets it.
              b.open = false;
              c.notify();
            }))
            .child(std::move(panel))));
  }
};

TEST(AccessibilityBridge, APressOutsideADialogsPanelNeitherActsNorClosesTheDialog) {
  Shown<Backdropped> f("Backdropped", {480, 360}, [](ui::App& app) {
    return app.new_entity<Backdropped>([](ui::Context<Backdropped>&) { return Backdropped{}; });
  });
  QAccessibleInterface* send = f.find(QAccessible::Button, "Send");
  QAccessibleInterface* ok = f.find(QAccessible::Button, "OK");
  ASSERT_NE(send, nullptr);
  ASSERT_NE(ok, nullptr);
  send->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  f.settle();
  EXPECT_EQ(f.view.read(f.app()).sent, 0);
  // The half that `sent` cannot show: a click at the centre of "Send" would have reached the
  // backdrop and set `open` to false.
  EXPECT_TRUE(f.view.read(f.app()).open);
  ok->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  f.settle();
  EXPECT_EQ(f.view.read(f.app()).confirmed, 1);
  // The press on OK counts as one inside the panel, so the backdrop did not get it.
  EXPECT_TRUE(f.view.read(f.app()).open);
}

// A tall button above a scroll area of rows, scrolled so that the first row lies wholly above
// the area and the second shows only its lowest quarter; both centres lie on the button.
struct Scrolled {
  ui::ScrollHandle scroll;
  int top = 0;
  // The rows' numbers in the order their presses landed, so order and repeats can be checked too.
  std::vector<int> pressed;
  ui::AnyElement render(ui::Window&, ui::Context<Scrolled>& cx) {
    using namespace ui;
    auto rows = div("rows").flex().flex_col();
    for (int i = 0; i < 10; ++i) {
      // The number makes each id distinct, which matters because objects are kept by their id
      // path. `i` is captured by value, as the handler runs long after the loop.
      rows.child(div(ElementId("row", static_cast<std::uint64_t>(i)))
                     .h(px(40))
                     .role(Role::Button)
                     .aria_label("row " + std::to_string(i))
                     .on_click(cx.listener([i](Scrolled& s, const ClickEvent&, Context<Scrolled>&) {
                       s.pressed.push_back(i);
                     })));
    }
    // The button takes 0 to 80 and the area 80 to 180. With the rows scrolled by 70, row 0 lies at
    // 10 to 50 and row 1 at 50 to 90, so their centres, 30 and 70, are both on the button, and of
    // row 1 only 80 to 90 shows.
    return div("scrolled")
        .flex()
        .flex_col()
        .child(div("top")
                   .role(Role::Button)
                   .h(px(80))
                   .on_click(cx.listener(
                       [](Scrolled& s, const ClickEvent&, Context<Scrolled>&) { ++s.top; }))
                   .child("Top"))
        .child(
            ui::kit::scroll_area("area", "Rows", scroll, AnyElement(std::move(rows))).h(px(100)));
  }
};

TEST(AccessibilityBridge, APressLandsOnTheShownPartOfAnElementAndNeverOnAHiddenOne) {
  Shown<Scrolled> f("Scrolled", {320, 240}, [](ui::App& app) {
    return app.new_entity<Scrolled>([](ui::Context<Scrolled>&) { return Scrolled{}; });
  });
  f.view.update(f.app(), [](Scrolled& s, ui::Context<Scrolled>& cx) {
    s.scroll.set_offset({0, -70});
    cx.notify();
  });
  f.settle();
  // The rest depends on this exact offset. Ten rows of 40 in an area of 100 leave 300 to scroll,
  // so 70 is in range and must not have been changed by the frame.
  ASSERT_EQ(f.view.read(f.app()).scroll.offset().y, -70);
  QAccessibleInterface* hidden = f.find(QAccessible::Button, "row 0");
  QAccessibleInterface* partly = f.find(QAccessible::Button, "row 1");
  ASSERT_NE(hidden, nullptr);
  ASSERT_NE(partly, nullptr);
  partly->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  f.settle();
  EXPECT_THAT(f.view.read(f.app()).pressed, ::testing::ElementsAre(1));
  // A row wholly out of sight is scrolled in first (a press did nothing there), and the press
  // never lands on the button that shows where its centre lay.
  hidden->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  // Waits for the effect and not for a single frame: the press is held until a frame shows the
  // row, which may take more than one.
  EXPECT_TRUE(spin_until([&] { return f.view.read(f.app()).pressed.size() == 2; }, 2000));
  EXPECT_EQ(f.view.read(f.app()).top, 0);
  EXPECT_THAT(f.view.read(f.app()).pressed, ::testing::ElementsAre(1, 0));
  // Row 0 is the first one, so bringing it fully in means scrolling back to the top.
  EXPECT_EQ(f.view.read(f.app()).scroll.offset().y, 0);
  // The press on row 0 moved the area, so the offset is put back to have row 0 out of sight again
  // for the checks below.
  f.view.update(f.app(), [](Scrolled& s, ui::Context<Scrolled>& cx) {
    s.scroll.set_offset({0, -70});
    cx.notify();
  });
  f.settle();

  // Asked what lies at a point, the rows' container answers with the row that shows there, never
  // with one scrolled out of sight over the button.
  QAccessibleInterface* rows = hidden->parent();
  ASSERT_NE(rows, nullptr);
  const QPoint over_button = hidden->rect().center();
  EXPECT_EQ(rows->childAt(over_button.x(), over_button.y()), nullptr);
  const QRect partly_rect = partly->rect();
  // Row 1's centre is hidden, so the point is taken near its lower edge. `QRect::bottom()` is the
  // last row of pixels, 89 for a row from 50 to 90, and two less is 87, inside the shown strip
  // from 80 to 90.
  EXPECT_EQ(rows->childAt(partly_rect.center().x(), partly_rect.bottom() - 2), partly);
}

// ListEntries of a list, each with a scroll-into-view handler of its own as a timeline's entries
// have, and a button inside each that has neither a focus nor such a handler.
struct ListEntries {
  ui::ScrollHandle scroll;
  // Shared, because the handler gets only the window and the app and not the entity; the copy it
  // captures counts into the same number the test reads.
  std::shared_ptr<int> revealed = std::make_shared<int>(0);
  std::vector<int> pressed;
  ui::AnyElement render(ui::Window&, ui::Context<ListEntries>& cx) {
    using namespace ui;
    auto rows = div("entries").flex().flex_col();
    for (int i = 0; i < 10; ++i) {
      rows.child(
          div(ElementId("entry", static_cast<std::uint64_t>(i)))
              .h(px(40))
              .on_accessible_action(AccessibleAction::ScrollIntoView,
                                    [handle = scroll, revealed = revealed, i](Window& w, App&) {
                                      // Captures are const in a lambda that is not mutable, so a
                                      // copy is changed. This relies on copies of a handle
                                      // standing for the same scroll position.
                                      ScrollHandle h = handle;
                                      // Entry i starts at 40 times i. For entry 8 that is -320,
                                      // past the 300 that ten entries in an area of 100 leave to
                                      // scroll; entry 8, from 320 to 360, shows whether or not the
                                      // offset is held to 300.
                                      h.set_offset({0, -40.0f * static_cast<float>(i)});
                                      ++*revealed;
                                      // A press that waits lands only once a frame shows its
                                      // element, so the new offset needs a frame.
                                      w.refresh();
                                    })
              .child(div(ElementId("more", static_cast<std::uint64_t>(i)))
                         .h(px(30))
                         .role(Role::Button)
                         .aria_label("more " + std::to_string(i))
                         .on_click(
                             cx.listener([i](ListEntries& s, const ClickEvent&,
                                             Context<ListEntries>&) { s.pressed.push_back(i); }))));
    }
    return div("list").child(
        ui::kit::scroll_area("area", "Entries", scroll, AnyElement(std::move(rows))).h(px(100)));
  }
};

TEST(AccessibilityBridge, APressOnAButtonOutOfSightAsksTheEntryAroundItToComeIn) {
  Shown<ListEntries> f("Entries", {320, 240}, [](ui::App& app) {
    return app.new_entity<ListEntries>([](ui::Context<ListEntries>&) { return ListEntries{}; });
  });
  QAccessibleInterface* far = f.find(QAccessible::Button, "more 8");
  ASSERT_NE(far, nullptr);
  far->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  // Button 8 starts out far below the area, which shows only 0 to 100. It has no scroll handler
  // itself, so the press depends on the one of the entry around it.
  EXPECT_TRUE(spin_until([&] { return !f.view.read(f.app()).pressed.empty(); }, 2000));
  EXPECT_THAT(f.view.read(f.app()).pressed, ::testing::ElementsAre(8));
  // The press may wait over several frames, but the entry is asked only once; asking again on each
  // frame would raise this count.
  EXPECT_EQ(*f.view.read(f.app()).revealed, 1);
}

// A tall button above a box that hides what overflows it (no scroll area), holding a button
// that reaches up out of it to over the tall one, one wholly above it, and a deferred one drawn
// over the tall button (keeping the pointer from it), which the box does not clip.
struct Clipped {
  int top = 0;
  std::vector<std::string> pressed;
  ui::AnyElement render(ui::Window&, ui::Context<Clipped>& cx) {
    using namespace ui;
    // Builds one absolute button, placed by its distance from the top of the box. `name` is
    // captured as a pointer, which stays good in the handler because the callers pass string
    // literals.
    const auto button = [&](const char* name, float y, float height) {
      return div(ElementId::named(name))
          .absolute()
          .top(px(y))
          .left(px(0))
          .w(px(100))
          .h(px(height))
          .role(Role::Button)
          .aria_label(name)
          .on_click(cx.listener([name](Clipped& c, const ClickEvent&, Context<Clipped>&) {
            c.pressed.emplace_back(name);
          }));
    };
    // The box spans 80 to 140 and clips to that. In the window "partly" lies at 20 to 100, so 80
    // to 100 shows; "hidden" lies at 0 to 40 and shows nothing; "popup" lies at 10 to 50 and shows
    // whole, as it is deferred.
    return div("clipped")
        .flex()
        .flex_col()
        .child(div("top")
                   .role(Role::Button)
                   .h(px(80))
                   .on_click(cx.listener(
                       [](Clipped& c, const ClickEvent&, Context<Clipped>&) { ++c.top; }))
                   .child("Top"))
        .child(div("box")
                   .relative()
                   .overflow_hidden()
                   .h(px(60))
                   .child(button("partly", -60, 80))
                   .child(button("hidden", -80, 40))
                   .child(deferred(button("popup", -70, 40).block_mouse())));
  }
};

TEST(AccessibilityBridge, APressOnAnElementClippedByAnOverflowHiddenAncestorLandsOnItsShownPart) {
  Shown<Clipped> f("Clipped", {320, 240}, [](ui::App& app) {
    return app.new_entity<Clipped>([](ui::Context<Clipped>&) { return Clipped{}; });
  });
  // Each press is settled before the next, so `pressed` keeps their order and a late effect of
  // "hidden" would still be caught.
  for (const char* name : {"partly", "hidden", "popup"}) {
    QAccessibleInterface* b = f.find(QAccessible::Button, name);
    ASSERT_NE(b, nullptr) << name;
    b->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    f.settle();
  }
  // The three centres, at 60, 20 and 30, all lie within the tall button's 0 to 80, so a click sent
  // to a plain centre without regard to the clip would have counted here.
  EXPECT_EQ(f.view.read(f.app()).top, 0);
  EXPECT_THAT(f.view.read(f.app()).pressed, ::testing::ElementsAre("partly", "popup"));
}

TEST(AccessibilityBridge, TextInputsAndFocusAreReportedAndTheMaskedValueNeverShows) {
  Fixture f;
  QAccessibleInterface* name = f.find(QAccessible::EditableText, "Server name");
  QAccessibleInterface* password = f.find(QAccessible::EditableText, "Password");
  ASSERT_NE(name, nullptr);
  ASSERT_NE(password, nullptr);
  // Drops what opening the window sent, so that the focus event below has to come from the action.
  f.events.clear();
  name->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
  f.settle();
  EXPECT_TRUE(name->state().focused);
  EXPECT_EQ(f.window->focusChild(), name);
  EXPECT_THAT(f.events, Contains(QAccessible::Focus));
  f.form.read(f.app()).name.update(f.app(),
                                   [](ui::kit::TextField& t, ui::Context<ui::kit::TextField>& cx) {
                                     t.set_text("voice.example.org", cx);
                                   });
  f.form.read(f.app()).password.update(
      f.app(), [](ui::kit::TextField& t, ui::Context<ui::kit::TextField>& cx) {
        t.set_text("hunter2", cx);
      });
  f.settle();
  QAccessibleTextInterface* text = name->textInterface();
  ASSERT_NE(text, nullptr);
  // An end of -1 asks for the text up to its end. "voice.example.org" has 17 characters, and
  // setting the text leaves the caret behind the last one.
  EXPECT_EQ(text->text(0, -1), QStringLiteral("voice.example.org"));
  EXPECT_EQ(text->characterCount(), 17);
  EXPECT_EQ(text->cursorPosition(), 17);
  EXPECT_THAT(f.events, Contains(QAccessible::TextUpdated));
  // One bullet for each of the seven characters of "hunter2": the length shows, the text does not.
  EXPECT_EQ(password->textInterface()->text(0, -1), QString(7, QChar(0x2022)));
  // Goes through each object and not just the password's, since the text could also leak into the
  // name of something around it. Looking for "hunter" catches a value that was cut short as well.
  for (QAccessibleInterface* i : f.all()) {
    for (QAccessible::Text t : {QAccessible::Name, QAccessible::Value, QAccessible::Description}) {
      EXPECT_THAT(i->text(t).toStdString(), Not(HasSubstr("hunter")));
    }
    if (i->textInterface() != nullptr) {
      EXPECT_THAT(i->textInterface()->text(0, -1).toStdString(), Not(HasSubstr("hunter")));
    }
  }
  // The inspected elements are what the bridge builds its objects from, so the plain value must
  // already be absent there.
  for (const ui::InspectedElement& e : f.host->window()->inspected()) {
    EXPECT_THAT(e.text, Not(HasSubstr("hunter")));
  }

  // An edit is told as where it is, the text it took out and the text it put in, in UTF-16
  // units; a selection change alone is told too.
  using Update = std::tuple<int, std::string, std::string>;
  std::vector<Update> updates;
  std::vector<std::pair<int, int>> selections;
  f.on_event = [&](const QAccessibleEvent& e) {
    if (e.accessibleInterface() != name) return;
    if (e.type() == QAccessible::TextUpdated) {
      // The event's type tells its class in Qt, which is what makes these casts valid. The strings
      // are copied out at once, as the event does not last beyond the call.
      const auto& u = static_cast<const QAccessibleTextUpdateEvent&>(e);
      updates.emplace_back(u.changePosition(), u.textRemoved().toStdString(),
                           u.textInserted().toStdString());
    } else if (e.type() == QAccessible::TextSelectionChanged) {
      const auto& s = static_cast<const QAccessibleTextSelectionEvent&>(e);
      selections.emplace_back(s.selectionStart(), s.selectionEnd());
    }
  };
  // Settles after the change because edits are found by comparing the text of one frame with that
  // of the next: two changes within one frame would be told as a single edit.
  const auto set_name = [&](std::string t) {
    f.form.read(f.app()).name.update(
        f.app(), [&](ui::kit::TextField& field, ui::Context<ui::kit::TextField>& cx) {
          field.set_text(t, cx);
        });
    f.settle();
  };
  f.form.read(f.app()).name.update(
      f.app(),
      [](ui::kit::TextField& t, ui::Context<ui::kit::TextField>& cx) { t.select_all(cx); });
  f.settle();
  // The selection runs over all 17 characters. The text itself is the same, so no text update may
  // come with it.
  EXPECT_THAT(selections, ::testing::ElementsAre(std::pair(0, 17)));
  EXPECT_TRUE(updates.empty());
  struct Edit {
    std::string before, after;
    Update told;
  };
  // An edit leaves out the start and then the end that both texts share. "voice.example.org" and
  // "voice.sample.org" share "voice." (6 units) and "ample.org", which leaves "ex" replaced by "s"
  // at 6. The start is matched first, so "aaa" to "aaaa" is an insertion at 3 and not at 0. The
  // two emoji share their first UTF-16 unit; matching unit by unit would report half a character
  // at 2 instead of the whole pair at 1.
  const Edit edits[] = {
      {"abc", "ab", {2, "c", ""}},
      {"ab", "", {0, "ab", ""}},
      {"", "voice", {0, "", "voice"}},
      {"voice.example.org", "voice.sample.org", {6, "ex", "s"}},
      {"aaa", "aaaa", {3, "", "a"}},
      // A pair of surrogates is never split.
      {"a\U0001F600b", "a\U0001F601b", {1, "\U0001F600", "\U0001F601"}},
  };
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.before + " -> " + edit.after);
    set_name(edit.before);
    // Getting to the starting text is an edit of its own, from the end of the previous row; only
    // the one from `before` to `after` is compared.
    updates.clear();
    set_name(edit.after);
    EXPECT_THAT(updates, ::testing::ElementsAre(edit.told));
  }
  // `updates` and `selections` are locals the handler refers to, so it is taken away before they
  // go.
  f.on_event = nullptr;
}

// A text area and a single-line field, as the composer and a dialog's input.
struct Areas {
  ui::Entity<ui::kit::TextField> area;
  ui::Entity<ui::kit::TextField> line;
  ui::AnyElement render(ui::Window&, ui::Context<Areas>&) {
    return ui::div("areas").flex().flex_col().child(ui::view(area)).child(ui::view(line));
  }
};

TEST(AccessibilityBridge, ATextAreaIsMultiLineWhateverItHoldsAndAFieldNever) {
  Shown<Areas> f("Areas", {320, 240}, [](ui::App& app) {
    // The two fields are entities of their own, made while their owner is being built; the owner
    // keeps the handles and its `render` only places them.
    return app.new_entity<Areas>([&](ui::Context<Areas>&) {
      Areas a;
      a.area = app.new_entity<ui::kit::TextField>([](ui::Context<ui::kit::TextField>& cx) {
        return ui::kit::TextField(cx, {.id = "area", .label = "Message", .multi_line = true});
      });
      a.line = app.new_entity<ui::kit::TextField>([](ui::Context<ui::kit::TextField>& cx) {
        return ui::kit::TextField(cx, {.id = "line", .label = "Name"});
      });
      return a;
    });
  });
  // The state must follow the kind of field and not its content: the area is multi-line even when
  // empty, and the single-line field is not, even after being given a text with a line break.
  for (const std::string text : {"", "one line", "two\nlines"}) {
    SCOPED_TRACE(text);
    for (const ui::Entity<ui::kit::TextField>* e :
         {&f.view.read(f.app()).area, &f.view.read(f.app()).line}) {
      e->update(f.app(), [&](ui::kit::TextField& t, ui::Context<ui::kit::TextField>& cx) {
        t.set_text(text, cx);
      });
    }
    f.settle();
    QAccessibleInterface* area = f.find(QAccessible::EditableText, "Message");
    QAccessibleInterface* line = f.find(QAccessible::EditableText, "Name");
    ASSERT_NE(area, nullptr);
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(area->state().multiLine);
    EXPECT_FALSE(line->state().multiLine);
  }
}

// Texts in elements with neither a role nor a label, as a banner or a message shows them.
struct Texts {
  std::string body = "hello world";
  ui::AnyElement render(ui::Window&, ui::Context<Texts>&) {
    using namespace ui;
    // Four cases of text inside an element: two texts below a banner that is no object, a caption
    // that gives its button the name, a caption equal to its button's label, and a body that
    // differs from its entry's label. Only the second and third add nothing new, so they get no
    // static text.
    return div("texts")
        .flex()
        .flex_col()
        .child(div("banner")
                   .child(div("heading").child("Confirm server certificate"))
                   .child(div("fingerprint").child("4e2a85ce")))
        .child(div("button").role(Role::Button).child(div("caption").child("Trust")))
        .child(div("labelled")
                   .role(Role::Button)
                   .aria_label("Add a server")
                   .child(div("labelled-caption").child("Add a server")))
        .child(div("entry")
                   .role(Role::ListItem)
                   .aria_label("alice, 06:00")
                   .child(div("body").child(AnyElement(body))));
  }
};

TEST(AccessibilityBridge, TheInnermostTextsBecomeStaticTextsUnlessTheirObjectIsNamedByThem) {
  Shown<Texts> f("Texts", {480, 360}, [](ui::App& app) {
    return app.new_entity<Texts>([](ui::Context<Texts>&) { return Texts{}; });
  });
  EXPECT_NE(f.find(QAccessible::StaticText, "Confirm server certificate"), nullptr);
  EXPECT_NE(f.find(QAccessible::StaticText, "4e2a85ce"), nullptr);
  // The banner holding both stays out: only the innermost texts are objects.
  EXPECT_EQ(f.find(QAccessible::StaticText, "Confirm server certificate 4e2a85ce"), nullptr);
  // A button is named by its caption already, by content or by a label of the same text.
  QAccessibleInterface* button = f.find(QAccessible::Button, "Trust");
  ASSERT_NE(button, nullptr);
  // A static text here would have a screen reader say "Trust" twice, once for the button and once
  // for its child.
  EXPECT_EQ(button->childCount(), 0);
  EXPECT_EQ(f.find(QAccessible::StaticText, "Trust"), nullptr);
  QAccessibleInterface* labelled = f.find(QAccessible::Button, "Add a server");
  ASSERT_NE(labelled, nullptr);
  EXPECT_EQ(labelled->childCount(), 0);
  // A labelled object keeps its label, and the text inside shows below it.
  QAccessibleInterface* entry = f.find(QAccessible::ListItem, "alice, 06:00");
  ASSERT_NE(entry, nullptr);
  QAccessibleInterface* body = f.find(QAccessible::StaticText, "hello world");
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->parent(), entry);
  // Only a child has an index in its parent.
  EXPECT_EQ(f.window->indexOfChild(body), -1);
  EXPECT_EQ(entry->indexOfChild(f.window), -1);
  EXPECT_EQ(entry->indexOfChild(entry), -1);

  f.events.clear();
  f.view.update(f.app(), [](Texts& t, ui::Context<Texts>& cx) {
    t.body = "hello again";
    cx.notify();
  });
  f.settle();
  // The id path of the body did not change with its text, so it is the same object. A static text
  // is named by what it holds, which is why the new text is told as a change of name.
  EXPECT_EQ(f.find(QAccessible::StaticText, "hello again"), body);
  EXPECT_THAT(f.events, Contains(QAccessible::NameChanged));
}

// Labelled buttons in a group that becomes an object of its own (`labelled`) after they did,
// all of it drawn while `shown` is set.
struct Nested {
  static constexpr int kMembers = 20;
  bool shown = true;
  bool labelled = false;
  ui::AnyElement render(ui::Window&, ui::Context<Nested>&) {
    using namespace ui;
    auto root = div("nested").flex().flex_col();
    if (!shown) return root;
    auto group = div("group").flex().flex_col();
    // The group has the same id with or without a role, so its members keep their id paths and
    // objects when it becomes one; only their parent changes, from the window to the group.
    if (labelled) group = std::move(group).role(Role::Group).aria_label("Group");
    for (int i = 0; i < kMembers; ++i) {
      group.child(div(ElementId("member", static_cast<std::uint64_t>(i)))
                      .h(px(20))
                      .role(Role::Button)
                      .aria_label("member " + std::to_string(i)));
    }
    return std::move(root).child(std::move(group));
  }
};

TEST(AccessibilityBridge, ObjectsGoneTogetherStayWholeWhileTheirDestructionIsReported) {
  Shown<Nested> f("Nested", {320, 240}, [](ui::App& app) {
    return app.new_entity<Nested>([](ui::Context<Nested>&) { return Nested{}; });
  });
  // Done in a second step so that the group's object is made after those of its members. Parents
  // are then not older than their children, and taking objects away in the order they were made
  // would not do.
  f.view.update(f.app(), [](Nested& n, ui::Context<Nested>& cx) {
    n.labelled = true;
    cx.notify();
  });
  f.settle();
  QAccessibleInterface* group = f.find(QAccessible::Grouping, "Group");
  ASSERT_NE(group, nullptr);
  // Each member moved below the group, with none left directly under the window.
  ASSERT_EQ(group->childCount(), Nested::kMembers);
  // As a platform back end does on a destruction: the parent is asked for, to tell it.
  int destroyed = 0;
  // Asks for the parent in the middle of the removal. If the objects were freed one by one as
  // their events go out, a member told after the group would give a parent that no longer exists.
  // An ASSERT in here leaves only the handler, not the test.
  f.on_event = [&](const QAccessibleEvent& e) {
    if (e.type() != QAccessible::ObjectDestroyed) return;
    ++destroyed;
    QAccessibleInterface* gone = e.accessibleInterface();
    ASSERT_NE(gone, nullptr);
    QAccessibleInterface* parent = gone->parent();
    ASSERT_NE(parent, nullptr);
    EXPECT_TRUE(parent->isValid());
    // The window is the group's parent and the group that of the members. `group` is only compared
    // as a pointer here.
    EXPECT_TRUE(parent == f.window || parent == group);
  };
  f.view.update(f.app(), [](Nested& n, ui::Context<Nested>& cx) {
    n.shown = false;
    cx.notify();
  });
  f.settle();
  f.on_event = nullptr;
  // Twenty members and the group give 21 events, so each object is reported once.
  EXPECT_EQ(destroyed, Nested::kMembers + 1);
  EXPECT_EQ(f.window->childCount(), 0);
}

// Entries of a list that keeps its own cursor: the marked entry is the focused object, and the
// entries' own handlers serve the focus and scroll-into-view actions.
struct Entries {
  std::vector<std::pair<int, ui::AccessibleAction>> asked;
  // Starts on the second entry, so a focused object that was simply the first one would be
  // noticed.
  int marked = 1;
  ui::AnyElement render(ui::Window&, ui::Context<Entries>& cx) {
    using namespace ui;
    auto list = div("entries").flex().flex_col();
    for (int i = 0; i < 3; ++i) {
      auto entry = div(ElementId("entry", static_cast<std::uint64_t>(i)))
                       .h(px(24))
                       .role(Role::ListItem)
                       .aria_label("entry " + std::to_string(i))
                       .aria_focus_mark(i == marked);
      // Both actions share one handler that records which it was, but only Focus moves the mark.
      // The weak reference keeps the handler from holding the entity alive, and the result of an
      // update on an entity that is gone is dropped.
      for (const AccessibleAction a : {AccessibleAction::ScrollIntoView, AccessibleAction::Focus}) {
        entry.on_accessible_action(a, [weak = cx.weak_entity(), i, a](Window&, App& app) {
          (void)weak.update(app, [&](Entries& e, Context<Entries>& c) {
            e.asked.emplace_back(i, a);
            if (a == AccessibleAction::Focus) e.marked = i;
            c.notify();
          });
        });
      }
      list.child(std::move(entry));
    }
    // A control that holds the keys without being an object of its own (no role, no name).
    if (elsewhere) list.child(div("elsewhere").h(px(24)).track_focus(*elsewhere));
    return list;
  }
  // Empty at first, so that the list begins without the extra control; the test fills it with a
  // handle from the app.
  std::optional<ui::FocusHandle> elsewhere;
};

TEST(AccessibilityBridge, EntriesRunTheirOwnFocusAndScrollActionsAndTheMarkedOneIsFocused) {
  Shown<Entries> f("Entries", {320, 240}, [](ui::App& app) {
    return app.new_entity<Entries>([](ui::Context<Entries>&) { return Entries{}; });
  });
  QAccessibleInterface* first = f.find(QAccessible::ListItem, "entry 0");
  QAccessibleInterface* second = f.find(QAccessible::ListItem, "entry 1");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->state().focused);
  EXPECT_FALSE(first->state().focused);
  // The entries do not track the keyboard focus; having a handler for the focus action is what
  // makes them focusable.
  EXPECT_TRUE(first->state().focusable);
  ASSERT_NE(first->actionInterface(), nullptr);
  EXPECT_THAT(first->actionInterface()->actionNames(),
              Contains(QAccessibleActionInterface::setFocusAction()));
  EXPECT_THAT(first->actionInterface()->actionNames(), Contains(scroll_into_view_action()));

  f.events.clear();
  // Two actions without a frame between them: both must reach the handlers, and in this order.
  first->actionInterface()->doAction(scroll_into_view_action());
  first->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
  f.settle();
  const auto& asked = f.view.read(f.app()).asked;
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], std::pair(0, ui::AccessibleAction::ScrollIntoView));
  EXPECT_EQ(asked[1], std::pair(0, ui::AccessibleAction::Focus));
  // The mark moved: the first entry is the focused object now, and assistive technology heard.
  EXPECT_TRUE(first->state().focused);
  EXPECT_FALSE(second->state().focused);
  EXPECT_THAT(f.events, Contains(QAccessible::Focus));

  // The keys went to a control outside the list: its marked entry is not the focused object.
  f.view.update(f.app(), [](Entries& e, ui::Context<Entries>& cx) {
    e.elsewhere = cx.app().focus_handle();
    cx.notify();
  });
  // The control has to be drawn with its handle before it can take the focus, so there is one
  // frame for it and then another for the move of the focus.
  f.settle();
  f.host->window()->focus(*f.view.read(f.app()).elsewhere);
  f.host->window()->refresh();
  f.settle();
  // Entry 0 still has the mark. A mark makes an entry the focused object only while the keys are
  // not with a control elsewhere.
  EXPECT_FALSE(first->state().focused);
  EXPECT_FALSE(second->state().focused);
}

// A slider that steps by ten for increase and decrease and takes a set value's number; each
// action asked is kept with the number it carried.
struct Level {
  double value = 40;
  std::vector<std::pair<ui::AccessibleAction, std::optional<double>>> asked;
  ui::AnyElement render(ui::Window&, ui::Context<Level>& cx) {
    using namespace ui;
    auto slider = div("level")
                      .h(px(24))
                      .role(Role::Slider)
                      .aria_label("Level")
                      .aria_value({value, 0, 100, 10});
    for (const AccessibleAction a :
         {AccessibleAction::Increment, AccessibleAction::Decrement, AccessibleAction::SetValue}) {
      // This form of handler also gets the number an action carries, which is empty for actions
      // without one. What was asked is recorded before it is applied, so a request that changes
      // nothing can still be seen.
      slider.on_accessible_action(
          a, [weak = cx.weak_entity(), a](std::optional<double> data, Window&, App& app) {
            (void)weak.update(app, [&](Level& l, Context<Level>& c) {
              l.asked.emplace_back(a, data);
              if (a == AccessibleAction::Increment) l.value += 10;
              if (a == AccessibleAction::Decrement) l.value -= 10;
              // Without a number the value stays as it is.
              if (a == AccessibleAction::SetValue && data) l.value = *data;
              c.notify();
            });
          });
    }
    return div("levels")
        .flex()
        .flex_col()
        .child(std::move(slider))
        .child(div("plain")
                   .h(px(24))
                   .role(Role::Slider)
                   .aria_label("Plain")
                   .aria_value({5, 0, 10, 1}));
  }
};

TEST(AccessibilityBridge, ASlidersOwnHandlersServeIncreaseDecreaseAndTheValueSet) {
  Shown<Level> f("Level", {320, 240}, [](ui::App& app) {
    return app.new_entity<Level>([](ui::Context<Level>&) { return Level{}; });
  });
  QAccessibleInterface* level = f.find(QAccessible::Slider, "Level");
  QAccessibleInterface* plain = f.find(QAccessible::Slider, "Plain");
  ASSERT_NE(level, nullptr);
  ASSERT_NE(plain, nullptr);
  const QStringList names = level->actionInterface()->actionNames();
  EXPECT_THAT(names, Contains(QAccessibleActionInterface::increaseAction()));
  EXPECT_THAT(names, Contains(QAccessibleActionInterface::decreaseAction()));
  // An action is offered only where the element has a handler for it; the role of a slider alone
  // is not enough.
  EXPECT_THAT(plain->actionInterface()->actionNames(),
              Not(Contains(QAccessibleActionInterface::increaseAction())));

  f.events.clear();
  level->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
  f.settle();
  EXPECT_EQ(level->valueInterface()->currentValue().toDouble(), 50);
  EXPECT_THAT(f.events, Contains(QAccessible::ValueChanged));
  // The requests run one after the other before the next frame: 50 goes down to 40, then is set to
  // 72.5. The string reaches the handler without a number and so changes nothing, even though its
  // digits could be read as one.
  level->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
  level->valueInterface()->setCurrentValue(QVariant(72.5));
  level->valueInterface()->setCurrentValue(QVariant(QStringLiteral("72")));  // not a number
  plain->valueInterface()->setCurrentValue(QVariant(9.0));  // no handler: nothing asked
  f.settle();
  EXPECT_EQ(level->valueInterface()->currentValue().toDouble(), 72.5);
  EXPECT_EQ(plain->valueInterface()->currentValue().toDouble(), 5);
  using A = ui::AccessibleAction;
  // Four requests, all from "Level". Increase and decrease carry no number, the first setting
  // carries 72.5 and the one from the string none.
  EXPECT_THAT(f.view.read(f.app()).asked,
              ::testing::ElementsAre(std::pair{A::Increment, std::optional<double>()},
                                     std::pair{A::Decrement, std::optional<double>()},
                                     std::pair{A::SetValue, std::optional<double>(72.5)},
                                     std::pair{A::SetValue, std::optional<double>()}));
}

TEST(AccessibilityBridge, InspectionRunsOnlyWhileAccessibilityIsActive) {
  Fixture f;
  EXPECT_TRUE(f.host->window()->inspecting());
  QAccessible::setActive(false);
  // The switch shows only in a frame drawn after it, so one is asked for.
  f.host->window()->refresh();
  f.settle();
  EXPECT_FALSE(f.host->window()->inspecting());
  // No refresh is asked for this time: turning accessibility on has to bring about the inspected
  // frame by itself, or a window at rest would have no objects for a screen reader started later.
  QAccessible::setActive(true);
  f.settle();
  EXPECT_TRUE(f.host->window()->inspecting());
}

}  // namespace
}  // namespace marvek::ui_qt::accessibility
