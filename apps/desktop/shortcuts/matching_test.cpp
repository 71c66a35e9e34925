/*
 * Runs key events against small settings records and compares the resulting action ids. The table
 * covers the full path from settings to matches, while the second test drives
 * next_matching_binding directly to check how far each call consumes the list.
 */
#include "shortcuts/matching.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace marvek::desktop::shortcuts {
namespace {

using session::settings::ClientSettings;
using session::settings::ShortcutAction;
using session::settings::TransmitMode;

ClientSettings bound(TransmitMode mode, std::map<ShortcutAction, std::string> shortcuts) {
  ClientSettings s;
  s.audio.transmit = mode;
  s.shortcuts = std::move(shortcuts);
  return s;
}

// The parse result is dereferenced unchecked, so a chord passed here must be one that parses.
ui::Keystroke event(const char* chord) { return *ui::Keystroke::parse(chord); }

TEST(MatchingBindings, Table) {
  const HeldShortcuts none;
  const HeldShortcuts ptt_by_window{{0, kWindowSource}};
  const HeldShortcuts ptt_by_service{{0, kPortalSource}};
  const auto ptt = bound(TransmitMode::PushToTalk, {{ShortcutAction::PushToTalk, "ctrl-m"}});
  // Same chord as ptt, so the transmit mode alone accounts for the different result.
  const auto ptt_voice =
      bound(TransmitMode::VoiceActivity, {{ShortcutAction::PushToTalk, "ctrl-m"}});
  // A mode other than push-to-talk keeps push-to-mute live. Its plain "m" is thus a real candidate
  // in the ctrl-m and shift-m rows and is turned down for its modifiers.
  const auto mute_both =
      bound(TransmitMode::Continuous,
            {{ShortcutAction::ToggleMute, "ctrl-shift-m"}, {ShortcutAction::PushToMute, "m"}});
  // Three actions share ctrl-m and are listed out of id order, yet the result must be 0, 2, 5.
  // Find's chord has no key and must not match.
  const auto several = bound(TransmitMode::PushToTalk, {{ShortcutAction::Search, "ctrl-m"},
                                                        {ShortcutAction::PushToTalk, "ctrl-m"},
                                                        {ShortcutAction::ToggleDeafen, "ctrl-m"},
                                                        {ShortcutAction::Find, "ctrl-"}});
  struct Case {
    const char* name;
    // The cases hold references, so the named settings and sets must outlive the array. The
    // temporary ClientSettings in the last row lives as long as the array, because braced
    // aggregate initialization extends its lifetime.
    const ClientSettings& settings;
    const HeldShortcuts& held;
    const char* key;
    bool press;
    std::vector<std::uint8_t> actions;
  };
  const Case cases[] = {
      {"Ctrl+M is not ctrl-shift-m", mute_both, none, "ctrl-m", true, {}},
      {"ctrl-shift-m itself", mute_both, none, "ctrl-shift-m", true, {1}},
      {"Shift+M is not m", mute_both, none, "shift-m", true, {}},
      {"an upper-case M matches ctrl-m", ptt, none, "ctrl-M", true, {0}},
      {"a release matches a binding held by the window", ptt, ptt_by_window, "m", false, {0}},
      {"a release of a binding held by the service only", ptt, ptt_by_service, "m", false, {}},
      {"a release of a binding nobody holds", ptt, none, "ctrl-m", false, {}},
      {"push-to-talk is absent outside its mode", ptt_voice, none, "ctrl-m", true, {}},
      {"several matches in id order", several, none, "ctrl-m", true, {0, 2, 5}},
      {"nothing bound", ClientSettings{}, none, "ctrl-m", true, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matching_bindings(c.held, c.settings, event(c.key), c.press), c.actions) << c.name;
  }
}

TEST(NextMatchingBinding, ResumesAfterEachMatchAndSkipsUnparsableChords) {
  // The first call skips the keyless chord and stops at 2, leaving the entries for 4 and 6.
  const std::vector<ShortcutBinding> list{{1, "ctrl-"}, {2, "ctrl-k"}, {4, "ctrl-k"}, {6, "k"}};
  std::span<const ShortcutBinding> remaining(list);
  const HeldShortcuts none;
  EXPECT_EQ(next_matching_binding(remaining, true, none, event("ctrl-k")), 2);
  EXPECT_EQ(remaining.size(), 2u);
  EXPECT_EQ(next_matching_binding(remaining, true, none, event("ctrl-k")), 4);
  // The last entry is a plain "k", which ctrl-k does not match because Ctrl differs; the failed
  // search still uses up the list.
  EXPECT_EQ(next_matching_binding(remaining, true, none, event("ctrl-k")), std::nullopt);
  EXPECT_TRUE(remaining.empty());
}

}  // namespace
}  // namespace marvek::desktop::shortcuts
