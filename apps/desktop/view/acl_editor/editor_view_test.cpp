#include "view/acl_editor/editor_view.hpp"

#include <gtest/gtest.h>

#include "acl_handlers/editor_fixture.hpp"
#include "view/notices/test_view.hpp"

namespace marvek::acl_editor {
namespace {

using namespace fixture;
using namespace std::chrono_literals;

// The editor's body in a window over the fixture's draft: a table of Everyone (Enter), @team
// (Speak) and nine (#9, Text message).
class EditorBody : public ::testing::Test {
 protected:
  EditorBody()
      : view_(
            [view = editor_view_](const state::Desktop& d, ui::Window& window, ui::App&,
                                  const ui::WeakEntity<state::Desktop>& weak) {
              if (auto body = render_editor(d, window, weak, view)) return std::move(*body);
              return ui::AnyElement(ui::div("no-editor"));
            },
            {1000, 1400}) {
    view_.update([](state::Desktop& d, Cx&) {
      client::client::ServerEntry entry;
      entry.id = "alpha";
      entry.generation = 7;
      entry.connection = client::client::ServerEntry::Connection::Connected;
      entry.registered_users = std::vector<session::proto::User>{{9, "nine", {}, {}}};
      d.client.servers.push_back(std::move(entry));
      auto editor = std::make_unique<state::AclEditor>();
      editor->generation = kGen;
      editor->model.channel_id = 5;
      editor->model.draft = admin::new_draft(three_rules());
      d.dialog =
          state::Dialog{{"alpha", 7}, state::dialog::ChannelPermissions{5, std::move(editor)}};
    });
  }
  state::AclEditor& editor() {
    return *std::get<state::dialog::ChannelPermissions>(
                const_cast<state::Desktop&>(view_.read()).dialog->kind)
                .editor;
  }
  bool click(std::string_view id) {
    const bool found = view_.w().click(id);
    view_.settle();
    return found;
  }
  std::string tooltip_of(std::string_view id) { return fixture::tooltip_of(view_, id); }

  std::shared_ptr<EditorView> editor_view_ = std::make_shared<EditorView>();
  desktop::view::testing::ViewHarness view_;
};

TEST_F(EditorBody, TheTableHasARowPerSubjectWithItsCells) {
  EXPECT_EQ(view_.w().text("acl-reload-3"), "Reload");
  EXPECT_EQ(view_.w().text("acl-save-3"), "Save permissions");
  EXPECT_FALSE(view_.w().find("acl-dirty"));
  EXPECT_EQ(view_.w().text("acl-inherit-3"), "✓ Inherit parent permissions");
  EXPECT_EQ(view_.w().text("acl-column-who"), "Who");
  EXPECT_EQ(view_.w().text("acl-subject-3-0"), "Everyone");
  EXPECT_EQ(view_.w().text("acl-subject-3-1"), "@team");
  EXPECT_EQ(view_.w().text("acl-subject-3-2"), "nine (#9)");
  EXPECT_FALSE(view_.w().find("acl-row-3-3"));
  EXPECT_EQ(view_.w().find("acl-cell-3-0-0")->label, "Partly allowed");
  EXPECT_EQ(view_.w().find("acl-cell-3-0-1")->label, "Not set");
  EXPECT_EQ(view_.w().find("acl-cell-3-1-1")->label, "Partly allowed");
  EXPECT_EQ(view_.w().find("acl-cell-3-2-2")->label, "Allowed");
  EXPECT_EQ(view_.w().find("acl-remove-row-3-2")->label, "Remove nine (#9)");
  EXPECT_EQ(tooltip_of("acl-subject-3-1"),
            "Members of @team, unless a person row sets the same column.");
  EXPECT_EQ(tooltip_of("acl-subject-3-0"),
            "Everyone, unless a group or person row sets the same column.");
}

TEST_F(EditorBody, ACellChangeMarksTheDraftAndTheRowIsRemovedWithRemove) {
  ASSERT_TRUE(click("acl-cell-3-2-2"));
  EXPECT_EQ(view_.w().find("acl-cell-3-2-2")->label, "Denied");
  EXPECT_EQ(view_.w().text("acl-dirty"), "Unsaved changes");
  EXPECT_EQ(view_.w().text("acl-reload-3"), "Reload and discard draft");

  ASSERT_TRUE(click("acl-remove-row-3-2"));
  EXPECT_FALSE(view_.w().find("acl-row-3-2"));
  EXPECT_TRUE(view_.w().find("acl-row-3-1"));
}

TEST_F(EditorBody, TheAdvancedRulesOpenAndTheirSelectionEnablesTheTargetInput) {
  EXPECT_FALSE(view_.w().find("acl-rule-list-3"));
  ASSERT_EQ(editor_view_->editor, kGen);
  EXPECT_TRUE(editor_view_->inputs[0].disabled);  // no rule selected
  EXPECT_FALSE(editor_view_->inputs[2].disabled);
  EXPECT_EQ(view_.w().text("acl-show-rules-3"), "Show advanced rules (3)");
  ASSERT_TRUE(click("acl-show-rules-3"));
  EXPECT_EQ(view_.w().text("acl-rule-title"), "Advanced rules · 3");
  EXPECT_TRUE(view_.w().find("acl-select-rule"));
  const std::string rule = fmt::format("acl-rule-3-{}", editor().model.draft->rules[1].row_id);
  ASSERT_TRUE(click(rule));
  EXPECT_FALSE(view_.w().find("acl-select-rule"));
  EXPECT_FALSE(editor_view_->inputs[0].disabled);

  ASSERT_TRUE(click("acl-add-rule-3"));
  EXPECT_EQ(editor().model.draft->rules.size(), 4u);
  EXPECT_EQ(view_.w().text("acl-rule-title"), "Advanced rules · 4");

  ASSERT_TRUE(click("acl-show-rules-3"));  // "Hide advanced rules"
  EXPECT_FALSE(view_.w().find("acl-rule-list-3"));
}

TEST_F(EditorBody, APendingQueryPausesEditingAndDisablesEveryInput) {
  view_.update([](state::Desktop& d, Cx&) {
    auto& ed = *std::get<state::dialog::ChannelPermissions>(d.dialog->kind).editor;
    ed.model.pending_mode = core::admin::AclRequestMode::Load;
    ed.model.pending_request = 11;
  });
  EXPECT_EQ(view_.w().text("acl-waiting"),
            "Editing is paused while the server request is pending.");
  for (const InputState& input : editor_view_->inputs) EXPECT_TRUE(input.disabled);
  // Nothing changes while the query is out.
  ASSERT_TRUE(click("acl-cell-3-2-2"));
  EXPECT_EQ(view_.w().find("acl-cell-3-2-2")->label, "Allowed");
}

TEST(AccessRowTexts, LocalSettingsOfAColumn) {
  struct Case {
    std::uint32_t allow, deny, mask;
    std::string_view text;
  };
  const Case cases[] = {
      {0x806, 0, 0x806, "Allowed"},      {0, 0x806, 0x806, "Denied"},
      {0x4, 0, 0x806, "Partly allowed"}, {0, 0x4, 0x806, "Partly allowed"},
      {0x200, 0, 0x806, "Not set"},      {0x806, 0x806, 0x806, "Denied"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(local_setting_text(c.allow, c.deny, c.mask), c.text)
        << c.allow << " " << c.deny << " " << c.mask;
  }
}

}  // namespace
}  // namespace marvek::acl_editor
