/*
 * Drives the root view of the desktop window headlessly and checks what it does by itself between
 * frames and how it answers keys and the mouse. A test builds a TestDesktop, changes the state
 * inside update, calls settle so that the frames this causes are drawn, and then looks at the
 * state through read, at the drawn elements through w, at the recorded hook calls, or at the
 * settings file in the profile. Time moves only by advance_clock, which is why limits can be
 * checked to the millisecond. Skipping settle after an update would compare against elements drawn
 * from the older state.
 */
#include "view/root/root.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "compose/submit.hpp"
#include "main/main_window.hpp"
#include "servers/server_dialog.hpp"
#include "session/config/managed.hpp"
#include "session/config/settings_file.hpp"
#include "state/client_event.hpp"
#include "testing/origins.hpp"
#include "view/layers/layers.hpp"
#include "view/message/content_block.hpp"
#include "view/root/handlers.hpp"
#include "view/root/test_desktop.hpp"
#include "view/sidebar/test_tree.hpp"
#include "zoom/zoom.hpp"

namespace marvek::desktop::view {
namespace {

using std::chrono::milliseconds;
using testing::TestDesktop;

// Sets both halves of the selection at once, so a conversation from an earlier selection never
// stays with a new server: without an argument it goes back to 0. The id is not checked, so tests
// add the server as well.
void select(state::Desktop& d, std::string id, std::int32_t conversation = 0) {
  d.client.selected_server = std::move(id);
  d.client.selected_conversation = conversation;
}

// Reads the field from the settings file instead of the running state, which shows that a change
// was really saved. A file that fails to load gives -1, which no width checked here equals, so the
// comparison fails instead of passing by chance.
float saved_setting(TestDesktop& t, float session::settings::ClientSettings::*field) {
  auto loaded = session::config::load_settings(t.profile_, json::Value::object());
  return loaded ? (loaded->settings.*field) : -1.0f;
}

// The status is the server's reason made into a sentence, followed by a hint chosen by the kind: 3
// and 4 ask for the password, 5 for another username. A reason that already ends in "." or "!"
// gets no second mark.
TEST(RootUpkeep, ALoginRejectionOpensTheServerDialogWithItsHint) {
  struct Case {
    std::uint8_t kind;
    std::string reason;
    std::string status;
    bool password_focused;
  };
  const Case cases[] = {
      {3, "Wrong password.", "Wrong password. Enter the password and try again.", true},
      {4, "Wrong password.", "Wrong password. Enter the password and try again.", true},
      {5, "Wrong password.", "Wrong password. Choose another username.", false},
      // The voice server's reasons end without a stop: the hint still begins a sentence.
      {3, "server rejected connection: Wrong certificate or password for existing user",
       "server rejected connection: Wrong certificate or password for existing user. Enter the "
       "password and try again.",
       true},
      {5, "Username already in use!", "Username already in use! Choose another username.", false},
  };
  // A new desktop for each case, so neither the focus nor a dialog left open by the case before
  // can satisfy the checks.
  for (const Case& c : cases) {
    TestDesktop t;
    t.update([&](state::Desktop& d, auto&) {
      // The real dialog, whose opening focuses the address.
      d.calls.open_server_dialog = [](state::Desktop& s, std::size_t row, ui::Window& w,
                                      ui::Context<state::Desktop>& cx) {
        state::open_server_dialog(s, row, w, cx);
        // Opened with nothing but the row, so the status checked below has to be put there by the
        // handling of the rejection, after this hook has run.
        s.root_view.layers.server_dialog = ServerDialogState{row, {}};
      };
      d.client.servers.push_back(testing::server("alpha"));
      // Row 0 is the server added just above. The rejection waits in the state until the root's
      // upkeep finds it and opens the dialog for that row.
      d.login_rejection = state::LoginRejection{0, c.kind, c.reason};
    });
    t.settle();
    ASSERT_TRUE(t.read().root_view.layers.server_dialog);
    EXPECT_EQ(t.read().root_view.layers.server_dialog->status, c.status);
    // The field to mend holds the keys, not the address the dialog focuses as it opens.
    ASSERT_TRUE(t.read().server_dialog);
    const servers::ServerDialog& dialog = *t.read().server_dialog;
    auto focused = [&](const ui::Entity<ui::kit::TextField>& field) {
      return field.read(t.h().app()).focus_handle().is_focused(t.window());
    };
    EXPECT_EQ(focused(dialog.password_input), c.password_focused) << int(c.kind);
    // Exactly one of the two fields has the focus: for kind 5 the username, otherwise the
    // password.
    EXPECT_EQ(focused(dialog.username_input), !c.password_focused) << int(c.kind);
    EXPECT_FALSE(focused(dialog.address_input));
    EXPECT_EQ(t.w().text("server-dialog-status"), c.status);
    // The rejection is used up by opening the dialog. If it stayed, a later frame would find it
    // again and reopen a dialog the user had closed.
    EXPECT_FALSE(t.read().login_rejection);
  }
  TestDesktop gone;
  gone.update([](state::Desktop& d, auto&) {
    // No server was added to this desktop, so row 2 names none. The rejection is dropped without a
    // dialog instead of being kept for a server that may take that row later.
    d.login_rejection = state::LoginRejection{2, 3, "Wrong password."};
  });
  gone.settle();
  EXPECT_FALSE(gone.read().login_rejection);
  EXPECT_FALSE(gone.read().root_view.layers.server_dialog);
  // With a start position of 0, rfind can match at the beginning only, so this says that no
  // recorded call starts with "server dialog".
  for (const std::string& call : gone.calls)
    EXPECT_EQ(call.rfind("server dialog", 0), std::string::npos);
}

// A confirmation carries the server, the conversation and the text that was sent. The composer is
// cleared only while it shows exactly that text; otherwise what the user has typed since would be
// lost. The confirmation is removed from the list in either case.
TEST(RootUpkeep, ASentConfirmationClearsOnlyAComposerStillShowingItsText) {
  TestDesktop t;
  t.update([](state::Desktop& d, auto&) {
    d.client.servers.push_back(testing::server("alpha"));
    select(d, "alpha");
  });
  t.set_composer("hello");
  t.update([](state::Desktop& d, auto&) {
    d.root_view.sent_confirmations.push_back({"alpha", 0, "hello"});
  });
  t.settle();
  EXPECT_EQ(t.composer_text(), "");

  t.set_composer("typed since");
  t.update([](state::Desktop& d, auto&) {
    // The same confirmation as before, now arriving late: the composer's text differs, so it is
    // left alone.
    d.root_view.sent_confirmations.push_back({"alpha", 0, "hello"});
  });
  t.settle();
  EXPECT_EQ(t.composer_text(), "typed since");
  EXPECT_TRUE(t.read().root_view.sent_confirmations.empty());
}

TEST(RootUpkeep, AMessageSentAfterItsConversationWasLeftIsNotItsDraftAnyMore) {
  TestDesktop t;
  t.update([](state::Desktop& d, auto&) {
    d.client.servers.push_back(testing::server("alpha"));
    select(d, "alpha");
    // Left while the message waited (for its attachment, or the connection): the composer's
    // text was saved as the draft of channel 0; channel 5 kept a draft of its own.
    d.client.selected_conversation = 3;
    // Both drafts hold the sent text, so only their keys tell them apart. The confirmation names
    // conversation 0: that draft goes, and the one of conversation 5 stays although its words are
    // the same.
    d.drafts[{"alpha", 0}] = "hello";
    d.drafts[{"alpha", 5}] = "hello";
    d.root_view.sent_confirmations.push_back({"alpha", 0, "hello"});
  });
  t.settle();
  EXPECT_FALSE(t.read().drafts.contains({"alpha", 0}));
  EXPECT_EQ(t.read().drafts.at({"alpha", 5}), "hello");

  // A draft typed on after the send stays.
  t.update([](state::Desktop& d, auto&) {
    // Begins with the sent text but goes on, so a comparison by prefix would wrongly delete it.
    // The whole text has to match.
    d.drafts[{"alpha", 0}] = "hello and more";
    d.root_view.sent_confirmations.push_back({"alpha", 0, "hello"});
  });
  t.settle();
  EXPECT_EQ(t.read().drafts.at({"alpha", 0}), "hello and more");
}

// The message was sent while an edit of an older one held its text as the draft to put back:
// ending the edit must not offer it again, ready to be sent twice.
TEST(RootUpkeep, AMessageSentDuringAnEditIsNotTheDraftTheEditPutsBack) {
  TestDesktop t;
  t.update([](state::Desktop& d, auto&) {
    d.client.servers.push_back(testing::server("alpha"));
    select(d, "alpha");
    selection::EditingDraft editing;
    // While an edit runs, the composer shows the message being edited, and the draft it pushed
    // aside waits here until the edit ends. A confirmation therefore has to look in this place
    // too, not only in the composer and in the saved drafts.
    editing.replaced_draft = "hello";
    editing.server_key = "alpha";
    editing.message_id = 42;
    d.editing = std::move(editing);
  });
  t.set_composer("the older message, edited");
  t.update([](state::Desktop& d, auto&) {
    d.root_view.sent_confirmations.push_back({"alpha", 0, "hello"});
  });
  t.settle();
  // The confirmation touches the waiting draft alone: the edit goes on, and its text stays in the
  // composer.
  ASSERT_TRUE(t.read().editing);
  EXPECT_EQ(t.composer_text(), "the older message, edited");
  // Ending the edit puts the waiting draft back into the composer. It was emptied by the
  // confirmation, so the composer ends up empty instead of showing "hello" again.
  t.update(
      [&](state::Desktop& d, auto& cx) { EXPECT_TRUE(state::cancel_editing(d, t.window(), cx)); });
  EXPECT_EQ(t.composer_text(), "");

  // Only a draft that is the sent text goes: one of another conversation, or another text, stays.
  for (const auto& [conversation, text] :
       std::vector<std::pair<std::int32_t, std::string>>{{3, "hello"}, {0, "hello and more"}}) {
    // Each round starts a new edit in place of the one before and fails one half of the match:
    // first the right text in conversation 3, then conversation 0 with a longer text. Server,
    // conversation and text must agree before a waiting draft is dropped.
    t.update([&](state::Desktop& d, auto&) {
      selection::EditingDraft editing;
      editing.replaced_draft = text;
      editing.server_key = "alpha";
      editing.conversation = conversation;
      d.editing = std::move(editing);
      d.root_view.sent_confirmations.push_back({"alpha", 0, "hello"});
    });
    t.settle();
    ASSERT_TRUE(t.read().editing);
    EXPECT_EQ(t.read().editing->replaced_draft, text) << conversation;
  }
}

// No update or settle is needed here, since TestDesktop has drawn its first frames by the time it
// is constructed. The order of the recorded calls matters: the limit of one line belongs to the
// frame that has no measured area yet, and 10 follows once the size is known.
TEST(RootUpkeep, TheFirstFrameIsCompactWithOneLineThenTheMeasuredAreaCounts) {
  TestDesktop t;
  // The composer got one line on the unmeasured first frame, then its real limit once.
  ASSERT_GE(t.calls.size(), 2u);
  EXPECT_EQ(t.calls[0], "rows 1");
  EXPECT_EQ(t.calls[1], "rows 10");
  const state::Desktop& d = t.read();
  EXPECT_FALSE(d.root_view.layout.compact);
  EXPECT_EQ(d.root_view.composer_lines, 10u);
  // The main row fills the surface under the title bar (820 − 20 margin − 2 border − 38).
  EXPECT_FLOAT_EQ(d.root_view.content_area_size->height, 760);
}

// Two pieces of upkeep that depend on the server list: the title joins the server's and the
// conversation's names, and the animation state is kept per server key. An entry that outlived its
// server would stay in the map for good.
TEST(RootUpkeep, TheTitleNamesTheSelectionAndVanishedTilesAreDropped) {
  TestDesktop t;
  t.update([](state::Desktop& d, auto&) {
    d.client.servers.push_back(testing::server("alpha"));
    select(d, "alpha", 1);
  });
  t.settle();
  EXPECT_EQ(t.w().text("window-title"), "alpha — Games");
  EXPECT_TRUE(t.read().server_tile_animations.contains("alpha"));
  // Only the list is emptied here; this update leaves the selection naming "alpha". The title
  // becomes empty because the selected key no longer finds a server.
  t.update([](state::Desktop& d, auto&) { d.client.servers.clear(); });
  t.settle();
  EXPECT_TRUE(t.read().server_tile_animations.empty());
  EXPECT_EQ(t.w().text("window-title"), "");
}

// An expanded call replaces the frame instead of lying over it, so neither the title bar nor an
// open prompt is drawn, although the prompt stays in the state.
TEST(RootUpkeep, AnExpandedCallIsTheWholeFrameAndTheFullscreenMarkerEnds) {
  TestDesktop t;
  t.update([](state::Desktop& d, auto&) {
    d.root_view.call_expanded_since = ui::Instant{};
    d.root_view.layers.prompt = "Sure?";
  });
  t.settle();
  EXPECT_TRUE(t.w().find("expanded-video-call"));
  EXPECT_FALSE(t.w().find("title-bar"));
  EXPECT_FALSE(t.w().find("prompt-dialog"));
  t.update([&t](state::Desktop& d, auto&) {
    // The call gets the focus by hand so that Escape reaches it. at() throws for a missing key, so
    // the frame settled above must already have registered this handle. The prompt is taken away
    // as well, which leaves Escape nothing but the call to close.
    d.root_view.layers.keyed_focus.at("expanded-video-call").focus(t.window());
    d.root_view.layers.prompt.reset();
  });
  EXPECT_TRUE(t.w().key_down("escape"));
  t.settle();
  EXPECT_FALSE(t.read().root_view.call_expanded_since);
  EXPECT_TRUE(t.w().find("title-bar"));

  // Not fullscreen any more: the marker goes 2 s after it was set.
  t.update([&t](state::Desktop& d, auto&) { d.root_view.fullscreen_marker = t.window().now(); });
  t.settle();
  // 1999 ms keep the marker and one more, 2000 in all, ends it, so the limit itself already counts
  // as over. The empty updates give the root a reason to run again at the new time.
  t.h().advance_clock(milliseconds(1999));
  t.update([](state::Desktop&, auto&) {});
  t.settle();
  EXPECT_TRUE(t.read().root_view.fullscreen_marker);
  t.h().advance_clock(milliseconds(1));
  t.update([](state::Desktop&, auto&) {});
  t.settle();
  EXPECT_FALSE(t.read().root_view.fullscreen_marker);
}

TEST(RootUpkeep, AFrameHandleLivesUntilTheNextFrameStarts) {
  TestDesktop t;
  auto held = std::make_shared<int>(7);
  // The only strong reference is moved away in the next step, so this weak one tells when the
  // frame store lets go. The handle has to survive until a new frame starts, because the current
  // frame may still use it.
  std::weak_ptr<int> watch = held;
  keep_alive_for_frame(std::move(held));
  EXPECT_FALSE(watch.expired());
  t.update([](state::Desktop&, auto&) {});
  t.w().draw();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(frame_handles_held(), 0u);
}

TEST(RootPacing, ASteadyWindowSettlesAndAnimationsAskForFramesOnlyWhileTheyRun) {
  TestDesktop t;
  t.update([](state::Desktop& d, auto&) {
    d.client.servers.push_back(testing::server("alpha"));
    d.client.servers.push_back(testing::server("beta"));
    select(d, "alpha");
  });
  t.settle();
  // A settled window asks for no frame, and a whole second on the clock draws none. Anything that
  // requested frames without need would show up here as a growing count.
  EXPECT_FALSE(t.window().needs_draw());
  std::uint64_t frames = t.window().frame_count();
  t.h().advance_clock(milliseconds(1000));
  EXPECT_EQ(t.window().frame_count(), frames);

  // A new selection eases both tiles' highlight for 180 ms, a frame each step.
  t.update([](state::Desktop& d, auto&) { select(d, "beta"); });
  t.w().draw();
  // 12 steps of 20 ms make 240 ms, more than the 180 ms of the easing. 180 / 20 gives the 9 frames
  // expected at least; the draw just before starts the animation at a known time.
  for (int i = 0; i < 12; ++i) t.h().advance_clock(milliseconds(20));
  EXPECT_GE(t.window().frame_count(), frames + 9);
  t.settle();
  frames = t.window().frame_count();
  // With the easing over, the count must stand still again. An animation that kept asking for
  // frames after its end would fail here.
  t.h().advance_clock(milliseconds(1000));
  EXPECT_EQ(t.window().frame_count(), frames);
}

TEST(RootPacing, AListeningPulseWakesTheWindowEvery40Ms) {
  TestDesktop t;
  t.update([](state::Desktop& d, auto&) {
    d.client.servers.push_back(testing::server("alpha"));
    select(d, "alpha");
    d.calls.voice_status_of = [](const state::Desktop&, std::size_t) -> std::uint8_t { return 9; };
    // The own session is the only marked one, so there is nobody else to show a pulse for. Adding
    // session 2 below is what starts it.
    d.client.servers[0].own_session = 1;
    d.client.servers[0].marked_sessions = {1};
  });
  t.settle();  // the composer's measured height asks for one more frame
  // Listening with only the own session talking: nothing to pulse for.
  EXPECT_FALSE(t.window().needs_draw());
  EXPECT_FALSE(t.read().root_view.pulse_tick_pending);
  t.update([](state::Desktop& d, auto&) { d.client.servers[0].marked_sessions = {1, 2}; });
  t.settle();
  EXPECT_FALSE(t.window().needs_draw());
  // Between two pulses the window waits on a timer and does not ask for a frame at once: a tick is
  // pending while needs_draw is false. This keeps the pulse at one frame per 40 ms.
  EXPECT_TRUE(t.read().root_view.pulse_tick_pending);
  const std::uint64_t frames = t.window().frame_count();
  // 39 ms draw nothing, the 40th draws one frame, and another 40 ms draw the next. The second
  // frame shows that each tick sets up the one after it.
  t.h().advance_clock(milliseconds(39));
  EXPECT_EQ(t.window().frame_count(), frames);
  t.h().advance_clock(milliseconds(1));
  EXPECT_EQ(t.window().frame_count(), frames + 1);
  t.h().advance_clock(milliseconds(40));
  EXPECT_EQ(t.window().frame_count(), frames + 2);
}

// Reads the shortcuts back from the settings file. A failed load gives an empty map, on which the
// callers' at() throws, so the test fails instead of accepting a missing file.
std::map<session::settings::ShortcutAction, std::string> saved_shortcuts(TestDesktop& t) {
  auto loaded = session::config::load_settings(t.profile_, json::Value::object());
  return loaded ? loaded->settings.shortcuts
                : std::map<session::settings::ShortcutAction, std::string>{};
}

TEST(RootHandlers, TheSidebarResizeClampsAndSavesOnAReleaseAnywhere) {
  TestDesktop t;
  t.update([](state::Desktop& d, auto&) {
    d.client.servers.push_back(testing::server("alpha"));
    select(d, "alpha");
  });
  t.settle();
  // The bounds are taken before the drag. The handle moves with the sidebar, so the points below
  // are all measured from this first position.
  const ui::Bounds handle = t.w().find("sidebar-resize")->bounds;
  const ui::Point at{handle.origin.x + 2, handle.origin.y + 100};
  t.w().mouse_down(at);
  EXPECT_TRUE(t.read().root_view.sidebar_resize.resizing);
  // The width is held between 200 and 560. Even from 560, a move of 400 to the left would give
  // 160, so the lower limit applies wherever the sidebar started; the same goes for 900 to the
  // right and the upper limit.
  t.w().mouse_move({at.x - 400, at.y}, true);
  EXPECT_FLOAT_EQ(t.read().root_view.sidebar_resize.width, 200);
  t.settle();
  EXPECT_FLOAT_EQ(t.w().find("sidebar")->bounds.size.width, 200);
  t.w().mouse_move({at.x + 900, at.y}, true);
  t.settle();
  EXPECT_FLOAT_EQ(t.w().find("sidebar")->bounds.size.width, 560);
  // Released far from the handle and 50 lower. The drag must end here too, or the sidebar would go
  // on following a mouse with no button down. Only the release writes the width to the settings
  // and the file.
  t.w().mouse_up({at.x + 600, at.y + 50});
  t.settle();
  EXPECT_FALSE(t.read().root_view.sidebar_resize.resizing);
  EXPECT_FLOAT_EQ(t.read().settings.sidebar_width, 560);
  EXPECT_FLOAT_EQ(saved_setting(t, &session::settings::ClientSettings::sidebar_width), 560);

  // A double click puts back 248.
  ASSERT_TRUE(t.w().double_click("sidebar-resize"));
  t.settle();
  EXPECT_FLOAT_EQ(t.read().settings.sidebar_width, 248);
}

// The viewer opened by the mouse leaves the keys with the list behind it: the Menu key opened
// the message's menu over the picture. It opens the picture's menu.
TEST(RootHandlers, TheMenuKeyOverTheImageViewerOpensTheImagesMenu) {
  for (const char* key : {"menu", "shift-f10"}) {
    SCOPED_TRACE(key);
    TestDesktop t;
    t.update([](state::Desktop& d, auto&) {
      d.client.servers.push_back(testing::server("s"));
      // Four bytes per pixel: 10 × 10 × 4 = 400.
      auto picture = ui::Image::from_rgba(10, 10, std::vector<std::uint8_t>(400, 200)).value();
      view::open_image_viewer(d, picture, 10, 10, nullptr);
    });
    t.settle();
    // Puts the focus on the root instead of the viewer, the situation in which the key would
    // otherwise go to what lies behind the picture.
    t.window().focus(t.read().root_focus);
    t.settle();
    EXPECT_TRUE(t.w().key_down(key));
    t.settle();
    ASSERT_TRUE(t.read().messages.menu);
    // Kind 5 is the menu of the picture, not that of a message. The viewer stays open under it.
    EXPECT_EQ(t.read().messages.menu->kind, 5);
    EXPECT_TRUE(t.read().messages.viewer.viewed_image);
  }
}

TEST(RootHandlers, CtrlKTogglesTheFinderButNotOverADialog) {
  TestDesktop t;
  EXPECT_TRUE(t.w().key_down("ctrl-k"));
  t.settle();
  EXPECT_TRUE(t.w().find("finder"));
  EXPECT_TRUE(t.w().key_down("ctrl-k"));
  t.settle();
  EXPECT_FALSE(t.w().find("finder"));

  t.update([](state::Desktop& d, auto&) {
    // Any open dialog would do; its content plays no part in whether the finder may open.
    d.dialog = state::Dialog{{}, state::dialog::BanList{}};
  });
  t.settle();
  EXPECT_TRUE(t.w().key_down("ctrl-k"));  // swallowed
  t.settle();
  EXPECT_FALSE(t.w().find("finder"));

  // The dialog is still open at this point. The search chord goes through nonetheless, so the
  // dialog holds back the finder and not every shortcut.
  EXPECT_TRUE(t.w().key_down("ctrl-shift-f"));
  EXPECT_EQ(t.calls.back(), "search 2");
}

TEST(RootHandlers, TheFinderAndEmojiKeysAreSwallowedUnderAMenuPromptOrTheDeleteQuestion) {
  // Both questions live directly in the desktop's state and not among the root view's layers. A
  // check of the layers alone would miss them and open the finder or the picker over a question.
  const std::function<void(state::Desktop&)> prompts[] = {
      [](state::Desktop& d) {
        d.delete_prompt = compose::DeletePrompt{"alpha", 3, false, "Delete?", "Sure?"};
      },
      [](state::Desktop& d) {
        d.pending_prompt.emplace();
        d.pending_prompt->title = "Nickname";
      },
  };
  for (std::size_t i = 0; i < std::size(prompts); ++i) {
    TestDesktop t;
    t.update([&](state::Desktop& d, auto&) {
      d.client.servers.push_back(testing::server("alpha"));
      select(d, "alpha");
      prompts[i](d);
    });
    t.settle();
    // The emoji key first: an opened finder would close the picker and hide it.
    t.w().key_down("ctrl-;");  // travels on, opening nothing
    t.settle();
    EXPECT_FALSE(t.read().root_view.layers.emoji_picker) << i;
    EXPECT_TRUE(t.w().key_down("ctrl-k")) << i;  // swallowed
    t.settle();
    EXPECT_FALSE(t.read().root_view.layers.finder) << i;
    EXPECT_FALSE(t.w().find("finder")) << i;
  }
}

// The key needs a selected conversation and the Ctrl modifier. In the other cases key_down returns
// false, so a plain semicolon can still be typed as text.
TEST(RootHandlers, ControlSemicolonOpensTheEmojiPickerForASelectedConversation) {
  TestDesktop t;
  EXPECT_FALSE(t.w().key_down("ctrl-;"));  // nothing selected: the key travels on
  t.update([](state::Desktop& d, auto&) {
    d.client.servers.push_back(testing::server("alpha"));
    select(d, "alpha");
  });
  t.settle();
  EXPECT_FALSE(t.w().key_down(";"));
  EXPECT_FALSE(t.read().root_view.layers.emoji_picker);
  EXPECT_TRUE(t.w().key_down("ctrl-;"));
  EXPECT_TRUE(t.read().root_view.layers.emoji_picker);
  EXPECT_TRUE(t.w().find("emoji-picker"));
}

// One press closes one layer, the topmost first: the menu goes while the prompt stays, and the
// second press takes the prompt.
TEST(RootHandlers, EscapeClosesTheMenuBeforeThePrompt) {
  TestDesktop t;
  t.update([](state::Desktop& d, auto&) {
    d.root_view.layers.prompt = "Sure?";
    d.root_view.layers.menu_request = true;
  });
  t.settle();
  EXPECT_TRUE(t.w().key_down("escape"));
  t.settle();
  EXPECT_TRUE(t.read().root_view.layers.prompt);
  EXPECT_FALSE(t.read().root_view.layers.menu_request);
  EXPECT_TRUE(t.w().key_down("escape"));
  t.settle();
  EXPECT_FALSE(t.read().root_view.layers.prompt);
  EXPECT_FALSE(t.w().key_down("escape"));  // nothing left: the key travels on
}

TEST(RootHandlers, EscapeClosesSettingsAndTheDialogAsTheirOwnCloseDoes) {
  TestDesktop t;
  // The settings dialog takes its running microphone test with it.
  auto worker = std::make_shared<int>(1);
  // The worker itself is moved into the state, so this reference expires only when closing the
  // settings really releases it, not merely when the dialog is hidden.
  const std::weak_ptr<int> alive = worker;
  t.update([&](state::Desktop& d, auto&) {
    d.settings_open = true;
    d.microphone_check.worker = std::move(worker);
  });
  t.settle();
  EXPECT_TRUE(t.w().key_down("escape"));
  t.settle();
  EXPECT_TRUE(alive.expired());
  EXPECT_FALSE(t.read().settings_open);

  // A permissions editor with unsaved changes asks first instead of closing.
  t.update([](state::Desktop& d, auto&) {
    // The changed flag is what makes Escape ask. Closing through any other path than the dialog's
    // own would drop the unsaved editor without the question.
    auto editor = std::make_unique<state::AclEditor>();
    editor->generation = 5;
    editor->changed = true;
    d.dialog = state::Dialog{desktop::testing::origin_for(d, "alpha"),
                             state::dialog::ChannelPermissions{0, std::move(editor)}};
  });
  t.settle();
  EXPECT_TRUE(t.w().key_down("escape"));
  t.settle();
  ASSERT_TRUE(t.read().dialog);
  // Looks the editor up anew on each call, since a reference kept across key presses would dangle
  // if the dialog were replaced or closed. The dialog must be there: the assertions before each
  // use see to that, and std::get throws for a dialog of another kind.
  const auto editor = [&]() -> const state::AclEditor& {
    return *std::get<state::dialog::ChannelPermissions>(t.read().dialog->kind).editor;
  };
  EXPECT_TRUE(editor().ui.leave_prompt);
  // Escape on the question answers "Keep editing": the editor stays, with its changes, and a
  // third Escape asks again.
  EXPECT_TRUE(t.w().key_down("escape"));
  t.settle();
  ASSERT_TRUE(t.read().dialog);
  EXPECT_FALSE(editor().ui.leave_prompt);
  EXPECT_TRUE(editor().changed);
  EXPECT_TRUE(t.w().key_down("escape"));
  t.settle();
  EXPECT_TRUE(editor().ui.leave_prompt);
}

TEST(RootHandlers, ClosingTheLastLayerWithNoConversationLeavesTheKeysWithTheWindow) {
  // No composer is drawn on the welcome view: the focus it would get there reached nothing, and
  // Tab and Enter did nothing until a click.
  TestDesktop t;
  ASSERT_TRUE(t.w().click("welcome-add-server"));
  t.settle();
  ASSERT_TRUE(t.read().root_view.layers.server_dialog);
  // Typing first gives the dialog real input and focus, so closing it has a focus to hand back.
  t.w().type("abc");
  EXPECT_TRUE(t.w().key_down("escape"));
  t.settle();
  ASSERT_FALSE(t.read().root_view.layers.server_dialog);
  // The root holds the focus now, so Tab has a place to start from. It moves to the button of the
  // welcome view, and Enter opens the dialog again, which shows that the keys arrive without a
  // click.
  EXPECT_TRUE(t.read().root_focus.is_focused(t.window()));
  EXPECT_TRUE(t.w().key_down("tab"));
  t.settle();
  EXPECT_TRUE(t.w().key_down("enter"));
  t.settle();
  EXPECT_TRUE(t.read().root_view.layers.server_dialog);
}

TEST(RootHandlers, EscapeClosesTheViewerAndLetsGoOfItsPicture) {
  TestDesktop t;
  t.update([](state::Desktop& d, auto&) {
    auto picture = ui::Image::from_rgba(2, 2, std::vector<std::uint8_t>(16, 9)).value();
    view::open_image_viewer(d, picture, 2, 2, nullptr);
    // A second holder of the same picture besides the viewer. Closing must clear both, or the
    // pixels would stay in memory, and it must also end the waiting state of the request.
    d.content_reply_image = picture;
    d.content_request_state = state::kContentWaiting;
  });
  t.settle();
  EXPECT_TRUE(t.w().key_down("escape"));
  t.settle();
  EXPECT_FALSE(t.read().root_view.layers.viewed_image);
  EXPECT_FALSE(t.read().messages.viewer.viewed_image);
  EXPECT_FALSE(t.read().content_reply_image);
  EXPECT_EQ(t.read().content_request_state, state::kContentViewerClosed);
}

TEST(RootHandlers, ARecordedChordTakesTheKeyFromTheActionThatHadIt) {
  TestDesktop t;
  t.update([](state::Desktop& d, auto&) {
    // While an action is being recorded, the next chord is stored for it instead of being carried
    // out: Ctrl+K does not open the finder here.
    d.shortcut_recording = session::settings::ShortcutAction::Search;
  });
  EXPECT_TRUE(t.w().key_down("ctrl-k"));
  t.settle();
  const auto& shortcuts = t.read().settings.shortcuts;
  using session::settings::ShortcutAction;
  EXPECT_EQ(shortcuts.at(ShortcutAction::Search), "ctrl-k");
  // Stored as "none" and not simply left out, because without an entry the action would fall back
  // on its default, Ctrl+K, and two actions would share the chord.
  EXPECT_EQ(shortcuts.at(ShortcutAction::Find), "none");
  EXPECT_FALSE(t.read().shortcut_recording);
  EXPECT_TRUE(t.w().key_down("ctrl-k"));
  EXPECT_EQ(t.calls.back(), "search 0");
  EXPECT_FALSE(t.w().find("finder"));

  // Escape ends a recording and changes nothing.
  t.update([](state::Desktop& d, auto&) {
    d.shortcut_recording = session::settings::ShortcutAction::Find;
  });
  // Escape is handled as the end of the recording and is not stored as a chord, so Find keeps the
  // "none" it had.
  EXPECT_TRUE(t.w().key_down("escape"));
  EXPECT_FALSE(t.read().shortcut_recording);
  EXPECT_EQ(t.read().settings.shortcuts.at(ShortcutAction::Find), "none");

  // Search's chord, now a stored one, moves on too: Search is left unbound, not put back on
  // its default.
  t.update([](state::Desktop& d, auto&) {
    d.shortcut_recording = session::settings::ShortcutAction::SearchAll;
  });
  EXPECT_TRUE(t.w().key_down("ctrl-k"));
  t.settle();
  EXPECT_EQ(t.read().settings.shortcuts.at(ShortcutAction::SearchAll), "ctrl-k");
  EXPECT_EQ(t.read().settings.shortcuts.at(ShortcutAction::Search), "none");
  EXPECT_EQ(shortcut_chord(t.read().settings, 5), std::nullopt);
  EXPECT_EQ(t.read().settings.shortcuts.at(ShortcutAction::Find), "none");
}

// Three recordings in a row on the same desktop, each taking a chord held in another way: by a
// stored entry of an in-window action, by a stored entry of a voice action, and by a default that
// has no entry. Afterwards no two actions may answer to the same chord.
TEST(RootHandlers, ARecordedChordLeavesEveryActionThatHeldItUnbound) {
  using session::settings::ShortcutAction;
  TestDesktop t;
  // Search moved to Ctrl+J and push to talk onto Search's default Ctrl+F by the user, push to
  // mute on Ctrl+H.
  t.update([](state::Desktop& d, auto&) {
    d.settings.shortcuts[ShortcutAction::Search] = "ctrl-j";
    d.settings.shortcuts[ShortcutAction::PushToTalk] = "ctrl-f";
    d.settings.shortcuts[ShortcutAction::PushToMute] = "ctrl-h";
    d.shortcut_recording = ShortcutAction::Find;
  });
  EXPECT_TRUE(t.w().key_down("ctrl-j"));
  t.settle();
  const auto& shortcuts = t.read().settings.shortcuts;
  EXPECT_EQ(shortcuts.at(ShortcutAction::Find), "ctrl-j");
  // Search is unbound: back on Ctrl+F it would share push to talk's chord.
  EXPECT_EQ(shortcuts.at(ShortcutAction::Search), "none");
  EXPECT_EQ(shortcut_chord(t.read().settings, 5), std::nullopt);
  EXPECT_EQ(shortcuts.at(ShortcutAction::PushToTalk), "ctrl-f");
  // Read from the file as well: the loser's "none" must be saved together with the new chord, or
  // the conflict would be back after a restart.
  EXPECT_EQ(saved_shortcuts(t).at(ShortcutAction::Find), "ctrl-j");
  EXPECT_EQ(saved_shortcuts(t).at(ShortcutAction::Search), "none");

  // A voice action holding the chord loses its entry: it is unbound, nothing stored.
  t.update([](state::Desktop& d, auto&) { d.shortcut_recording = ShortcutAction::ToggleMute; });
  EXPECT_TRUE(t.w().key_down("ctrl-h"));
  t.settle();
  EXPECT_EQ(t.read().settings.shortcuts.at(ShortcutAction::ToggleMute), "ctrl-h");
  EXPECT_FALSE(t.read().settings.shortcuts.contains(ShortcutAction::PushToMute));
  // No chord comes back for a missing entry here, just as none came back for Search, whose entry
  // is "none". Both forms count as unbound.
  EXPECT_EQ(shortcut_chord(t.read().settings, 3), std::nullopt);

  // A chord that is only an in-window action's default: that action is stored as "none".
  t.update([](state::Desktop& d, auto&) { d.shortcut_recording = ShortcutAction::ToggleDeafen; });
  EXPECT_TRUE(t.w().key_down("ctrl-shift-f"));
  t.settle();
  EXPECT_EQ(t.read().settings.shortcuts.at(ShortcutAction::ToggleDeafen), "ctrl-shift-f");
  EXPECT_EQ(t.read().settings.shortcuts.at(ShortcutAction::SearchAll), "none");
  // The chord recorded in the round before is untouched: a recording changes only its own action
  // and those that held the chord.
  EXPECT_EQ(t.read().settings.shortcuts.at(ShortcutAction::ToggleMute), "ctrl-h");
}

TEST(RootHandlers, VoiceShortcutsOnABareModifierFollowItsState) {
  using session::settings::ShortcutAction;
  std::vector<std::string> events;  // outlives the Desktop whose hook writes it
  TestDesktop t;
  t.update([](state::Desktop& d, auto&) {
    d.settings.audio.transmit = session::settings::TransmitMode::PushToTalk;
    d.settings.shortcuts[ShortcutAction::PushToTalk] = "shift";
    d.settings.shortcuts[ShortcutAction::ToggleMute] = "control";
    d.settings.shortcuts[ShortcutAction::Find] = "alt";  // not a voice action
  });
  // Without a hook the voice action itself runs: push-to-talk is held while Shift is.
  t.w().modifiers_changed({.shift = true});
  EXPECT_TRUE(t.read().push_to_talk_held);
  t.w().modifiers_changed({});
  EXPECT_FALSE(t.read().push_to_talk_held);
  // And the mute toggle toggles the joined voice server, once per press.
  t.update([](state::Desktop& d, auto&) {
    client::client::ServerEntry s = testing::tree_server("s");
    // Starts muted, so the first press of Control unmutes and the second mutes again. The release
    // in between must change nothing; a toggle on both edges would be back at muted after a single
    // press.
    s.self_mute = true;
    d.client.servers.push_back(std::move(s));
    d.client.voice_list = {"s"};
    d.client.selected_server = "s";
  });
  t.w().modifiers_changed({.control = true});
  EXPECT_FALSE(t.read().client.servers[0].self_mute);
  t.w().modifiers_changed({});
  EXPECT_FALSE(t.read().client.servers[0].self_mute);
  t.w().modifiers_changed({.control = true});
  EXPECT_TRUE(t.read().client.servers[0].self_mute);
  t.w().modifiers_changed({});

  t.update([&](state::Desktop& d, auto&) {
    // From here on the hook receives the voice events instead of the built-in action, which makes
    // their order visible. Each is noted as the action's number and whether it was pressed.
    d.calls.apply_voice_event = [&](state::Desktop&, shortcuts::VoiceEvent e, auto&) {
      events.push_back(fmt::format("{} {}", static_cast<int>(e.action), e.pressed));
    };
  });
  const ui::Modifiers steps[] = {
      {.control = true},                 // the mute toggle, once per press
      {.control = true, .shift = true},  // push-to-talk
      {.shift = true},                   // a toggle's release does nothing
      {.shift = true},                   // unchanged
      {.alt = true, .shift = true},      // no voice action
      {},                                // push-to-talk ends
  };
  // Each entry is the complete modifier state and not a change, so the handler has to compare it
  // with the one before to find what went down or up.
  for (const ui::Modifiers& m : steps) t.w().modifiers_changed(m);
  // Six steps give three events. Shift is down from the second to the fifth step yet reports one
  // press, and its release comes with the last, empty state. Action 2 is the mute toggle and 0 is
  // push-to-talk.
  EXPECT_EQ(events, (std::vector<std::string>{"2 true", "0 true", "0 false"}));
  EXPECT_FALSE(t.w().find("finder"));

  // While a shortcut is recorded, modifiers change nothing.
  t.update([](state::Desktop& d, auto&) {
    d.shortcut_recording = session::settings::ShortcutAction::PushToMute;
  });
  t.w().modifiers_changed({.shift = true});
  EXPECT_EQ(events.size(), 3u);
}

// A recording ignores new modifier presses but must let the release of a running hold through.
// Otherwise push-to-talk would stay on after Shift had gone up, with no later event to end it.
TEST(RootHandlers, ABareModifierHoldEndsWhenItsKeyGoesUpDuringARecording) {
  using session::settings::ShortcutAction;
  std::vector<std::string> events;  // outlives the Desktop whose hook writes it
  TestDesktop t;
  t.update([&](state::Desktop& d, auto&) {
    d.settings.audio.transmit = session::settings::TransmitMode::PushToTalk;
    d.settings.shortcuts[ShortcutAction::PushToTalk] = "shift";
    d.calls.apply_voice_event = [&](state::Desktop&, shortcuts::VoiceEvent e, auto&) {
      events.push_back(fmt::format("{} {}", static_cast<int>(e.action), e.pressed));
    };
  });
  t.w().modifiers_changed({.shift = true});
  // The user starts recording another action's chord while push-to-talk is held.
  t.update([](state::Desktop& d, auto&) { d.shortcut_recording = ShortcutAction::ToggleMute; });
  t.w().modifiers_changed({});
  EXPECT_EQ(events, (std::vector<std::string>{"0 true", "0 false"}));
  // The entry must leave the set of held actions too, or the hold would still count as running
  // once the recording is over.
  EXPECT_FALSE(t.read().shortcut_bindings.held.contains(
      {static_cast<std::uint8_t>(ShortcutAction::PushToTalk), shortcuts::kWindowSource}));
  // The release neither ends the recording nor becomes its chord.
  EXPECT_TRUE(t.read().shortcut_recording);
}

TEST(RootHandlers, TheZoomKeysStepTheFactorAndKeepTheIndicatorAfterTheLast) {
  TestDesktop t;
  // The zoom keys are bindings of the application, not of the root view, so they have to be
  // registered before key_down can find them.
  main::bind_keys(t.h().app());
  EXPECT_TRUE(t.w().key_down("ctrl-="));
  t.settle();
  EXPECT_FLOAT_EQ(t.read().settings.appearance.zoom, 1.1f);
  EXPECT_FLOAT_EQ(t.window().zoom(), 1.1f);
  EXPECT_EQ(t.w().text("zoom-level-text"), "Zoom 110 %");
  t.h().advance_clock(milliseconds(500));
  // Two steps down from 1.1 pass 1.0 and end at 0.9. Each step also starts the indicator's time
  // again.
  EXPECT_TRUE(t.w().key_down("ctrl--"));
  t.h().advance_clock(milliseconds(500));
  EXPECT_TRUE(t.w().key_down("ctrl--"));
  t.settle();
  EXPECT_FLOAT_EQ(t.read().settings.appearance.zoom, 0.9f);
  t.h().advance_clock(milliseconds(1199));  // 2.199 s after the first step
  EXPECT_TRUE(t.w().find("zoom-level"));
  // 1200 ms after the last step the indicator goes. Counted from the first step it would already
  // have gone before the check above, which came at 2199 ms.
  t.h().advance_clock(milliseconds(1));
  t.settle();
  EXPECT_FALSE(t.w().find("zoom-level"));
  EXPECT_TRUE(t.w().key_down("ctrl-0"));
  t.settle();
  EXPECT_EQ(t.w().text("zoom-level-text"), "Zoom 100 %");
}

TEST(RootHandlers, ZoomingInAtTheTopSavesNothingButShowsTheIndicator) {
  TestDesktop t;
  main::bind_keys(t.h().app());
  // Set in the running state only, so the file still has the default of 1.0. A save caused by the
  // key would show there as 3.0.
  t.update([](state::Desktop& d, auto&) { d.settings.appearance.zoom = 3.0f; });
  EXPECT_TRUE(t.w().key_down("ctrl-+"));
  t.settle();
  EXPECT_EQ(t.w().text("zoom-level-text"), "Zoom 300 %");
  auto loaded = session::config::load_settings(t.profile_, json::Value::object());
  ASSERT_TRUE(loaded);
  EXPECT_FLOAT_EQ(loaded->settings.appearance.zoom, 1.0f);  // never written
}

TEST(RootHandlers, AZoomFixedByTheSystemConfigurationIsKeptAgainstTheKeys) {
  TestDesktop t;
  main::bind_keys(t.h().app());
  auto overlay = json::parse(R"({"appearance":{"zoom":1.25}})");
  ASSERT_TRUE(overlay);
  t.update([&](state::Desktop& d, auto&) {
    // Both results are needed: the settings carry the value 1.25, and the managed part tells that
    // it is fixed. With the settings alone the keys would change it like any other zoom.
    auto loaded = session::config::load_effective_settings(*overlay, json::Value::object());
    d.settings = loaded.settings;
    d.config = loaded.managed;
  });
  // In, out and reset are each handled and show the indicator, so the user sees the factor in
  // force, but neither the setting nor the window moves away from 1.25.
  for (const char* key : {"ctrl-=", "ctrl--", "ctrl-0"}) {
    EXPECT_TRUE(t.w().key_down(key)) << key;
    t.settle();
    EXPECT_FLOAT_EQ(t.read().settings.appearance.zoom, 1.25f) << key;
    EXPECT_FLOAT_EQ(t.window().zoom(), 1.25f) << key;
    EXPECT_EQ(t.w().text("zoom-level-text"), "Zoom 125 %") << key;
  }
  // Any save would have created the file, so its absence shows that none of the three keys wrote
  // the settings.
  EXPECT_FALSE(std::filesystem::exists(t.profile_.config / "settings.json"));
}

}  // namespace
}  // namespace marvek::desktop::view
