/*
 * Passes both directions to the generic JSON functions, which follow the description and field
 * options of the record.
 */
#include "session/settings/record.hpp"

namespace marvek::session::settings {

Result<ClientSettings, JsonError> client_settings_from_value(const json::Value& value) {
  return json::from_value<ClientSettings>(value);
}

json::Value client_settings_to_value(const ClientSettings& settings) {
  return json::to_value(settings);
}

}  // namespace marvek::session::settings
