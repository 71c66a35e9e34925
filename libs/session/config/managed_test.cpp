#include "session/config/managed.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace marvek;
using namespace marvek::session;
using settings::ClientSettings;

json::Value parse(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value.value_or(json::Value());
}

TEST(ManagedOverlay, FixesTheManagedValuesAndNamesTheManagedKeys) {
  ClientSettings user;
  user.audio.transmit = settings::TransmitMode::Continuous;
  user.local_mutes = {"a", "b"};
  user.voice_bitrate = 96'000;

  struct Case {
    std::string_view overlay;
    std::vector<std::string_view> managed;
    std::vector<std::string_view> not_managed;
    std::function<void(const ClientSettings&)> check;
  };
  const Case cases[] = {
      {R"({"audio": {"transmit": "push_to_talk"}})",
       {"audio.transmit", "audio", "audio.transmit.more"},
       {"audio.vad_sensitivity", "appearance.theme", "", "voice_bitrate", "audio..transmit"},
       [](const ClientSettings& s) {
         EXPECT_EQ(s.audio.transmit, settings::TransmitMode::PushToTalk);
         EXPECT_EQ(s.voice_bitrate, 96'000u);
         EXPECT_EQ(s.local_mutes, (std::set<std::string>{"a", "b"}));
       }},
      // Managed values obey the same limits as the user's own.
      {R"({"voice_bitrate": 500000})",
       {"voice_bitrate"},
       {"voice", "audio"},
       [](const ClientSettings& s) { EXPECT_EQ(s.voice_bitrate, 256'000u); }},
      // Arrays are replaced whole; fields never written can be managed too.
      {R"({"local_mutes": ["x"], "push_to_talk_key": "f9", "e2ee_direct_messages": false})",
       {"local_mutes", "push_to_talk_key", "e2ee_direct_messages"},
       {"shortcuts"},
       [](const ClientSettings& s) {
         EXPECT_EQ(s.local_mutes, (std::set<std::string>{"x"}));
         EXPECT_EQ(s.shortcuts.at(settings::ShortcutAction::PushToTalk), "f9");
         EXPECT_FALSE(s.e2ee_direct_messages);
       }},
      // An overlay that does not read back leaves the settings alone, but its keys stay managed.
      {R"({"theme": "dark", "force_tcp": true})",
       {"theme", "force_tcp"},
       {"appearance.theme"},
       [&](const ClientSettings& s) { EXPECT_EQ(s, user); }},
      // Nothing is managed by an empty overlay or one of empty objects.
      {R"({})", {}, {"audio", ""}, [&](const ClientSettings& s) { EXPECT_EQ(s, user); }},
      {R"({"audio": {}, "appearance": {}})",
       {},
       {"audio", "appearance.zoom"},
       [&](const ClientSettings& s) { EXPECT_EQ(s, user); }},
  };
  for (const auto& c : cases) {
    const config::LoadedSettings loaded =
        config::load_effective_settings(parse(c.overlay), json::Value::object());
    const ClientSettings effective = config::effective_settings(loaded.managed, user);
    SCOPED_TRACE(c.overlay);
    c.check(effective);
    for (auto key : c.managed) EXPECT_TRUE(config::is_managed_key(loaded.managed, key)) << key;
    for (auto key : c.not_managed) {
      EXPECT_FALSE(config::is_managed_key(loaded.managed, key)) << key;
    }
  }
}

TEST(ManagedOverlay, PassesUnmanagedSettingsThroughUnnormalised) {
  ClientSettings odd;
  odd.voice_bitrate = 5;  // normalisation would raise it
  config::ManagedSettings none;
  EXPECT_EQ(config::effective_settings(none, odd).voice_bitrate, 5u);
}

TEST(ManagedOverlay, LoadingReadsNormalisesAndCollectsPaths) {
  const json::Value overlay = parse(R"({"a": {"b": 1, "c": {}, "d": {"e": null}}, "f": [1]})");
  const json::Value user = parse(R"({"sidebar_width": 100, "relay_only": true})");
  const config::LoadedSettings loaded = config::load_effective_settings(overlay, user);
  EXPECT_EQ(loaded.managed.paths,
            (std::vector<config::KeyPath>{{"a", "b"}, {"a", "d", "e"}, {"f"}}));
  EXPECT_EQ(loaded.managed.overlay, overlay);
  EXPECT_EQ(loaded.managed.user_value, user);
  // The overlay does not read back, so the user's normalised settings are live.
  EXPECT_EQ(loaded.settings.sidebar_width, 200.0f);
  EXPECT_TRUE(loaded.settings.relay_only);

  // A user object that does not read gives the defaults, with the managed values over them.
  const config::LoadedSettings fallback = config::load_effective_settings(
      parse(R"({"appearance": {"zoom": 9}})"), parse(R"({"force_tcp": 1})"));
  ClientSettings expected = config::default_settings();
  expected.appearance.zoom = 3.0f;
  EXPECT_EQ(fallback.settings, expected);
}

TEST(ManagedOverlay, ManagedSettingsAreCheckedBeforeTheyBecomeTheOverlay) {
  EXPECT_EQ(
      config::check_managed_settings(parse(R"({"force_tcp": 1})")).error(),
      IoError(IoErrorKind::InvalidData, "settings: invalid type: integer `1`, expected a boolean"));
  EXPECT_EQ(config::check_managed_settings(parse(R"([true])")).error().kind(),
            IoErrorKind::InvalidData);

  // Link previews cannot be managed: the key is dropped, whatever it holds, so that it can never
  // make the whole overlay fail to read back.
  auto checked = config::check_managed_settings(
      parse(R"({"link_previews": {"mode": "sometimes"}, "force_tcp": true})"));
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->dump(), R"({"force_tcp":true})");
  const config::LoadedSettings loaded =
      config::load_effective_settings(*checked, json::Value::object());
  EXPECT_TRUE(loaded.settings.force_tcp);
  EXPECT_FALSE(config::is_managed_key(loaded.managed, "link_previews"));
}

TEST(Config, DefaultSettingsUseTheMagicWormholeEndpoints) {
  const ClientSettings defaults = config::default_settings();
  EXPECT_EQ(defaults.wormhole_rendezvous, "ws://relay.magic-wormhole.io:4000/v1");
  EXPECT_EQ(defaults.wormhole_relay, "tcp://transit.magic-wormhole.io:4001");
  EXPECT_EQ(settings::normalize_settings(defaults), defaults);
}

}  // namespace
