/*
 * Drives the overlay layers through a whole test Desktop: a test sets layer state directly, lets
 * frames run, and checks the mask, the focus handles and the elements drawn. `settle` is used
 * where only the end state matters, and single `draw` calls where the frame between a layer change
 * and its focus is the point. Empty updates force another frame, to show that the per-frame
 * bookkeeping leaves a focus in place.
 */
#include "view/layers/layers.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "servers/server_dialog.hpp"
#include "settings/view.hpp"
#include "testing/origins.hpp"
#include "view/root/test_desktop.hpp"

namespace marvek::desktop::view {
namespace {

using testing::TestDesktop;

// The key must belong to a layer that has already been drawn, since handles are made on first use
// and the result of `find` is not compared with `end()`.
const ui::FocusHandle& handle(TestDesktop& t, std::string_view key) {
  return t.read().root_view.layers.keyed_focus.find(key)->second;
}

TEST(OverlayLayers, APromptAboveADialogIsDrawnLastAndHoldsTheFocus) {
  TestDesktop t;
  t.update([](state::Desktop& d, auto&) {
    // The connection information shows for a saved server whatever its connection.
    d.client.servers.push_back(testing::server("alpha"));
    d.dialog = state::Dialog{desktop::testing::origin_for(d, "alpha"), state::dialog::ServerInfo{}};
    d.root_view.layers.prompt = "Leave the channel?";
  });
  t.settle();
  const state::Desktop& d = t.read();
  EXPECT_EQ(d.root_view.layers.overlay_mask, overlay_bit::kDialog | overlay_bit::kPrompt);
  // Both layers register a key while they are built. The prompt is built after the dialog, so its
  // key is the one that remains and the one that gets the focus.
  EXPECT_EQ(d.root_view.layers.overlay_focus_key, kPromptKey);
  EXPECT_TRUE(handle(t, kPromptKey).is_focused(t.window()));
  // The prompt paints after the dialog panel.
  const auto& inspected = t.window().inspected();
  // Holds the position of the last element with each name in paint order. A prompt that was not
  // drawn would stay at 0 and fail the comparison.
  std::size_t panel = 0, prompt = 0;
  for (std::size_t i = 0; i < inspected.size(); ++i) {
    if (inspected[i].id.name() == "panel") panel = i;
    if (inspected[i].id.name() == "prompt-dialog") prompt = i;
  }
  EXPECT_LT(panel, prompt);
}

TEST(OverlayLayers, APromptClosesTheSheetAtOnceAndTakesTheFocusAFrameLater) {
  TestDesktop t({480, 700});  // narrow: the sidebar does not fit
  t.update([](state::Desktop& d, auto&) {
    d.client.servers.push_back(testing::server("alpha"));
    d.client.selected_server = "alpha";
    d.root_view.layers.channels_sheet_open = true;
  });
  t.settle();
  ASSERT_TRUE(t.w().find("channels-sheet"));
  EXPECT_TRUE(handle(t, kSheetKey).is_focused(t.window()));
  EXPECT_EQ(t.read().root_view.layers.overlay_mask, overlay_bit::kChannelsSheet);

  // The sheet is open and settled at this point, so the mask goes from 64 to 8 in the next frame.
  t.update([](state::Desktop& d, auto&) { d.root_view.layers.prompt = "Sure?"; });
  // One `draw` instead of `settle`, which would run past the frame under test.
  t.window().draw();
  // Closed before anything was drawn; the mask changed, so one more frame places the focus.
  EXPECT_FALSE(t.read().root_view.layers.channels_sheet_open);
  // One real close gives one reset, however many frames were drawn before it.
  EXPECT_EQ(t.read().root_view.layers.sidebar_wheel_resets, 1u);
  for (const ui::InspectedElement& e : t.window().inspected()) {
    EXPECT_NE(e.id.name(), "channels-sheet");
  }
  // The changed mask made the bookkeeping ask for another frame and leave the focus alone, as the
  // prompt's key was not yet registered when the frame began.
  EXPECT_TRUE(t.window().needs_draw());
  EXPECT_FALSE(handle(t, kPromptKey).is_focused(t.window()));
  t.window().draw();
  EXPECT_TRUE(handle(t, kPromptKey).is_focused(t.window()));
  EXPECT_FALSE(t.w().find("channels-sheet"));
}

// The wide window shows the sidebar, which clears the sheet's flag instead of just hiding the
// sheet. Going back to 480 therefore finds nothing to show.
TEST(OverlayLayers, TheSheetClosesWhenTheWindowWidensAndStaysClosed) {
  TestDesktop t({480, 700});
  t.update([](state::Desktop& d, auto&) {
    d.client.servers.push_back(testing::server("alpha"));
    d.client.selected_server = "alpha";
    d.root_view.layers.channels_sheet_open = true;
  });
  t.settle();
  t.w().resize({1200, 700});
  t.settle();
  EXPECT_FALSE(t.read().root_view.layers.channels_sheet_open);
  t.w().resize({480, 700});
  t.settle();
  EXPECT_FALSE(t.w().find("channels-sheet"));
}

TEST(OverlayLayers, ClosingTheLastModalFocusesTheComposerExactlyOnce) {
  TestDesktop t;
  t.update([](state::Desktop& d, auto&) {
    d.client.servers.push_back(testing::server("alpha"));
    d.client.selected_server = "alpha";
    // With a conversation selected the focus goes to the composer; without one it would go to the
    // window's own handle.
    d.client.selected_conversation = 0;
  });
  t.settle();
  // The mask is 0 here as well, but no layer registered a key in the frame before, so nothing
  // moves the focus.
  EXPECT_FALSE(t.composer_focused());  // no layer was ever open: the focus stays
  t.update([](state::Desktop& d, auto&) { d.settings_open = true; });
  t.settle();
  EXPECT_TRUE(handle(t, kSettingsKey).is_focused(t.window()));
  t.update([](state::Desktop& d, auto&) { d.settings_open = false; });
  t.settle();
  EXPECT_TRUE(t.composer_focused());
  // Focus moved elsewhere afterwards is left alone by later frames.
  t.window().focus(t.read().timeline_focus);
  // Changes nothing and only causes another frame. The settings key is gone by now, so the
  // composer must not take the focus a second time.
  t.update([](state::Desktop&, auto&) {});
  t.settle();
  EXPECT_FALSE(t.composer_focused());
}

TEST(OverlayLayers, TheFinderAndAContextMenuKeepTheirFocus) {
  TestDesktop t;
  t.update([](state::Desktop& d, auto&) {
    // The connection information shows for a saved server whatever its connection.
    d.client.servers.push_back(testing::server("alpha"));
    d.dialog = state::Dialog{desktop::testing::origin_for(d, "alpha"), state::dialog::ServerInfo{}};
  });
  t.settle();
  ASSERT_TRUE(handle(t, kPanelKey).is_focused(t.window()));

  // The dialog stays open beneath the finder, so its frame still registers a key that the
  // bookkeeping could act on.
  t.update([](state::Desktop& d, auto&) { d.root_view.layers.finder = true; });
  t.settle();
  t.window().focus(handle(t, "finder"));
  // Another frame with the focus in the finder: without the early return for an open finder, the
  // dialog's panel would take it back here.
  t.update([](state::Desktop&, auto&) {});
  t.settle();
  // The finder's query field, inside the panel, holds it.
  EXPECT_TRUE(handle(t, "finder").contains_focused(t.window()));

  t.update([](state::Desktop& d, auto&) {
    d.root_view.layers.finder = false;
    d.messages.menu_context = view::MessageMenuContext{"text", std::nullopt, std::nullopt, 1};
    d.messages.menu = view::MessageMenu{6, 0, {40, 40}};
    // This flag is what makes the bookkeeping stand aside. The dialog is still open and the mask
    // settles, so otherwise the focus would return to the panel.
    d.root_view.layers.menu_request = true;
  });
  t.settle();
  t.window().focus(t.read().timeline_focus);  // where the menu keeps it
  t.update([](state::Desktop&, auto&) {});
  t.settle();
  EXPECT_TRUE(t.read().timeline_focus.is_focused(t.window()));
}

TEST(OverlayLayers, TheEmojiPickerIsNoModalLayer) {
  TestDesktop t;
  t.update([](state::Desktop& d, auto&) { d.root_view.layers.emoji_picker = true; });
  t.settle();
  // With no bit in the mask, opening or closing the picker never sets off the focus steps for
  // modal layers.
  EXPECT_EQ(t.read().root_view.layers.overlay_mask, 0);
  EXPECT_TRUE(t.w().find("emoji-picker"));
  EXPECT_FALSE(t.composer_focused());
}

TEST(OverlayLayers, TheEmojiCardAndTheImageViewerCloseThemselves) {
  TestDesktop t;
  t.update([](state::Desktop& d, auto&) {
    d.root_view.layers.emoji_card = true;
    d.root_view.layers.viewed_image = true;
  });
  t.settle();
  // The viewer is closed first because it is drawn above the card and would be in the way of the
  // clicks on it.
  ASSERT_TRUE(t.w().click("image-viewer"));
  t.settle();
  EXPECT_FALSE(t.read().root_view.layers.viewed_image);
  // A press inside the card keeps it; Escape on it closes it and focuses the message list.
  ASSERT_TRUE(t.w().click("emoji-card"));
  EXPECT_TRUE(t.read().root_view.layers.emoji_card);
  // Escape goes to the focused element, so the card's own handle has to hold the focus before the
  // key is pressed.
  t.window().focus(handle(t, "emoji-card"));
  EXPECT_TRUE(t.w().key_down("escape"));
  t.settle();
  EXPECT_FALSE(t.read().root_view.layers.emoji_card);
  EXPECT_TRUE(t.read().timeline_focus.is_focused(t.window()));
}

// The sheet is 94 wide here and its fixed parts take 98, so the sidebar's width would be -4
// without the lower bound of 0.
TEST(OverlayLayers, ASheetInATinyWindowGivesTheSidebarNoNegativeWidth) {
  TestDesktop t({100, 700});
  t.update([](state::Desktop& d, auto&) {
    d.client.servers.push_back(testing::server("alpha"));
    d.client.selected_server = "alpha";
    d.root_view.layers.channels_sheet_open = true;
  });
  t.settle();
  ASSERT_TRUE(t.w().find("sidebar"));
  EXPECT_EQ(t.w().find("sidebar")->bounds.size.width, 0);
}

// The four layers the root view frames itself: each shows its title and accessible name, keeps a
// press inside its panel, and closes from a left press on the dimmed area and from its close
// button, which drop its state.
TEST(OverlayLayers, TheFramedLayersShowTheirTitleAndCloseFromTheBackdropAndTheCloseButton) {
  using Open = std::function<void(state::Desktop&, ui::Window&, ui::Context<state::Desktop>&)>;
  // `key` is also the stem of the element names: "-title", "-frame", "-close" and "-backdrop" are
  // appended to it. `open_now` reads the Desktop's state, not the drawn elements, so a layer that
  // merely disappears from the screen does not pass as closed.
  struct Case {
    std::string_view key;
    ui::Size window;
    std::string title;
    std::string name;
    Open open;
    std::function<bool(const state::Desktop&)> open_now;
  };
  // The sheet shows only in a window too narrow for the sidebar.
  const Case cases[] = {
      {kSheetKey,
       {480, 700},
       "Channels and servers",
       "Channels and servers",
       [](state::Desktop& d, ui::Window&, auto&) {
         d.client.selected_server = "alpha";
         d.root_view.layers.channels_sheet_open = true;
       },
       [](const state::Desktop& d) { return d.root_view.layers.channels_sheet_open; }},
      {kServerDialogKey,
       {1280, 820},
       "Add a server",
       "Add or connect to a Mumble server",
       [](state::Desktop& d, ui::Window& w, auto& cx) {
         state::open_server_dialog(d, std::nullopt, w, cx);
         // The layer is drawn only when this second piece of state is set, in addition to what
         // `open_server_dialog` does.
         d.root_view.layers.server_dialog = ServerDialogState{};
       },
       [](const state::Desktop& d) {
         // True while either part is left, so the checks after a close require both to be dropped.
         return d.server_dialog.has_value() || d.root_view.layers.server_dialog.has_value();
       }},
      {kSettingsKey,
       {1280, 820},
       "Settings",
       "Settings",
       [](state::Desktop& d, ui::Window&, auto& cx) { state::open_settings(d, cx); },
       [](const state::Desktop& d) { return d.settings_open; }},
      {kSpeakKey,
       {1280, 820},
       "Speak on two servers?",
       "Speak on two servers?",
       [](state::Desktop& d, ui::Window&, auto&) {
         d.speak_prompt = voice::SpeakPrompt{};
         d.speak_prompt->server_name = "Alpha";
         d.speak_prompt->other_names = {"Beta"};
       },
       [](const state::Desktop& d) { return d.speak_prompt.has_value(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const std::string key(c.key);
    // A fresh Desktop for each case, so no layer, focus or window size carries over from the one
    // before.
    TestDesktop t(c.window);
    t.update(
        [](state::Desktop& d, auto&) { d.client.servers.push_back(testing::server("alpha")); });
    t.settle();
    // Returns nothing because ASSERT_TRUE may only be used in a void function. A failure there
    // leaves this lambda but not the test body.
    const auto open = [&] {
      t.update([&](state::Desktop& d, auto& cx) { c.open(d, t.window(), cx); });
      t.settle();
      ASSERT_TRUE(c.open_now(t.read()));
    };

    open();
    EXPECT_EQ(t.w().text(key + "-title"), c.title);
    const auto panel = t.w().find(key + "-frame");
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->role, ui::Role::Dialog);
    EXPECT_EQ(panel->label, c.name);
    EXPECT_TRUE(t.w().find(key + "-close", 0));
    // Asks for the focus anywhere in the frame, because a layer may hand it to a field of its own.
    EXPECT_TRUE(handle(t, c.key).contains_focused(t.window()));
    // Inside the panel, and any other button on the dimmed area, close nothing.
    const auto backdrop = t.w().find(key + "-backdrop");
    // The point lies halfway between the top edges of backdrop and panel: with the backdrop at 0
    // and the panel at 40, y is 20.
    ASSERT_TRUE(backdrop);
    // Above the panel, which is never taller than 92 % of the window.
    const ui::Point dimmed{panel->bounds.center().x,
                           (backdrop->bounds.origin.y + panel->bounds.origin.y) / 2};
    // Both presses must leave the layer open, so a single check after them covers the two.
    t.w().mouse_down(panel->bounds.center());
    t.w().mouse_down(dimmed, ui::MouseButton::Right);
    t.settle();
    EXPECT_TRUE(c.open_now(t.read()));
    t.w().mouse_down(dimmed);
    t.settle();
    // Checks the state and then the frame, since either could outlive the other.
    EXPECT_FALSE(c.open_now(t.read()));
    EXPECT_FALSE(t.w().find(key + "-frame"));

    // Opens the layer again on the same Desktop, which also shows that the backdrop press left
    // nothing behind that keeps it shut.
    open();
    ASSERT_TRUE(t.w().click(key + "-close", 0));
    t.settle();
    EXPECT_FALSE(c.open_now(t.read()));
    EXPECT_FALSE(t.w().find(key + "-backdrop"));
  }
}

}  // namespace
}  // namespace marvek::desktop::view
