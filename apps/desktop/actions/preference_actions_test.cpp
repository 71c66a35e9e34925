/*
 * Drives the preference handlers on the fixture's Desktop and checks the live state, the settings
 * file read back from disk, and the status message. Save failures are produced by putting a folder
 * where settings.json belongs. Tests that repeat a scenario set the fixture up again and remove
 * the file first, so a settings.json found afterwards comes from the action under test. The
 * push-to-talk suggestion and the composer's image quality are exercised here too.
 */
#include "actions/preference_actions.hpp"

#include <fstream>

#include "actions/action_fixture.hpp"
#include "link_preview/draft_calls.hpp"
#include "preferences/setters.hpp"
#include "session/config/settings_file.hpp"
#include "view/notices/stack.hpp"

namespace marvek::desktop::actions {
namespace {

namespace fs = std::filesystem;
using session::settings::LinkPreviewMode;
using session::settings::ShortcutAction;
using session::settings::TransmitMode;

// The value under a dotted key, or none.
const json::Value* at_key(const json::Value& object, std::string_view key) {
  const json::Value* node = &object;
  // Goes down one object level per part: "audio.noise_suppression" finds audio first, then
  // noise_suppression inside it. An empty key skips the loop and gives back the object itself.
  while (!key.empty()) {
    const std::size_t dot = key.find('.');
    const std::string part(key.substr(0, dot));
    // A missing part and a step into something that is not an object both end in null, before the
    // indexing below can be reached.
    if (!node->is_object() || !node->contains(part)) return nullptr;
    node = &(*node)[part];
    // The last part has no dot, so the substr above took all that was left; the empty key set here
    // ends the loop.
    key = dot == std::string_view::npos ? std::string_view() : key.substr(dot + 1);
  }
  return node;
}

// Stands for the value the row is showing, which the setter negates: flag(true) asks for off.
settings::RowChoice flag(bool value) {
  settings::RowChoice choice;
  choice.flag = value;
  return choice;
}
settings::RowChoice text(std::string value) {
  settings::RowChoice choice;
  choice.text = std::move(value);
  return choice;
}

// The saved helpers read the file afresh on each call, so they show what reached the disk and not
// the live Desktop. Call them after the action has run.
class PreferenceActions : public testing::ActionTest {
 protected:
  // What the saved file says, read back as the program reads it at start.
  session::settings::ClientSettings saved() {
    auto loaded = session::config::load_settings(profile_, json::Value::object());
    EXPECT_TRUE(loaded);
    // A failed load is reported by the check above and then yields default settings, so the test
    // can go on to its other expectations without reading an absent result.
    return loaded ? loaded->settings : session::settings::ClientSettings{};
  }
  std::string saved_text() {
    std::ifstream in(file("settings.json"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The settings file cannot be written: its place is taken by a folder (the tests run as root,
  // for whom a read-only folder is no obstacle).
  void block_settings_file() { fs::create_directories(file("settings.json") / "blocker"); }
  // Both members get empty objects, since the tests only ask whether they are set.
  void shown_thumbnail(state::Desktop& d) {
    d.composer_preview.shown = link_preview::ComposerPreviewSnapshot{};
    d.composer_preview.thumbnail = std::make_shared<ui::Image>();
  }
};

// Direct is requested while the managed configuration says off. The file is still written and no
// status message appears, because being overruled is not a failed save.
TEST_F(PreferenceActions, AManagedOffWinsOverDirectAndNoFetchStarts) {
  make(R"({"link_previews":{"mode":"off"}})");
  run([&](state::Desktop& d, auto& cx) { settings::set_link_preview_mode(d, 1, cx); });
  EXPECT_TRUE(fs::exists(file("settings.json")));
  EXPECT_EQ(desktop().settings.link_previews.mode, LinkPreviewMode::Off);
  const auto& draft = desktop().composer_preview.draft;
  EXPECT_EQ(draft.mode, 0);
  EXPECT_FALSE(draft.enabled);
  EXPECT_FALSE(draft.current_fetch);
  EXPECT_FALSE(draft.in_flight);
  EXPECT_FALSE(desktop().status_message);
}

TEST_F(PreferenceActions, TheModeAlreadySetIsSavedAgainAndClearsTheShownThumbnail) {
  run([&](state::Desktop& d, auto&) {
    // The draft is put into Direct by hand and its generation is read only afterwards, so the
    // difference measured below comes from the action alone.
    link_preview::set_link_preview_mode(d.composer_preview.draft, 1, 0);
    shown_thumbnail(d);
  });
  const std::uint64_t generation = desktop().composer_preview.draft.generation;
  ASSERT_EQ(desktop().settings.link_previews.mode, LinkPreviewMode::Direct);
  EXPECT_TRUE(
      notifies([&](state::Desktop& d, auto& cx) { settings::set_link_preview_mode(d, 1, cx); }));
  EXPECT_TRUE(fs::exists(file("settings.json")));
  const auto& preview = desktop().composer_preview;
  EXPECT_EQ(preview.draft.mode, 1);
  EXPECT_TRUE(preview.draft.enabled);
  // Off and on again: two mode switches.
  EXPECT_EQ(preview.draft.generation, generation + 2);
  EXPECT_FALSE(preview.shown);
  EXPECT_FALSE(preview.thumbnail);

  run([&](state::Desktop& d, auto& cx) { settings::set_link_preview_mode(d, 0, cx); });
  EXPECT_EQ(saved().link_previews.mode, LinkPreviewMode::Off);
  EXPECT_EQ(desktop().composer_preview.draft.mode, 0);
}

// Starting from Off makes the request for Direct the only thing that could turn previews on. The
// failed save must leave both the draft and the live settings at Off.
TEST_F(PreferenceActions, AFailedLinkPreviewSaveLeavesPreviewsOffForTheRun) {
  run([&](state::Desktop& d, auto&) {
    d.settings.link_previews.mode = LinkPreviewMode::Off;
    link_preview::set_link_preview_mode(d.composer_preview.draft, 0, 0);
  });
  block_settings_file();
  run([&](state::Desktop& d, auto& cx) { settings::set_link_preview_mode(d, 1, cx); });
  ASSERT_TRUE(desktop().status_message);
  EXPECT_EQ(desktop().status_message->text, settings::kLinkPreviewsNotSaved);
  EXPECT_EQ(desktop().settings.link_previews.mode, LinkPreviewMode::Off);
  EXPECT_EQ(desktop().composer_preview.draft.mode, 0);
}

// Turning previews off fails to save but must still reach the live record. The second half then
// saves another setting, which writes out that whole record; had it kept Direct, Direct would be
// on disk again.
TEST_F(PreferenceActions, OffWhoseSaveFailedIsWhatTheNextSettingSaves) {
  run([](state::Desktop& d, auto&) {
    link_preview::set_link_preview_mode(d.composer_preview.draft, 1, 0);
  });
  ASSERT_EQ(desktop().settings.link_previews.mode, LinkPreviewMode::Direct);
  block_settings_file();
  run([&](state::Desktop& d, auto& cx) { settings::set_link_preview_mode(d, 0, cx); });
  ASSERT_TRUE(desktop().status_message);
  EXPECT_EQ(desktop().status_message->text, settings::kLinkPreviewsNotSaved);
  EXPECT_EQ(desktop().composer_preview.draft.mode, 0);
  EXPECT_EQ(desktop().settings.link_previews.mode, LinkPreviewMode::Off);

  // The file can be written again; an unrelated change must not bring Direct back.
  fs::remove_all(file("settings.json"));
  // The argument is the value being shown, so true is stored as false.
  run([&](state::Desktop& d, auto& cx) { settings::set_enter_sends(d, true, cx); });
  const auto written = saved();
  EXPECT_FALSE(written.enter_sends);
  EXPECT_EQ(written.link_previews.mode, LinkPreviewMode::Off) << saved_text();
}

// The cases combine the starting mode with the stored chord. An absent chord and the text "none"
// both count as having no chord and open the settings; "ctrl+space" keeps them closed.
TEST_F(PreferenceActions, UsePushToTalkHidesTheBannerAndOpensSettingsOnlyWithoutAChord) {
  struct Case {
    bool already;
    std::optional<std::string> chord;
    bool opens;
  };
  for (const Case& c : {Case{true, std::nullopt, true}, Case{true, "none", true},
                        Case{false, "ctrl+space", false}, Case{false, std::nullopt, true}}) {
    make("{}");
    fs::remove(file("settings.json"));
    run([&](state::Desktop& d, auto& cx) {
      // Written straight into the settings and not through a setter, so preparing the case saves
      // nothing and the file check below stays meaningful.
      if (c.already) d.settings.audio.transmit = TransmitMode::PushToTalk;
      if (c.chord) d.settings.shortcuts[ShortcutAction::PushToTalk] = *c.chord;
      client::client::ServerEntry entry;
      entry.id = "alpha";
      entry.suggestions = "This server recommends push-to-talk.";
      d.client.servers.push_back(std::move(entry));
      state::use_push_to_talk(d, 0, cx);
      state::use_push_to_talk(d, 5, cx);  // past the list: touches nothing
    });
    EXPECT_EQ(desktop().settings.audio.transmit, TransmitMode::PushToTalk);
    // The suggestion goes away in every case, also when push-to-talk was already on and nothing
    // had to be saved.
    EXPECT_FALSE(desktop().client.servers[0].suggestions);
    EXPECT_EQ(desktop().settings_open, c.opens);
    // Already push-to-talk: nothing to save.
    EXPECT_EQ(fs::exists(file("settings.json")), !c.already);
    if (!c.already) {
      EXPECT_EQ(saved().audio.transmit, TransmitMode::PushToTalk);
    }
  }
}

// Unlike a request for Direct link previews, the new mode stays in force when its save fails; the
// message tells the user that it was not stored.
TEST_F(PreferenceActions, AFailedPushToTalkSaveKeepsTheModeWithTheErrorText) {
  block_settings_file();
  run([&](state::Desktop& d, auto& cx) {
    d.client.servers.emplace_back();
    state::use_push_to_talk(d, 0, cx);
  });
  EXPECT_EQ(desktop().settings.audio.transmit, TransmitMode::PushToTalk);
  ASSERT_TRUE(desktop().status_message);
  EXPECT_TRUE(desktop().status_message->text.starts_with("Could not save settings: "))
      << desktop().status_message->text;
  // Makes sure that an actual error text follows the prefix.
  EXPECT_GT(desktop().status_message->text.size(),
            std::string_view("Could not save settings: ").size());
}

// Takes its rows from the table itself, so a flag row added there is tested without new code apart
// from the count at the end. A row passes only if its id leads to a setter that flips the value
// under that row's own key; an id wired to another row's setter leaves the key unchanged.
TEST_F(PreferenceActions, EveryToggleRowReachesItsSetterAndKey) {
  std::size_t toggles = 0;
  for (const settings::SettingsRow& row : settings::settings_rows()) {
    if (row.value != settings::RowValue::Flag || row.key.empty()) continue;
    ++toggles;
    make("{}");
    fs::remove(file("settings.json"));
    const json::Value before = json::to_value(desktop().settings);
    const std::string key(row.key);
    // Points into before, which therefore has to live until the comparison at the end of the
    // round.
    const json::Value* old_value = at_key(before, key);
    ASSERT_NE(old_value, nullptr) << key;
    ASSERT_TRUE(old_value->is_boolean()) << key;
    // The row shows the current value; its setter stores the negation.
    run([&](state::Desktop& d, auto& cx) {
      ASSERT_TRUE(settings::apply_settings_row(d, row.id, flag(old_value->get<bool>()), cx));
    });
    const json::Value after = json::to_value(saved());
    const json::Value* new_value = at_key(after, key);
    ASSERT_NE(new_value, nullptr) << key;
    EXPECT_EQ(new_value->get<bool>(), !old_value->get<bool>()) << row.id;
  }
  // The fixed count keeps the loop from passing when rows have dropped out of the table or were
  // skipped.
  EXPECT_EQ(toggles, 11u);  // and the login entry's row, which has no key

  make("{}");
  // These calls run one after another on the same Desktop, so the file read at the end also shows
  // that later saves kept the values of earlier ones.
  run([&](state::Desktop& d, auto& cx) {
    EXPECT_TRUE(settings::apply_settings_row(d, "input-devices", text("usb mic"), cx));
    EXPECT_TRUE(settings::apply_settings_row(d, "output-devices", text("speakers"), cx));
    EXPECT_TRUE(settings::apply_settings_row(d, "echo-override", text("usb mic"), cx));
    // This row reads only the mode byte, which flag() leaves at 0, so the call asks for Off.
    EXPECT_TRUE(settings::apply_settings_row(d, "link-preview-mode", flag(false), cx));
    EXPECT_FALSE(settings::apply_settings_row(d, "no-such-row", flag(false), cx));
  });
  const auto written = saved();
  EXPECT_EQ(written.audio.input_device, "usb mic");
  EXPECT_EQ(written.audio.output_device, "speakers");
  EXPECT_TRUE(written.audio.device_overrides.contains("usb mic"));
  EXPECT_EQ(written.link_previews.mode, LinkPreviewMode::Off);
}

TEST_F(PreferenceActions, TheComposerImageQualityKeepsTheConversationsMetadataChoice) {
  run([](state::Desktop& d, auto&) {
    composer::set_image_quality(d, attachments::kQualityLow);  // nothing selected: nothing kept
    d.client.selected_server = "alpha";
    d.client.selected_conversation = 3;
    // Metadata removal is off here, the opposite of the default, so the check below can tell a
    // kept choice from a fresh one.
    d.composer_send_options[{"alpha", 3}] = {false, attachments::kQualityHigh};
    composer::set_image_quality(d, attachments::kQualityOriginal);
    d.client.selected_conversation = 4;
    composer::set_image_quality(d, attachments::kQualityLow);
  });
  const auto& options = desktop().composer_send_options;
  // One entry each for conversations 3 and 4; the first call, made with no server selected, added
  // none.
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(options.at({"alpha", 3}),
            (attachments::ImageOptions{false, attachments::kQualityOriginal}));
  EXPECT_EQ(options.at({"alpha", 4}), (attachments::ImageOptions{true, attachments::kQualityLow}));
  // Neither conversation was given attachments, so staging returns no texts and no notice is set.
  EXPECT_FALSE(desktop().composer_notice);
}

}  // namespace
}  // namespace marvek::desktop::actions
