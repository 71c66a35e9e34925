/*
 * Pins down the settings file from both sides. The first tests cover the JSON form: the exact text
 * written, the forms the reader accepts, the message and column of each refusal, and the fields
 * that writing leaves out. The later ones cover normalisation, which runs on records that were
 * read without complaint but hold values outside their ranges. The two halves meet where a value
 * such as an infinite volume reads correctly, can't be written, and becomes writable after
 * normalisation. Limits are mostly tested at the last accepted value and the first refused one.
 */
#include "session/settings/record.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>

#include "session/config/managed.hpp"
#include "session/settings/normalize.hpp"

namespace {

using namespace marvek;
using namespace marvek::session::settings;
using marvek::session::config::default_settings;

// What the writer makes of the default record.
constexpr std::string_view kDefaultFile = R"({
  "audio": {
    "transmit": "voice_activity",
    "vad_sensitivity": 0.5,
    "noise_suppression": true,
    "echo_cancellation": "auto",
    "automatic_gain": true,
    "input_device": null,
    "output_device": null,
    "ptt_release_ms": 150,
    "device_overrides": {}
  },
  "force_tcp": false,
  "auto_reconnect": true,
  "user_volumes": {},
  "local_mutes": [],
  "server_volumes": {},
  "shortcuts": {},
  "enter_sends": true,
  "sidebar_width": 248.0,
  "check_updates": true,
  "notifications": true,
  "server_icons": true,
  "sound_effects": true,
  "sound_volume": 0.699999988079071,
  "friends": {},
  "nicknames": {},
  "friend_notifications": false,
  "send_typing": true,
  "relay_only": false,
  "wormhole_rendezvous": "ws://relay.magic-wormhole.io:4000/v1",
  "wormhole_relay": "tcp://transit.magic-wormhole.io:4001",
  "appearance": {
    "theme": "system",
    "ui_font": null,
    "mono_font": null,
    "text_size": 15.0,
    "zoom": 1.0,
    "render_math": true
  },
  "key_transparency": {
    "default_witnesses": true,
    "witnesses": [],
    "required": null,
    "max_age_hours": 24,
    "block_new_devices": true
  },
  "share_web_host": ""
})";

// Every written key away from its default, with the three sparse keys present.
constexpr std::string_view kFullFile = R"({
  "audio": {
    "transmit": "push_to_talk",
    "vad_sensitivity": 0.25,
    "noise_suppression": false,
    "echo_cancellation": "off",
    "automatic_gain": false,
    "input_device": "mic",
    "output_device": "",
    "ptt_release_ms": 300,
    "device_overrides": {
      "a": "on",
      "b": "auto"
    }
  },
  "force_tcp": true,
  "auto_reconnect": false,
  "user_volumes": {
    "alice": 1.5,
    "bob": 0.0
  },
  "local_mutes": [
    "a",
    "b"
  ],
  "server_volumes": {
    "s1": 0.10000000149011612
  },
  "shortcuts": {
    "push-to-talk": "ctrl+space",
    "search-all": "ctrl+shift+f"
  },
  "enter_sends": false,
  "sidebar_width": 300.5,
  "check_updates": false,
  "notifications": false,
  "server_icons": false,
  "link_previews": {
    "mode": "off"
  },
  "sound_effects": false,
  "sound_volume": 1.0,
  "friends": {
    "k": "Kim"
  },
  "nicknames": {
    "k": "\"K\" \u00e9"
  },
  "friend_notifications": true,
  "send_typing": false,
  "relay_only": true,
  "wormhole_rendezvous": "wss://mailbox.example/v1",
  "wormhole_relay": "tcp://relay.example:1",
  "appearance": {
    "theme": "dark",
    "ui_font": "Sans",
    "mono_font": " ",
    "text_size": 18.0,
    "zoom": 1.25,
    "render_math": false
  },
  "key_transparency": {
    "default_witnesses": false,
    "witnesses": [
      {
        "key": "w1",
        "enabled": false
      }
    ],
    "required": 2,
    "max_age_hours": 48,
    "block_new_devices": false
  },
  "share_web_host": "share.example",
  "call_host": "calls.example",
  "image_quality": "original"
})";

TEST(ClientSettings, TheDefaultFileIsWrittenExactlyAndReadsBack) {
  // Compares text, not values, so key order, indentation and number format are all fixed. The
  // volume 0.7 appears as 0.699999988079071 because the field is a float and is written with the
  // digits of a double.
  EXPECT_EQ(*json::to_text(default_settings()), kDefaultFile);
  EXPECT_EQ(*json::from_text<ClientSettings>(kDefaultFile), default_settings());
  // An empty object is a complete file, since each absent key takes its default.
  EXPECT_EQ(*json::from_text<ClientSettings>("{}"), default_settings());
  // Of the 31 described fields, four are never written and three are left out while they hold
  // their defaults, which leaves 24. A new field that is written by default changes this number
  // and the text above.
  EXPECT_EQ(client_settings_to_value(default_settings()).size(), 24u);
}

TEST(ClientSettings, AFullFileReadsAndIsWrittenBackByteForByte) {
  auto read = json::from_text<ClientSettings>(kFullFile);
  ASSERT_TRUE(read) << read.error().message();
  // An empty device name and null are different values to the reader. Only normalisation turns the
  // empty one into an absent one.
  EXPECT_EQ(read->audio.output_device, "");
  EXPECT_EQ(read->nicknames.at("k"), "\"K\" \xc3\xa9");
  EXPECT_EQ(read->key_transparency.required, 2u);
  EXPECT_EQ(read->link_previews.mode, LinkPreviewMode::Off);
  EXPECT_EQ(read->image_quality, ImageQuality::Original);
  auto text = json::to_text(*read);
  ASSERT_TRUE(text);
  // The writer escapes nothing but what JSON requires.
  std::string expected(kFullFile);
  // The input spells the letter as a six-character escape, and the writer puts out its two UTF-8
  // bytes. This is the one place where the output differs from the input.
  expected.replace(expected.find("\\u00e9"), 6, "\xc3\xa9");
  EXPECT_EQ(*text, expected);
  // The 24 fields of the default file plus the three sparse ones, which all differ from their
  // defaults here.
  EXPECT_EQ(client_settings_to_value(*read).size(), 27u);
}

TEST(ClientSettings, RefusalsNameTheProblemAndWhereItIs) {
  // The message lists the keys in the order in which the record describes them, including the four
  // that are read but never written. Adding, renaming or moving a field means changing this text
  // as well.
  const std::string all_keys =
      "`audio`, `force_tcp`, `auto_reconnect`, `user_volumes`, `local_mutes`, "
      "`server_volumes`, `shortcuts`, `push_to_talk_key`, `enter_sends`, `sidebar_width`, "
      "`check_updates`, `notifications`, `server_icons`, `link_previews`, `sound_effects`, "
      "`sound_volume`, `friends`, `nicknames`, `friend_notifications`, `send_typing`, "
      "`relay_only`, `wormhole_rendezvous`, `wormhole_relay`, `appearance`, `recovery_key`, "
      "`e2ee_direct_messages`, `key_transparency`, `share_web_host`, `call_host`, "
      "`voice_bitrate`, `image_quality`";
  // Action names use hyphens, unlike the underscores of the other names, because their enum asks
  // for kebab case.
  const std::string shortcut_names =
      "`push-to-talk`, `toggle-mute`, `toggle-deafen`, `push-to-mute`, `find`, `search`, "
      "`search-all`";
  struct Case {
    std::string text;
    std::string message;
  };
  // The column is that of the last character read when the problem is found. For a number, word or
  // string this is its end: in the first case the 1 stands at column 15, and in the second null
  // ends at 18. For a list or map of the wrong type it is the opening bracket, and for a missing
  // field the closing brace. Errors inside "link_previews" keep their own column but share one
  // fixed message.
  const Case cases[] = {
      {R"({"force_tcp": 1})", "invalid type: integer `1`, expected a boolean at line 1 column 15"},
      {R"({"force_tcp": null})", "invalid type: null, expected a boolean at line 1 column 18"},
      {R"({"theme": "dark"})",
       "unknown field `theme`, expected one of " + all_keys + " at line 1 column 8"},
      {R"({"voice_bitrate": 64000.0})",
       "invalid type: floating point `64000.0`, expected u32 at line 1 column 25"},
      {R"({"voice_bitrate": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 20"},
      {R"({"voice_bitrate": 4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 28"},
      {R"({"sidebar_width": "wide"})",
       "invalid type: string \"wide\", expected f32 at line 1 column 24"},
      {R"({"share_web_host": null})", "invalid type: null, expected a string at line 1 column 23"},
      {R"({"push_to_talk_key": 5})",
       "invalid type: integer `5`, expected a string at line 1 column 22"},
      {R"({"local_mutes": "a"})",
       "invalid type: string \"a\", expected a sequence at line 1 column 19"},
      {R"({"local_mutes": ["a", 1]})",
       "invalid type: integer `1`, expected a string at line 1 column 23"},
      {R"({"friends": []})", "invalid type: sequence, expected a map at line 1 column 13"},
      {R"({"nicknames": {"k": false}})",
       "invalid type: boolean `false`, expected a string at line 1 column 25"},
      {R"({"user_volumes": {"a": null}})", "invalid type: null, expected f32 at line 1 column 27"},
      {R"({"shortcuts": {"mute": "m"}})",
       "unknown variant `mute`, expected one of " + shortcut_names + " at line 1 column 21"},
      {R"({"shortcuts": {"find": 1}})",
       "invalid type: integer `1`, expected a string at line 1 column 24"},
      {R"({"shortcuts": "f"})", "invalid type: string \"f\", expected a map at line 1 column 17"},
      {R"({"image_quality": "HIGH"})",
       "unknown variant `HIGH`, expected one of `low`, `high`, `original` at line 1 column 24"},
      {R"({"image_quality": {"original": 1}})",
       "invalid type: integer `1`, expected unit at line 1 column 32"},
      {R"({"image_quality": {}})",
       "invalid value: map, expected map with a single key at line 1 column 19"},
      {R"({"image_quality": 1})",
       "invalid type: integer `1`, expected string or map at line 1 column 19"},
      {R"({"audio": {"volume": 1}})",
       "unknown field `volume`, expected one of `transmit`, `vad_sensitivity`, "
       "`noise_suppression`, `echo_cancellation`, `automatic_gain`, `input_device`, "
       "`output_device`, `ptt_release_ms`, `device_overrides` at line 1 column 19"},
      {R"({"audio": {"ptt_release_ms": 150.0}})",
       "invalid type: floating point `150.0`, expected u32 at line 1 column 34"},
      {R"({"audio": "loud"})",
       "invalid type: string \"loud\", expected struct AudioSettings at line 1 column 16"},
      {R"({"audio": {"device_overrides": {"m": "Off"}}})",
       "unknown variant `Off`, expected one of `auto`, `on`, `off` at line 1 column 42"},
      {R"({"appearance": {"theme": {"dark": null, "light": null}}})",
       "invalid value: map, expected map with a single key at line 1 column 26"},
      {R"({"appearance": {"theme": 2}})",
       "invalid type: integer `2`, expected string or map at line 1 column 26"},
      {R"({"appearance": 1})",
       "invalid type: integer `1`, expected struct AppearanceSettings at line 1 column 16"},
      {R"({"key_transparency": {"witnesses": null}})",
       "invalid type: null, expected a sequence at line 1 column 39"},
      {R"({"key_transparency": {"witnesses": [{"enabled": true}]}})",
       "missing field `key` at line 1 column 53"},
      {R"({"key_transparency": {"witnesses": [[]]}})",
       "invalid length 0, expected struct WitnessSetting with 2 elements at line 1 column 38"},
      {R"({"key_transparency": {"witnesses": ["k"]}})",
       "invalid type: string \"k\", expected struct WitnessSetting at line 1 column 39"},
      {R"({"key_transparency": {"required": 1.5}})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 37"},
      {R"({"key_transparency": []} )", "accepted"},
      {R"({"key_transparency": true})",
       "invalid type: boolean `true`, expected struct KeyTransparencySettings at line 1 column 25"},
      {R"({"link_previews": {"mode": "off", "x": 1}})",
       "invalid link preview settings at line 1 column 37"},
      {R"({"link_previews": {"mode": "sometimes"}})",
       "invalid link preview settings at line 1 column 38"},
      {R"({"link_previews": ["off", "direct"]})",
       "invalid link preview settings at line 1 column 35"},
      {R"({"link_previews": "off"})", "invalid link preview settings at line 1 column 23"},
      {R"({"force_tcp": true, "force_tcp": true})",
       "duplicate field `force_tcp` at line 1 column 31"},
      {"5", "invalid type: integer `5`, expected struct ClientSettings at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto read = json::from_text<ClientSettings>(c.text);
    // A text that reads without error yields "accepted", which lets the table hold a case that
    // must pass: an empty array for "key_transparency", where each field takes its default.
    EXPECT_EQ(read ? std::string("accepted") : read.error().message(), c.message) << c.text;
  }

  // The array form: one element per field, and no more.
  const std::string fields =
      R"({}, false, true, {}, [], {}, {}, null, true, 248, true, true, true, {}, true, 0.7, {}, )"
      R"({}, false, true, false, "ws://x", "tcp://x", {}, null, true, {}, "", "", 128000, "high")";
  // The elements follow the order of the described fields, all 31 of them, including the ones that
  // are never written. Moving a field in the record breaks this form.
  auto exact = json::from_text<ClientSettings>("[" + fields + "]");
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(exact->wormhole_relay, "tcp://x");
  const std::string too_long = "[" + fields + ", 1]";
  // The extra element is the 32nd. The error is reported at the closing bracket, so its column
  // equals the length of the text.
  EXPECT_EQ(json::from_text<ClientSettings>(too_long).error().message(),
            "invalid length 32, expected fewer elements in array at line 1 column " +
                std::to_string(too_long.size()));
}

TEST(ClientSettings, AcceptedFormsAndTheirValues) {
  // A failed read is recorded as a test failure, and the default record is returned so that the
  // remaining checks still run.
  auto read = [](std::string_view text) {
    auto settings = json::from_text<ClientSettings>(text);
    EXPECT_TRUE(settings) << text << ": " << settings.error().message();
    return settings.value_or(ClientSettings{});
  };
  EXPECT_EQ(read(R"({"push_to_talk_key": null})").push_to_talk_key, std::nullopt);
  EXPECT_EQ(read(R"({"push_to_talk_key": "f1"})").push_to_talk_key, "f1");
  // This field takes any JSON value and holds it unchanged, while null in the next check reads as
  // absent.
  EXPECT_EQ(read(R"({"recovery_key": {"a": [1]}})").recovery_key, *json::parse(R"({"a": [1]})"));
  EXPECT_EQ(read(R"({"recovery_key": null})").recovery_key, std::nullopt);
  // Far below the 64,000 that normalisation allows, but the reader checks only the type and that
  // the number fits.
  EXPECT_EQ(read(R"({"voice_bitrate": 5})").voice_bitrate, 5u);
  EXPECT_EQ(read(R"({"sidebar_width": 300})").sidebar_width, 300.0f);
  // 1e300 fits a double but not a float, so it becomes infinity without an error. Normalisation
  // later puts the default volume in its place.
  EXPECT_TRUE(std::isinf(read(R"({"sound_volume": 1e300})").sound_volume));
  // An enum value may also be written as a map with its name as the single key and null as the
  // value.
  EXPECT_EQ(read(R"({"image_quality": {"original": null}})").image_quality, ImageQuality::Original);
  // A repeated element in a list bound for a set is simply merged, whereas a repeated key of the
  // record is refused.
  EXPECT_EQ(read(R"({"local_mutes": ["b", "a", "b"]})").local_mutes,
            (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(read(R"({"appearance": {"theme": {"dark": null}}})").appearance.theme, Theme::Dark);
  EXPECT_EQ(read(R"({"audio": {"vad_sensitivity": 1}})").audio.vad_sensitivity, 1.0f);
  // The largest 32-bit value is accepted here; normalisation brings it down to 2000.
  EXPECT_EQ(read(R"({"audio": {"ptt_release_ms": 4294967295}})").audio.ptt_release_ms, 4294967295u);
  EXPECT_EQ(read(R"({"audio": {"input_device": null}})").audio.input_device, std::nullopt);
  EXPECT_EQ(read(R"({"audio": {"input_device": ""}})").audio.input_device, "");
  EXPECT_EQ(read(R"({"audio": {}})").audio, AudioSettings{});
  // The same mode in three forms: an object, an array with one element per field, and an object
  // whose enum value is itself a map.
  for (std::string_view off : {R"({"mode": "off"})", R"(["off"])", R"({"mode": {"off": null}})"}) {
    EXPECT_EQ(read(R"({"link_previews": )" + std::string(off) + "}").link_previews.mode,
              LinkPreviewMode::Off);
  }
  // With the mode left out in either form, the default applies.
  for (std::string_view direct : {"{}", "[]"}) {
    EXPECT_EQ(read(R"({"link_previews": )" + std::string(direct) + "}").link_previews.mode,
              LinkPreviewMode::Direct);
  }
  const auto kt = read(R"({"key_transparency": {"witnesses": [{"key": "a"}, ["b"]],
                                                 "required": null}})")
                      .key_transparency;
  // The second witness came as an array of one element, so its enabled flag takes the default. An
  // empty array would be refused, because the key is required.
  EXPECT_EQ(kt.witnesses, (std::vector<WitnessSetting>{{"a", true}, {"b", true}}));
  EXPECT_EQ(kt.required, std::nullopt);

  // Two leading fields from the array form, the rest defaults.
  ClientSettings pair = read(R"([{"transmit": "continuous"}, true])");
  EXPECT_EQ(pair.audio.transmit, TransmitMode::Continuous);
  EXPECT_TRUE(pair.force_tcp);
  // With the two changed fields put back, comparing the whole record proves that no other field
  // was touched.
  pair.audio = {};
  pair.force_tcp = false;
  EXPECT_EQ(pair, default_settings());

  // Bindings are held and written in the order of the actions.
  const auto shortcuts = read(R"({"shortcuts": {"search-all": "a", "push-to-talk": "b"}})");
  // The text named "search-all" first, but the map is sorted by the enum's values, where
  // push-to-talk comes first.
  EXPECT_EQ(client_settings_to_value(shortcuts)["shortcuts"].dump(),
            R"({"push-to-talk":"b","search-all":"a"})");

  // Mixed forms of the echo modes come back as names in key order.
  const auto overrides =
      read(R"({"audio": {"device_overrides": {"z": "off", "a": {"on": null}}}})");
  EXPECT_EQ(client_settings_to_value(overrides)["audio"]["device_overrides"].dump(),
            R"({"a":"on","z":"off"})");

  // "required" is carried as it is.
  EXPECT_EQ(client_settings_to_value(
                read(R"({"key_transparency": {"required": 2}})"))["key_transparency"]["required"],
            2);
}

TEST(ClientSettings, FieldsNeverWrittenComeBackWithTheirDefaults) {
  // The four changed fields are the ones that are never written. The sparse fields stay at their
  // defaults, so they must be missing as well.
  ClientSettings settings;
  settings.push_to_talk_key = "f1";
  settings.recovery_key = json::Value::array();
  settings.e2ee_direct_messages = false;
  settings.voice_bitrate = 64'000;
  const json::Value written = client_settings_to_value(settings);
  for (const char* key : {"push_to_talk_key", "recovery_key", "e2ee_direct_messages",
                          "voice_bitrate", "link_previews", "call_host", "image_quality"}) {
    EXPECT_FALSE(written.contains(key)) << key;
  }
  // Reading the output back gives plain defaults: the changed values are lost on the way, and the
  // missing keys cause no refusal.
  EXPECT_EQ(*client_settings_from_value(written), default_settings());
}

TEST(ClientSettings, ANonFiniteFloatIsNeverWritten) {
  ClientSettings settings;
  settings.user_volumes["a"] = std::numeric_limits<float>::infinity();
  // JSON has no number for infinity, so the whole write fails instead of leaving out the one
  // entry.
  EXPECT_FALSE(json::to_text(settings));
  // Normalisation removes the entry with the infinite volume, and the rest can be written.
  EXPECT_TRUE(json::to_text(normalize_settings(settings)));
  settings = {};
  settings.appearance.zoom = std::numeric_limits<float>::quiet_NaN();
  // The same holds for NaN in a nested record and for the compact style.
  EXPECT_FALSE(json::to_text(settings, json::Style::Compact));
}

TEST(Normalisation, ClampsReplacesAndRemoves) {
  // Starts each check from a fresh default record, applies one change and normalises it, so the
  // checks can't affect each other.
  const auto with = [](auto change) {
    ClientSettings s;
    change(s);
    return normalize_settings(s);
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();

  EXPECT_EQ(with([](auto& s) { s.voice_bitrate = 0; }).voice_bitrate, 64'000u);
  EXPECT_EQ(with([](auto& s) { s.voice_bitrate = 96'000; }).voice_bitrate, 96'000u);
  EXPECT_EQ(with([](auto& s) { s.voice_bitrate = 300'000; }).voice_bitrate, 256'000u);
  EXPECT_EQ(with([&](auto& s) { s.audio.vad_sensitivity = nan; }).audio.vad_sensitivity, 0.5f);
  EXPECT_EQ(with([](auto& s) { s.audio.vad_sensitivity = -3; }).audio.vad_sensitivity, 0.0f);
  EXPECT_EQ(with([](auto& s) { s.audio.vad_sensitivity = 7; }).audio.vad_sensitivity, 1.0f);
  EXPECT_EQ(with([](auto& s) { s.audio.ptt_release_ms = 4294967295u; }).audio.ptt_release_ms,
            2000u);
  // One byte over the limit of 512 makes the device absent rather than shortening its name, since
  // a cut name would no longer match. The next check keeps a name of exactly 512 bytes.
  EXPECT_EQ(with([](auto& s) { s.audio.input_device = std::string(513, 'd'); }).audio.input_device,
            std::nullopt);
  EXPECT_EQ(with([](auto& s) {
              s.audio.output_device = std::string(512, 'd');
            }).audio.output_device->size(),
            512u);
  // An empty name counts as no choice.
  EXPECT_EQ(with([](auto& s) { s.audio.input_device = ""; }).audio.input_device, std::nullopt);

  EXPECT_EQ(with([](auto& s) { s.appearance.text_size = 30; }).appearance.text_size, 24.0f);
  EXPECT_EQ(with([](auto& s) { s.appearance.text_size = 5; }).appearance.text_size, 12.0f);
  // Infinity isn't clamped to the upper bound of 24 but replaced by the default, just as NaN is.
  EXPECT_EQ(with([&](auto& s) { s.appearance.text_size = inf; }).appearance.text_size, 15.0f);
  EXPECT_EQ(with([&](auto& s) { s.appearance.zoom = inf; }).appearance.zoom, 1.0f);
  EXPECT_EQ(with([](auto& s) { s.appearance.zoom = 0.1f; }).appearance.zoom, 0.5f);
  // Two spaces and an ideographic space, U+3000: the name is nothing but Unicode white space, so
  // it is dropped.
  EXPECT_EQ(with([](auto& s) { s.appearance.ui_font = "  \xe3\x80\x80"; }).appearance.ui_font,
            std::nullopt);
  // White space around a real name stays as it was.
  EXPECT_EQ(with([](auto& s) { s.appearance.mono_font = " Mono "; }).appearance.mono_font,
            " Mono ");
  EXPECT_EQ(
      with([](auto& s) { s.appearance.mono_font = std::string(257, 'm'); }).appearance.mono_font,
      std::nullopt);

  // Finite volumes are clamped to the range 0 to 4, and their entries stay.
  EXPECT_EQ(with([](auto& s) {
              s.user_volumes = {{"a", 9.5f}, {"b", -1.0f}};
            }).user_volumes,
            (std::map<std::string, float>{{"a", 4.0f}, {"b", 0.0f}}));
  // The long key and the NaN volume each cost their entry, because neither can be clamped to
  // something useful.
  EXPECT_EQ(with([&](auto& s) {
              s.user_volumes = {{std::string(129, 'k'), 1.0f}, {"n", nan}, {"ok", 1.0f}};
            }).user_volumes,
            (std::map<std::string, float>{{"ok", 1.0f}}));
  // Keys may have up to 128 bytes, so only the longer of the two goes.
  EXPECT_EQ(with([](auto& s) {
              s.local_mutes = {std::string(129, 'k'), std::string(128, 'k')};
            }).local_mutes,
            (std::set<std::string>{std::string(128, 'k')}));
  EXPECT_EQ(with([&](auto& s) { s.sound_volume = nan; }).sound_volume, 0.7f);
  EXPECT_EQ(with([](auto& s) { s.sound_volume = 1.5f; }).sound_volume, 1.0f);
  EXPECT_EQ(with([](auto& s) { s.sidebar_width = 100; }).sidebar_width, 200.0f);
  EXPECT_EQ(with([&](auto& s) { s.sidebar_width = nan; }).sidebar_width, 248.0f);
  EXPECT_EQ(with([](auto& s) { s.sidebar_width = 600; }).sidebar_width, 560.0f);

  // The bare prefix has six bytes, exactly the minimum.
  EXPECT_EQ(with([](auto& s) { s.wormhole_relay = "tcp://"; }).wormhole_relay, "tcp://");
  EXPECT_EQ(with([](auto& s) { s.wormhole_relay = "udp://relay:1"; }).wormhole_relay,
            kDefaultRelay);
  // Six bytes of prefix and 251 more make 257, one over the limit, so the default relay takes its
  // place.
  EXPECT_EQ(
      with([](auto& s) { s.wormhole_relay = "tcp://" + std::string(251, 'r'); }).wormhole_relay,
      kDefaultRelay);
  EXPECT_EQ(with([](auto& s) { s.wormhole_rendezvous = "http://x"; }).wormhole_rendezvous,
            kDefaultRendezvous);
  EXPECT_EQ(with([](auto& s) { s.wormhole_rendezvous = "ws://x"; }).wormhole_rendezvous, "ws://x");
  // A host name that is too long is cleared, which stands for the built-in host; 255 bytes are
  // still kept.
  EXPECT_EQ(with([](auto& s) { s.call_host = std::string(256, 'h'); }).call_host, "");
  EXPECT_EQ(with([](auto& s) { s.call_host = std::string(255, 'h'); }).call_host.size(), 255u);

  // The age is held between 1 and 168 hours; the next two checks test one hour above the range and
  // a value inside it.
  EXPECT_EQ(
      with([](auto& s) { s.key_transparency.max_age_hours = 0; }).key_transparency.max_age_hours,
      1u);
  EXPECT_EQ(
      with([](auto& s) { s.key_transparency.max_age_hours = 169; }).key_transparency.max_age_hours,
      168u);
  EXPECT_EQ(
      with([](auto& s) { s.key_transparency.max_age_hours = 24; }).key_transparency.max_age_hours,
      24u);
}

TEST(Normalisation, MapsAreCutFromTheSmallestKey) {
  ClientSettings s;
  // The zero-padded numbers make the sorted order of the keys equal to the counting order, so the
  // surviving first key tells how many were cut. Of 300 entries 44 go, and "s044" becomes the
  // first.
  for (int i = 0; i < 300; ++i) s.server_volumes[fmt::format("s{:03}", i)] = 1.0f;
  // Together with the two special keys below this makes 67 entries. The cut to 64 removes the
  // empty name, "d00" and "d01"; then the name of 513 bytes is dropped, which leaves 63 entries
  // starting at "d02".
  for (int i = 0; i < 65; ++i) s.audio.device_overrides[fmt::format("d{:02}", i)] = EchoMode::On;
  s.audio.device_overrides[std::string(513, 'z')] = EchoMode::Off;  // survives the cut, then goes
  s.audio.device_overrides[""] = EchoMode::Off;                     // cut first
  // Six over the limit of 1024, so "n0000" to "n0005" go.
  for (int i = 0; i < 1030; ++i) s.nicknames[fmt::format("n{:04}", i)] = "nick";
  const ClientSettings n = normalize_settings(s);
  EXPECT_EQ(n.server_volumes.size(), 256u);
  EXPECT_EQ(n.server_volumes.begin()->first, "s044");
  EXPECT_EQ(n.audio.device_overrides.size(), 63u);
  EXPECT_EQ(n.audio.device_overrides.begin()->first, "d02");
  EXPECT_FALSE(n.audio.device_overrides.contains(std::string(513, 'z')));
  EXPECT_EQ(n.nicknames.size(), 1024u);
  EXPECT_EQ(n.nicknames.begin()->first, "n0006");
}

TEST(Normalisation, NamesMustAlreadyBeClean) {
  ClientSettings s;
  // The first three names would be changed by cleaning, through trimming, a control character and
  // the length limit, so their entries go. The entry with the key of 129 bytes goes although its
  // name is fine.
  s.nicknames = {{"lead", " x"},
                 {"ctl", "a\x01"},
                 {"long", std::string(65, 'a')},
                 {"max", std::string(64, 'a')},
                 {"empty", ""},
                 {std::string(129, 'k'), "ok"},
                 {"utf", "\xc3\xa9t\xc3\xa9"}};
  // The last two bytes are U+0085, a control character in the range above ASCII.
  s.friends = {{"f", "Fine"}, {"c1", "bad\xc2\x85"}};
  const ClientSettings n = normalize_settings(s);
  EXPECT_EQ(n.nicknames,
            (std::map<std::string, std::string>{
                {"max", std::string(64, 'a')}, {"empty", ""}, {"utf", "\xc3\xa9t\xc3\xa9"}}));
  EXPECT_EQ(n.friends, (std::map<std::string, std::string>{{"f", "Fine"}}));

  // The control characters go wherever they stand, while the spaces and the no-break space,
  // U+00A0, are trimmed only at the ends.
  EXPECT_EQ(clean_name("  Al\x01ice\x7f \xc2\xa0"), "Alice");
  EXPECT_EQ(clean_name(std::string(70, 'b')), std::string(64, 'b'));
  // The limit is reached before the trailing spaces, so they are never looked at.
  EXPECT_EQ(clean_name(std::string(64, 'b') + "  "), std::string(64, 'b'));
  // The leading space takes one of the 64 places and is trimmed afterwards, which leaves 63
  // letters.
  EXPECT_EQ(clean_name(" " + std::string(64, 'b')), std::string(63, 'b'));
  EXPECT_EQ(clean_name("\xe2\x80\x83"), "");
  EXPECT_EQ(clean_name(""), "");
  // 0xFF can't occur in UTF-8, so the byte is skipped.
  EXPECT_EQ(clean_name("a\xff"), "a");
}

TEST(Normalisation, ThePushToTalkKeyMovesIntoTheShortcuts) {
  ClientSettings s;
  s.push_to_talk_key = "f1";
  // The function works on its own copy, so "s" still holds the old key for the checks below.
  ClientSettings n = normalize_settings(s);
  EXPECT_EQ(n.push_to_talk_key, std::nullopt);
  EXPECT_EQ(n.shortcuts,
            (std::map<ShortcutAction, std::string>{{ShortcutAction::PushToTalk, "f1"}}));

  // A binding that is already set wins over the old field.
  s.shortcuts = {{ShortcutAction::PushToTalk, "f2"}};
  EXPECT_EQ(normalize_settings(s).shortcuts.at(ShortcutAction::PushToTalk), "f2");
  // "none" counts as no binding, so the old key replaces it.
  s.shortcuts = {{ShortcutAction::PushToTalk, "none"}};
  EXPECT_EQ(normalize_settings(s).shortcuts.at(ShortcutAction::PushToTalk), "f1");

  s.shortcuts = {{ShortcutAction::Find, ""}, {ShortcutAction::Search, std::string(65, 'x')}};
  // The old key of 70 bytes is first moved into the shortcuts and then removed by the limit of 64,
  // together with the empty and the 65-byte binding. If the move came after that check, the long
  // key would stay.
  s.push_to_talk_key = std::string(70, 'k');
  EXPECT_TRUE(normalize_settings(s).shortcuts.empty());
}

TEST(Normalisation, WitnessListsAreBounded) {
  ClientSettings s;
  // Sixteen witnesses are exactly the limit, so the list stays and only the oversized key in it is
  // replaced.
  s.key_transparency.witnesses.assign(16, WitnessSetting{"k", false});
  s.key_transparency.witnesses[3].key = std::string(4097, 'k');
  ClientSettings n = normalize_settings(s);
  EXPECT_EQ(n.key_transparency.witnesses.size(), 16u);
  // Only the key text changes; the witness stays switched off as it was.
  EXPECT_EQ(n.key_transparency.witnesses[3],
            (WitnessSetting{"invalid: verifier key exceeds the size limit", false}));
  s.key_transparency.witnesses.push_back({"k", false});
  n = normalize_settings(s);
  // The 17th entry replaces the whole list by a single message entry. That entry is enabled,
  // although all the witnesses it stands for were switched off.
  EXPECT_EQ(n.key_transparency.witnesses,
            (std::vector<WitnessSetting>{{"invalid: too many configured witnesses", true}}));
}

TEST(Normalisation, DevicesEqualLooksOnlyAtTheDeviceChoice) {
  AudioSettings a, b;
  // These four fields differ between the two records but have no part in the choice of devices.
  b.transmit = TransmitMode::Continuous;
  b.vad_sensitivity = 0.1f;
  b.noise_suppression = false;
  b.ptt_release_ms = 1;
  EXPECT_TRUE(devices_equal(a, b));
  // An override of Auto still counts as a difference, although Auto is also the general default:
  // the maps are compared entry by entry.
  b.device_overrides["m"] = EchoMode::Auto;
  EXPECT_FALSE(devices_equal(a, b));
  a.device_overrides["m"] = EchoMode::Auto;
  // The override maps are equal again, so the difference lies in the input device alone: an empty
  // name isn't the same as an absent one.
  a.input_device = "";
  EXPECT_FALSE(devices_equal(a, b));
  // Makes the input devices equal, so that only the echo mode can cause the last difference.
  b.input_device = "";
  b.echo_cancellation = EchoMode::On;
  EXPECT_FALSE(devices_equal(a, b));
}

}  // namespace
