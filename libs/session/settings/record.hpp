#pragma once

// The user's preferences: the record of "settings.json" with its nested records and value sets.
// Reading is strict (unknown, repeated and wrongly typed keys refuse the whole record; absent keys
// take their defaults); values that read correctly but lie outside their useful ranges are left to
// normalisation (settings_normalize.hpp). Writing is sparse: four fields are never written and
// three only when they differ from their defaults.

#include <boost/describe.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace marvek::session::settings {

// The Magic Wormhole endpoints used unless the user sets others; the public servers of the
// Magic Wormhole project.
inline constexpr std::string_view kDefaultRendezvous = "ws://relay.magic-wormhole.io:4000/v1";
inline constexpr std::string_view kDefaultRelay = "tcp://transit.magic-wormhole.io:4001";

enum class TransmitMode : std::uint8_t { VoiceActivity, PushToTalk, Continuous };
BOOST_DESCRIBE_ENUM(TransmitMode, VoiceActivity, PushToTalk, Continuous)

enum class EchoMode : std::uint8_t { Auto, On, Off };
BOOST_DESCRIBE_ENUM(EchoMode, Auto, On, Off)

enum class Theme : std::uint8_t { System, Light, Dark };
BOOST_DESCRIBE_ENUM(Theme, System, Light, Dark)

enum class LinkPreviewMode : std::uint8_t { Off, Direct };
BOOST_DESCRIBE_ENUM(LinkPreviewMode, Off, Direct)

// The default quality of images attached to a new message; with Original the file is sent as it
// is.
enum class ImageQuality : std::uint8_t { Low, High, Original };
BOOST_DESCRIBE_ENUM(ImageQuality, Low, High, Original)

// The actions that can be bound to a key chord, in the order in which bindings are held and
// written. A chord text "none" counts as no binding.
enum class ShortcutAction : std::uint8_t {
  PushToTalk,
  ToggleMute,
  ToggleDeafen,
  PushToMute,
  Find,
  Search,
  SearchAll,
};
BOOST_DESCRIBE_ENUM(ShortcutAction, PushToTalk, ToggleMute, ToggleDeafen, PushToMute, Find, Search,
                    SearchAll)
constexpr json::Case json_enum_case(ShortcutAction) { return json::Case::Kebab; }

inline constexpr std::string_view kNoBinding = "none";

struct AudioSettings {
  TransmitMode transmit = TransmitMode::VoiceActivity;
  float vad_sensitivity = 0.5f;
  bool noise_suppression = true;
  EchoMode echo_cancellation = EchoMode::Auto;
  bool automatic_gain = true;
  std::optional<std::string> input_device;   // absent: no explicit choice
  std::optional<std::string> output_device;  // absent: no explicit choice
  std::uint32_t ptt_release_ms = 150;
  std::map<std::string, EchoMode> device_overrides;  // per microphone, by input device name
  friend bool operator==(const AudioSettings&, const AudioSettings&) = default;
};
BOOST_DESCRIBE_STRUCT(AudioSettings, (),
                      (transmit, vad_sensitivity, noise_suppression, echo_cancellation,
                       automatic_gain, input_device, output_device, ptt_release_ms,
                       device_overrides))

struct AppearanceSettings {
  Theme theme = Theme::System;
  std::optional<std::string> ui_font;
  std::optional<std::string> mono_font;
  float text_size = 15.0f;
  float zoom = 1.0f;
  bool render_math = true;
  friend bool operator==(const AppearanceSettings&, const AppearanceSettings&) = default;
};
BOOST_DESCRIBE_STRUCT(AppearanceSettings, (),
                      (theme, ui_font, mono_font, text_size, zoom, render_math))

struct WitnessSetting {
  std::string key;  // the witness's verifier key, as text; required
  bool enabled = true;
  friend bool operator==(const WitnessSetting&, const WitnessSetting&) = default;
};
BOOST_DESCRIBE_STRUCT(WitnessSetting, (), (key, enabled))
constexpr auto json_record_options(const WitnessSetting*) {
  return json::record<WitnessSetting>(json::field(&WitnessSetting::key).require());
}

// Carried as they are to the key-transparency check of the crypto worker, which gives them their
// effect; the field order is also the compact worker encoding.
struct KeyTransparencySettings {
  bool default_witnesses = true;
  std::vector<WitnessSetting> witnesses;
  std::optional<std::uint32_t> required;  // witness cosignatures required
  std::uint32_t max_age_hours = 24;       // oldest accepted newest cosignature
  bool block_new_devices = true;
  friend bool operator==(const KeyTransparencySettings&, const KeyTransparencySettings&) = default;
};
BOOST_DESCRIBE_STRUCT(KeyTransparencySettings, (),
                      (default_witnesses, witnesses, required, max_age_hours, block_new_devices))

// The link-preview record, held under "link_previews".
struct Settings {
  LinkPreviewMode mode = LinkPreviewMode::Direct;
  friend bool operator==(const Settings&, const Settings&) = default;
};
BOOST_DESCRIBE_STRUCT(Settings, (), (mode))

struct ClientSettings {
  AudioSettings audio;
  bool force_tcp = false;
  bool auto_reconnect = true;
  std::map<std::string, float> user_volumes;  // person key to playback volume
  std::set<std::string> local_mutes;          // person keys
  std::map<std::string, float> server_volumes;
  std::map<ShortcutAction, std::string> shortcuts;  // action to key chord
  std::optional<std::string> push_to_talk_key;      // older form of the push-to-talk binding
  bool enter_sends = true;
  float sidebar_width = 248.0f;
  bool check_updates = true;
  bool notifications = true;
  bool server_icons = true;
  Settings link_previews;
  bool sound_effects = true;
  float sound_volume = 0.7f;
  std::map<std::string, std::string> friends;    // person key to display name
  std::map<std::string, std::string> nicknames;  // person key to nickname
  bool friend_notifications = false;
  bool send_typing = true;
  bool relay_only = false;
  std::string wormhole_rendezvous{kDefaultRendezvous};
  std::string wormhole_relay{kDefaultRelay};
  AppearanceSettings appearance;
  std::optional<json::Value> recovery_key;  // held as read; nothing depends on it
  bool e2ee_direct_messages = true;         // held as read; nothing depends on it
  KeyTransparencySettings key_transparency;
  std::string share_web_host;  // empty: the built-in host
  std::string call_host;       // empty: the built-in host
  // Kept in voice-quality.json, not in settings.json.
  std::uint32_t voice_bitrate = 128'000;
  ImageQuality image_quality = ImageQuality::High;
  friend bool operator==(const ClientSettings&, const ClientSettings&) = default;
};
BOOST_DESCRIBE_STRUCT(ClientSettings, (),
                      (audio, force_tcp, auto_reconnect, user_volumes, local_mutes, server_volumes,
                       shortcuts, push_to_talk_key, enter_sends, sidebar_width, check_updates,
                       notifications, server_icons, link_previews, sound_effects, sound_volume,
                       friends, nicknames, friend_notifications, send_typing, relay_only,
                       wormhole_rendezvous, wormhole_relay, appearance, recovery_key,
                       e2ee_direct_messages, key_transparency, share_web_host, call_host,
                       voice_bitrate, image_quality))
constexpr auto json_record_options(const ClientSettings*) {
  using S = ClientSettings;
  return json::record<S>(json::field(&S::push_to_talk_key).never_written(),
                         json::field(&S::link_previews)
                             .written_unless_default()
                             .refused_as("invalid link preview settings"),
                         json::field(&S::recovery_key).never_written(),
                         json::field(&S::e2ee_direct_messages).never_written(),
                         json::field(&S::call_host).written_unless_default(),
                         json::field(&S::voice_bitrate).never_written(),
                         json::field(&S::image_quality).written_unless_default());
}

// A complete record from a parsed value, or the first problem met.
Result<ClientSettings, JsonError> client_settings_from_value(const json::Value& value);
// The written object: every field but the four never written, and "link_previews", "call_host"
// and "image_quality" only when they differ from their defaults.
json::Value client_settings_to_value(const ClientSettings& settings);

}  // namespace marvek::session::settings
