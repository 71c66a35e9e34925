/*
 * Table tests for the label and trigger texts, the id lookup, the merging of portal answers and
 * the form of application ids. They call the functions directly and need no bus or portal;
 * portal_task.hpp is included for is_portal_app_id.
 */
#include "bus/shortcuts/labels.hpp"

#include <gtest/gtest.h>

#include "bus/shortcuts/portal_task.hpp"

namespace marvek::bus::shortcuts {
namespace {

TEST(XdgTrigger, Table) {
  struct Case {
    const char* chord;
    std::optional<std::string> trigger;
  };
  // Covers the function key limit (f255 is the last, so f256 keeps its small letter), keys renamed
  // through the keysym table, and chords that do not parse.
  const Case cases[] = {
      {"ctrl-shift-f5", "CTRL+SHIFT+F5"},
      {"ctrl-shift-f256", "CTRL+SHIFT+f256"},
      {"super-,", "LOGO+comma"},
      {"alt-enter", "ALT+Return"},
      {"a", "a"},
      {"ctrl-alt-shift-super-pageup", "CTRL+ALT+SHIFT+LOGO+Page_Up"},
      {"fn-space", "space"},
      {"ctrl-\\", "CTRL+backslash"},
      {"shift-f0", "SHIFT+F0"},
      {"ctrl-nosuchmodifier-a", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(xdg_trigger(c.chord), c.trigger) << c.chord;
}

TEST(ChordLabel, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"ctrl-shift-m", "Ctrl+Shift+M"},
      {"alt-f4", "Alt+F4"},
      {"space", "Space"},
      {"escape", "Esc"},
      {"pageup", "Page Up"},
      {"pagedown", "Page Down"},
      {"super-platform", "Super+Super"},
      {"shift-control", "Shift+Ctrl"},
      {"alt-super-shift-ctrl-k", "Ctrl+Alt+Shift+Super+K"},  // fixed order, whatever was typed
      {"\xc3\x9f", "SS"},                                    // full upper-case mapping of ß
      {"ctrl-\xc3\xa9t\xc3\xa9", "Ctrl+\xc3\x89t\xc3\xa9"},  // only the first character
      {"ctrl-", "ctrl-"},                                    // unparsable: the text itself
      {"hyper-x", "hyper-x"},
      {"", ""},
  };
  for (const auto& [chord, label] : cases) EXPECT_EQ(chord_label(chord), label) << chord;
}

TEST(TriggerLabel, Table) {
  struct Case {
    const char* description;
    const char* label;
  };
  // Rows whose label equals the description are texts trigger_label rejects. The test goes through
  // shortcut_label, which then returns the text unchanged.
  const Case cases[] = {
      {"Press <Control><Shift>a", "Ctrl+Shift+A"},
      {"Press <Meta>space", "Super+space"},
      {"Press <Primary>F5", "Ctrl+F5"},
      {"Press <Super><Alt>ß", "Super+Alt+SS"},
      {"Press a", "A"},
      {"Press <Control>", "Press <Control>"},
      {"Press <Control> a", "Press <Control> a"},
      {"Press <Control a", "Press <Control a"},
      {"Press ", "Press "},
      {"Ctrl+A", "Ctrl+A"},
      {"press a", "press a"},
  };
  // The chord "ctrl-k" must not show up in a label here, since no description in the table is
  // empty.
  for (const auto& c : cases) EXPECT_EQ(shortcut_label(c.description, "ctrl-k"), c.label);
  // An empty description falls back to the configured chord.
  EXPECT_EQ(shortcut_label("", "ctrl-shift-pageup"), "Ctrl+Shift+Page Up");
  EXPECT_EQ(shortcut_label("", "not-a-chord"), "not-a-chord");
}

TEST(ShortcutIds, ExactAndCaseSensitive) {
  // The first and last ids pin both ends of the action table, 0 and 6.
  EXPECT_EQ(shortcut_from_id("search-all"), 6);
  EXPECT_EQ(shortcut_from_id("push-to-talk"), 0);
  EXPECT_EQ(shortcut_from_id("Search-all"), std::nullopt);
  EXPECT_EQ(shortcut_from_id("search-all "), std::nullopt);
}

TEST(UpdateLabels, KeepsEarlierLabelsAndSkipsUnknownShortcuts) {
  const std::vector<ShortcutBinding> bindings{{0, "ctrl-t"}, {1, "ctrl-m"}};
  LabelMap labels;
  // An empty answer adds nothing, not even the chords of the bindings.
  EXPECT_EQ(update_labels(bindings, labels, {}).labels, LabelMap{});
  // "toggle-mute" has no trigger text, so its label comes from "ctrl-m"; "other" belongs to no
  // binding and leaves no entry.
  update_labels(bindings, labels,
                {{"push-to-talk", "Press <Control>t"}, {"toggle-mute", ""}, {"other", "x"}});
  EXPECT_EQ(labels, (LabelMap{{0, "Ctrl+T"}, {1, "Ctrl+M"}}));
  // The second answer names only action 1, so the label of action 0 must survive. "F9" lacks the
  // "Press " form and is kept word for word.
  Labels event = update_labels(bindings, labels, {{"toggle-mute", "F9"}});
  EXPECT_EQ(event.labels, (LabelMap{{0, "Ctrl+T"}, {1, "F9"}}));
}

TEST(PortalAppId, Form) {
  // The refused ids have, in turn, a single element, an empty element, an element starting with a
  // digit, and the ".desktop" ending.
  EXPECT_TRUE(is_portal_app_id("org.marvek.Marvek"));
  EXPECT_FALSE(is_portal_app_id("marvek"));
  EXPECT_FALSE(is_portal_app_id("org..marvek"));
  EXPECT_FALSE(is_portal_app_id("org.1marvek"));
  EXPECT_FALSE(is_portal_app_id("org.marvek.desktop"));
}

}  // namespace
}  // namespace marvek::bus::shortcuts
