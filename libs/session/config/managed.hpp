#pragma once

// The settings as the program lives with them: the defaults, the administrator's managed
// overlay laid over the user's own settings, and which settings that overlay fixes. Also the
// file primitives under the names the configuration code uses.

#include <string>
#include <string_view>
#include <vector>

#include "base/files.hpp"
#include "base/io_error.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "session/settings/normalize.hpp"
#include "session/settings/record.hpp"

namespace marvek::session::config {

using files::read_limited;
using files::write_atomic;
using settings::clean_name;

// A list of object keys from the top of a JSON object down to one value.
using KeyPath = std::vector<std::string>;

// The system-managed configuration, made once at start and held beside the live settings.
struct ManagedSettings {
  json::Value overlay = json::Value::object();     // the managed values, in the written shape
  json::Value user_value = json::Value::object();  // the user's settings.json object as read
  std::vector<KeyPath> paths;                      // one per value of the overlay that is no object
};

struct LoadedSettings {
  settings::ClientSettings settings;  // the live, effective settings
  ManagedSettings managed;
};

// The record with every field at its default.
settings::ClientSettings default_settings();

// Lays the overlay over a written settings object, merging objects key by key and replacing
// everything else (arrays whole).
void overlay_managed(json::Value& written, const json::Value& overlay);
inline void merge_json(json::Value& target, const json::Value& overlay) {
  overlay_managed(target, overlay);
}
inline void set_json_path(json::Value& object, const KeyPath& path,
                          std::optional<json::Value> value) {
  json::set_path(object, path, std::move(value));
}

// The settings with the managed values laid over them and normalised again; the settings
// unchanged when nothing is managed or when the overlaid object does not read back.
settings::ClientSettings effective_settings(const ManagedSettings& managed,
                                            const settings::ClientSettings& settings);

// Whether the overlay fixes the setting named by a dotted key ("audio.transmit"): a managed path
// matches the keys below it and the keys above it.
bool is_managed_key(const ManagedSettings& managed, std::string_view dotted_key);

// The live settings at start: the user's object read (the defaults when it cannot be), normalised
// and overlaid.
LoadedSettings load_effective_settings(const json::Value& overlay, const json::Value& user_value);

// Checks the "settings" object of a managed file before it may become (part of) the overlay:
// "link_previews" is taken out, since link previews cannot be managed, and the rest must read as
// settings, else kind InvalidData with "settings: " and the reader's message. Returns the object
// that the overlay may hold, so that no unchecked value ever reaches it.
Result<json::Value, IoError> check_managed_settings(json::Value settings);

}  // namespace marvek::session::config
