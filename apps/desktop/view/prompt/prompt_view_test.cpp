/*
 * Drives the prompt layer in a laid-out window: the tests open a question through the menus'
 * functions or by setting the Desktop's state, let the window settle, then click, type or scroll,
 * and compare the drawn elements, found by id, with the state behind them. What went to a
 * connection is read from the commands the fixture has taken, which makes both "sent once" and
 * "sent nothing" countable. A change made in run is looked for in the elements only after a
 * settle. The later tests turn to the scroll position and the focus of the dialogs, among them the
 * settings under a prompt.
 */
#include "view/prompt/prompt_view.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "actions/menu_actions.hpp"
#include "actions/user_actions.hpp"
#include "compose/submit.hpp"
#include "handlers/dialog_frames.hpp"
#include "session/connection/commands.hpp"
#include "session/proto/extension_request.hpp"
#include "settings_handlers/window.hpp"
#include "testing/origins.hpp"
#include "ui/kit/focus/focus_ring_test_support.hpp"
#include "view/dialog/layer_fixture.hpp"
#include "view/layers/layers.hpp"
#include "view/menus/menu_layer.hpp"

namespace marvek::desktop::prompts {
namespace {

namespace cmd = session::connection::command;
using Cx = ui::Context<state::Desktop>;

class PromptView : public desktop::testing::LayerFixture {
 protected:
  // Writes straight into the field of the pending record, past focus and key handling. It needs a
  // pending_prompt; the field of a layer prompt lives in the surfaces and is out of its reach.
  void set_input(std::string_view text) {
    desktop().pending_prompt->input.update(
        h_.app(), [&](ui::kit::TextField& f, auto& fcx) { f.set_text(text, fcx); });
  }
};

// The cases run one after another in the same window, so the cancel that ends a round also
// prepares the next: a record left behind would hide the next question or show up after it.
TEST_F(PromptView, EachRecordShowsItsQuestionAndCancelDropsIt) {
  add(uid('a'));
  struct Case {
    std::string name;
    std::function<void(state::Desktop&, ui::Window&, Cx&)> open;
    std::string title, detail, confirm, accessible;
    bool input;
    float width;
  };
  const std::vector<Case> cases{
      {"export",
       [](state::Desktop& d, ui::Window&, Cx&) {
         // Only the title is set, so the field and the confirmation have to be made by
         // render_prompt in the next frame.
         d.root_view.layers.prompt = std::string(::marvek::settings::kExportPromptTitle);
       },
       "Protect the exported certificate", std::string(kExportDetail), "Choose file\u2026", "Input",
       true, 460},
      {"delete",
       [](state::Desktop& d, ui::Window&, Cx&) {
         d.delete_prompt =
             compose::DeletePrompt{uid('a'), 3, false, std::string(state::kDeleteOwnTitle),
                                   std::string(state::kDeleteOwnDetail)};
       },
       "Delete this message?", std::string(state::kDeleteOwnDetail), "Delete", "Confirm", false,
       460},
      {"nickname",
       [](state::Desktop& d, ui::Window& window, Cx& cx) {
         menus::set_nickname(d, "hash-b", "Bob", "", window, cx);
       },
       "Nickname for Bob",
       "Shown instead of \u201cBob\u201d, only to you. Leave empty to show their own name.", "Save",
       "Input", true, 460},
      {"create channel",
       [](state::Desktop& d, ui::Window&, Cx& cx) {
         menus::create_sub_channel(d, 0, 0, false, cx);
       },
       "Create a channel", "Name of the new channel.", "Create", "Input", true, 640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run([&](state::Desktop& d, Cx& cx) {
      c.open(d, window(), cx);
      cx.notify();
    });
    settle();
    EXPECT_EQ(w().text("prompt-dialog-title"), c.title);
    EXPECT_EQ(w().text("prompt-detail"), c.detail);
    EXPECT_EQ(w().text("prompt-confirm"), c.confirm);
    const auto frame = w().find("prompt-dialog-frame");
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->label, c.accessible);
    EXPECT_FLOAT_EQ(frame->bounds.size.width, c.width);
    // The footer spans the panel inside its border, over the room the body keeps for its
    // scrollbar, so that its colour and corners meet the panel's.
    const auto footer = w().find("prompt-footer");
    ASSERT_TRUE(footer);
    // The 1 is the panel's border and the 0.5 allows for rounding: a frame from 100 to 560 wants
    // its footer from 101 to 559.
    EXPECT_NEAR(footer->bounds.left(), frame->bounds.left() + 1, 0.5f);
    EXPECT_NEAR(footer->bounds.right(), frame->bounds.right() - 1, 0.5f);
    EXPECT_EQ(w().find("prompt-input").has_value(), c.input);
    // Checked for the delete as well, which has no field that could take the focus.
    EXPECT_EQ(desktop().root_view.layers.overlay_focus_key, view::kPromptKey);
    if (c.input) {
      // The field has the focus as the prompt shows: the answer is typed at once.
      w().type("Qz");
      settle();
      const handlers::Surfaces& surfaces = menus::open_surfaces(h_.app());
      // The menus' prompts keep their field in the record itself, the export keeps it in the
      // surfaces. The delete has no input and never gets here, so one of the two is present.
      const ui::Entity<ui::kit::TextField> field =
          desktop().pending_prompt ? desktop().pending_prompt->input : surfaces.prompt->field;
      EXPECT_EQ(field.read(h_.app()).text(), "Qz");
    }
    ASSERT_TRUE(w().click("prompt-cancel"));
    settle();
    EXPECT_FALSE(w().find("prompt-dialog"));
    // Looks at all three records, not just the one this case opened, since any of them would keep
    // a question on the screen.
    EXPECT_FALSE(desktop().root_view.layers.prompt || desktop().pending_prompt ||
                 desktop().delete_prompt);
  }
}

// Follows a private channel from the choice of its type to the sent command, then confirms twice
// more where nothing may be sent.
TEST_F(PromptView, ACreatedChannelIsSentOnceWithItsTrimmedNameAndAPrivateOneIsAwaited) {
  auto& entry = add(uid('a'));
  // Without this capability the help line for "Private" would say that others see the channel.
  entry.capabilities = {"hidden-channels/1"};
  channel(entry, 5, 0, "Games");
  // The 5 and the true come back below as the command's parent and its temporary flag.
  run([](state::Desktop& d, Cx& cx) { menus::create_sub_channel(d, 0, 5, true, cx); });
  settle();
  // The choice starts at kind 0, and this is its help line.
  EXPECT_EQ(w().text("create-channel-kind-help"), "Anyone may join, speak and write.");
  // The number after the colon is the option's value, counted from zero: 4 is the fifth label,
  // "Private".
  ASSERT_TRUE(w().click("create-channel-kind-option:4"));
  settle();
  ASSERT_TRUE(desktop().pending_prompt);
  EXPECT_EQ(desktop().pending_prompt->channel_kind, 4);
  EXPECT_EQ(w().text("create-channel-kind-help"),
            "Only @admin and people you add may join. Others don't see the channel.");
  // Blanks at both ends and a line break show the trimming; the blank inside the name must survive
  // it.
  set_input("  Raid night \n");
  ASSERT_TRUE(w().click("prompt-confirm"));
  settle();
  EXPECT_FALSE(desktop().pending_prompt);
  ASSERT_TRUE(taken_reach<cmd::CreateChannel>(1));
  const auto sent = taken<cmd::CreateChannel>();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].second.name, "Raid night");
  EXPECT_EQ(sent[0].second.parent, 5u);
  EXPECT_TRUE(sent[0].second.temporary);
  ASSERT_TRUE(desktop().pending_channel_open);
  // The name kept for the awaited channel is the trimmed one too, equal to the name in the
  // command.
  EXPECT_EQ(desktop().pending_channel_open->name, "Raid night");
  EXPECT_EQ(desktop().pending_channel_open->mode, core::admin::AccessMode::Private);

  // A blank name sends nothing and leaves the prompt open; a prompt whose connection has gone
  // since sends nothing.
  run([](state::Desktop& d, Cx& cx) { menus::create_sub_channel(d, 0, 5, false, cx); });
  set_input("   ");
  ASSERT_TRUE(w().click("prompt-confirm"));
  settle();
  // A blank name keeps the question open so that it can be corrected, unlike the lost connection
  // below, which closes it.
  EXPECT_TRUE(desktop().pending_prompt);
  EXPECT_TRUE(w().find("prompt-dialog"));
  run([](state::Desktop& d, Cx& cx) { menus::create_sub_channel(d, 0, 5, false, cx); });
  set_input("Later");
  // Counts as a reconnect: the server is still in the list, but its generation is no longer the
  // one the prompt was opened at.
  ++desktop().client.servers[0].generation;
  ASSERT_TRUE(w().click("prompt-confirm"));
  settle();
  EXPECT_FALSE(desktop().pending_prompt);
  // The commands add up over the whole test, so this 1 is the private channel from the start, and
  // neither later confirmation added another.
  EXPECT_EQ(taken<cmd::CreateChannel>().size(), 1u);
}

// A focused channel type draws its focus ring: a shadow that reaches 2 px around it.
TEST_F(PromptView, AFocusedChannelTypeDrawsItsRing) {
  auto& entry = add(uid('a'));
  channel(entry, 5, 0, "Games");
  run([](state::Desktop& d, Cx& cx) { menus::create_sub_channel(d, 0, 5, false, cx); });
  settle();
  // Looks the option up anew on each call, because bounds and focus id belong to the frame they
  // were read from.
  const auto option = [&] {
    for (const ui::InspectedElement& e : window().inspected()) {
      if (e.id.name() == "create-channel-kind-option:1") return e;
    }
    return ui::InspectedElement{};
  };
  const auto ring = [&] { return ui::kit::draws_focus_ring(w().display_list(), option().bounds); };
  // Zero stands for no focus, so this makes sure that the option can be focused at all before the
  // ring is judged.
  ASSERT_NE(option().focus, ui::FocusId{0});
  EXPECT_FALSE(ring());
  ASSERT_TRUE(window().focus_id(option().focus));
  // Moving the focus paints nothing by itself; the ring is in the display list only after another
  // frame.
  window().refresh();
  settle();
  EXPECT_TRUE(ring());
  // An option that is not chosen still paints its ground, so the ring shows as a ring.
  EXPECT_TRUE(ui::kit::paints_ground_inside_ring(w().display_list(), option().bounds));
}

// Makes the same channel on a server with the hidden-channels capability and on one without it.
// With it the password travels in the command's rules; without it only the pending open holds the
// password. Both rounds must keep it there.
TEST_F(PromptView, APasswordChannelSendsItsPasswordWithTheRulesOrHandsItToTheEditor) {
  for (const bool hidden : {true, false}) {
    SCOPED_TRACE(hidden ? "rules at once" : "rules after the first load");
    // Leaves this round's server as the only one in the list, so that the first round's capability
    // plays no part in the second.
    client().servers.clear();
    auto& entry = add(uid(hidden ? 'a' : 'b'));
    if (hidden) entry.capabilities = {"hidden-channels/1"};
    channel(entry, 5, 0, "Games");
    run([](state::Desktop& d, Cx& cx) { menus::create_sub_channel(d, 0, 5, false, cx); });
    settle();
    EXPECT_EQ(w().find("prompt-input")->label, "Create a channel");
    // The password field shows only for the type "Password".
    EXPECT_FALSE(w().find("create-channel-password"));
    ASSERT_TRUE(w().click("create-channel-kind-option:2"));
    settle();
    const auto field = w().find("create-channel-password");
    ASSERT_TRUE(field);
    EXPECT_EQ(field->label, "Channel password");
    // The password has an entity of its own in the prompt inputs, apart from the name's field that
    // set_input writes to.
    handlers::prompt_inputs(h_.app()).password.update(
        h_.app(), [](ui::kit::TextField& f, auto& fcx) { f.set_text("hunter2", fcx); });
    settle();
    // Not masked: the creator sees the password chosen for others.
    EXPECT_NE(w().text("create-channel-password").find("hunter2"), std::string::npos);
    set_input("Vault");
    ASSERT_TRUE(w().click("prompt-confirm"));
    settle();
    // The field goes with its prompt.
    EXPECT_FALSE(handlers::prompt_inputs(h_.app()).password);
    // Commands of the first round still count in the second: the wait is for 1 command with the
    // capability and then for 2, and back() picks this round's.
    const std::size_t sent_before = hidden ? 0 : 1;
    ASSERT_TRUE(taken_reach<cmd::CreateChannel>(sent_before + 1));
    const auto sent = taken<cmd::CreateChannel>().back().second;
    EXPECT_EQ(sent.name, "Vault");
    // The password is part of a rule's group text, so it is searched for anywhere in it; rules
    // without a group are passed over.
    const bool carries = std::ranges::any_of(sent.initial_acl, [](const auto& rule) {
      return rule.group && rule.group->find("hunter2") != std::string::npos;
    });
    EXPECT_EQ(carries, hidden);
    ASSERT_TRUE(desktop().pending_channel_open);
    EXPECT_EQ(desktop().pending_channel_open->password, "hunter2");
    // Must agree with what the command carried: a true without the rules in it would mark them as
    // sent when they were not.
    EXPECT_EQ(desktop().pending_channel_open->rules_sent, hidden);
  }
}

// A connected server keeping history whose own user (registered id 7) wrote message 42.
class DeletePrompt : public PromptView {
 protected:
  void SetUp() override {
    PromptView::SetUp();
    auto& e = add(uid('a'));
    e.history = true;
    e.capabilities = {"history/1"};
    e.users[1].registered_id = 7;
    auto& c = *e.find_conversation(0);
    c.server_conversation_id = client::client::ConversationId{1, 2, 3};
    client::timeline::MessageRow row;
    row.message_id = 42;
    row.text = "oops";
    row.own = true;
    // The two ids differ so that they can't be mixed up unnoticed: the question is opened with the
    // local id 900, and the request must name the message id 42.
    row.local_id = 900;
    c.rows.push_back(row);
    client().selected_server = e.id;
    client().selected_conversation = 0;
  }
  void ask() {
    run([this](state::Desktop& d, Cx& cx) { state::confirm_delete_message(d, 900, window(), cx); });
    settle();
    // A failed assertion leaves only this helper, not the test that called it; the test goes on
    // without its dialog.
    ASSERT_TRUE(w().find("prompt-dialog"));
  }
  // The extension request command can hold several kinds of request, so only the deletions are
  // picked out, in the order they were taken.
  std::vector<session::proto::DeleteMessage> deletions() {
    std::vector<session::proto::DeleteMessage> out;
    for (const auto& [id, request] : taken<cmd::ExtensionRequest>()) {
      if (const auto* d = std::get_if<session::proto::DeleteMessage>(&request.request)) {
        out.push_back(*d);
      }
    }
    return out;
  }
};

// The refused cases run first, and the one allowed deletion is counted at the end: a request that
// slipped through in any refused round would raise that count above 1.
TEST_F(DeletePrompt, ConfirmingDeletesTheMessageOnceWhileItsConversationIsStillShown) {
  struct Case {
    const char* name;
    // Runs between the question and its confirmation. The undo then restores the state, without
    // which the next round, and the allowed deletion at the end, would start from a changed one.
    std::function<void(state::Desktop&)> meanwhile;
    std::function<void(state::Desktop&)> undo;
  };
  const std::vector<Case> refused{
      {"reconnected", [](state::Desktop& d) { ++d.client.servers[0].generation; },
       [](state::Desktop& d) { --d.client.servers[0].generation; }},
      {"another conversation", [](state::Desktop& d) { d.client.selected_conversation = 1; },
       [](state::Desktop& d) { d.client.selected_conversation = 0; }},
      {"no longer the own message",
       [](state::Desktop& d) { d.client.servers[0].find_conversation(0)->rows[0].own = false; },
       [](state::Desktop& d) { d.client.servers[0].find_conversation(0)->rows[0].own = true; }},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    ask();
    c.meanwhile(desktop());
    ASSERT_TRUE(w().click("prompt-confirm"));
    settle();
    // A refused confirmation closes the question as well, so the next round opens a new one.
    EXPECT_FALSE(desktop().delete_prompt);
    c.undo(desktop());
  }
  ask();
  ASSERT_TRUE(w().click("prompt-confirm"));
  settle();
  EXPECT_FALSE(w().find("prompt-dialog"));
  // The request can arrive later than the settle, hence the wait for the first one.
  ASSERT_TRUE(client::native::testing::eventually([&] { return !deletions().empty(); }));
  // Gives a second, unwanted request the time to arrive before the count is taken.
  h_.run_until_parked();
  const auto sent = deletions();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].seq, 42u);
  Bytes conversation{1, 2, 3};
  // The fixture set only the first three bytes of the id. Resizing appends 13 zeros to them, which
  // gives the 16 bytes of the sent form.
  conversation.resize(16);
  EXPECT_EQ(sent[0].conversation, conversation);
}

TEST_F(PromptView, EscapeClosesEveryPromptRecordAfterTheMenu) {
  add(uid('a'));
  const std::vector<std::function<void(state::Desktop&, Cx&)>> openers{
      [](state::Desktop& d, Cx& cx) { menus::create_sub_channel(d, 0, 0, false, cx); },
      [](state::Desktop& d, Cx&) {
        // Set directly, without a message behind it: showing and cancelling the question need
        // nothing but the record.
        d.delete_prompt = compose::DeletePrompt{uid('a'), 3, false, "Delete?", "Sure?"};
      },
  };
  for (const auto& open : openers) {
    run([&](state::Desktop& d, Cx& cx) {
      open(d, cx);
      cx.notify();
    });
    settle();
    ASSERT_TRUE(w().find("prompt-dialog"));
    // A true result means that the key was taken, so Escape did not pass the prompt by.
    EXPECT_TRUE(w().key_down("escape"));
    settle();
    EXPECT_FALSE(w().find("prompt-dialog"));
    EXPECT_FALSE(desktop().pending_prompt || desktop().delete_prompt);
  }
  // Escape has to cancel and not confirm, so no creation may have been sent.
  EXPECT_TRUE(taken<cmd::CreateChannel>().empty());
}

TEST_F(PromptView, SpaceTypesIntoTheFieldAndEnterConfirmsTheNickname) {
  run([this](state::Desktop& d, Cx& cx) {
    menus::set_nickname(d, "hash-b", "Bob", "", window(), cx);
  });
  settle();
  // Focuses the field through its own handle, so that the keys below go there whatever held the
  // focus before.
  desktop().pending_prompt->input.update(
      h_.app(), [this](ui::kit::TextField& f, auto&) { window().focus(f.focus_handle()); });
  w().key_down("space");
  w().type("Bobby");
  settle();
  ASSERT_TRUE(desktop().pending_prompt);
  // The leading blank comes from the space key, which shows that it typed and pressed no button.
  EXPECT_EQ(desktop().pending_prompt->input.read(h_.app()).text(), " Bobby");
  EXPECT_TRUE(w().key_down("enter"));
  settle();
  EXPECT_FALSE(desktop().pending_prompt);
  // The name is trimmed on saving, from " Bobby" to "Bobby", and stored under the hash given at
  // the opening, not under the shown name.
  EXPECT_EQ(desktop().settings.nicknames.at("hash-b"), "Bobby");
}

// The comment keeps its line breaks: Shift+Enter breaks the line in its field, Enter saves.
TEST_F(PromptView, ShiftEnterBreaksTheCommentsLineAndEnterSavesIt) {
  auto& entry = add(uid('a'));
  // Makes user 1 the own user, whose comment the prompt is about to edit.
  entry.own_session = 1;
  entry.users[1].session = 1;
  run([this](state::Desktop& d, Cx& cx) { menus::edit_comment(d, 0, 1, window(), cx); });
  settle();
  ASSERT_TRUE(desktop().pending_prompt);
  desktop().pending_prompt->input.update(
      h_.app(), [this](ui::kit::TextField& f, auto&) { window().focus(f.focus_handle()); });
  w().type("one");
  (void)w().key_down("shift-enter");
  w().type("two");
  settle();
  // Still pending after the shifted Enter, so that key was not taken for a confirmation.
  ASSERT_TRUE(desktop().pending_prompt);
  EXPECT_EQ(desktop().pending_prompt->input.read(h_.app()).text(), "one\ntwo");
  EXPECT_TRUE(w().key_down("enter"));
  settle();
  EXPECT_FALSE(desktop().pending_prompt);
}

// Two layers are open at once, the prompt over a dialog, and a press on the backdrop may take away
// only the upper one.
TEST_F(PromptView, TheBackdropClosesOnlyThePromptAndPressesInsideCloseNothing) {
  add(uid('a'));
  desktop().dialog =
      state::Dialog{desktop::testing::origin_for(desktop(), uid('a')), state::dialog::ServerInfo{}};
  desktop().delete_prompt = compose::DeletePrompt{uid('a'), 3, true, "Delete?", "Sure?"};
  window().refresh();
  settle();
  const auto frame = w().find("prompt-dialog-frame");
  ASSERT_TRUE(frame);
  w().mouse_down(frame->bounds.center());
  // The point lies near the window's corner, outside the frame. It is the backdrop that closes the
  // prompt further down, but a right press there must not.
  w().mouse_down({4, 4}, ui::MouseButton::Right);
  settle();
  EXPECT_TRUE(desktop().delete_prompt);
  // The same point with the left button closes the prompt; the dialog goes only with another
  // press.
  w().mouse_down({4, 4});
  settle();
  EXPECT_FALSE(desktop().delete_prompt);
  EXPECT_TRUE(desktop().dialog);
  EXPECT_TRUE(w().find("panel-frame"));
  w().mouse_down({4, 4});
  settle();
  EXPECT_FALSE(desktop().dialog);
}

TEST_F(PromptView, TheWheelOverTheContentScrollsTheDialogBodyWithinItsRange) {
  // A low window and forty repeats of the sentence make the text much taller than the body, so
  // that there is something to scroll.
  w().resize({600, 240});
  std::string detail;
  for (int i = 0; i < 40; ++i) detail += "A long explanation that wraps. ";
  // A dialog under the prompt shares the scroll handle: the prompt's position must hold while
  // both are drawn.
  add(uid('a'));
  desktop().dialog =
      state::Dialog{desktop::testing::origin_for(desktop(), uid('a')), state::dialog::ServerInfo{}};
  desktop().delete_prompt = compose::DeletePrompt{uid('a'), 3, true, "Delete?", detail};
  window().refresh();
  settle();
  const auto content = w().find("prompt-dialog-content");
  ASSERT_TRUE(content);
  // The content can be taller than the window, and its own centre could then lie below the edge; a
  // y of 150 stays inside the 240 px.
  const ui::Point over{content->bounds.center().x, 150};
  w().scroll(over, {0, -60});
  settle();
  // One more frame without input: if the dialog below wrote a position of its own to the shared
  // handle, the -60 would be lost here.
  window().refresh();
  settle();
  const float moved = desktop().dialog_scroll.offset().y;
  EXPECT_FLOAT_EQ(moved, -60);
  // Far beyond the range, so the limit decides: the offset must stop at exactly minus the maximum,
  // and further down than the first 60 px.
  w().scroll(over, {0, -100000});
  settle();
  EXPECT_FLOAT_EQ(desktop().dialog_scroll.offset().y, -desktop().dialog_scroll.max_offset().height);
  EXPECT_LT(desktop().dialog_scroll.offset().y, moved);
}

// The settings scrolled down keep their place under a prompt opened from them, and after it.
TEST_F(PromptView, TheSettingsKeepTheirPlaceUnderAPromptAndAfterIt) {
  w().resize({700, 400});
  desktop().settings_open = true;
  window().refresh();
  settle();
  // The top of the settings' content in window coordinates, 0 if it isn't drawn. It rises as the
  // body scrolls down: an offset of -300 moves it up by about 300.
  const auto top = [&] {
    const auto content = w().find("settings-dialog-content");
    return content ? content->bounds.origin.y : 0.0F;
  };
  const float first = top();
  // There must be more than 300 px to scroll, or the offset set next would lie beyond the range.
  ASSERT_GT(desktop().dialog_scroll.max_offset().height, 300);
  desktop().dialog_scroll.set_offset({0, -300});
  window().refresh();
  settle();
  const float scrolled = top();
  ASSERT_LT(scrolled, first - 250);
  run([](state::Desktop& d, Cx& cx) {
    d.root_view.layers.prompt = std::string(::marvek::settings::kExportPromptTitle);
    cx.notify();
  });
  settle();
  ASSERT_TRUE(w().find("prompt-dialog-content"));
  // The settings are still drawn under the prompt, and opening it must not move them, although a
  // prompt can scroll by the same handle.
  EXPECT_FLOAT_EQ(top(), scrolled);
  run([](state::Desktop& d, Cx& cx) {
    // Dropping the title is enough to close the prompt: render_prompt then lets go of the record
    // in the next frame.
    d.root_view.layers.prompt.reset();
    cx.notify();
  });
  settle();
  ASSERT_FALSE(w().find("prompt-dialog-content"));
  EXPECT_FLOAT_EQ(top(), scrolled);
  EXPECT_FLOAT_EQ(desktop().dialog_scroll.offset().y, -300);
}

// A button that takes the focus far down the settings is scrolled into view, and shows its
// ring.
TEST_F(PromptView, TheSettingsBringAFocusedButtonIntoView) {
  w().resize({700, 400});
  desktop().settings_open = true;
  window().refresh();
  settle();
  const auto button = w().find("export-certificate");
  ASSERT_TRUE(button);
  ASSERT_GT(button->bounds.top(), 400);  // below the window at first
  ui::FocusId focus = 0;
  // The focus id is read from the inspected elements, because the focus is moved by id and not by
  // element name.
  for (const ui::InspectedElement& e : window().inspected()) {
    if (e.id.name() == "export-certificate") focus = e.focus;
  }
  ASSERT_NE(focus, ui::FocusId{0});
  ASSERT_TRUE(window().focus_id(focus));
  window().refresh();
  settle();
  const auto shown = w().find("export-certificate");
  ASSERT_TRUE(shown);
  // A negative offset means scrolled down. With the bounds below, the whole button has to lie
  // within the window's 400 px, not just its edge.
  EXPECT_LT(desktop().dialog_scroll.offset().y, 0);
  EXPECT_GE(shown->bounds.top(), 0);
  EXPECT_LE(shown->bounds.bottom(), 400);
}

// The dialog's scrolling body is a stop of Tab navigation after the close button, and its keys
// scroll it from there.
TEST_F(PromptView, TheDialogBodyIsATabStopThatScrollsByKey) {
  w().resize({700, 400});
  desktop().settings_open = true;
  window().refresh();
  settle();
  // Passes over elements of that name without a focus id and gives zero if no other is found,
  // which the first assertion below catches.
  const auto focus_of = [&](std::string_view name) {
    for (const ui::InspectedElement& e : window().inspected()) {
      if (e.id.name() == name && e.focus != 0) return e.focus;
    }
    return ui::FocusId{0};
  };
  ASSERT_NE(focus_of("settings-dialog"), ui::FocusId{0});
  ASSERT_TRUE(window().focus_id(focus_of("settings-dialog-close")));
  settle();
  ASSERT_TRUE(w().key_down("tab"));
  settle();
  EXPECT_EQ(window().focused(), focus_of("settings-dialog"));
  // It shows that it holds the focus: a ring along the inside of the body's edges, which the
  // rounded panel around it would clip outside.
  const ui::Bounds body = w().find("settings-dialog")->bounds;
  const ui::Hsla ring = ui::kit::focus_ring_shadow().color;
  // Recognises the ring as a quad in the ring's colour, without a fill, that holds the body's
  // centre and is at most 1 px narrower than the body. The small ring around the close button
  // doesn't qualify.
  const auto ringed = [&] {
    return std::ranges::any_of(w().display_list().primitives, [&](const ui::Primitive& p) {
      const auto* q = std::get_if<ui::QuadPrim>(&p);
      return q && q->border_color == ring && q->bounds.contains(body.center()) &&
             q->bounds.size.width >= body.size.width - 1 && q->background.a == 0.0f;
    });
  };
  EXPECT_TRUE(ringed());
  ASSERT_TRUE(w().key_down("pagedown"));
  settle();
  EXPECT_LT(desktop().dialog_scroll.offset().y, 0);
  ASSERT_TRUE(window().focus_id(focus_of("settings-dialog-close")));
  settle();
  // The ring has to go with the focus; otherwise the check above would also pass for a border that
  // is always drawn.
  EXPECT_FALSE(ringed());
}

// A chord recording left armed in the settings takes no key of a prompt opened over it: the
// password gets every letter typed, and no letter of it becomes a shortcut.
TEST_F(PromptView, AShortcutRecordingLeftArmedTakesNoKeyOfAPromptAboveIt) {
  // Recording and prompt are set in one update, so the prompt's first frame already finds the
  // recording armed.
  run([](state::Desktop& d, Cx& cx) {
    d.shortcut_recording = session::settings::ShortcutAction::PushToTalk;
    d.root_view.layers.prompt = std::string(::marvek::settings::kExportPromptTitle);
    cx.notify();
  });
  settle();
  for (const char* key : {"h", "u", "n"}) w().key_down(key);
  settle();
  ASSERT_TRUE(menus::open_surfaces(h_.app()).prompt);
  EXPECT_EQ(menus::open_surfaces(h_.app()).prompt->field.read(h_.app()).text(), "hun");
  // The recording has to be ended, not just passed over, or it could still take a key once the
  // prompt is gone.
  EXPECT_FALSE(desktop().shortcut_recording);
  EXPECT_FALSE(
      desktop().settings.shortcuts.contains(session::settings::ShortcutAction::PushToTalk));
}

TEST_F(PromptView, TheImportPasswordIsMaskedAndConfirmingImportsTheChosenFile) {
  // This file is never created, so the import can't succeed, and what remains to be seen is its
  // notice.
  const std::filesystem::path missing = root_.path() / "missing.p12";
  run([&](state::Desktop& d, Cx& cx) { ask_certificate_password(d, missing, cx); });
  settle();
  EXPECT_EQ(w().text("prompt-dialog-title"), "Certificate password");
  EXPECT_EQ(w().text("prompt-confirm"), "Import");
  // Written through the surfaces' record, where ask_certificate_password put the field; there is
  // no pending_prompt in this test.
  menus::open_surfaces(h_.app()).prompt->field.update(
      h_.app(), [](ui::kit::TextField& f, auto& fcx) { f.set_text("secret", fcx); });
  settle();
  // The field shows no character of the password.
  EXPECT_EQ(w().text("prompt-input").find("secret"), std::string::npos);
  ASSERT_TRUE(w().click("prompt-confirm"));
  settle();
  EXPECT_FALSE(desktop().root_view.layers.prompt);
  // The record has to go along with the title, since it holds the field with the typed password.
  EXPECT_FALSE(menus::open_surfaces(h_.app()).prompt);
  // The notice is the sign that the confirmation reached the import and that its failure is told
  // to the user.
  ASSERT_TRUE(desktop().certificate_notice);
  EXPECT_FALSE(desktop().certificate_notice->empty());
}

}  // namespace
}  // namespace marvek::desktop::prompts
