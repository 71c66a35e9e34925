/*
 * Draws render_retained over a desktop built by hand and checks the words of one rule in two
 * places, its list row and its detail. The fixture puts in a server, a detached editor and a draft
 * made from a one-rule snapshot; the test then finds both elements by id.
 */
#include "view/acl_editor/retained_view.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>

#include "core/admin.hpp"
#include "testing/origins.hpp"
#include "view/notices/test_view.hpp"

namespace marvek::acl_editor {
namespace {

namespace admin = core::admin;

// A detached editor's retained draft with one rule of five allowed permissions and one denied.
class RetainedRules : public ::testing::Test {
 protected:
  RetainedRules()
      : view_([](const state::Desktop& d, ui::Window& window, ui::App&,
                 const ui::WeakEntity<state::Desktop>& weak) {
          const auto& permissions = std::get<state::dialog::ChannelPermissions>(d.dialog->kind);
          return render_retained(d, *permissions.editor, window, weak);
        }) {
    view_.update([](state::Desktop& d, ui::Context<state::Desktop>&) {
      client::client::ServerEntry entry;
      entry.id = "alpha";
      d.client.servers.push_back(std::move(entry));
      admin::AclSnapshot acl;
      acl.channel_id = 5;
      // Traverse, Enter, Speak, Mute/deafen and Move allowed, Text message denied.
      acl.acls = {admin::group_rule("all", 0x3E, 0x200)};
      auto editor = std::make_unique<state::AclEditor>();
      // The row's element id, "acl-inspect-row-4-rules-…", carries this 4, so the two change
      // together.
      editor->generation = 4;
      editor->detached = true;
      editor->model.draft = admin::new_draft(acl);
      // Selects the rule by its index in the draft, not its row_id; the detail text needs a
      // selected rule.
      editor->ui.inspector.rule = 0;
      d.dialog = state::Dialog{desktop::testing::origin_for(d, "alpha"),
                               state::dialog::ChannelPermissions{5, std::move(editor)}};
    });
  }
  // The row id is read back from the draft, since the snapshot sets none. It needs the dialog and
  // draft the constructor put in.
  std::uint64_t rule_row() {
    return std::get<state::dialog::ChannelPermissions>(view_.read().dialog->kind)
        .editor->model.draft->rules[0]
        .row_id;
  }

  desktop::view::testing::ViewHarness view_;
};

TEST_F(RetainedRules, RowsUseTheShortSummaryAndTheSelectedRulesDetailTheFullOne) {
  // 0x3E has five bits set, so the row names two permissions and counts 5 - 2 = 3 more.
  EXPECT_EQ(view_.w().text(fmt::format("acl-inspect-row-4-rules-{}-0", rule_row())),
            "Everyone \u00b7 Allows Traverse, Enter and 3 more; denies Text message");
  EXPECT_EQ(view_.w().text("acl-stale-rule-detail"),
            "Applies here and in subchannels \u00b7 Allows Traverse, Enter, Speak, Mute/deafen, "
            "Move; denies Text message");
}

}  // namespace
}  // namespace marvek::acl_editor
