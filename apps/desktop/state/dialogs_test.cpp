/*
 * Exercises how an open dialog is re-checked against the origin it captured. A fixture keeps one
 * connected server in a Desktop, opens a permissions editor or a channel edit dialog on it, then
 * changes the server model and runs the re-check. An editor whose origin no longer holds must stay
 * open but detached, with its draft kept, while a channel edit dialog must close. The order
 * matters in each test: the origin is captured on opening, so only changes made after that can
 * make it stale.
 */
#include "state/dialogs.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "client/events/dispatch.hpp"
#include "state/desktop.hpp"
#include "state/dialog_origin.hpp"

namespace marvek::desktop::state {
namespace {

namespace admin = core::admin;
namespace model = client::client;
namespace connection_event = session::connection::event;

// Compared as a whole with the editor's status, so any change of wording has to be made here as
// well.
constexpr std::string_view kDetachedText =
    "The original connection or channel changed. Your draft is retained below for inspection, "
    "and cannot be saved to a replacement connection. Close it explicitly, then reopen "
    "permissions on the intended channel.";

// The tests only ask whether a time-out slot still holds a task, so the body has nothing to do.
ui::Task<void> waiting() { co_return; }

// A connected server with the channels Root (0), Lobby (5, under the root) and Games (6, under
// Lobby).
model::ServerEntry connected(std::string id) {
  // Generation, own session and own stamp are the same for every id passed in, so two servers
  // built here differ only in their id.
  model::ServerEntry e;
  e.id = std::move(id);
  e.generation = 7;
  e.connection = model::ServerEntry::Connection::Connected;
  e.own_session = 1;
  e.users[1].session = 1;
  e.users[1].stamp = 101;
  const std::pair<std::uint32_t, std::string_view> channels[] = {
      {0, "Root"}, {5, "Lobby"}, {6, "Games"}};
  for (const auto& [channel, name] : channels) {
    model::ConversationRecord r;
    r.id = static_cast<std::int32_t>(channel);
    r.title = std::string(name);
    r.target = model::ConversationTarget::channel(channel);
    if (channel == 5) r.parent = 0;
    if (channel == 6) r.parent = 5;
    e.conversations.push_back(std::move(r));
    // Filled apart from the conversations because the two part ways later: removing a channel
    // drops its conversation but leaves its id in this set.
    e.channel_ids.insert(channel);
  }
  return e;
}

class DialogRevalidation : public ::testing::Test {
 protected:
  void SetUp() override { d_.client.servers.push_back(connected("alpha")); }

  // The permissions editor of channel 5, loaded, with a save check on its way, an account
  // lookup running, a kept resolution and both reply time-outs armed.
  void open_permissions() {
    auto editor = std::make_unique<AclEditor>();
    editor->generation = 3;
    editor->model.channel_id = 5;
    admin::AclSnapshot acl;
    acl.channel_id = 5;
    acl.acls = {admin::group_rule("all", 0x4, 0)};
    editor->model.draft = admin::new_draft(acl);
    // Made after the draft was built from the snapshot, so the draft differs from what was loaded
    // and a lost draft would show.
    editor->model.draft->rules[0].grant = 0xC;  // an unsaved change
    editor->changed = true;
    EXPECT_TRUE(admin::begin_request(editor->model, 77, admin::AclRequestMode::SaveCheck));
    editor->busy = true;
    editor->saving = true;
    editor->pending_lookup = 12;
    editor->pending_lookup_text = "bob";
    editor->ui.lookup_slot = acl_editor::kRuleTargetSlot;
    editor->ui.resolutions[acl_editor::kMemberSlot] = acl_editor::Resolution{"ann", 4};
    editor->query_timeout = waiting();
    editor->lookup_timeout = waiting();
    // Captures the origin from the server as it is now; whatever a test changes afterwards is
    // measured against this. The editor is moved in, so it must be filled before this point.
    d_.dialog = Dialog{capture_origin(d_.client.servers[0], OriginTarget::channel(5)),
                       dialog::ChannelPermissions{5, std::move(editor), 0}};
  }
  void open_channel_edit(std::uint32_t channel) {
    dialog::ChannelEdit edit;
    edit.channel = channel;
    d_.dialog = Dialog{capture_origin(d_.client.servers[0], OriginTarget::channel(channel)),
                       std::move(edit)};
  }
  // Needs an open dialog that holds a permissions editor; std::get throws for any other kind.
  AclEditor& editor() { return *std::get<dialog::ChannelPermissions>(d_.dialog->kind).editor; }
  // Goes through the model's own event dispatch instead of erasing records by hand, so the tests
  // see the state a real removal leaves. It acts on server row 0.
  void remove_channel(std::uint32_t channel) {
    model::dispatch_event(d_.client, 0,
                          model::ServerEvent{model::ServerEventKind::ChannelRemoved,
                                             connection_event::ChannelRemoved{channel}});
  }

  Desktop d_;
};

TEST_F(DialogRevalidation, ACurrentEditorFollowsItsServerRow) {
  open_permissions();
  // Inserting in front moves "alpha" from row 0 to row 1 while the dialog still caches 0. The new
  // row 0 matches in generation and own user, so only the server id tells the two apart.
  d_.client.servers.insert(d_.client.servers.begin(), connected("beta"));
  revalidate_dialog_origin(d_);
  ASSERT_TRUE(d_.dialog);
  EXPECT_EQ(std::get<dialog::ChannelPermissions>(d_.dialog->kind).server_index, 1u);
  EXPECT_FALSE(editor().detached);
  EXPECT_EQ(pending_query(editor()), 77u);
}

TEST_F(DialogRevalidation, DetachingAbandonsTheQueryForgetsTheLookupsAndSaysWhy) {
  open_permissions();
  // The origin holds generation 7 and the entry now has 8, which is enough to make it stale
  // although id, user and channel are unchanged.
  ++d_.client.servers[0].generation;  // reconnected: another connection
  revalidate_dialog_origin(d_);
  ASSERT_TRUE(d_.dialog);  // the editor stays open
  AclEditor& e = editor();
  EXPECT_TRUE(e.detached);
  EXPECT_FALSE(pending_query(e));
  EXPECT_FALSE(e.model.expected);
  EXPECT_FALSE(e.busy);
  EXPECT_FALSE(e.saving);
  EXPECT_FALSE(e.query_timeout.valid());
  EXPECT_FALSE(e.lookup_timeout.valid());
  EXPECT_FALSE(e.pending_lookup);
  EXPECT_TRUE(e.pending_lookup_text.empty());
  EXPECT_FALSE(e.ui.lookup_slot);
  for (const auto& kept : e.ui.resolutions) EXPECT_FALSE(kept);
  EXPECT_EQ(e.model.status, kDetachedText);
  EXPECT_TRUE(e.model.status_is_error);
  // The draft is retained as it was, unsaved change included.
  ASSERT_TRUE(e.model.draft);
  EXPECT_EQ(e.model.draft->rules[0].grant, 0xCu);
  EXPECT_TRUE(e.changed);

  // Once detached, it is left alone: a later batch changes nothing.
  e.model.status = "Shown since.";
  // Both status fields are overwritten so that a second detach would be visible: it would put the
  // text and the error flag back.
  e.model.status_is_error = false;
  revalidate_dialog_origin(d_);
  EXPECT_EQ(editor().model.status, "Shown since.");
  EXPECT_FALSE(editor().model.status_is_error);
}

TEST_F(DialogRevalidation, AnEditorDetachedAlreadyIsLeftUnchanged) {
  open_permissions();
  // Set by hand, without the clean-up that detaching does. The query 77 and lookup 12 that survive
  // below show that the re-check skips such an editor even when its server is disconnected.
  editor().detached = true;
  d_.client.servers[0].connection = model::ServerEntry::Connection::Disconnected;
  revalidate_dialog_origin(d_);
  EXPECT_EQ(pending_query(editor()), 77u);
  EXPECT_EQ(editor().pending_lookup, 12u);
  EXPECT_NE(editor().model.status, kDetachedText);
}

TEST_F(DialogRevalidation, ARemovedChannelDetachesItsPermissionsEditor) {
  open_permissions();
  remove_channel(6);  // another channel: the editor stays live
  revalidate_dialog_origin(d_);
  EXPECT_FALSE(editor().detached);
  EXPECT_TRUE(dialog_row(d_, *d_.dialog));

  remove_channel(5);
  // The model keeps the id among the channels it has seen; its conversation is gone.
  EXPECT_TRUE(d_.client.servers[0].channel_ids.contains(5));
  // The row is already refused before the re-check runs, so the stale origin is noticed from the
  // model alone.
  EXPECT_FALSE(dialog_row(d_, *d_.dialog));
  revalidate_dialog_origin(d_);
  ASSERT_TRUE(d_.dialog);
  EXPECT_TRUE(editor().detached);
  EXPECT_EQ(editor().model.status, kDetachedText);
  EXPECT_TRUE(editor().model.status_is_error);
}

TEST_F(DialogRevalidation, ARemovedChannelClosesItsEditDialog) {
  open_channel_edit(5);
  // Channel 6 lies under channel 5, yet its removal leaves the dialog on 5 alone: only the
  // target's own record counts.
  remove_channel(6);
  revalidate_dialog_origin(d_);
  ASSERT_TRUE(d_.dialog);
  EXPECT_EQ(dialog_row(d_, *d_.dialog), 0u);

  remove_channel(5);
  EXPECT_FALSE(dialog_row(d_, *d_.dialog));
  revalidate_dialog_origin(d_);
  EXPECT_FALSE(d_.dialog);

  // A channel the server never had closes it too.
  open_channel_edit(9);
  revalidate_dialog_origin(d_);
  EXPECT_FALSE(d_.dialog);
}

}  // namespace
}  // namespace marvek::desktop::state
