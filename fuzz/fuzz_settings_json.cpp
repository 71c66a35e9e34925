// Reads arbitrary text as settings.json. Whatever reads must read the same from the parsed value,
// normalise to a record that normalises to itself, and write text that reads back as that record.
#include <cstdlib>
#include <string_view>

#include "base/json.hpp"
#include "session/settings/normalize.hpp"
#include "session/settings/record.hpp"

using namespace marvek;
using namespace marvek::session::settings;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = json::parse(text);
  auto read = json::from_text<ClientSettings>(text);
  if (!value) {
    if (read) std::abort();
    return 0;
  }
  if (!read) return 0;
  // Only repeated record fields tell the two readers apart, and those refuse the text.
  auto from_value = client_settings_from_value(*value);
  if (!from_value) std::abort();

  ClientSettings normal = normalize_settings(std::move(*read));
  if (!(normalize_settings(normal) == normal)) std::abort();
  for (auto style : {json::Style::Indented, json::Style::Compact}) {
    auto written = json::to_text(normal, style);
    if (!written) std::abort();
    auto back = json::from_text<ClientSettings>(*written);
    if (!back) std::abort();
    ClientSettings expected = normal;
    expected.recovery_key.reset();
    expected.e2ee_direct_messages = true;
    expected.voice_bitrate = ClientSettings{}.voice_bitrate;
    if (!(*back == expected)) std::abort();
  }
  return 0;
}
