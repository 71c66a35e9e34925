#include "ui-qt/accessibility/bridge.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <functional>
#include <string>
#include <vector>

#include "ui-qt/app/qt_application.hpp"
#include "ui-qt/testing/accessible_form.hpp"
#include "ui-qt/testing/offscreen.hpp"
#include "ui-qt/window/window_host.hpp"

namespace marvek::ui_qt::accessibility {
namespace {

using testing::AccessibleForm;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

struct Fixture {
  Fixture() {
    QtApplication& qt = offscreen_qt_application();
    QAccessible::setActive(true);
    observe_events([this](const QAccessibleEvent& e) { events.push_back(e.type()); });
    ui::kit::init(qt.app());
    HostOptions options;
    options.size = testing::kFormSize;
    options.title = "Accessible form";
    host = &qt.open_window<AccessibleForm>(options, [&](ui::Window&, ui::App& app) {
      form = AccessibleForm::make(app);
      return form;
    });
    EXPECT_TRUE(spin_until([&] { return host->frames_presented() > 0; }));
    window = QAccessible::queryAccessibleInterface(host);
  }
  ~Fixture() {
    observe_events(nullptr);
    host->close_window();
    spin_until([] { return false; }, 50);
    QAccessible::setActive(false);
  }
  ui::App& app() { return offscreen_qt_application().app(); }
  void settle() {
    const std::uint64_t drawn = host->window()->frame_count();
    spin_until(
        [&] { return host->window()->frame_count() > drawn && !host->window()->needs_draw(); },
        2000);
  }
  // Every object under the window, depth first.
  std::vector<QAccessibleInterface*> all() {
    std::vector<QAccessibleInterface*> out;
    std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* i) {
      for (int k = 0; k < i->childCount(); ++k) {
        QAccessibleInterface* c = i->child(k);
        EXPECT_EQ(c->parent(), i);
        EXPECT_EQ(i->indexOfChild(c), k);
        out.push_back(c);
        walk(c);
      }
    };
    walk(window);
    return out;
  }
  QAccessibleInterface* find(QAccessible::Role role, const QString& name) {
    for (QAccessibleInterface* i : all()) {
      if (i->role() == role && i->text(QAccessible::Name) == name) return i;
    }
    return nullptr;
  }

  std::vector<QAccessible::Event> events;
  WindowHost* host = nullptr;
  ui::Entity<AccessibleForm> form;
  QAccessibleInterface* window = nullptr;
};

TEST(AccessibilityBridge, TheWindowShowsTheFormsRolesNamesAndStates) {
  Fixture f;
  ASSERT_NE(f.window, nullptr);
  EXPECT_EQ(f.window->role(), QAccessible::Window);
  EXPECT_EQ(f.window->text(QAccessible::Name), QStringLiteral("Accessible form"));
  EXPECT_EQ(f.window->parent(), QAccessible::queryAccessibleInterface(qApp));
  EXPECT_NE(f.find(QAccessible::Heading, "Add a server"), nullptr);
  EXPECT_NE(f.find(QAccessible::StatusBar, "Nothing added"), nullptr);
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
  EXPECT_EQ(f.form.read(f.app()).added, 1);
  // The redraw kept the ids: the same objects, with the new status and state.
  EXPECT_EQ(f.find(QAccessible::Button, "Add server"), add);
  EXPECT_NE(f.find(QAccessible::StatusBar, "Added a server"), nullptr);
  remember->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  f.settle();
  EXPECT_EQ(f.find(QAccessible::CheckBox, "Remember the password"), remember);
  EXPECT_FALSE(remember->state().checked);
  EXPECT_THAT(f.events, Contains(QAccessible::NameChanged));
  EXPECT_THAT(f.events, Contains(QAccessible::StateChanged));
}

TEST(AccessibilityBridge, TextInputsAndFocusAreReportedAndTheMaskedValueNeverShows) {
  Fixture f;
  QAccessibleInterface* name = f.find(QAccessible::EditableText, "Server name");
  QAccessibleInterface* password = f.find(QAccessible::EditableText, "Password");
  ASSERT_NE(name, nullptr);
  ASSERT_NE(password, nullptr);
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
  EXPECT_EQ(text->text(0, -1), QStringLiteral("voice.example.org"));
  EXPECT_EQ(text->characterCount(), 17);
  EXPECT_EQ(text->cursorPosition(), 17);
  EXPECT_THAT(f.events, Contains(QAccessible::TextUpdated));
  EXPECT_EQ(password->textInterface()->text(0, -1), QString(7, QChar(0x2022)));
  for (QAccessibleInterface* i : f.all()) {
    for (QAccessible::Text t : {QAccessible::Name, QAccessible::Value, QAccessible::Description}) {
      EXPECT_THAT(i->text(t).toStdString(), Not(HasSubstr("hunter")));
    }
    if (i->textInterface() != nullptr) {
      EXPECT_THAT(i->textInterface()->text(0, -1).toStdString(), Not(HasSubstr("hunter")));
    }
  }
  for (const ui::InspectedElement& e : f.host->window()->inspected()) {
    EXPECT_THAT(e.text, Not(HasSubstr("hunter")));
  }
}

TEST(AccessibilityBridge, InspectionRunsOnlyWhileAccessibilityIsActive) {
  Fixture f;
  EXPECT_TRUE(f.host->window()->inspecting());
  QAccessible::setActive(false);
  f.host->window()->refresh();
  f.settle();
  EXPECT_FALSE(f.host->window()->inspecting());
  QAccessible::setActive(true);
  f.settle();
  EXPECT_TRUE(f.host->window()->inspecting());
}

}  // namespace
}  // namespace marvek::ui_qt::accessibility
