/*
 * Draws the permissions editor's whole body in a headless window and checks it by element id,
 * label, tooltip and bounds, then looks into the draft for what the clicks did. The fixture puts
 * one connected server and one open editor into a Desktop, and render_editor reads them together
 * with an EditorView record that the tests share with the view. Input goes through simulated
 * clicks and keys, while states a server would bring about are written into the Desktop or into
 * the parent check's record. That record is found by generation and lives outside the fixture, so
 * a test that fills it has to empty it again. The plain tests at the end and between the fixtures
 * call the text, option and fade functions without a window.
 */
#include "view/acl_editor/editor_view.hpp"

#include <gtest/gtest.h>

#include "acl/parents.hpp"
#include "acl/tasks.hpp"
#include "acl_handlers/cells.hpp"
#include "acl_handlers/editor_fixture.hpp"
#include "acl_handlers/editor_inputs.hpp"
#include "testing/origins.hpp"
#include "view/acl_editor/subject_picker.hpp"
#include "view/notices/test_view.hpp"

namespace marvek::acl_editor {
namespace {

using namespace fixture;
using namespace std::chrono_literals;

// The editor's body in a window over the fixture's draft: a table of Everyone (Enter), @team
// (Speak) and nine (#9, Text message).
class EditorBody : public ::testing::Test {
 protected:
  // The draw function captures a copy of the editor_view_ pointer, so a test and the drawn body
  // work on one record. The window is 1000 wide and 1400 high; the scrolling tests depend on the
  // table and the lists having limits of their own inside it.
  EditorBody()
      : view_(
            [view = editor_view_](const state::Desktop& d, ui::Window& window, ui::App& app,
                                  const ui::WeakEntity<state::Desktop>& weak) {
              // Without an open editor render_editor returns nothing, but the harness needs an
              // element on every draw, so a named placeholder stands in.
              if (auto body = render_editor(d, window, app, weak, view)) return std::move(*body);
              return ui::AnyElement(ui::div("no-editor"));
            },
            {1000, 1400}) {
    // The server has one registered account, 9 "nine", and our own session 1, which carries no
    // account. Texts such as "nine (#9)" get their name from this account list.
    view_.update([](state::Desktop& d, Cx&) {
      client::client::ServerEntry entry;
      entry.id = "alpha";
      entry.generation = 7;
      entry.connection = client::client::ServerEntry::Connection::Connected;
      entry.registered_users = std::vector<session::proto::User>{{9, "nine", {}, {}}};
      entry.own_session = 1;
      entry.users[1].session = 1;
      entry.users[1].stamp = 101;
      d.client.servers.push_back(std::move(entry));
      // The editor is filled before it moves into the dialog, since the dialog owns it from then
      // on. Its generation is part of most element ids: the 3 in "acl-reload-3" is kGen. The
      // edited channel is 5.
      auto editor = std::make_unique<state::AclEditor>();
      editor->generation = kGen;
      editor->model.channel_id = 5;
      editor->model.draft = admin::new_draft(three_rules());
      d.dialog = state::Dialog{desktop::testing::origin_for(d, "alpha"),
                               state::dialog::ChannelPermissions{5, std::move(editor)}};
    });
  }
  // Gives the live editor inside the dialog, not a copy, so the tests can read what a click did to
  // the draft. It requires the channel permissions dialog to be open: std::get throws for another
  // dialog kind.
  state::AclEditor& editor() {
    return *std::get<state::dialog::ChannelPermissions>(
                const_cast<state::Desktop&>(view_.read()).dialog->kind)
                .editor;
  }
  // Settles the view before returning, so the next line can read the result. The return value
  // tells whether the element was found, not whether its handler changed anything: the tests with
  // a pending query expect true from clicks that leave the draft alone. The number picks one of
  // several elements that share an id.
  bool click(std::string_view id, std::optional<std::uint64_t> number = std::nullopt) {
    const bool found = view_.w().click(id, number);
    view_.settle();
    return found;
  }
  // The qualified name is needed, because inside the class the plain name would find this member
  // instead of the fixture's function.
  std::string tooltip_of(std::string_view id) { return fixture::tooltip_of(view_, id); }

  // Must stay declared above view_: members are initialized in declaration order, and the
  // constructor copies this pointer into the draw function of view_.
  std::shared_ptr<EditorView> editor_view_ = std::make_shared<EditorView>();
  desktop::view::testing::ViewHarness view_;
};

// Cell ids read generation, row, column, so "acl-cell-3-2-1" is row 2 (nine), column 1 (Speak).
// The columns checked here are 0 See & join, 1 Speak, 2 Chat and 3 Moderate.
TEST_F(EditorBody, TheTableHasARowPerSubjectWithItsCells) {
  EXPECT_EQ(view_.w().text("acl-reload-3"), "Reload");
  EXPECT_EQ(view_.w().text("acl-save-3"), "Save permissions");
  EXPECT_FALSE(view_.w().find("acl-dirty"));
  EXPECT_EQ(view_.w().text("acl-inherit-3"), "✓ Inherit parent permissions");
  EXPECT_EQ(view_.w().text("acl-table-title"), "Channel permissions");
  EXPECT_TRUE(view_.w().text("acl-table-title-hint").starts_with("What each person or group may"));
  EXPECT_EQ(view_.w().text("acl-password-title-hint"),
            "People who enter it may join, speak and write here.");
  EXPECT_EQ(view_.w().text("acl-column-who"), "Who");
  EXPECT_EQ(view_.w().text("acl-subject-3-0"), "Everyone");
  EXPECT_EQ(view_.w().text("acl-subject-3-1"), "@team");
  EXPECT_EQ(view_.w().text("acl-subject-3-2"), "nine (#9)");
  // Three subjects fill rows 0 to 2, so a row 3 would mean that a subject was listed twice or made
  // up.
  EXPECT_FALSE(view_.w().find("acl-row-3-3"));
  // Each cell shows what the row's representative may do, and says whether the row sets it.
  EXPECT_EQ(view_.w().find("acl-cell-3-0-0")->label, "Everyone · See & join: Yes, set here");
  // A label has two independent halves: the evaluated answer and whether this row sets it.
  // Everyone may speak by default, so the answer is Yes although the row's rule says nothing about
  // speaking.
  EXPECT_EQ(view_.w().find("acl-cell-3-0-1")->label, "Everyone · Speak: Yes, not set here");
  EXPECT_EQ(view_.w().find("acl-cell-3-0-3")->label, "Everyone · Moderate: No, not set here");
  EXPECT_EQ(view_.w().find("acl-cell-3-1-1")->label, "@team · Speak: Yes, set here");
  EXPECT_EQ(view_.w().find("acl-cell-3-2-2")->label, "nine (#9) · Chat: Yes, set here");
  EXPECT_EQ(view_.w().text("acl-cell-3-0-3"), "No ?");  // the state and its help mark
  EXPECT_EQ(tooltip_of("acl-cell-help-3-0-0"), "Allowed, set here. Click to change it.");
  EXPECT_EQ(tooltip_of("acl-cell-help-3-0-1"),
            "Allowed by Mumble's default. Click to set it here.");
  // @team's Chat comes from the Everyone row's default; nine's Speak from the defaults too,
  // though @team's row grants it (nine is no member).
  EXPECT_EQ(tooltip_of("acl-cell-help-3-2-1"),
            "Allowed by Mumble's default. Click to set it here.");
  EXPECT_EQ(view_.w().find("acl-remove-row-3-2")->label, "Remove nine (#9)");
  EXPECT_EQ(tooltip_of("acl-subject-3-1"),
            "Members of @team, unless a person row sets the same column.");
  EXPECT_EQ(tooltip_of("acl-subject-3-0"),
            "Everyone, unless a group or person row sets the same column.");
}

TEST_F(EditorBody, ACellChangeMarksTheDraftAndTheRowIsRemovedWithRemove) {
  // nine's rule allows Chat, and a click on an allowed cell turns it to denied; the row still sets
  // the column, so the label keeps "set here".
  ASSERT_TRUE(click("acl-cell-3-2-2"));
  EXPECT_EQ(view_.w().find("acl-cell-3-2-2")->label, "nine (#9) · Chat: No, set here");
  EXPECT_EQ(view_.w().text("acl-dirty"), "Unsaved changes");
  EXPECT_EQ(view_.w().text("acl-reload-3"), "Reload and discard draft");

  ASSERT_TRUE(click("acl-remove-row-3-2"));
  // nine had the last row, so its removal leaves number 2 unused instead of moving another row
  // into it.
  EXPECT_FALSE(view_.w().find("acl-row-3-2"));
  EXPECT_TRUE(view_.w().find("acl-row-3-1"));
}

TEST_F(EditorBody, RemoveWaitsForAPendingQueryAndThenClearsTheRuleSelection) {
  // An added subject has no rule yet. It lives in the view's own list, not in the draft, which is
  // why the checks below look at both places.
  editor_view_->subjects.push_back(core::access::Person{42});  // an added row, the last
  view_.update([](state::Desktop& d, Cx&) {
    auto& ed = *std::get<state::dialog::ChannelPermissions>(d.dialog->kind).editor;
    ed.model.pending_mode = core::admin::AclRequestMode::Reload;
    ed.model.pending_request = 12;
  });
  // Both removals have to be refused while the query is out: row 3 would shorten the view's list
  // and row 2 would drop a rule from the draft. The clicks still land, since the buttons stay on
  // screen.
  ASSERT_TRUE(click("acl-remove-row-3-3"));
  ASSERT_TRUE(click("acl-remove-row-3-2"));
  EXPECT_TRUE(view_.w().find("acl-row-3-3"));
  EXPECT_TRUE(view_.w().find("acl-row-3-2"));
  EXPECT_EQ(editor_view_->subjects.size(), 1u);
  EXPECT_EQ(editor().model.draft->rules.size(), 3u);

  view_.update([](state::Desktop& d, Cx&) {
    auto& ed = *std::get<state::dialog::ChannelPermissions>(d.dialog->kind).editor;
    // Resetting the mode is enough to allow editing again. The request number 12 stays behind in
    // the model and does not count as a pending query.
    ed.model.pending_mode = core::admin::AclRequestMode::None;
    // Selects a rule so that the removal below has a selection to clear.
    ed.selected_rule = ed.model.draft->rules[0].row_id;
  });
  ASSERT_TRUE(click("acl-remove-row-3-2"));  // nine's row and its rule
  EXPECT_EQ(editor().model.draft->rules.size(), 2u);
  EXPECT_FALSE(editor().selected_rule);
  EXPECT_EQ(view_.w().text("acl-dirty"), "Unsaved changes");
  ASSERT_TRUE(click("acl-remove-row-3-2"));  // the added row, now in its place
  // The added row had no rule behind it, so removing it empties the view's list, while the draft
  // keeps the two rules it had after nine's removal.
  EXPECT_TRUE(editor_view_->subjects.empty());
  EXPECT_FALSE(view_.w().find("acl-row-3-2"));
}

TEST_F(EditorBody, TheAdvancedRulesOpenAndTheirSelectionEnablesTheTargetInput) {
  EXPECT_FALSE(view_.w().find("acl-rule-list-3"));
  // The view record notes the generation of the editor it was last prepared for.
  ASSERT_EQ(editor_view_->editor, kGen);
  // The inputs are indexed in the order of their placeholders: 0 the rule target, 1 the group
  // member, 2 the new group's name, 3 the channel password. A rule target needs a selected rule,
  // while a new group can be named at any time outside a pending query.
  EXPECT_TRUE(editor_view_->inputs[0].disabled);  // no rule selected
  EXPECT_FALSE(editor_view_->inputs[2].disabled);
  EXPECT_EQ(view_.w().text("acl-show-rules-3"), "Show advanced rules (3)");
  ASSERT_TRUE(click("acl-show-rules-3"));
  EXPECT_EQ(view_.w().text("acl-rule-title"), "Advanced rules · 3");
  EXPECT_TRUE(view_.w().find("acl-select-rule"));
  // Rule rows are addressed by their row_id and not by their position, so an id still means the
  // same rule after others are added or removed.
  const std::string rule = fmt::format("acl-rule-3-{}", editor().model.draft->rules[1].row_id);
  ASSERT_TRUE(click(rule));
  EXPECT_FALSE(view_.w().find("acl-select-rule"));
  EXPECT_FALSE(editor_view_->inputs[0].disabled);

  ASSERT_TRUE(click("acl-add-rule-3"));
  // The new rule goes into the draft at once, and the count in the title is taken from there: 3
  // becomes 4.
  EXPECT_EQ(editor().model.draft->rules.size(), 4u);
  EXPECT_EQ(view_.w().text("acl-rule-title"), "Advanced rules · 4");

  ASSERT_TRUE(click("acl-show-rules-3"));  // "Hide advanced rules"
  EXPECT_FALSE(view_.w().find("acl-rule-list-3"));
}

TEST_F(EditorBody, APendingQueryPausesEditingAndDisablesEveryInput) {
  view_.update([](state::Desktop& d, Cx&) {
    auto& ed = *std::get<state::dialog::ChannelPermissions>(d.dialog->kind).editor;
    // A first load pauses editing just as a reload does; the mode only has to differ from None.
    ed.model.pending_mode = core::admin::AclRequestMode::Load;
    ed.model.pending_request = 11;
  });
  EXPECT_EQ(view_.w().text("acl-waiting"),
            "Editing is paused while the server request is pending.");
  // This includes the group name input, which was enabled without a selection in the test above: a
  // pending query outranks what each input otherwise asks for.
  for (const InputState& input : editor_view_->inputs) EXPECT_TRUE(input.disabled);
  // Nothing changes while the query is out.
  ASSERT_TRUE(click("acl-cell-3-2-2"));
  EXPECT_EQ(view_.w().find("acl-cell-3-2-2")->label, "nine (#9) · Chat: Yes, set here");
}

TEST_F(EditorBody, TheFourInputsCarryTheirPlaceholders) {
  // The array is sized by kEditorInputs, so lowering that constant below four stops this from
  // compiling. The order is the index order of the view's inputs and fields.
  const char* const placeholders[kEditorInputs] = {"ACL rule target", "Registered group member",
                                                   "New group name", "New channel password"};
  for (std::size_t i = 0; i < kEditorInputs; ++i) {
    const auto& options = editor_view_->fields[i].read(view_.h().app()).options();
    EXPECT_EQ(options.placeholder, placeholders[i]);
    // The password field is no exception: what is typed there stays readable.
    EXPECT_FALSE(options.masked) << placeholders[i];
  }
}

TEST_F(EditorBody, ThePasswordIsSetFromTheWholeInputAndRemoved) {
  EXPECT_EQ(view_.w().text("acl-password"), "No channel password");
  EXPECT_FALSE(view_.w().find("acl-remove-password-3"));
  // An empty input without a password changes nothing and says nothing.
  ASSERT_TRUE(click("acl-set-password-3"));
  EXPECT_EQ(editor().model.status, "");
  EXPECT_FALSE(editor().changed);

  ASSERT_TRUE(click("acl-password-input"));
  // The leading blank is part of the test: a password is taken exactly as typed, so nothing may
  // trim it on the way into the draft.
  view_.w().type(" hunter2");
  view_.settle();
  ASSERT_TRUE(click("acl-set-password-3"));
  // Two blanks follow the colon, one from the label and one from the typed password. With a
  // trimmed password there would be a single one.
  EXPECT_EQ(view_.w().text("acl-password"), "Channel password:  hunter2");
  EXPECT_EQ(editor().ui.password_input, " hunter2");  // the input keeps its text
  // Readable as typed, like the password shown above it.
  EXPECT_EQ(view_.w().text("acl-password-input"), " hunter2");
  EXPECT_EQ(view_.w().text("acl-dirty"), "Unsaved changes");
  ASSERT_TRUE(click("acl-remove-password-3"));
  EXPECT_EQ(view_.w().text("acl-password"), "No channel password");
  // The remove button is drawn only while the draft has a password, so it goes away together with
  // the password.
  EXPECT_FALSE(view_.w().find("acl-remove-password-3"));
}

TEST_F(EditorBody, TheChannelTypeFollowsTheDraftAndWorksAfterALoad) {
  EXPECT_EQ(view_.w().text("acl-kind-help"), "Custom");
  // A load leaves its request number in the model: editing goes on after it.
  view_.update([](state::Desktop& d, Cx&) {
    std::get<state::dialog::ChannelPermissions>(d.dialog->kind).editor->model.pending_request = 42;
  });
  // The choices of the channel type share the id "acl-kind" and differ by number: 1 is for
  // registered users, 2 for a password, 4 for a hidden channel. The help text is worked out from
  // the draft, so it starts at "Custom" and shows whether the choice took effect.
  ASSERT_TRUE(view_.w().click("acl-kind", 1));
  view_.settle();
  EXPECT_EQ(view_.w().text("acl-kind-help"), "Registered users may join, speak and write.");
  EXPECT_TRUE(editor().changed);
  // "Password" with nothing typed and no password is refused, as the status says.
  ASSERT_TRUE(view_.w().click("acl-kind", 2));
  view_.settle();
  EXPECT_EQ(view_.w().text("acl-status"), "Type a password first.");
  EXPECT_TRUE(editor().model.status_is_error);

  view_.update([](state::Desktop& d, Cx&) {
    // The capability joins the server's list before the hidden type is chosen, as that type is
    // about a channel that others don't see.
    d.client.servers[0].capabilities.push_back("hidden-channels/1");
  });
  ASSERT_TRUE(view_.w().click("acl-kind", 4));
  view_.settle();
  EXPECT_EQ(view_.w().text("acl-kind-help"),
            "Only @admin and people you add may join. Others don't see the channel.");
}

TEST_F(EditorBody, ALocalRulesPanelEditsItsTargetAndPermissions) {
  ASSERT_TRUE(click("acl-show-rules-3"));
  // The row_id is read once and kept: it goes on naming this rule while its target and bits change
  // below.
  const std::uint64_t row = editor().model.draft->rules[1].row_id;  // @team, Speak
  ASSERT_TRUE(click(fmt::format("acl-rule-3-{}", row)));
  EXPECT_FALSE(view_.w().find("acl-unapplied-target"));
  EXPECT_TRUE(view_.w().find(fmt::format("acl-pick-3-{}", row)));
  // Twelve permissions on a channel below the root; Speak is allowed.
  EXPECT_TRUE(view_.w().find(fmt::format("acl-help-3-{}-2048", row)));
  // The last number in these ids is the permission bit in decimal. 2048 is 0x800, the twelfth bit;
  // 65536 is 0x10000, which is not offered below the root.
  EXPECT_FALSE(view_.w().find(fmt::format("acl-help-3-{}-65536", row)));
  EXPECT_EQ(view_.w().find(fmt::format("acl-bit-3-{}-8-Allow", row))->label, "Speak: Allow");

  // Allow and Deny exclude each other in the panel. Denying Speak (0x8) has to set the bit in deny
  // and also take it out of grant, so both words are checked.
  ASSERT_TRUE(click(fmt::format("acl-bit-3-{}-8-Deny", row)));
  EXPECT_EQ(editor().model.draft->rules[1].deny & 0x8, 0x8u);
  EXPECT_EQ(editor().model.draft->rules[1].grant & 0x8, 0u);

  // An edit of the target shows until it is discarded.
  ASSERT_TRUE(click("acl-target-input"));
  // One blank is enough to make an edit, because a group expression is compared as typed, blanks
  // included.
  view_.w().type(" ");
  view_.settle();
  EXPECT_EQ(view_.w().text("acl-unapplied-target"),
            "This target edit has not been applied to the rule.");
  // A target that was typed but not applied already counts as unsaved, although the rule in the
  // draft still has its old target.
  EXPECT_EQ(view_.w().text("acl-dirty"), "Unsaved changes");
  ASSERT_TRUE(click(fmt::format("acl-discard-target-3-{}", row)));
  EXPECT_FALSE(view_.w().find("acl-unapplied-target"));

  // A picked group goes into the input; applying it retargets the rule.
  ASSERT_TRUE(click("acl-rule-group-input"));
  // The option shows a label and a detail, but picking it puts the group's internal name "auth"
  // into the target input.
  EXPECT_EQ(view_.w().text("picker-option", 1), "Registered users Built-in group");
  ASSERT_TRUE(click("picker-option", 1));  // "auth"
  EXPECT_EQ(editor().ui.rule_target_input, "auth");
  // A query typed to find a group is emptied by the pick.
  ASSERT_TRUE(click("acl-rule-group-input"));
  view_.w().type("regis");
  view_.settle();
  EXPECT_FALSE(view_.w().find("picker-option", 1));  // only "Registered users" is left
  ASSERT_TRUE(click("picker-option", 0));
  EXPECT_EQ(editor().ui.rule_target_input, "auth");
  // The rule panel's group picker is the last in the view's list of pickers. A query left in its
  // field would still filter the options when it is opened again.
  EXPECT_EQ(editor_view_->pickers[kEditorPickers - 1].query_input.read(view_.h().app()).text(), "");
  // The last part of the id is the target mode: "false" applies the text as a group expression,
  // "true" as a registered user.
  ASSERT_TRUE(click(fmt::format("acl-apply-target-3-{}-false", row)));
  EXPECT_EQ(editor().model.draft->rules[1].group, "auth");
  EXPECT_FALSE(view_.w().find("acl-unapplied-target"));

  // Registered-user mode asks for a resolved account.
  ASSERT_TRUE(click(fmt::format("acl-mode-3-{}-true", row)));
  // The button for picking a group belongs to the group mode, so it disappears once the rule is to
  // name an account.
  EXPECT_FALSE(view_.w().find(fmt::format("acl-pick-3-{}", row)));
  EXPECT_EQ(view_.w().text("acl-resolved-target"),
            "Resolve a registered account before applying this target.");
  // A literal id names its account as typed; the name comes from the registered users.
  ASSERT_TRUE(click("acl-target-input"));
  view_.w().type("#9");
  view_.settle();
  // A literal "#9" needs no lookup on the server: the number is the account, and the registered
  // users merely add the name for display.
  EXPECT_EQ(view_.w().text("acl-resolved-target"), "Resolved: nine (#9)");
  ASSERT_TRUE(click(fmt::format("acl-apply-target-3-{}-true", row)));
  EXPECT_EQ(editor().model.draft->rules[1].user_id, 9u);
  EXPECT_FALSE(view_.w().find("acl-unapplied-target"));
}

// A subject only a parent's rule names has a row that sets nothing and cannot be removed; the
// parent's rule decides its cells.
TEST_F(EditorBody, ASubjectOnlyAnInheritedRuleNamesGetsARowOfItsOwn) {
  view_.update([](state::Desktop& d, Cx&) {
    auto& ed = *std::get<state::dialog::ChannelPermissions>(d.dialog->kind).editor;
    admin::AclRuleRow rule;
    // The cast assigns just the AclRule part of the row. The inherited flag is a field of that
    // part, so it has to be set after this line or the assignment would overwrite it.
    static_cast<admin::AclRule&>(rule) = admin::group_rule("crew", 0x30, 0);
    rule.inherited = true;
    // Set by hand, because this row is put into the list directly instead of coming from
    // new_draft. It must differ from the other rows' ids.
    rule.row_id = 99;
    ed.model.draft->rules.insert(ed.model.draft->rules.begin(), rule);
  });
  // The new row stands between Everyone and @team because rows are sorted by subject; where its
  // rule sits in the list does not matter for that.
  EXPECT_EQ(view_.w().text("acl-subject-3-1"), "@crew");
  EXPECT_EQ(view_.w().text("acl-subject-3-2"), "@team");
  // Remove is offered for rows that set something or were added by hand. @crew is here because of
  // a parent's rule, so there is nothing in this channel to remove.
  EXPECT_FALSE(view_.w().find("acl-remove-row-3-1"));
  EXPECT_EQ(view_.w().find("acl-cell-3-1-3")->label, "@crew · Moderate: Yes, not set here");
  EXPECT_EQ(tooltip_of("acl-cell-help-3-1-3"),
            "Allowed by a @crew rule in a parent channel. Click to set it here.");

  // Without inheritance the parent's rule reaches nothing, and names no row.
  view_.update([](state::Desktop& d, Cx&) {
    std::get<state::dialog::ChannelPermissions>(d.dialog->kind).editor->model.draft->inherit_acls =
        false;
  });
  // With @crew gone, @team moves up from row 2 to row 1.
  EXPECT_EQ(view_.w().text("acl-subject-3-1"), "@team");
}

TEST_F(EditorBody, AnInheritedRuleIsShownReadOnly) {
  view_.update([](state::Desktop& d, Cx&) {
    auto& ed = *std::get<state::dialog::ChannelPermissions>(d.dialog->kind).editor;
    auto& rule = ed.model.draft->rules[0];
    rule.inherited = true;
    rule.apply_here = false;
    rule.apply_subs = false;
    // Bit 0x8 is put into both words to show which one wins. 0x1000 and 0x80000000 are bits the
    // panel has no name for; together they are the "2 permission settings" in the last check.
    rule.grant = 0x8 | 0x1000;
    rule.deny = 0x8 | 0x80000000;
    ed.model.draft->inherit_acls = false;
    ed.selected_rule = rule.row_id;
  });
  ASSERT_TRUE(click("acl-show-rules-3"));
  const std::uint64_t row = editor().model.draft->rules[0].row_id;
  EXPECT_EQ(view_.w().text("acl-inherited-rule"),
            "Parent ACL inheritance is disabled in this draft. This ancestor rule is inactive and "
            "read-only here.");
  // The scope is put together from the rule's two flags, for this channel and for its subchannels;
  // with both off nothing is left.
  EXPECT_EQ(view_.w().text("acl-inherited-scope"), "Applies nowhere");
  // A read-only rule gets plain "acl-setting" texts in place of the "acl-bit" buttons. Bit 4 is in
  // neither word, hence "Not set" further down.
  EXPECT_EQ(view_.w().text(fmt::format("acl-setting-3-{}-8", row)), "Deny");
  EXPECT_EQ(view_.w().text(fmt::format("acl-both-3-{}-8", row)), "Allowed and denied: deny wins");
  EXPECT_EQ(view_.w().text(fmt::format("acl-setting-3-{}-4", row)), "Not set");
  EXPECT_FALSE(view_.w().find(fmt::format("acl-bit-3-{}-8-Deny", row)));
  EXPECT_EQ(view_.w().text("acl-inherited-unknown"),
            "Keeps 2 permission settings from a newer server unchanged.");
}

TEST_F(EditorBody, TheGroupsPanelSelectsAGroupAndEditsItsMembers) {
  EXPECT_EQ(view_.w().text("acl-groups-title"), "Groups · 2");
  EXPECT_EQ(view_.w().text("acl-groups-title-hint"),
            "Named sets of people that rules and the table can name.");
  EXPECT_FALSE(view_.w().find("acl-selected-group"));
  // The second group is @team. It is addressed by its row_id in the ids below.
  const std::uint64_t team = editor().model.draft->groups[1].row_id;
  ASSERT_TRUE(click(fmt::format("acl-group-3-{}", team)));
  EXPECT_EQ(view_.w().text("acl-selected-group"), "Editing @team");
  EXPECT_EQ(view_.w().text("acl-members-title-0"), "Local members · 2");
  EXPECT_EQ(view_.w().text("acl-members-title-2"), "Inherited members (read-only) · 7");
  // A member id reads generation, group, list, account, index. List 0 holds the local members, 1
  // the exclusions and 2 the inherited ones, so "2-10-0" is account 10 at the top of the inherited
  // list.
  EXPECT_EQ(view_.w().text(fmt::format("acl-member-3-{}-0-1-0", team)), "#1 · Remove");
  EXPECT_EQ(view_.w().text(fmt::format("acl-member-3-{}-2-10-0", team)), "#10 · Exclude");
  // Excluding an inherited member by its row.
  ASSERT_TRUE(click(fmt::format("acl-member-3-{}-2-10-0", team)));
  // An inherited member can't be deleted here, as it comes from a parent. The draft notes the
  // account in the group's remove list instead, which then appears as a local exclusion.
  EXPECT_EQ(editor().model.draft->groups[1].remove, std::vector<std::uint32_t>{10});
  EXPECT_EQ(view_.w().text("acl-members-title-1"), "Local exclusions · 1");
  ASSERT_TRUE(click(fmt::format("acl-group-flag-3-{}-true", team)));
  // The "true" at the end of the id says which of the group's flags the button is for, not its
  // value: the same id is found again after the flag was turned off.
  EXPECT_FALSE(editor().model.draft->groups[1].inherit);
  EXPECT_EQ(view_.w().text(fmt::format("acl-group-flag-3-{}-true", team)),
            "○ Inherit parent members");

  ASSERT_TRUE(click("acl-group-name-input"));
  view_.w().type("crew");
  view_.settle();
  ASSERT_TRUE(click("acl-add-group-3"));
  EXPECT_EQ(editor().model.draft->groups.size(), 3u);
  EXPECT_TRUE(view_.w().text("acl-groups-title").starts_with("Groups · 3"));
}

TEST_F(EditorBody, AGroupChosenByKeyIsBroughtIntoView) {
  view_.update([](state::Desktop& d, Cx&) {
    auto& ed = *std::get<state::dialog::ChannelPermissions>(d.dialog->kind).editor;
    // Five more groups join the fixture's two, so the last of the seven has index 6.
    for (const char* name : {"a", "b", "c", "d", "e"}) {
      ASSERT_TRUE(admin::add_group(*ed.model.draft, name));
    }
  });
  ASSERT_TRUE(view_.focus("acl-group-focus-3"));
  // The keys go to one focusable element for the whole list; "end" chooses the last group rather
  // than just scrolling. Seven rows are 252 px high and five are 180, so the list has to move by
  // 72.
  ASSERT_TRUE(view_.w().key_down("end"));
  view_.settle();
  EXPECT_EQ(editor().selected_group, editor().model.draft->groups[6].row_id);
  // Seven rows of 36 px in a list of five: the last one shows at the bottom.
  EXPECT_EQ(editor_view_->list_scrolls.at("acl-groups").offset().y, -72.0f);
  // The request is used up once the list has scrolled. If it stayed, the list would jump back to
  // that row on later frames.
  EXPECT_FALSE(editor().ui.scroll_requests.contains("acl-groups"));
  ASSERT_TRUE(view_.w().key_down("home"));
  view_.settle();
  EXPECT_EQ(editor_view_->list_scrolls.at("acl-groups").offset().y, 0.0f);
}

// A group of 8,192 inherited members on a server of 100,000 accounts. Each row names its
// account ("#id" for a record without a name and for an id with no record), and only the rows
// near what the list shows are built, wherever it is scrolled to.
TEST_F(EditorBody, ALargeGroupNamesItsMembersAndBuildsOnlyTheRowsItShows) {
  constexpr std::uint32_t kFirst = 95'000;  // the last 3,192 members have no record
  constexpr std::uint32_t kMembers = 8'192;
  view_.update([](state::Desktop& d, Cx&) {
    auto& users = *d.client.servers[0].registered_users;
    users.clear();
    for (std::uint32_t id = 0; id < 100'000; ++id) {
      // Every fourth account has no name. 95000 divides by 4 and is shown as "#95000", while 95001
      // has the name "user95001".
      users.push_back(
          {id, id % 4 == 0 ? std::nullopt : std::optional(fmt::format("user{}", id)), {}, {}});
    }
    auto& team =
        std::get<state::dialog::ChannelPermissions>(d.dialog->kind).editor->model.draft->groups[1];
    // The fixture's inherited members are removed first, so a row's index and its account differ
    // by exactly kFirst.
    team.inherited_members.clear();
    for (std::uint32_t i = 0; i < kMembers; ++i) team.inherited_members.push_back(kFirst + i);
  });
  const std::uint64_t team = editor().model.draft->groups[1].row_id;
  ASSERT_TRUE(click(fmt::format("acl-group-3-{}", team)));
  EXPECT_EQ(view_.w().text("acl-members-title-2"), "Inherited members (read-only) · 8192");
  const std::string prefix = fmt::format("acl-member-3-{}-2-", team);
  const auto row_text = [&](std::uint32_t j) {
    return view_.w().text(fmt::format("{}{}-{}", prefix, kFirst + j, j));
  };
  // Counts the member rows that exist in the drawn frame. A row's label element has the row's id
  // with "-label" added and would otherwise be counted a second time.
  const auto built = [&] {
    std::size_t n = 0;
    for (const ui::InspectedElement& e : view_.window().inspected()) {
      const std::string_view name = e.id.name();
      n += name.starts_with(prefix) && !name.ends_with("-label");
    }
    return n;
  };
  EXPECT_EQ(row_text(0), "#95000 · Exclude");
  EXPECT_EQ(row_text(1), "user95001 (#95001) · Exclude");
  EXPECT_EQ(built(), 8u);  // the four shown and one list's height below
  // The text of an element that was not built comes back empty. Rows 0 to 7 exist, so row 8 is the
  // first one missing.
  EXPECT_EQ(row_text(8), "");

  // Down to the row of the last registered account, then to the end.
  view_.update([](state::Desktop& d, Cx&) {
    // The value is the index of the row to show: 95,000 + 4,999 = 99,999, the last account with a
    // record.
    std::get<state::dialog::ChannelPermissions>(d.dialog->kind)
        .editor->ui.scroll_requests["acl-inherited"] = 4'999;
  });
  EXPECT_EQ(row_text(4'999), "user99999 (#99999) · Exclude");
  EXPECT_EQ(row_text(5'000), "#100000 · Exclude");
  // In the middle of the list there are spare rows on both sides: four above, the four shown and
  // four below. At either end one side is missing, which leaves 8.
  EXPECT_EQ(built(), 12u);
  EXPECT_EQ(row_text(0), "");
  ASSERT_TRUE(view_.focus(fmt::format("acl-member-focus-3-{}-2", team)));
  ASSERT_TRUE(view_.w().key_down("end"));
  view_.settle();
  // The last position has four rows in view, so 8,192 - 4 = 8,188 rows of 36 px lie above it, an
  // offset of -294,768.
  EXPECT_EQ(editor_view_->list_scrolls.at("acl-inherited").offset().y,
            -36.0f * static_cast<float>(kMembers - 4));
  // 95,000 + 8,191 = 103,191, far past the last registered account, so the row shows the bare
  // number.
  EXPECT_EQ(row_text(kMembers - 1), "#103191 · Exclude");
  EXPECT_EQ(row_text(kMembers - 8), "#103184 · Exclude");
  EXPECT_EQ(built(), 8u);  // the last four and one list's height above
}

TEST_F(EditorBody, SomeoneAddedFromThePickerGetsARow) {
  ASSERT_TRUE(click("acl-add-subject-input"));
  view_.w().type("sta");
  view_.settle();
  // Of the groups and people on offer only @staff matches "sta", so there is no second option.
  EXPECT_EQ(view_.w().find("picker-option", 0)->label, "@staff");
  EXPECT_FALSE(view_.w().find("picker-option", 1));
  ASSERT_TRUE(click("picker-option", 0));
  EXPECT_EQ(view_.w().text("acl-subject-3-1"), "@staff");  // rows in subject order
  EXPECT_EQ(view_.w().text("acl-subject-3-2"), "@team");
  // Picking clears the query and closes the list, so the next person starts from an empty field.
  EXPECT_EQ(editor_view_->add_subject_input, "");
  EXPECT_FALSE(view_.w().find("acl-table-add-3-options"));
}

// The pickers' options are kept from frame to frame, but follow every change of what they are
// made of: the accounts, the connected users' accounts and the rows shown. The rules name their
// accounts as a scan of the list would, the first named entry of an id winning.
TEST_F(EditorBody, ThePickersOptionsFollowTheAccountsAndTheRows) {
  const auto labels = [&] {
    std::vector<std::string> out;
    // Options are numbered from 0 without gaps, so the loop ends at the first number that is not
    // drawn. With a closed list the result is empty.
    for (std::uint64_t i = 0; auto row = view_.w().find("picker-option", i); ++i) {
      out.push_back(row->label);
    }
    return out;
  };
  ASSERT_TRUE(click("acl-add-subject-input"));
  // nine has a row already.
  EXPECT_EQ(labels(), (std::vector<std::string>{"Registered users", "@staff"}));
  // Two kinds of people are added at once: account 12 is registered but not connected, and account
  // 11 is known only through a connected user. Both have to be offered, in order of their account
  // number.
  view_.update([](state::Desktop& d, Cx&) {
    auto& entry = d.client.servers[0];
    entry.registered_users->push_back({12, "twelve", {}, {}});
    entry.users[2].session = 2;
    entry.users[2].name = "eleven";
    entry.users[2].registered_id = 11;
  });
  view_.settle();
  EXPECT_EQ(labels(), (std::vector<std::string>{"Registered users", "@staff", "eleven", "twelve"}));
  // Entry 1 is account 12. The rename leaves the list as long as before, so options that are kept
  // between frames must not be judged by the number of accounts. "a dozen" stays behind "eleven",
  // as the order follows the number and not the name.
  view_.update(
      [](state::Desktop& d, Cx&) { (*d.client.servers[0].registered_users)[1].name = "a dozen"; });
  view_.settle();
  EXPECT_EQ(labels(),
            (std::vector<std::string>{"Registered users", "@staff", "eleven", "a dozen"}));
  // With nine's row removed, nine is offered again.
  ASSERT_TRUE(click("acl-remove-row-3-2"));
  // The removal gave up the field's focus, so the list has to be opened again before its options
  // can be read.
  ASSERT_TRUE(click("acl-add-subject-input"));
  EXPECT_EQ(labels(),
            (std::vector<std::string>{"Registered users", "@staff", "nine", "eleven", "a dozen"}));
  view_.w().type("doz");
  view_.settle();
  EXPECT_EQ(labels(), (std::vector<std::string>{"a dozen"}));

  // An unnamed entry of an id and a later duplicate do not name a rule's account.
  client::client::ServerEntry server;
  // Account 4 has three entries: the first has no name and is passed over, "four" is the first
  // with one and wins, and "vier" comes too late.
  server.registered_users = std::vector<session::proto::User>{
      {4, std::nullopt, {}, {}}, {4, "four", {}, {}}, {3, "three", {}, {}}, {4, "vier", {}, {}}};
  admin::AclDraft draft;
  draft.rules.resize(3);
  draft.rules[0].user_id = 4;
  draft.rules[1].user_id = 3;
  // No entry has the number 5, so its rule falls back to "#5".
  draft.rules[2].user_id = 5;
  const AccountNames names(server);
  EXPECT_EQ(rule_row_text(draft, 0, names), "four (#4) · Sets no permissions");
  EXPECT_EQ(rule_row_text(draft, 1, names), "three (#3) · Sets no permissions");
  EXPECT_EQ(rule_row_text(draft, 2, names), "#5 · Sets no permissions");
}

TEST_F(EditorBody, TheLeaveQuestionReplacesTheBodyUntilKeepEditing) {
  view_.update([](state::Desktop& d, Cx&) {
    auto& ed = *std::get<state::dialog::ChannelPermissions>(d.dialog->kind).editor;
    ed.changed = true;
    ed.ui.leave_prompt = true;
  });
  EXPECT_EQ(view_.w().text("acl-leave-title"), "Save your changes?");
  // The body is replaced and not covered, so its controls can't be clicked while the question is
  // open.
  EXPECT_FALSE(view_.w().find("acl-save-3"));
  // The question holds the keys, on its "Save", as often as it is asked.
  const auto focused = [&]() -> std::string {
    for (const ui::InspectedElement& e : view_.window().inspected()) {
      if (e.focus != 0 && view_.window().focused() == e.focus) return std::string(e.id.name());
    }
    return {};
  };
  EXPECT_EQ(focused(), "acl-leave-save-3");
  ASSERT_TRUE(click("acl-leave-keep-3"));
  EXPECT_FALSE(view_.w().find("acl-leave-title"));
  EXPECT_TRUE(view_.w().find("acl-save-3"));
  // Keep editing answers just the question: the changes stay in the draft and still count as
  // unsaved.
  EXPECT_TRUE(editor().changed);
  // Asked a second time, the question has to take the focus again, although it did so once before
  // for the same editor.
  view_.update([](state::Desktop& d, Cx&) {
    std::get<state::dialog::ChannelPermissions>(d.dialog->kind).editor->ui.leave_prompt = true;
  });
  view_.settle();
  EXPECT_EQ(focused(), "acl-leave-save-3");
}

TEST_F(EditorBody, AnUnappliedTargetEditByMode) {
  // The rule under test. One case keeps a resolution made for this rule, another one made for the
  // rule numbered one higher, to show that a resolution does not carry over between rules.
  const std::uint64_t kRow = editor().model.draft->rules[1].row_id;
  struct Case {
    const char* name;
    TargetMode mode;
    std::optional<std::string> group;
    std::optional<std::uint32_t> user;
    std::string input;
    std::optional<Resolution> kept;
    bool edited;
    std::uint64_t kept_for = 0;  // the rule the kept resolution was made for
  };
  // Blanks count in a group expression but not around an account: "team " is an edit of "team",
  // while " #5 " still means account 5. A name counts as unchanged only with a kept resolution for
  // this very rule. A rule with both a group and an account matches no single target, so even "#5"
  // is an edit there.
  const Case cases[] = {
      {"same expression", TargetMode::GroupExpression, "team", {}, "team", {}, false},
      {"a trailing blank", TargetMode::GroupExpression, "team", {}, "team ", {}, true},
      {"an account rule", TargetMode::GroupExpression, {}, 5, "", {}, true},
      {"the same literal id between blanks", TargetMode::RegisteredUser, {}, 5, " #5 ", {}, false},
      {"another literal id", TargetMode::RegisteredUser, {}, 5, "#+6", {}, true},
      {"a name resolved to the same account",
       TargetMode::RegisteredUser,
       {},
       5,
       " five ",
       Resolution{"five", 5},
       false,
       kRow},
      {"a name resolved for another rule",
       TargetMode::RegisteredUser,
       {},
       5,
       "five",
       Resolution{"five", 5},
       true,
       kRow + 1},
      {"a name not resolved", TargetMode::RegisteredUser, {}, 5, "five", {}, true},
      {"both targets", TargetMode::RegisteredUser, "team", 5, "#5", {}, true},
  };
  // Each round sets the rule, the selection, the mode, the text and the resolution anew, so no
  // case depends on the one before it.
  for (const Case& c : cases) {
    state::AclEditor& e = editor();
    auto& rule = e.model.draft->rules[1];
    rule.group = c.group;
    rule.user_id = c.user;
    e.selected_rule = rule.row_id;
    e.ui.target_mode = c.mode;
    e.ui.rule_target_input = c.input;
    e.ui.resolutions[kRuleTargetSlot] = c.kept;
    // Notes which rule the kept resolution belongs to. The default 0 stands for none of the rules
    // used here.
    lookup_rows(kGen).resolved[kRuleTargetSlot] = c.kept_for;
    EXPECT_EQ(has_unapplied_target_edit(e), c.edited) << c.name;
  }
  // Without a selection, or for an inherited rule, there is no edit.
  editor().model.draft->rules[1].inherited = true;
  // The last case left a target that was reported as edited, so the answer changes because of the
  // inherited flag alone.
  EXPECT_FALSE(has_unapplied_target_edit(editor()));
  editor().selected_rule.reset();
  EXPECT_FALSE(has_unapplied_target_edit(editor()));
}

TEST(RuleSentences, WhoWhatAndWhereWithButForAnOverride) {
  // The rules are read in order. The parent's rule is left out because it is not local, and the
  // rule that sets nothing gives no sentence, so six rules give four sentences.
  admin::AclSnapshot acl;
  acl.channel_id = 5;
  admin::AclRule in = admin::group_rule("in", 0, 0x8);
  // Without subchannels the sentence ends in "here"; the others keep both flags and end in "here
  // and in subchannels".
  in.apply_subs = false;
  admin::AclRule parent = admin::group_rule("all", 0x200, 0);
  parent.inherited = true;
  acl.acls = {parent,
              in,
              admin::group_rule("all", 0, 0xC),
              admin::group_rule("all", 0, 0),
              admin::group_rule("all", 0x8, 0),
              admin::user_rule(9, 0x200, 0x1000)};
  client::client::ServerEntry server;
  server.registered_users = std::vector<session::proto::User>{{9, "nine", {}, {}}};
  // Denying 0xC (0x4 and 0x8) to everyone reads "Nobody may enter or speak". The later 0x8 for
  // everyone takes part of that back and so begins with "But". 0x1000 has no name and is told as
  // "a newer permission".
  EXPECT_EQ(
      rule_sentences(admin::new_draft(acl), AccountNames(server)),
      (std::vector<std::string>{
          "People in the channel may not speak here.",
          "Nobody may enter or speak here and in subchannels.",
          "But everyone may speak here and in subchannels.",
          "nine (#9) may write messages but not use a newer permission here and in subchannels.",
      }));
}

TEST_F(EditorBody, TheAccessCheckShowsThePickedSubjectsRowsWithTheDraft) {
  // Without a picked person the check has no rows. The last number of a row's id is the permission
  // bit, so 512 further down is 0x200, Text message.
  EXPECT_FALSE(view_.w().find("acl-check-row-3-4"));
  ASSERT_TRUE(click("acl-check-input"));
  view_.w().type("nine");
  view_.settle();
  ASSERT_TRUE(click("picker-option", 0));
  // Until every ancestor's list is in, the panel says whose rules it is reading.
  EXPECT_FALSE(view_.w().find("acl-check-row-3-512"));
  // The walk up to the parents keeps its state in a record of its own, found by the editor's
  // generation. With a pending entry the panel names the channel it is waiting for, here channel
  // 0.
  view_.update([](state::Desktop&, Cx&) { parents::check_state(kGen).pending = {{0, 40}}; });
  EXPECT_EQ(view_.w().text("acl-check-reading"), "Reading the rules of channel 0…");
  view_.update([](state::Desktop&, Cx&) {
    parents::CheckState& check = parents::check_state(kGen);
    // Ends the walk by hand: nothing pending, an empty list for channel 0, and the mark that every
    // ancestor is in. From here on an answer may be shown.
    check.pending.reset();
    check.parents = {{0, admin::AclSnapshot{}}};
    check.parents_complete = true;
  });
  EXPECT_FALSE(view_.w().find("acl-check-reading"));
  EXPECT_EQ(view_.w().text("acl-check-row-3-512"),
            "Text message: Allowed · nine (#9) rule in channel 5");
  EXPECT_FALSE(view_.w().find("acl-check-draft"));
  // A change of the draft shows at once.
  ASSERT_TRUE(click("acl-cell-3-2-2"));  // nine's chat: allowed → denied
  EXPECT_EQ(view_.w().text("acl-check-row-3-512"),
            "Text message: Not allowed · nine (#9) rule in channel 5");
  EXPECT_EQ(view_.w().text("acl-check-draft"), "Includes unsaved changes");

  EXPECT_EQ(tooltip_of("acl-check-row-help-3-512"), "Write messages in this channel.");

  // A failed walk shows its error instead of an answer.
  view_.update([](state::Desktop&, Cx&) {
    // The ancestors are still marked complete from above, so this shows that an error outranks an
    // answer that could be worked out.
    parents::check_state(kGen).error = std::string(parents::kPlaceUnknown);
  });
  EXPECT_EQ(view_.w().text("acl-check-error"), parents::kPlaceUnknown);
  EXPECT_FALSE(view_.w().find("acl-check-row-3-512"));
  parents::check_state(kGen) = parents::CheckState();  // the record outlives the test
}

TEST_F(EditorBody, TheEffectSummaryFollowsTheDirtyDraft) {
  ASSERT_TRUE(click("acl-cell-3-0-0"));  // Everyone's join: partly → allowed, no effect
  EXPECT_EQ(view_.w().text("acl-dirty"), "Unsaved changes");
  EXPECT_FALSE(view_.w().find("acl-effect-0"));
  // Denied: without Traverse nobody gets through the channel at all; said only once the
  // ancestors' rules are known.
  ASSERT_TRUE(click("acl-cell-3-0-0"));
  // The draft already denies the cell, but the summary compares what people could do before with
  // what they can do now, and that needs the ancestors' rules.
  EXPECT_FALSE(view_.w().find("acl-effect-0"));
  view_.update([](state::Desktop&, Cx&) {
    parents::CheckState& check = parents::check_state(kGen);
    check.parents = {{0, admin::AclSnapshot{}}};
    check.parents_complete = true;
  });
  EXPECT_EQ(view_.w().text("acl-effect-0"), "Everyone may no longer join, speak and write here");
  EXPECT_EQ(view_.w().text("acl-effect-1"),
            "Registered users may no longer join, speak and write here");
  EXPECT_EQ(view_.w().text("acl-effect-2"), "@staff may no longer join, speak and write here");
  // The summary lists three subjects and counts the rest, so four are affected in all.
  EXPECT_EQ(view_.w().text("acl-effect-3"), "and 1 more");
  parents::check_state(kGen) = parents::CheckState();  // the record outlives the test
}

TEST_F(EditorBody, TheSummaryTellsWhileSubchannelsAreStillBeingChecked) {
  parents::CheckState& check = parents::check_state(kGen);
  check.parents_complete = true;
  check.parents = {{0, admin::AclSnapshot{}}};
  // Each pair is a subchannel and its parent: 6 and 7 lie in the edited channel 5. No results are
  // in for them, so the summary shows its own effects and says that the check goes on.
  check.subchannels = std::vector<parents::ChannelPair>{{6, 5}, {7, 5}};
  ASSERT_TRUE(click("acl-cell-3-0-0"));
  ASSERT_TRUE(click("acl-cell-3-0-0"));  // Everyone's join denied
  EXPECT_EQ(view_.w().text("acl-effect-0"), "Everyone may no longer join, speak and write here");
  EXPECT_EQ(view_.w().text("acl-effect-reading"), "Checking subchannels…");

  view_.update([](state::Desktop&, Cx&) {
    parents::CheckState& c = parents::check_state(kGen);
    c.subchannels->clear();
    // Numbers 10 to 74 make 65 subchannels, one more than the 64 that are checked; results exist
    // for 10 to 73. The check therefore counts as finished, and the summary says where it stopped.
    for (std::uint32_t id = 10; id < 75; ++id) c.subchannels->emplace_back(id, 5);
    // The results carry no list. Such an answer still counts as checked, otherwise the reading
    // text would stay.
    for (std::uint32_t id = 10; id < 74; ++id) c.results.push_back({id, 5, std::nullopt});
  });
  EXPECT_FALSE(view_.w().find("acl-effect-reading"));
  EXPECT_EQ(view_.w().text("acl-effect-more"), "Checked the first 64 subchannels");
  check = parents::CheckState();  // the record outlives the test
}

// Once the ancestors' lists are in, a cell that a parent's row decides names that row and
// channel, and its right-click leads there with that row's subject; a cell the row sets itself
// leads nowhere.
TEST_F(EditorBody, ACellDecidedInAParentChannelLeadsToItsRow) {
  parents::CheckState& check = parents::check_state(kGen);
  admin::AclSnapshot root;
  // The root's rule gives @team 0x30, which makes up the Moderate column. The draft's own @team
  // row sets only Speak, so the two cells of one row have different sources.
  root.acls = {admin::group_rule("team", 0x30, 0)};
  admin::AclGroup team;
  team.name = "team";
  root.groups = {team};
  check.parents_complete = true;
  check.parents = {{0, root}};
  // The check record is not part of the Desktop, and the lines above changed it without telling
  // the view, so a redraw is asked for here.
  view_.update([](state::Desktop&, Cx& cx) { cx.notify(); });

  EXPECT_EQ(view_.w().find("acl-cell-3-1-3")->label, "@team · Moderate: Yes, not set here");
  EXPECT_EQ(tooltip_of("acl-cell-help-3-1-3"),
            "Allowed by the @team row in channel 0. Click to set it here. Right-click to show "
            "where it is set.");
  EXPECT_EQ(view_.w().find("acl-cell-3-0-3")->label, "Everyone · Moderate: No, not set here");
  // The click helper has no argument for the mouse button, so this goes to the window directly and
  // settles by itself.
  ASSERT_TRUE(view_.w().click("acl-cell-3-1-3", std::nullopt, ui::MouseButton::Right));
  view_.settle();
  // The place names the row that sets the permission there, in the cell's column.
  EXPECT_EQ(editor_view_->source_places,
            (std::vector<PermissionPlace>{
                {"Show in channel 0", 0, state::AccessHighlight{std::string("team"), 3}}}));
  // The subject kept with the menu is that of the clicked cell. It equals the place's target here
  // because the same group is named in both channels.
  EXPECT_EQ(editor_view_->source_subject, (state::AccessHighlight{std::string("team"), 3}));

  ASSERT_TRUE(view_.w().click("acl-cell-3-1-1", std::nullopt, ui::MouseButton::Right));
  view_.settle();
  // @team's Speak is set in its own row, so there is no other place to show, and the places of the
  // earlier right-click must be gone.
  EXPECT_TRUE(editor_view_->source_places.empty());
  check = parents::CheckState();  // the record outlives the test
}

// The alpha of every quad drawn in the highlight's colour.
std::vector<float> highlight_alphas(ui::HeadlessWindow& w) {
  const ui::Hsla lit = ui::rgb(255, 196, 0);
  std::vector<float> alphas;
  for (const ui::Primitive& p : w.display_list().primitives) {
    const auto* quad = std::get_if<ui::QuadPrim>(&p);
    // The colour is compared with its alpha set to 1, so a quad is found at any strength and its
    // real alpha can be collected.
    if (quad != nullptr && quad->background.with_alpha(1) == lit) {
      alphas.push_back(quad->background.a);
    }
  }
  return alphas;
}

TEST_F(EditorBody, TheHighlightedCellFadesFromTheFrameThatFirstDrawsIt) {
  view_.update([](state::Desktop& d, Cx& cx) {
    start_highlight(d, state::AccessHighlight{std::string("team"), 1}, cx);
  });
  // The app's clock moves only through advance_clock here, so the time read now is the time of the
  // frame that was just drawn.
  const ui::Instant drawn = view_.h().app().now();
  ASSERT_EQ(editor().highlight_painted, drawn);
  // Only @team's Speak cell is lit, at full strength.
  const auto lit = view_.w().find("acl-highlight-3");
  ASSERT_TRUE(lit);
  // The mark lies exactly on row 1, column 1: @team is the second row and column 1 is Speak.
  EXPECT_EQ(lit->bounds.origin, view_.w().find("acl-cell-3-1-1")->bounds.origin);
  ASSERT_EQ(highlight_alphas(view_.w()).size(), 1u);
  EXPECT_FLOAT_EQ(highlight_alphas(view_.w())[0], 0.55f);

  view_.h().advance_clock(800ms);
  view_.settle();
  EXPECT_EQ(editor().highlight_painted, drawn);  // later frames keep the first paint
  ASSERT_EQ(highlight_alphas(view_.w()).size(), 1u);
  // Half of the 1.6 s has passed: t = 0.5, (1 - 0.5)³ = 0.125, so the alpha is about 0.069.
  EXPECT_NEAR(highlight_alphas(view_.w())[0], 0.55f * 0.125f, 0.01f);

  view_.h().advance_clock(800ms);
  view_.settle();
  // At 1.6 s the strength is 0, and the editor drops the highlight altogether instead of going on
  // drawing an invisible one.
  EXPECT_FALSE(editor().highlight);
  EXPECT_FALSE(view_.w().find("acl-highlight-3"));
  EXPECT_TRUE(highlight_alphas(view_.w()).empty());
}

TEST_F(EditorBody, AHighlightedRowBelowTheViewIsScrolledToAndAnAbsentOneIsNeverPainted) {
  // Ten people join the three rows, so the table has rows 0 to 12 and person 29 is the last, in
  // row 12.
  for (std::uint32_t id = 20; id < 30; ++id)
    editor_view_->subjects.push_back(core::access::Person{id});
  view_.update([](state::Desktop& d, Cx& cx) {
    start_highlight(d, state::AccessHighlight{std::uint32_t{29}, 2}, cx);
  });
  const auto table = view_.w().find("acl-table");
  const auto lit = view_.w().find("acl-highlight-3");
  ASSERT_TRUE(table && lit);
  EXPECT_EQ(lit->bounds.origin, view_.w().find("acl-cell-3-12-2")->bounds.origin);
  // The cell has to lie completely inside the table, at both edges; being drawn somewhere below
  // the visible part would not do.
  EXPECT_GE(lit->bounds.origin.y, table->bounds.origin.y);
  EXPECT_LE(lit->bounds.origin.y + lit->bounds.size.height,
            table->bounds.origin.y + table->bounds.size.height + 0.5f);

  // A subject without a row (and a row without that column) is not drawn, so never painted.
  view_.update([](state::Desktop& d, Cx& cx) {
    start_highlight(d, state::AccessHighlight{std::uint32_t{99}, 2}, cx);
  });
  // Starting a highlight also has to forget when the previous one was painted, or the new one
  // would begin half faded.
  EXPECT_FALSE(editor().highlight_painted);
  EXPECT_FALSE(view_.w().find("acl-highlight-3"));
  view_.update([](state::Desktop& d, Cx& cx) {
    // @team has a row, but the table has five columns, 0 to 4, so column 7 names no cell.
    start_highlight(d, state::AccessHighlight{std::string("team"), 7}, cx);
  });
  EXPECT_FALSE(editor().highlight_painted);
}

// The table scrolls on its own: a cell that takes the focus below its end comes into view.
TEST_F(EditorBody, ACellFocusedBelowTheTablesEndIsScrolledTo) {
  for (std::uint32_t id = 20; id < 30; ++id)
    editor_view_->subjects.push_back(core::access::Person{id});
  // The rows were added to the view's own list, which the Desktop knows nothing about, so the
  // redraw is asked for by hand.
  view_.update([](state::Desktop&, Cx& cx) { cx.notify(); });
  ASSERT_TRUE(view_.focus("acl-cell-3-12-2"));
  // The cell's place is known once it has been drawn, so another frame is asked for after the
  // focus moved and before the bounds are read.
  view_.window().refresh();
  view_.settle();
  const auto table = view_.w().find("acl-table");
  const auto cell = view_.w().find("acl-cell-3-12-2");
  ASSERT_TRUE(table && cell);
  EXPECT_GE(cell->bounds.origin.y, table->bounds.origin.y - 0.5f);
  EXPECT_LE(cell->bounds.origin.y + cell->bounds.size.height,
            table->bounds.origin.y + table->bounds.size.height + 0.5f);
  // Its cells still line up under the headings.
  EXPECT_FLOAT_EQ(cell->bounds.origin.x, view_.w().find("acl-column-3-2")->bounds.origin.x);
}

TEST(AccessHighlight, StrengthFadesOverTheFirstPaintsAge) {
  const ui::Instant painted{std::chrono::seconds(10)};
  struct Case {
    std::optional<ui::Instant> painted;
    ui::Instant now;
    float opacity;
  };
  // After 400 ms t is 0.25, and 0.75³ is 0.421875. After 3 s the quotient would be 1.875, and
  // without the cap the strength would turn negative, about -0.37.
  const Case cases[] = {
      {std::nullopt, painted, 0.55f},
      {painted, painted - 1s, 0.55f},  // a paint later than now: no time has passed
      {painted, painted + 400ms, 0.55f * 0.421875f},
      {painted, painted + 1600ms, 0.0f},
      {painted, painted + 3s, 0.0f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(highlight_opacity(c.painted, c.now), c.opacity, 1e-5f) << (c.now - painted).count();
  }
}

TEST(SubjectOptions, PeopleByIdWithTheRegisteredNameFirstAndShownSubjectsLeftOut) {
  client::client::ServerEntry server;
  server.registered_users =
      std::vector<session::proto::User>{{9, "nine", {}, {}}, {11, "eleven", {}, {}}};
  // Account 9 is connected under a different name; the registered name is the one shown, and the
  // connection just changes its detail to "Online".
  server.users[3].name = "online-nine";
  server.users[3].registered_id = 9;
  // Account 2 has no entry among the registered users, so the name of its connection is used.
  server.users[4].name = "bo";
  server.users[4].registered_id = 2;
  // A guest has no account number a rule could name, so no option is made for them.
  server.users[5].name = "guest";
  const admin::AclDraft draft = admin::new_draft(three_rules());
  // Only the subjects handed over here are left out. nine has a rule in the draft and is offered
  // all the same, as its row is not in this list.
  const std::vector<core::access::AclSubject> shown = {core::access::Group{"team"}};
  std::vector<std::string> labels;
  for (const auto& option : add_subject_options(server, draft, shown)) {
    labels.push_back(fmt::format("{}={} ({})", option.label, option.value, option.detail));
  }
  EXPECT_EQ(labels,
            (std::vector<std::string>{"Everyone=all (Without an account)",
                                      "Registered users=group:auth (Built-in group)",
                                      "@staff=group:staff (Group)", "bo=person:2 (Online)",
                                      "nine=person:9 (Online)", "eleven=person:11 (Account)"}));
}

TEST(AccessRowTexts, LocalSettingsOfAColumn) {
  struct Case {
    std::uint32_t allow, deny, mask;
    LocalSetting local;
  };
  // The mask 0x806 is 0x2, 0x4 and 0x800. The whole mask has to be allowed or denied to count as
  // such; 0x4 alone is partly set, and 0x200 lies outside the mask, so it sets nothing in this
  // column.
  const Case cases[] = {
      {0x806, 0, 0x806, LocalSetting::AllowedHere},
      {0, 0x806, 0x806, LocalSetting::DeniedHere},
      {0x4, 0, 0x806, LocalSetting::PartlySetHere},
      {0, 0x4, 0x806, LocalSetting::PartlySetHere},
      {0x200, 0, 0x806, LocalSetting::NotSetHere},
      // Allowed and denied at once is neither.
      {0x806, 0x806, 0x806, LocalSetting::PartlySetHere},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(local_setting(c.allow, c.deny, c.mask), c.local)
        << c.allow << " " << c.deny << " " << c.mask;
  }
}

}  // namespace
}  // namespace marvek::acl_editor
