/*
 * Drives the dialog-frame and menu handlers directly, inside `run` updates of a fixture's Desktop,
 * and checks the records they leave behind. Open state lives in two places, the Desktop (dialog,
 * layers, pending prompts) and the test's own Surfaces (scroll targets, editor marks, prompt and
 * menu records), so several tests fill both by hand and expect both to be cleared. Tests of stale
 * actions keep an old generation or request id, replace the record, and call the handler with the
 * old value. The menu tests build on the same fixture through a derived class that opens a menu
 * before each test.
 */
#include "handlers/dialog_frames.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "actions/menu_actions.hpp"
#include "handlers/menus.hpp"
#include "selection/desktop_fixture.hpp"
#include "session/config/settings_file.hpp"
#include "session/connection/commands.hpp"
#include "ui/kit/kit.hpp"

namespace marvek::desktop::handlers {
namespace {

namespace cmd = session::connection::command;
using testing::DesktopFixture;

ui::KeyDownEvent key(std::string name, ui::Modifiers modifiers = {}) {
  ui::KeyDownEvent event;
  event.keystroke.key = std::move(name);
  event.keystroke.modifiers = modifiers;
  return event;
}

class DialogFrames : public DesktopFixture {
 protected:
  // The base set-up comes first because it provides the app that the kit is initialised on.
  void SetUp() override {
    DesktopFixture::SetUp();
    ui::kit::init(h_.app());
  }
  // A permissions dialog of the connected server with an editor of `generation`.
  void open_permissions(std::uint64_t generation, bool changed, bool detached) {
    // Reuses the first server when there is one, so repeated calls in a test swap the dialog
    // without adding connections.
    auto& entry = client().servers.empty() ? add(uid('a')) : client().servers.front();
    state::Dialog dialog;
    dialog.origin = state::capture_origin(entry);
    auto editor = std::make_unique<state::AclEditor>();
    editor->generation = generation;
    editor->changed = changed;
    editor->detached = detached;
    dialog.kind = state::dialog::ChannelPermissions{0, std::move(editor)};
    // The previous dialog goes away with this assignment, so a pointer to its editor must not be
    // kept across calls.
    desktop().dialog = std::move(dialog);
  }
  // Nothing here resets it between the steps of one test; marks and targets carry over unless a
  // handler changes them.
  Surfaces surfaces_;
};

// A dialog is open under the prompt, so a close that took both would be noticed.
TEST_F(DialogFrames, PromptBackdropClosesOnlyThePromptAndPressesInsideKeepFrames) {
  desktop().dialog = state::Dialog{{}, state::dialog::BanList{}};
  desktop().root_view.layers.prompt = "Rename?";
  surfaces_.scroll_targets["bans"] = 4;
  ui::MouseDownEvent press;
  run([&](state::Desktop& d, auto& cx) {
    // A press on the frame stops there; the content's capture only clears the scroll targets.
    EXPECT_TRUE(frame_mouse_down(press));
    content_mouse_down(surfaces_, press);
    EXPECT_TRUE(d.root_view.layers.prompt);
    close_frame(d, surfaces_, Frame::Prompt, capture_drawn_dialog(d), cx);
  });
  EXPECT_TRUE(surfaces_.scroll_targets.empty());
  EXPECT_FALSE(desktop().root_view.layers.prompt);
  EXPECT_TRUE(desktop().dialog);
}

TEST_F(DialogFrames, PermissionsDialogCloseRules) {
  // A dirty attached editor asks the unsaved-changes question instead of closing.
  open_permissions(7, true, false);
  // Captured once and reused after the editor is replaced: it keeps naming generation 7 while the
  // dialog shows 8.
  DrawnDialog drawn = capture_drawn_dialog(desktop());
  ASSERT_EQ(drawn.editor, 7u);
  run([&](state::Desktop& d, auto& cx) { close_frame(d, surfaces_, Frame::Panel, drawn, cx); });
  EXPECT_TRUE(desktop().dialog);
  // The question is recorded twice: in the editor marks, tied to generation 7, and in the editor's
  // own ui state.
  EXPECT_TRUE(surfaces_.editor_marks.leave_requested);
  EXPECT_EQ(surfaces_.editor_marks.editor, 7u);
  EXPECT_TRUE(
      std::get<state::dialog::ChannelPermissions>(desktop().dialog->kind).editor->ui.leave_prompt);

  // Replaced by another permissions dialog: the old drawing's close does nothing, nor does a
  // close drawn for a dialog with no editor.
  open_permissions(8, false, false);
  // Editor 8 is clean and attached, so no question could hold the dialog open; only the mismatch
  // (7 against 8, then none against 8) keeps it.
  run([&](state::Desktop& d, auto& cx) {
    close_frame(d, surfaces_, Frame::Panel, drawn, cx);
    close_frame(d, surfaces_, Frame::Panel, DrawnDialog{}, cx);
  });
  EXPECT_TRUE(desktop().dialog);

  // A detached dirty editor closes at once.
  open_permissions(9, true, true);
  // Capturing at the moment of closing makes the generations match (9 and 9), which leaves the
  // detached flag to decide.
  run([&](state::Desktop& d, auto& cx) {
    close_frame(d, surfaces_, Frame::Panel, capture_drawn_dialog(d), cx);
  });
  EXPECT_FALSE(desktop().dialog);

  // Another dialog closes only for a close drawn without an editor.
  desktop().dialog = state::Dialog{{}, state::dialog::BanList{}};
  // The refused close has to come first, since the second one empties the dialog.
  run([&](state::Desktop& d, auto& cx) {
    close_frame(d, surfaces_, Frame::Panel, DrawnDialog{9}, cx);
    EXPECT_TRUE(d.dialog);
    close_frame(d, surfaces_, Frame::Panel, DrawnDialog{}, cx);
  });
  EXPECT_FALSE(desktop().dialog);
}

// A view button needs both a matching generation and an attached editor; each is broken in turn
// while the other holds.
TEST_F(DialogFrames, EditorViewButtonsActOnlyForTheirCurrentAttachedEditor) {
  open_permissions(3, false, false);
  run([&](state::Desktop& d, auto&) {
    choose_editor_view(d, surfaces_, 2, 1);  // drawn by an editor since replaced
    EXPECT_EQ(surfaces_.editor_marks.view, 0);
    choose_editor_view(d, surfaces_, 3, 2);
    EXPECT_EQ(surfaces_.editor_marks.view, 2);
    // The generation still matches (3), so only the detached flag can stop view 1 from replacing
    // view 2.
    std::get<state::dialog::ChannelPermissions>(d.dialog->kind).editor->detached = true;
    choose_editor_view(d, surfaces_, 3, 1);
  });
  EXPECT_EQ(surfaces_.editor_marks.view, 2);
}

TEST_F(DialogFrames, PromptFieldConfirmsOnEnterOnly) {
  std::vector<std::string> confirmed;
  run([&](state::Desktop& d, auto& cx) {
    // An open prompt is two records: its text in the layers and its field and callback in the
    // Surfaces. Confirming must drop both.
    d.root_view.layers.prompt = "Channel name";
    PromptRecord record;
    record.field = cx.app().template new_entity<ui::kit::TextField>([](auto& fcx) {
      ui::kit::TextFieldOptions options;
      options.id = "prompt-field";
      return ui::kit::TextField(fcx, std::move(options));
    });
    record.field.update(cx.app(),
                        [](ui::kit::TextField& f, auto& fcx) { f.set_text("Lobby", fcx); });
    // The text arrives as a view, so it is copied into a string that outlives the field.
    record.confirm = [&](state::Desktop&, std::string_view text, auto&) {
      confirmed.emplace_back(text);
    };
    surfaces_.prompt = std::move(record);
    // False means the caller does not stop the key, so a space can still reach the field as
    // typing.
    EXPECT_FALSE(prompt_field_key(d, surfaces_, key("space"), cx));
    EXPECT_TRUE(d.root_view.layers.prompt);
    EXPECT_TRUE(prompt_field_key(d, surfaces_, key("enter"), cx));
    // The prompt is gone: a second Enter confirms nothing.
    EXPECT_TRUE(prompt_field_key(d, surfaces_, key("enter"), cx));
  });
  // One entry after two Enter presses shows that the callback ran once, although both presses were
  // answered true.
  EXPECT_EQ(confirmed, std::vector<std::string>{"Lobby"});
  EXPECT_FALSE(desktop().root_view.layers.prompt);
  EXPECT_FALSE(surfaces_.prompt);
}

TEST_F(DialogFrames, TheChannelPasswordFieldIsPlainWithItsPlaceholder) {
  add(uid('a'));
  EXPECT_FALSE(channel_password_field(desktop(), h_.app()));  // no prompt yet
  // Creates the pending prompt that the password field is made for.
  run([&](state::Desktop& d, auto& cx) { menus::create_sub_channel(d, 0, 0, false, cx); });
  const auto field = channel_password_field(desktop(), h_.app());
  ASSERT_TRUE(field);
  const ui::kit::TextFieldOptions& options = field->read(h_.app()).options();
  EXPECT_EQ(options.placeholder, "Channel password");
  EXPECT_EQ(options.label, "Channel password");
  EXPECT_FALSE(options.masked);
  // The same field for the same prompt.
  EXPECT_EQ(channel_password_field(desktop(), h_.app())->id(), field->id());
}

TEST_F(DialogFrames, TheNicknamePromptSetsTrimsAndClearsTheSavedNickname) {
  auto& entry = add(uid('a'));
  client::client::UserRecord bob;
  bob.session = 7;
  bob.name = "bob";
  bob.hash = "hash-b";
  client::client::ConversationRecord direct;
  direct.id = -1;
  direct.key = "direct:hash-b";
  direct.title = "@ bob";
  direct.peer = bob;
  entry.conversations.push_back(direct);
  // Reads the settings back from the profile, so the checks cover what was stored and not just the
  // Desktop's copy. A failed load fails the test and yields an empty map.
  const auto saved = [this] {
    auto loaded = session::config::load_settings(profile_, json::Value::object());
    EXPECT_TRUE(loaded);
    return loaded ? loaded->settings.nicknames : std::map<std::string, std::string>{};
  };
  // Opens the nickname prompt, replaces its text and confirms, all in one update. The prompt must
  // be gone afterwards even when the nickname is refused.
  const auto confirm = [this](std::string_view current, std::string_view typed) {
    run([&](state::Desktop& d, auto& cx) {
      menus::set_nickname(d, "hash-b", "bob", std::string(current), window(), cx);
      const ui::kit::TextField& field = d.pending_prompt->input.read(cx.app());
      // The title names the field; the current nickname is its text.
      EXPECT_EQ(field.options().placeholder, "Nickname for bob");
      EXPECT_EQ(field.text(), current);
      d.pending_prompt->input.update(
          cx.app(), [&](ui::kit::TextField& f, auto& fcx) { f.set_text(typed, fcx); });
      confirm_prompt(d, surfaces_, cx);
      EXPECT_FALSE(d.pending_prompt);
    });
  };
  const std::map<std::string, std::string> bobby{{"hash-b", "Bobby"}};
  // The two leading spaces and the trailing space and tab are trimmed, so "Bobby" is what gets
  // stored.
  confirm("", "  Bobby \t");
  EXPECT_EQ(desktop().settings.nicknames, bobby);
  EXPECT_EQ(saved(), bobby);
  // The client model's copy follows, so its own texts (finder, search, typing) use it too.
  EXPECT_EQ(client().nicknames, bobby);
  EXPECT_EQ(client().servers[0].conversations.back().title, "@ Bobby");
  // White space alone clears it, and the person's own name comes back.
  confirm("Bobby", " ");
  EXPECT_TRUE(desktop().settings.nicknames.empty());
  EXPECT_TRUE(saved().empty());
  EXPECT_TRUE(client().nicknames.empty());
  // With no nickname left, the title is built from the peer's name again: "@ Bobby" returns to "@
  // bob".
  EXPECT_EQ(client().servers[0].conversations.back().title, "@ bob");
  EXPECT_FALSE(desktop().status_message);

  // A full map refuses a new person and keeps what it holds; clearing always works.
  std::map<std::string, std::string> full;
  // The keys run from "k0" upwards and do not include "hash-b", so a nickname for that person
  // would be one entry over the limit.
  for (std::size_t i = 0; i < session::config::kMaxNicknames; ++i) {
    full.emplace(fmt::format("k{}", i), "x");
  }
  run([&](state::Desktop& d, auto&) { d.settings.nicknames = full; });
  confirm("", "Bobby");
  EXPECT_EQ(desktop().settings.nicknames, full);
  ASSERT_TRUE(desktop().status_message);
  EXPECT_EQ(desktop().status_message->text, "You have 1024 nicknames, the most Marvek keeps.");
  // Written out because the helper above works on "hash-b" only, and this step needs a person
  // already in the full map.
  run([&](state::Desktop& d, auto& cx) {
    menus::set_nickname(d, "k0", "ann", "x", window(), cx);
    d.pending_prompt->input.update(cx.app(),
                                   [](ui::kit::TextField& f, auto& fcx) { f.set_text("", fcx); });
    confirm_prompt(d, surfaces_, cx);
  });
  // Clearing removes the entry and does not keep it with empty text: 1024 becomes 1023.
  EXPECT_EQ(desktop().settings.nicknames.size(), session::config::kMaxNicknames - 1);
  EXPECT_FALSE(desktop().settings.nicknames.contains("k0"));
}

TEST_F(DialogFrames, ClosingSettingsEndsTheMicrophoneTest) {
  auto worker = std::make_shared<int>(1);
  // Watches the worker without owning it, so its expiry proves that the close released it.
  std::weak_ptr<int> alive = worker;
  desktop().settings_open = true;
  desktop().microphone_check.text = "Listening";
  // Moved, not copied: a local owner left behind would keep the worker alive whatever the close
  // did.
  desktop().microphone_check.worker = std::move(worker);
  run([&](state::Desktop& d, auto& cx) {
    close_frame(d, surfaces_, Frame::Settings, capture_drawn_dialog(d), cx);
  });
  EXPECT_TRUE(alive.expired());
  EXPECT_FALSE(desktop().settings_open);
}

// The server form has a record in the layers and one in the Desktop, and both must go. The closes
// run in one update, each touching its own frame's records.
TEST_F(DialogFrames, ServerFormAndSpeakQuestionCancelClearBothRecords) {
  desktop().root_view.layers.server_dialog.emplace();
  desktop().server_dialog.emplace();
  desktop().speak_prompt.emplace();
  desktop().root_view.layers.channels_sheet_open = true;
  surfaces_.scroll_targets["users"] = 1;
  run([&](state::Desktop& d, auto& cx) {
    // The drawn editor concerns the panel frame, so an empty one is enough for these frames.
    close_frame(d, surfaces_, Frame::ServerDialog, {}, cx);
    close_frame(d, surfaces_, Frame::Speak, {}, cx);
    close_frame(d, surfaces_, Frame::ChannelsSheet, {}, cx);
  });
  EXPECT_FALSE(desktop().server_dialog);
  EXPECT_FALSE(desktop().root_view.layers.server_dialog);
  EXPECT_FALSE(desktop().speak_prompt);
  EXPECT_FALSE(desktop().root_view.layers.channels_sheet_open);
  EXPECT_TRUE(surfaces_.scroll_targets.empty());
}

TEST_F(DialogFrames, RefreshStatsSendsOnlyForACurrentOrigin) {
  auto& entry = add(uid('a'));
  state::ActionOrigin stale = state::capture_origin(entry);
  // One generation ahead of the connection, so the origin no longer counts as current.
  ++stale.generation;
  desktop().dialog = state::Dialog{stale, state::dialog::UserInfo{0, 7}};
  // That nothing is sent here is checked by the count at the end, not at this point.
  run([&](state::Desktop& d, auto&) { refresh_user_stats(d); });
  desktop().dialog->origin.generation = entry.generation;
  run([&](state::Desktop& d, auto&) { refresh_user_stats(d); });
  ASSERT_TRUE(taken_reach<cmd::RequestUserStats>(1));
  // Lets outstanding work finish before counting, so that a request from the stale origin would
  // show up as a second one.
  h_.run_until_parked();
  const auto sent = taken<cmd::RequestUserStats>();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].second.session, 7u);
}

// Menus and pickers.

class MenuLayer : public DialogFrames {
 protected:
  void SetUp() override {
    DialogFrames::SetUp();
    // Closing a menu moves the focus to this handle, so it must be a real one for the focus checks
    // to mean anything.
    desktop().root_focus = h_.app().focus_handle();
    open_menu(1);
  }
  // Replaces whatever menu is open. Rows carry the id of the request they were drawn for, so a new
  // id makes older rows stale.
  void open_menu(std::uint64_t id) {
    MenuRequest request;
    request.id = id;
    request.run_item = [this](state::Desktop&, std::string_view item, auto&, auto&) {
      ran_.emplace_back(item);
    };
    surfaces_.menu = std::move(request);
    // Origin and size: the surface spans x from 100 to 300 and y from 50 to 170.
    surfaces_.menu_bounds = ui::Bounds{{100, 50}, {200, 120}};
    desktop().root_view.layers.menu_request = true;
  }
  std::vector<std::string> ran_;
};

TEST_F(MenuLayer, PressesOnTheSurfaceEdges) {
  // The near edges belong to the surface and the far ones do not: x = 100 is inside, x = 300 is
  // outside.
  struct Case {
    ui::Point at;
    ui::MouseButton button;
    bool closes;
  } cases[] = {
      {{100, 60}, ui::MouseButton::Left, false},  // left edge: inside
      {{150, 50}, ui::MouseButton::Left, false},  // top edge: inside
      {{300, 60}, ui::MouseButton::Left, true},   // right edge: outside
      {{150, 170}, ui::MouseButton::Left, true},  // bottom edge: outside
      {{150, 60}, ui::MouseButton::Right, true},  // a right press closes anywhere
      {{150, 60}, ui::MouseButton::Middle, false},
  };
  for (const Case& c : cases) {
    // Opened again for each case, since the one before may have closed it.
    open_menu(1);
    // Clears the focus left by an earlier case; otherwise a press that closes nothing could seem
    // to have moved it.
    window().blur();
    ui::MouseDownEvent press;
    press.position = c.at;
    press.button = c.button;
    run([&](state::Desktop& d, auto&) {
      EXPECT_EQ(menu_layer_mouse_down(d, surfaces_, press, window()), c.closes);
    });
    EXPECT_EQ(surfaces_.menu.has_value(), !c.closes) << c.at.x << "," << c.at.y;
    EXPECT_EQ(desktop().root_view.layers.menu_request, !c.closes);
    // Compares two truths: the root has the focus exactly when the press closed the menu.
    EXPECT_EQ(window().focused() == desktop().root_focus.id(), c.closes);
  }
  // Before its first layout the surface has no bounds: every left press closes.
  open_menu(1);
  surfaces_.menu_bounds.reset();
  run([&](state::Desktop& d, auto&) {
    EXPECT_TRUE(menu_layer_mouse_down(d, surfaces_, ui::MouseDownEvent{}, window()));
  });
}

TEST_F(MenuLayer, EscapeClosesOtherKeysDoNot) {
  run([&](state::Desktop& d, auto&) {
    // Comes before Escape, which removes the menu this check needs.
    EXPECT_FALSE(menu_layer_key(d, surfaces_, key("a"), window()));
    EXPECT_TRUE(surfaces_.menu);
    EXPECT_TRUE(menu_layer_key(d, surfaces_, key("escape"), window()));
  });
  EXPECT_FALSE(surfaces_.menu);
  EXPECT_EQ(window().focused(), desktop().root_focus.id());
}

TEST_F(MenuLayer, ItemsRunOnceForTheirOwnRequestWithoutModifiers) {
  run([&](state::Desktop& d, auto& cx) {
    ui::Modifiers shift;
    shift.shift = true;
    // Enter activates a row, but not with Shift held; the next line tries a key that activates
    // nothing even without modifiers.
    EXPECT_FALSE(menu_item_key(d, surfaces_, "copy", 1, key("enter", shift), window(), cx));
    EXPECT_FALSE(menu_item_key(d, surfaces_, "copy", 1, key("a"), window(), cx));
    EXPECT_TRUE(ran_.empty());
  });
  // A row drawn for a replaced request runs nothing and leaves the menu open.
  open_menu(2);
  run([&](state::Desktop& d, auto& cx) {
    activate_menu_item(d, surfaces_, "copy", 1, window(), cx);
    EXPECT_TRUE(ran_.empty());
    EXPECT_TRUE(surfaces_.menu);
    EXPECT_TRUE(menu_item_key(d, surfaces_, "copy", 2, key("space"), window(), cx));
    // The key press above already ran the item and closed the menu, so this repeat finds no
    // request and `ran_` stays at one entry.
    activate_menu_item(d, surfaces_, "copy", 2, window(), cx);
  });
  EXPECT_EQ(ran_, std::vector<std::string>{"copy"});
  EXPECT_FALSE(surfaces_.menu);
}

}  // namespace
}  // namespace marvek::desktop::handlers
